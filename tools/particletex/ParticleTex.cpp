// Writes the particle texture: a white rain streak whose alpha falls off smoothly across it and towards
// both ends, as a 32-bit uncompressed TGA (rows bottom first).
//
//   particletex <output.tga> <size>   (size a power of two from 4 to 1024)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Alpha at the texel centre (u, v) in 0..1: a Gaussian across the streak (x), a raised sine along it (y).
double StreakAlpha(double u, double v) {
  const double across = (u - 0.5) / 0.14;
  const double along = std::sin(3.14159265358979 * v);
  return std::exp(-0.5 * across * across) * along * along;
}

bool WriteTga(const char* path, int size) {
  std::vector<std::uint8_t> data;
  const std::uint8_t header[18] = {0,
                                   0,
                                   2,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(size & 0xFF),
                                   static_cast<std::uint8_t>(size >> 8),
                                   static_cast<std::uint8_t>(size & 0xFF),
                                   static_cast<std::uint8_t>(size >> 8),
                                   32,
                                   8};
  data.assign(header, header + 18);
  for (int row = 0; row < size; ++row) {
    const int y = size - 1 - row;  // bottom row first
    for (int x = 0; x < size; ++x) {
      const double a = StreakAlpha((x + 0.5) / size, (y + 0.5) / size);
      const int alpha = static_cast<int>(std::lround(a * 255.0));
      data.push_back(255);  // blue
      data.push_back(255);  // green
      data.push_back(255);  // red
      data.push_back(static_cast<std::uint8_t>(alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha)));
    }
  }
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: particletex <output.tga> <size>\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size < 4 || size > 1024 || (size & (size - 1)) != 0) {
    std::fprintf(stderr, "particletex: size must be a power of two from 4 to 1024\n");
    return 2;
  }
  if (!WriteTga(argv[1], size)) {
    std::fprintf(stderr, "particletex: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
