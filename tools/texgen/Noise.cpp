// Integer-hash value noise, cell noise and the generators' random numbers.
#include "Noise.h"

#include <cmath>

namespace texgen {

namespace {

std::uint32_t Mix(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

// The row and seed are mixed first and the column is folded in before a second mix, so (2, 3) and
// (3, 2) hash differently. The casts let negative coordinates wrap as unsigned values.
std::uint32_t HashPoint(int x, int y, std::uint32_t seed) {
  return Mix(static_cast<std::uint32_t>(x) * 0x9E3779B1U ^
             Mix(static_cast<std::uint32_t>(y) + seed * 0x85EBCA77U));
}

// The % operator keeps the sign of the dividend, so the remainder is lifted when negative: -1 with
// period 5 gives 4. A period of 0 or less means no tiling.
int Wrap(int v, int period) {
  if (period <= 0) return v;
  const int r = v % period;
  return r < 0 ? r + period : r;
}

float Smooth(float t) {
  return t * t * (3.0f - 2.0f * t);
}

// Lattice coordinates stay well inside int range: far-out values wrap (the pattern repeats there).
bool Tame(float* v) {
  if (!std::isfinite(*v)) return false;
  if (std::fabs(*v) > 1e7f) *v = std::fmod(*v, 1e7f);
  return true;
}

}  // namespace

float LatticeValue(int x, int y, std::uint32_t seed) {
  // A float holds 24 bits exactly, so the low 8 are dropped; the largest result is
  // 16777215/16777216, while converting all 32 bits could round up to 1.
  return static_cast<float>(HashPoint(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

float ValueNoise(float x, float y, std::uint32_t seed, int period) {
  if (!Tame(&x) || !Tame(&y)) return 0.0f;
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float tx = Smooth(x - fx), ty = Smooth(y - fy);
  // Both neighbours are wrapped separately: with period 8, cell 7 blends into column 0, which
  // closes the seam.
  const int x0 = Wrap(ix, period), x1 = Wrap(ix + 1, period);
  const int y0 = Wrap(iy, period), y1 = Wrap(iy + 1, period);
  const float a = LatticeValue(x0, y0, seed), b = LatticeValue(x1, y0, seed);
  const float c = LatticeValue(x0, y1, seed), d = LatticeValue(x1, y1, seed);
  const float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
  return top + (bottom - top) * ty;
}

float Fractal(float x, float y, int octaves, std::uint32_t seed, int period) {
  float sum = 0, weight = 0, amp = 1, freq = 1;
  for (int o = 0; o < octaves; ++o) {
    // The period grows with the frequency, for example 8, 16, 32, so each octave repeats over the
    // same distance. The seed offset gives the octaves different lattices.
    sum += amp * ValueNoise(x * freq, y * freq, seed + static_cast<std::uint32_t>(o) * 131U,
                            period > 0 ? period * static_cast<int>(freq) : 0);
    weight += amp;
    amp *= 0.5f;
    freq *= 2.0f;
  }
  return weight > 0 ? sum / weight : 0.0f;
}

void Cells(float x, float y, std::uint32_t seed, int period, float* nearest, float* second,
           std::uint32_t* cell) {
  if (!Tame(&x) || !Tame(&y)) x = y = 0.0f;
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  float d1 = 1e9f, d2 = 1e9f;
  std::uint32_t best = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int cx = ix + dx, cy = iy + dy;
      // The hash uses the wrapped cell but the distance below uses the unwrapped one, so a point
      // across the seam is measured where its copy lies.
      const std::uint32_t h = HashPoint(Wrap(cx, period), Wrap(cy, period), seed);
      const float px = static_cast<float>(cx) + static_cast<float>(h & 0xFFFF) / 65536.0f;
      const float py = static_cast<float>(cy) + static_cast<float>(h >> 16) / 65536.0f;
      const float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
      if (d < d1) {
        d2 = d1;
        d1 = d;
        best = h;
      } else if (d < d2) {
        d2 = d;
      }
    }
  }
  if (nearest) *nearest = d1;
  if (second) *second = d2;
  if (cell) *cell = best;
}

Random::Random(std::uint32_t seed) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  // Setting the low bit keeps the state from being zero, a value xorshift could never leave.
  state_ = (z ^ (z >> 31)) | 1;
}

std::uint32_t Random::Next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return static_cast<std::uint32_t>(state_ >> 32);
}

float Random::Uniform() {
  return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f);
}

float Random::Range(float lo, float hi) {
  return lo + (hi - lo) * Uniform();
}

}  // namespace texgen
