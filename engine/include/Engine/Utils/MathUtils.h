// Noise and small arithmetic helpers.
#pragma once

#include <cstdint>
#include <cstring>

// The bits of a float, as render states and effect values carry floats.
inline std::uint32_t FloatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Improved Perlin noise in single precision; about -1 to 1, 0 at every integer point.
float PerlinNoise3D(float x, float y, float z);

// t * a + (1 - t) * b: t = 1 gives a, t = 0 gives b.
float Lerp(float t, float a, float b);

// Arc tangent of y / x in the right quadrant (-pi to pi), computed in extended precision.
float Atan2F(float y, float x);

// The 512-entry permutation table of the noise (the 256 reference values written twice).
const int* PerlinPermutation();
