/*
 * Computes 3D gradient noise, along with a blend and an arctangent helper. The noise floors a
 * point to find its lattice cell, hashes the eight corners through a shared permutation table, and
 * blends the corner gradients by eased fractions. The table is built on first use and only read
 * afterwards, and callers can also get it as a raw pointer.
 */
#include <Engine/Utils/MathUtils.h>

#include <cmath>

namespace {

const int kReference[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,
    69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,
    94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136,
    171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122,
    60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161,
    1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,
    164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126,
    255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213,
    119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253,
    19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,  242, 193,
    238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,
    222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The 256 entries are stored twice so that chained lookups need no wrap: an entry of at most 255
// plus a cell of 255 plus 1 reaches 511, the last index.
struct PermutationTable {
  int p[512];
  PermutationTable() {
    for (int i = 0; i < 256; ++i) p[i] = p[i + 256] = kReference[i];
  }
};

// Built once, before first use (thread-safe static initialisation).
const PermutationTable& Table() {
  static const PermutationTable table;
  return table;
}

// Cell index of a coordinate's floor, modulo 256 (also for negative values).
inline int Cell(float floorValue) {
  if (!std::isfinite(floorValue)) return 0;
  // fmod comes first because a large float would not fit an int; the mask then wraps negatives, so
  // -1 becomes 255.
  return static_cast<int>(std::fmod(floorValue, 256.0f)) & 255;
}

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with zero slope at both ends, so neighbouring cells join
// smoothly.
inline float Fade(float t) {
  return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

inline float Mix(float t, float a, float b) {
  return a + t * (b - a);
}

// The low four hash bits pick two coordinates and their signs: 14 gives y - x.
inline float Grad(int hash, float x, float y, float z) {
  int h = hash & 15;
  float a = h < 8 ? x : y;
  float b = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) == 0 ? a : -a) + ((h & 2) == 0 ? b : -b);
}

}  // namespace

const int* PerlinPermutation() {
  return Table().p;
}

float PerlinNoise3D(float x, float y, float z) {
  // A coordinate without a place on the lattice (infinite, or no number) gives the lattice value 0 rather
  // than a non-number that would spread through whatever the noise moves.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0.0f;
  const int* p = Table().p;
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  int X = Cell(fx), Y = Cell(fy), Z = Cell(fz);
  x -= fx;
  y -= fy;
  z -= fz;
  float u = Fade(x), v = Fade(y), w = Fade(z);
  int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
  int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
  // Blends along x, then y, then z; the + 1 lookups are the corners at the next z.
  return Mix(w,
             Mix(v, Mix(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                 Mix(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
             Mix(v, Mix(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                 Mix(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

// The weight belongs to a, the reverse of Mix: Lerp(0.25, 10, 20) is 17.5, where Mix gives 12.5.
float Lerp(float t, float a, float b) {
  return t * a + (1.0f - t) * b;
}

float Atan2F(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<long double>(y), static_cast<long double>(x)));
}
