// D3DX colour adjustments, half floats and vertex format sizes.
#include <d3dx9math.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "d3d9/VertexSize.h"

// Adjusts colours, converts floats to and from 16-bit halves and reports the vertex size of a
// vertex format code. The D3DXFLOAT16 members and the array functions share one pair of bit-level
// conversions, so single values and arrays round alike. Colour results are not clamped, and alpha
// passes through unchanged.
D3DXCOLOR* WINAPI D3DXColorAdjustSaturation(D3DXCOLOR* pOut, const D3DXCOLOR* pC, float s) {
  const float grey = pC->r * 0.2125f + pC->g * 0.7154f + pC->b * 0.0721f;
  *pOut = D3DXCOLOR(grey + s * (pC->r - grey), grey + s * (pC->g - grey), grey + s * (pC->b - grey), pC->a);
  return pOut;
}

// Scales the distance from mid grey: c = 0 gives 0.5 in each channel, 1 keeps the colour.
D3DXCOLOR* WINAPI D3DXColorAdjustContrast(D3DXCOLOR* pOut, const D3DXCOLOR* pC, float c) {
  *pOut = D3DXCOLOR(0.5f + c * (pC->r - 0.5f), 0.5f + c * (pC->g - 0.5f), 0.5f + c * (pC->b - 0.5f), pC->a);
  return pOut;
}

namespace {

// Round to nearest even; overflow goes to infinity, NaN stays NaN.
WORD FloatToHalf(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const WORD sign = static_cast<WORD>((bits >> 16) & 0x8000u);
  const std::uint32_t exp = (bits >> 23) & 0xffu;
  std::uint32_t mant = bits & 0x7fffffu;
  if (exp == 0xff) return static_cast<WORD>(sign | 0x7c00u | (mant ? 0x200u : 0u));
  const int e = static_cast<int>(exp) - 127 + 15;
  if (e >= 31) return static_cast<WORD>(sign | 0x7c00u);
  if (e <= 0) {
    // Below 2^-25, half the smallest subnormal, so the result is a signed zero.
    if (e < -10) return sign;
    mant |= 0x800000u;
    // Subnormal halves count units of 2^-24. That value itself has e = -9, so the shift of 23
    // leaves half = 1.
    const int shift = 14 - e;
    std::uint32_t half = mant >> shift;
    const std::uint32_t rem = mant & ((1u << shift) - 1);
    const std::uint32_t mid = 1u << (shift - 1);
    if (rem > mid || (rem == mid && (half & 1u))) ++half;
    return static_cast<WORD>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
  const std::uint32_t rem = mant & 0x1fffu;
  // 65520 is a tie on the odd 0x7bff, so it carries to 0x7c00, infinity.
  if (rem > 0x1000u || (rem == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent
  return static_cast<WORD>(sign | half);
}

float HalfToFloat(WORD h) {
  const std::uint32_t sign = (static_cast<std::uint32_t>(h) & 0x8000u) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1fu;
  const std::uint32_t mant = h & 0x3ffu;
  std::uint32_t bits;
  if (exp == 0) {
    // Covers zero too; negating v keeps the sign of -0.
    const float v = std::ldexp(static_cast<float>(mant), -24);
    return sign ? -v : v;
  }
  if (exp == 31) {
    bits = sign | 0x7f800000u | (mant << 13);
  } else {
    bits = sign | ((exp - 15 + 127) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

D3DXFLOAT16::D3DXFLOAT16(float f) : value(FloatToHalf(f)) {}

D3DXFLOAT16::operator float() const {
  return HalfToFloat(value);
}

D3DXFLOAT16* WINAPI D3DXFloat32To16Array(D3DXFLOAT16* pOut, const float* pIn, UINT n) {
  for (UINT i = 0; i < n; ++i) pOut[i].value = FloatToHalf(pIn[i]);
  return pOut;
}

float* WINAPI D3DXFloat16To32Array(float* pOut, const D3DXFLOAT16* pIn, UINT n) {
  for (UINT i = 0; i < n; ++i) pOut[i] = HalfToFloat(pIn[i].value);
  return pOut;
}

UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF) {
  return dmplat::d3d9::FvfVertexSize(FVF);
}
