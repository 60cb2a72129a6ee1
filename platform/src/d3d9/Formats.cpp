// Format facts and colour encodings.
#include "Formats.h"

#include <platform/D3D9Test.h>

#include "VertexSize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dmplat::d3d9 {
namespace {

// Answers questions about D3DFORMAT values and vertex formats, and packs and unpacks single
// pixels. Size, pitch and conversion queries start from one constant table, searched by
// GetFormatInfo, where zero bits mean the format is not listed. Colours pass between formats
// through four floats in r, g, b, a order: DecodeColor fills them and EncodeColor packs them, and
// CanConvert runs both to learn whether a pair works. Depth and stencil writes instead merge into
// the bytes already stored. The flexible vertex format functions compute a vertex size and an
// element list that have to agree with each other. There is no mutable shared state, so calls need
// no particular order.
struct Entry {
  D3DFORMAT format;
  FormatInfo info;
};

// bits, block, depth, stencil, lockableDepth, display
const Entry kFormats[] = {
    {D3DFMT_R8G8B8, {24, false, false, false, false, false}},
    {D3DFMT_A8R8G8B8, {32, false, false, false, false, false}},
    {D3DFMT_X8R8G8B8, {32, false, false, false, false, true}},
    {D3DFMT_R5G6B5, {16, false, false, false, false, true}},
    {D3DFMT_X1R5G5B5, {16, false, false, false, false, true}},
    {D3DFMT_A1R5G5B5, {16, false, false, false, false, false}},
    {D3DFMT_A4R4G4B4, {16, false, false, false, false, false}},
    {D3DFMT_R3G3B2, {8, false, false, false, false, false}},
    {D3DFMT_A8, {8, false, false, false, false, false}},
    {D3DFMT_A8R3G3B2, {16, false, false, false, false, false}},
    {D3DFMT_X4R4G4B4, {16, false, false, false, false, false}},
    {D3DFMT_A2B10G10R10, {32, false, false, false, false, false}},
    {D3DFMT_A8B8G8R8, {32, false, false, false, false, false}},
    {D3DFMT_X8B8G8R8, {32, false, false, false, false, false}},
    {D3DFMT_G16R16, {32, false, false, false, false, false}},
    {D3DFMT_A2R10G10B10, {32, false, false, false, false, true}},
    {D3DFMT_A16B16G16R16, {64, false, false, false, false, false}},
    {D3DFMT_A8P8, {16, false, false, false, false, false}},
    {D3DFMT_P8, {8, false, false, false, false, false}},
    {D3DFMT_L8, {8, false, false, false, false, false}},
    {D3DFMT_A8L8, {16, false, false, false, false, false}},
    {D3DFMT_A4L4, {8, false, false, false, false, false}},
    {D3DFMT_V8U8, {16, false, false, false, false, false}},
    {D3DFMT_L6V5U5, {16, false, false, false, false, false}},
    {D3DFMT_X8L8V8U8, {32, false, false, false, false, false}},
    {D3DFMT_Q8W8V8U8, {32, false, false, false, false, false}},
    {D3DFMT_V16U16, {32, false, false, false, false, false}},
    {D3DFMT_A2W10V10U10, {32, false, false, false, false, false}},
    {D3DFMT_UYVY, {16, false, false, false, false, false}},
    {D3DFMT_YUY2, {16, false, false, false, false, false}},
    {D3DFMT_R8G8_B8G8, {16, false, false, false, false, false}},
    {D3DFMT_G8R8_G8B8, {16, false, false, false, false, false}},
    {D3DFMT_DXT1, {4, true, false, false, false, false}},
    {D3DFMT_DXT2, {8, true, false, false, false, false}},
    {D3DFMT_DXT3, {8, true, false, false, false, false}},
    {D3DFMT_DXT4, {8, true, false, false, false, false}},
    {D3DFMT_DXT5, {8, true, false, false, false, false}},
    {D3DFMT_D16_LOCKABLE, {16, false, true, false, true, false}},
    {D3DFMT_D32, {32, false, true, false, false, false}},
    {D3DFMT_D15S1, {16, false, true, true, false, false}},
    {D3DFMT_D24S8, {32, false, true, true, false, false}},
    {D3DFMT_D24X8, {32, false, true, false, false, false}},
    {D3DFMT_D24X4S4, {32, false, true, true, false, false}},
    {D3DFMT_D16, {16, false, true, false, false, false}},
    {D3DFMT_D32F_LOCKABLE, {32, false, true, false, true, false}},
    {D3DFMT_D24FS8, {32, false, true, true, false, false}},
    {D3DFMT_D32_LOCKABLE, {32, false, true, false, true, false}},
    {D3DFMT_S8_LOCKABLE, {8, false, true, true, true, false}},
    {D3DFMT_L16, {16, false, false, false, false, false}},
    {D3DFMT_Q16W16V16U16, {64, false, false, false, false, false}},
    {D3DFMT_R16F, {16, false, false, false, false, false}},
    {D3DFMT_G16R16F, {32, false, false, false, false, false}},
    {D3DFMT_A16B16G16R16F, {64, false, false, false, false, false}},
    {D3DFMT_R32F, {32, false, false, false, false, false}},
    {D3DFMT_G32R32F, {64, false, false, false, false, false}},
    {D3DFMT_A32B32G32R32F, {128, false, false, false, false, false}},
    {D3DFMT_CxV8U8, {16, false, false, false, false, false}},
};

// Returned for formats missing from the table. Its zero bits are what KnownFormat tests, so a real
// entry must never have zero bits.
const FormatInfo kUnknown = {0, false, false, false, false, false};

inline float Clamp01(float v) {
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
inline DWORD Quantize(float v, DWORD maxValue) {
  return static_cast<DWORD>(std::floor(Clamp01(v) * static_cast<float>(maxValue) + 0.5f));
}
// Divides by the largest code, not by the number of codes, so that full scale comes back as
// exactly 1.0: 255 of 255 gives 1.0, and 128 gives about 0.502.
inline float Dequantize(DWORD v, DWORD maxValue) {
  return static_cast<float>(v) / static_cast<float>(maxValue);
}

// Converts a 32-bit float to a 16-bit one by working on its bit pattern: 1 sign bit, 5 exponent
// bits and 10 mantissa bits. Input is not clamped to 0 to 1, so negative and large values survive
// within the range of the half format.
WORD FloatToHalf(float f) {
  DWORD x;
  std::memcpy(&x, &f, 4);
  DWORD sign = (x >> 16) & 0x8000;
  // Changes the exponent bias from 127 to 15. For 1.0 the stored exponent 127 becomes 15, which
  // gives the half 0x3C00.
  int exp = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
  DWORD mant = x & 0x7FFFFF;
  // Infinity and NaN share the top exponent. Setting a mantissa bit for NaN keeps it from turning
  // into infinity when the low bits are dropped.
  if (((x >> 23) & 0xFF) == 0xFF) return static_cast<WORD>(sign | 0x7C00 | (mant ? 0x200 : 0));
  // Magnitudes of 65536 and above have no finite half, so they become infinity with the sign kept.
  if (exp >= 31) return static_cast<WORD>(sign | 0x7C00);
  if (exp <= 0) {
    // Below 2^-25 the value is under half of the smallest subnormal half, 2^-24, and rounds to a
    // signed zero. This check also keeps the shift below at 11 or less.
    if (exp < -10) return static_cast<WORD>(sign);
    // A subnormal half has no implied leading one, so the bit is made explicit before shifting.
    // For 2^-15, exp is 0, 0x800000 shifts to 0x400000, and the rounded result is 0x200.
    mant |= 0x800000;
    DWORD shifted = mant >> (1 - exp);
    return static_cast<WORD>(sign | ((shifted + 0x1000) >> 13));
  }
  DWORD h = sign | (static_cast<DWORD>(exp) << 10) | (mant >> 13);
  // A carry out of the mantissa runs into the exponent, which is the correct next value. For
  // 65520.0, 0x7BFF steps up to 0x7C00, which is infinity.
  if (mant & 0x1000) h++;  // round half up
  return static_cast<WORD>(h);
}

// The exact inverse direction: every finite half fits in a float, so nothing is rounded here.
float HalfToFloat(WORD h) {
  DWORD sign = (h & 0x8000u) << 16;
  DWORD exp = (h >> 10) & 0x1F;
  DWORD mant = h & 0x3FF;
  DWORD x;
  if (exp == 0) {
    if (mant == 0) {
      x = sign;
    } else {
      // A subnormal half is a normal float, so the mantissa is shifted until its leading one
      // reaches bit 10 and the exponent is lowered to match. For 0x0001 that takes ten shifts, e
      // ends at 9, and the exponent 103 stands for 2^-24. The loop ends because mant is non-zero
      // here.
      int e = -1;
      do {
        e++;
        mant <<= 1;
      } while (!(mant & 0x400));
      x = sign | (static_cast<DWORD>(127 - 15 - e) << 23) | ((mant & 0x3FF) << 13);
    }
  } else if (exp == 31) {
    // A zero mantissa gives infinity; any other stays non-zero after the shift and so remains NaN.
    x = sign | 0x7F800000 | (mant << 13);
  } else {
    x = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

// Copies bytes instead of casting the pointer, so pixel addresses need no alignment. Values are
// laid out in the byte order of the host.
template <class T>
void Store(BYTE* out, T v) {
  std::memcpy(out, &v, sizeof(T));
}
template <class T>
T Load(const BYTE* in) {
  T v;
  std::memcpy(&v, in, sizeof(T));
  return v;
}

}  // namespace

// Searches the table from the start on each call. The reference points to static data and stays
// valid, and an unlisted format yields kUnknown, so callers never have to deal with a null.
const FormatInfo& GetFormatInfo(D3DFORMAT format) {
  for (const Entry& e : kFormats)
    if (e.format == format) return e.info;
  return kUnknown;
}

bool KnownFormat(D3DFORMAT format) {
  return GetFormatInfo(format).bits != 0;
}

// A block covers 16 texels: at 4 bits each that is 8 bytes, at 8 bits 16. Anything other than DXT1
// gets 16, even formats without blocks, so check the block flag first.
UINT BlockBytes(D3DFORMAT format) {
  return format == D3DFMT_DXT1 ? 8 : 16;
}

// Writes one pixel to out, which must have room for the format, up to 16 bytes for A32B32G32R32F.
// Integer formats clamp and round each channel, while float formats store it unclamped. Returns
// false and leaves out untouched for formats without a case, among them the block and depth
// formats.
bool EncodeColor(D3DFORMAT f, const float c[4], BYTE* out) {
  const float r = c[0], g = c[1], b = c[2], a = c[3];
  switch (f) {
    case D3DFMT_A8R8G8B8:
      Store<DWORD>(out, (Quantize(a, 255) << 24) | (Quantize(r, 255) << 16) | (Quantize(g, 255) << 8) |
                            Quantize(b, 255));
      return true;
    case D3DFMT_X8R8G8B8:
      // The unused bits of the X formats are set to ones, so the same bytes read as the matching A
      // format come out opaque.
      Store<DWORD>(out, 0xFF000000u | (Quantize(r, 255) << 16) | (Quantize(g, 255) << 8) | Quantize(b, 255));
      return true;
    case D3DFMT_A8B8G8R8:
      Store<DWORD>(out, (Quantize(a, 255) << 24) | (Quantize(b, 255) << 16) | (Quantize(g, 255) << 8) |
                            Quantize(r, 255));
      return true;
    case D3DFMT_X8B8G8R8:
      Store<DWORD>(out, 0xFF000000u | (Quantize(b, 255) << 16) | (Quantize(g, 255) << 8) | Quantize(r, 255));
      return true;
    case D3DFMT_R8G8B8:
      // Packed by hand because a pixel is three bytes. Blue goes first, the same order the low
      // bytes of A8R8G8B8 have in memory.
      out[0] = static_cast<BYTE>(Quantize(b, 255));
      out[1] = static_cast<BYTE>(Quantize(g, 255));
      out[2] = static_cast<BYTE>(Quantize(r, 255));
      return true;
    case D3DFMT_R5G6B5:
      Store<WORD>(out, static_cast<WORD>((Quantize(r, 31) << 11) | (Quantize(g, 63) << 5) | Quantize(b, 31)));
      return true;
    case D3DFMT_X1R5G5B5:
      Store<WORD>(out, static_cast<WORD>(0x8000 | (Quantize(r, 31) << 10) | (Quantize(g, 31) << 5) |
                                         Quantize(b, 31)));
      return true;
    case D3DFMT_A1R5G5B5:
      // One alpha bit makes rounding a threshold: 0.5 and above store 1, anything lower stores 0.
      Store<WORD>(out, static_cast<WORD>((Quantize(a, 1) << 15) | (Quantize(r, 31) << 10) |
                                         (Quantize(g, 31) << 5) | Quantize(b, 31)));
      return true;
    case D3DFMT_A4R4G4B4:
      Store<WORD>(out, static_cast<WORD>((Quantize(a, 15) << 12) | (Quantize(r, 15) << 8) |
                                         (Quantize(g, 15) << 4) | Quantize(b, 15)));
      return true;
    case D3DFMT_X4R4G4B4:
      Store<WORD>(
          out, static_cast<WORD>(0xF000 | (Quantize(r, 15) << 8) | (Quantize(g, 15) << 4) | Quantize(b, 15)));
      return true;
    case D3DFMT_A2R10G10B10:
      // Alpha has only four levels. An alpha of 0.5 gives 1.5, rounds to 2, and decodes as 2/3.
      Store<DWORD>(out, (Quantize(a, 3) << 30) | (Quantize(r, 1023) << 20) | (Quantize(g, 1023) << 10) |
                            Quantize(b, 1023));
      return true;
    case D3DFMT_A2B10G10R10:
      Store<DWORD>(out, (Quantize(a, 3) << 30) | (Quantize(b, 1023) << 20) | (Quantize(g, 1023) << 10) |
                            Quantize(r, 1023));
      return true;
    case D3DFMT_A8:
      out[0] = static_cast<BYTE>(Quantize(a, 255));
      return true;
    case D3DFMT_L8:
      // Luminance is a weighted sum whose weights add up to 1, so white stays 255 while pure red
      // becomes 76. DecodeColor returns the result as grey, so hue is lost.
      out[0] = static_cast<BYTE>(Quantize(0.299f * r + 0.587f * g + 0.114f * b, 255));
      return true;
    case D3DFMT_A8L8:
      out[0] = static_cast<BYTE>(Quantize(0.299f * r + 0.587f * g + 0.114f * b, 255));
      out[1] = static_cast<BYTE>(Quantize(a, 255));
      return true;
    case D3DFMT_L16:
      Store<WORD>(out, static_cast<WORD>(Quantize(0.299f * r + 0.587f * g + 0.114f * b, 65535)));
      return true;
    case D3DFMT_G16R16:
      Store<DWORD>(out, (Quantize(g, 65535) << 16) | Quantize(r, 65535));
      return true;
    case D3DFMT_A16B16G16R16: {
      WORD w[4] = {static_cast<WORD>(Quantize(r, 65535)), static_cast<WORD>(Quantize(g, 65535)),
                   static_cast<WORD>(Quantize(b, 65535)), static_cast<WORD>(Quantize(a, 65535))};
      std::memcpy(out, w, 8);
      return true;
    }
    case D3DFMT_R16F:
      Store<WORD>(out, FloatToHalf(r));
      return true;
    case D3DFMT_G16R16F: {
      WORD w[2] = {FloatToHalf(r), FloatToHalf(g)};
      std::memcpy(out, w, 4);
      return true;
    }
    case D3DFMT_A16B16G16R16F: {
      WORD w[4] = {FloatToHalf(r), FloatToHalf(g), FloatToHalf(b), FloatToHalf(a)};
      std::memcpy(out, w, 8);
      return true;
    }
    case D3DFMT_R32F:
      Store<float>(out, r);
      return true;
    case D3DFMT_G32R32F: {
      float v[2] = {r, g};
      std::memcpy(out, v, 8);
      return true;
    }
    case D3DFMT_A32B32G32R32F: {
      float v[4] = {r, g, b, a};
      std::memcpy(out, v, 16);
      return true;
    }
    default:
      return false;
  }
}

// Reads one pixel into r, g, b, a. The formats handled are the same as in EncodeColor; CanConvert
// and any copy that decodes and then encodes depend on both switches.
bool DecodeColor(D3DFORMAT f, const BYTE* in, float c[4]) {
  // Defaults for channels a format lacks: black and opaque. The X formats and the luminance
  // formats without alpha rely on the alpha of 1, and A8 on the black. They are also written when
  // the function returns false.
  c[0] = c[1] = c[2] = 0.0f;
  c[3] = 1.0f;
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: {
      DWORD v = Load<DWORD>(in);
      c[0] = Dequantize((v >> 16) & 0xFF, 255);
      c[1] = Dequantize((v >> 8) & 0xFF, 255);
      c[2] = Dequantize(v & 0xFF, 255);
      if (f == D3DFMT_A8R8G8B8) c[3] = Dequantize(v >> 24, 255);
      return true;
    }
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8: {
      DWORD v = Load<DWORD>(in);
      c[2] = Dequantize((v >> 16) & 0xFF, 255);
      c[1] = Dequantize((v >> 8) & 0xFF, 255);
      c[0] = Dequantize(v & 0xFF, 255);
      if (f == D3DFMT_A8B8G8R8) c[3] = Dequantize(v >> 24, 255);
      return true;
    }
    case D3DFMT_R8G8B8:
      c[2] = Dequantize(in[0], 255);
      c[1] = Dequantize(in[1], 255);
      c[0] = Dequantize(in[2], 255);
      return true;
    case D3DFMT_R5G6B5: {
      WORD v = Load<WORD>(in);
      c[0] = Dequantize((v >> 11) & 31, 31);
      c[1] = Dequantize((v >> 5) & 63, 63);
      c[2] = Dequantize(v & 31, 31);
      return true;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      WORD v = Load<WORD>(in);
      c[0] = Dequantize((v >> 10) & 31, 31);
      c[1] = Dequantize((v >> 5) & 31, 31);
      c[2] = Dequantize(v & 31, 31);
      if (f == D3DFMT_A1R5G5B5) c[3] = static_cast<float>(v >> 15);
      return true;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      WORD v = Load<WORD>(in);
      c[0] = Dequantize((v >> 8) & 15, 15);
      c[1] = Dequantize((v >> 4) & 15, 15);
      c[2] = Dequantize(v & 15, 15);
      if (f == D3DFMT_A4R4G4B4) c[3] = Dequantize(v >> 12, 15);
      return true;
    }
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10: {
      DWORD v = Load<DWORD>(in);
      // The two layouts differ only in which end holds red, so both outer fields are read once and
      // assigned by format below.
      float hi = Dequantize((v >> 20) & 1023, 1023), lo = Dequantize(v & 1023, 1023);
      c[0] = f == D3DFMT_A2R10G10B10 ? hi : lo;
      c[1] = Dequantize((v >> 10) & 1023, 1023);
      c[2] = f == D3DFMT_A2R10G10B10 ? lo : hi;
      c[3] = Dequantize(v >> 30, 3);
      return true;
    }
    case D3DFMT_A8:
      c[3] = Dequantize(in[0], 255);
      return true;
    case D3DFMT_L8:
      c[0] = c[1] = c[2] = Dequantize(in[0], 255);
      return true;
    case D3DFMT_A8L8:
      c[0] = c[1] = c[2] = Dequantize(in[0], 255);
      c[3] = Dequantize(in[1], 255);
      return true;
    case D3DFMT_L16:
      c[0] = c[1] = c[2] = Dequantize(Load<WORD>(in), 65535);
      return true;
    case D3DFMT_G16R16: {
      DWORD v = Load<DWORD>(in);
      c[0] = Dequantize(v & 0xFFFF, 65535);
      c[1] = Dequantize(v >> 16, 65535);
      // Missing colour channels of the one- and two-channel formats read as 1, not as the default
      // 0. The float variants below do the same.
      c[2] = 1.0f;
      return true;
    }
    case D3DFMT_A16B16G16R16: {
      WORD w[4];
      std::memcpy(w, in, 8);
      for (int i = 0; i < 4; ++i) c[i] = Dequantize(w[i], 65535);
      return true;
    }
    case D3DFMT_R16F:
      c[0] = HalfToFloat(Load<WORD>(in));
      c[1] = c[2] = 1.0f;
      return true;
    case D3DFMT_G16R16F: {
      WORD w[2];
      std::memcpy(w, in, 4);
      c[0] = HalfToFloat(w[0]);
      c[1] = HalfToFloat(w[1]);
      c[2] = 1.0f;
      return true;
    }
    case D3DFMT_A16B16G16R16F: {
      WORD w[4];
      std::memcpy(w, in, 8);
      for (int i = 0; i < 4; ++i) c[i] = HalfToFloat(w[i]);
      return true;
    }
    case D3DFMT_R32F:
      c[0] = Load<float>(in);
      c[1] = c[2] = 1.0f;
      return true;
    case D3DFMT_G32R32F:
      std::memcpy(c, in, 8);
      c[2] = 1.0f;
      return true;
    case D3DFMT_A32B32G32R32F:
      std::memcpy(c, in, 16);
      return true;
    default:
      return false;
  }
}

bool CanConvert(D3DFORMAT from, D3DFORMAT to) {
  // An identical pair needs no pixel encoding, so listed block and depth formats pass here
  // although they are rejected below as soon as the formats differ.
  if (from == to) return KnownFormat(from);
  const FormatInfo &a = GetFormatInfo(from), &b = GetFormatInfo(to);
  if (a.block || b.block || a.depth || b.depth || !KnownFormat(from) || !KnownFormat(to)) return false;
  // A trial run: only the two return values count, not the colour. The buffer has 16 bytes to fit
  // the largest pixel, and it is zeroed because decoding may read more bytes than encoding wrote.
  const float probe[4] = {0, 0, 0, 0};
  BYTE bytes[16] = {};
  float back[4];
  return EncodeColor(to, probe, bytes) && DecodeColor(from, bytes, back);
}

// Merges depth, stencil or both into one stored pixel. In formats that combine the two, io is read
// first, so it must already hold the current pixel for the part not being written to survive.
// Returns true for a handled format even if the flags lead to no write, for example a stencil
// write to D16.
bool EncodeDepth(D3DFORMAT f, float z, DWORD stencil, DWORD stencilMask, bool writeDepth, bool writeStencil,
                 BYTE* io) {
  z = Clamp01(z);
  switch (f) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
      if (writeDepth) Store<WORD>(io, static_cast<WORD>(Quantize(z, 0xFFFF)));
      return true;
    case D3DFMT_D15S1: {
      WORD v = Load<WORD>(io);
      // Depth takes the upper 15 bits and stencil bit 0, which is kept. A depth of 1.0 stores
      // 0x7FFF shifted to 0xFFFE.
      if (writeDepth) v = static_cast<WORD>((v & 1) | (Quantize(z, 0x7FFF) << 1));
      if (writeStencil) v = static_cast<WORD>((v & ~1u) | (stencil & stencilMask & 1));
      Store<WORD>(io, v);
      return true;
    }
    case D3DFMT_D32:
    case D3DFMT_D32_LOCKABLE:
      // Needs double arithmetic: a float holds 24 significant bits, so 4294967295 would round up
      // to 2^32 and no longer fit a DWORD.
      if (writeDepth)
        Store<DWORD>(io, static_cast<DWORD>(std::floor(static_cast<double>(z) * 4294967295.0 + 0.5)));
      return true;
    case D3DFMT_D32F_LOCKABLE:
      if (writeDepth) Store<float>(io, z);
      return true;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8: {
      DWORD v = Load<DWORD>(io);
      if (writeDepth) {
        DWORD d;
        if (f == D3DFMT_D24FS8) {
          // 24-bit float: the 32-bit pattern without its lowest 8 mantissa bits.
          DWORD bitsOfZ;
          std::memcpy(&bitsOfZ, &z, 4);
          d = bitsOfZ >> 8;
        } else {
          d = Quantize(z, 0xFFFFFF);
        }
        v = (v & 0xFFu) | (d << 8);
      }
      if (writeStencil && f != D3DFMT_D24X8) {
        // Limits the write to bits that are both stencil in this format and enabled by the caller.
        // With D24X4S4 and a full mask, 0xAB over a low byte of 0x10 gives 0x1B.
        DWORD mask = (f == D3DFMT_D24X4S4 ? 0x0Fu : 0xFFu) & stencilMask;
        v = (v & ~mask) | (stencil & mask);
      }
      Store<DWORD>(io, v);
      return true;
    }
    case D3DFMT_S8_LOCKABLE:
      if (writeStencil) io[0] = static_cast<BYTE>((io[0] & ~stencilMask) | (stencil & stencilMask & 0xFF));
      return true;
    default:
      return false;
  }
}

// Adds up the bytes of one vertex described by a flexible vertex format code. Position, normal and
// one 2D texture coordinate set give 12 + 12 + 8 = 32. The sum must match the offsets FvfElements
// produces, so change both together.
UINT FvfVertexSize(DWORD fvf) {
  UINT size = 0;
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      size = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZW:
      size = 16;
      break;
    case D3DFVF_XYZB1:
      size = 16;
      break;
    case D3DFVF_XYZB2:
      size = 20;
      break;
    case D3DFVF_XYZB3:
      size = 24;
      break;
    case D3DFVF_XYZB4:
      size = 28;
      break;
    case D3DFVF_XYZB5:
      size = 32;
      break;
    default:
      break;
  }
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_PSIZE) size += 4;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  UINT count = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (UINT i = 0; i < count && i < 8; ++i) {
    // Each coordinate set has a two-bit size code starting at bit 16. The codes are not in order
    // of size: 0 means two floats, and the default case is four.
    switch ((fvf >> (16 + i * 2)) & 3) {
      case D3DFVF_TEXTUREFORMAT1:
        size += 4;
        break;
      case D3DFVF_TEXTUREFORMAT2:
        size += 8;
        break;
      case D3DFVF_TEXTUREFORMAT3:
        size += 12;
        break;
      default:
        size += 16;
        break;
    }
  }
  return size;
}

