// Deterministic noise and random numbers for our generators: the same seed gives the same values on every
// run and machine (integer hashing; no library random engines).
#pragma once

#include <cstdint>

namespace texgen {

// Hash of a lattice point, uniform in [0, 1).
float LatticeValue(int x, int y, std::uint32_t seed);
// Smooth value noise in [0, 1); `period` > 0 makes it tile with that many lattice cells.
float ValueNoise(float x, float y, std::uint32_t seed, int period = 0);
// Sum of octaves of value noise, normalised to [0, 1).
float Fractal(float x, float y, int octaves, std::uint32_t seed, int period = 0);
// Distance to the nearest and second-nearest feature points of a cell lattice (cell size 1), tiling with
// `period` cells when it is > 0; `cell` receives a hash of the nearest cell.
void Cells(float x, float y, std::uint32_t seed, int period, float* nearest, float* second,
           std::uint32_t* cell);

// A small random generator (xorshift with a splitmix seed).
class Random {
 public:
  explicit Random(std::uint32_t seed);
  std::uint32_t Next();
  float Uniform();                  // [0, 1)
  float Range(float lo, float hi);  // [lo, hi)

 private:
  std::uint64_t state_;
};

}  // namespace texgen
