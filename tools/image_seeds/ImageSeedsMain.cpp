// Writes the seeds of the image fuzz target into a folder: image_seeds <folder>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ImageSeeds.h"

namespace fs = std::filesystem;

// Writes each entry of ImageSeeds to a file named by its first member, and exits with 2 on wrong
// arguments or 1 at the first folder or file that fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path dir(argv[1]);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.string().c_str(), ec.message().c_str());
    return 1;
  }
  for (const auto& seed : imgseeds::ImageSeeds()) {
    const fs::path path = dir / seed.first;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.second.data()),
              static_cast<std::streamsize>(seed.second.size()));
    // Closing flushes the buffer, so the check below also sees a late failure such as a full disk.
    out.close();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
      return 1;
    }
    std::printf("%s (%zu bytes)\n", path.string().c_str(), seed.second.size());
  }
  return 0;
}