// Expands the same code into declaration elements on stream 0. The order of the add calls is the
// memory order of the fields, since each element starts where the last one ended. No D3DDECL_END
// marker is appended.
std::vector<D3DVERTEXELEMENT9> FvfElements(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> out;
  WORD offset = 0;
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    out.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = static_cast<WORD>(offset + DeclTypeSize(type));
  };
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  if (position == D3DFVF_XYZRHW) {
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
  } else if (position == D3DFVF_XYZW) {
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
  } else if (position != 0) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    // The blend position codes are two apart, so XYZB3 gives (10 - 6) / 2 + 1 = 3 weights. Plain
    // XYZ lies below XYZB1 and gives none.
    const UINT weights = position >= D3DFVF_XYZB1 ? (position - D3DFVF_XYZB1) / 2 + 1 : 0;
    static const BYTE kWeightTypes[] = {D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3,
                                        D3DDECLTYPE_FLOAT4};
    if (weights >= 1 && weights <= 4) add(kWeightTypes[weights - 1], D3DDECLUSAGE_BLENDWEIGHT, 0);
    // No declaration type holds five floats, so the last value becomes a separate element.
    // Together they take 20 bytes, matching the size of 32 with the position.
    if (weights == 5) {
      add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0);
      add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_BLENDINDICES, 0);
    }
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  const UINT count = std::min<UINT>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  // Indexed by the two-bit size code, so the order follows the codes: 0 is two floats, 3 is one.
  static const BYTE kTexTypes[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                   D3DDECLTYPE_FLOAT1};
  for (UINT i = 0; i < count; ++i)
    add(kTexTypes[(fvf >> (16 + i * 2)) & 3], D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
  return out;
}

