// Arguments of recorded calls: numbers as their value, pointers as 1 when set and 0 when null.
#pragma once

#include <d3d9.h>

namespace dmplat::d3d9 {

inline double Arg(DWORD v) {
  return static_cast<double>(v);
}
inline double PtrArg(const void* p) {
  return p ? 1.0 : 0.0;
}

}  // namespace dmplat::d3d9
