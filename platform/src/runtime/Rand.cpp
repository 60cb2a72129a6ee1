// rand/srand of the Windows C runtime: a linear congruential generator with 15-bit results, one state per
// thread (starting as after srand(1)). These definitions take the place of the C library's in every
// program linked with the layer.
#include <cstdlib>

namespace {
thread_local unsigned int t_seed = 1;
}

extern "C" void srand(unsigned int seed) noexcept {
  t_seed = seed;
}

extern "C" int rand() noexcept {
  t_seed = t_seed * 214013u + 2531011u;
  return static_cast<int>((t_seed >> 16) & 0x7fff);
}