UINT DeclTypeSize(BYTE type) {
  // Indexed by the D3DDECLTYPE value, so entries must stay in the order of that enumeration. The
  // last one, for D3DDECLTYPE_UNUSED, and any value past the table give 0.
  static const UINT kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};
  return type < sizeof(kSizes) / sizeof(kSizes[0]) ? kSizes[type] : 0;
}

}  // namespace dmplat::d3d9

namespace dmplat {

// Gives 0 for an unlisted format and 4 for DXT1, so dividing by 8 does not always yield a usable
// byte count; D3D9RowPitch handles both block and sub-byte sizes.
UINT D3D9FormatBits(D3DFORMAT format) {
  return d3d9::GetFormatInfo(format).bits;
}
bool D3D9IsBlockCompressed(D3DFORMAT format) {
  return d3d9::GetFormatInfo(format).block;
}
// Also true for S8_LOCKABLE, which the table marks as depth although it holds only stencil.
bool D3D9IsDepthFormat(D3DFORMAT format) {
  return d3d9::GetFormatInfo(format).depth;
}

UINT D3D9RowPitch(D3DFORMAT format, UINT width) {
  const d3d9::FormatInfo& info = d3d9::GetFormatInfo(format);
  // For block formats this is the size of one row of blocks, rounding partial blocks up. A DXT1
  // level 5 texels wide needs 2 blocks, or 16 bytes, and small mip levels still take a whole
  // block.
  if (info.block) return std::max(1u, (width + 3) / 4) * d3d9::BlockBytes(format);
  // Rounds up to whole bytes, then to four: 5 pixels of R8G8B8 take 15 bytes and get a pitch of
  // 16.
  UINT bytes = (width * info.bits + 7) / 8;
  return (bytes + 3) & ~3u;  // rows start on a DWORD boundary
}

UINT D3D9LevelBytes(D3DFORMAT format, UINT width, UINT height) {
  const d3d9::FormatInfo& info = d3d9::GetFormatInfo(format);
  // Counts rows of blocks to match the pitch. A 10 by 10 DXT5 level has 3 rows of 48 bytes, 144 in
  // all.
  UINT rows = info.block ? std::max(1u, (height + 3) / 4) : height;
  return D3D9RowPitch(format, width) * rows;
}

}  // namespace dmplat
