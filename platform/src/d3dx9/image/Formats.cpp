// Pixel formats: sizes and conversion to and from RGBA.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "d3dx9/image/Image.h"

namespace dmimage {

// Describes the pixel formats in one table and derives from it sizes, pitches, alpha queries and
// conversion by way of 8-bit RGBA. Find fetches a format's row; DecodeToRgba and EncodeFromRgba
// then walk the pixels through DecodePixel and EncodePixel, or the 4x4 blocks through the DXT
// functions. SurfaceToRgba and RgbaToSurface wrap those two for surfaces that own their bytes.
// SizeAcceptable limits what Image::Allocate will reserve, and DecodeDds applies it to header
// sizes as well.
bool SizeAcceptable(std::uint64_t width, std::uint64_t height) {
  // The edges are tested before the product, so oversized values are refused before they are
  // multiplied.
  return width > 0 && height > 0 && width <= kMaxEdge && height <= kMaxEdge && width * height <= kMaxPixels;
}

// Returns false for a refused size or for lack of memory. A refused size leaves the image
// untouched, and the new dimensions are set only once the pixels exist.
bool Image::Allocate(std::uint32_t w, std::uint32_t h) {
  if (!SizeAcceptable(w, h)) return false;
  try {
    // The cast makes the product a std::size_t before it can overflow 32 bits. New pixels start as
    // transparent black.
    rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
  } catch (const std::bad_alloc&) {
    rgba.clear();
    return false;
  }
  width = w;
  height = h;
  return true;
}

namespace {

// Selects the branch in DecodePixel and EncodePixel. Only kMask and kLuminance read the masks in
// the table.
enum class Kind { kMask, kLuminance, kSigned, kHalf, kFloat, kUnorm16x4, kDxt };

// How one format stores its channels. For masks: bits, then masks of A, R, G, B (luminance in R);
// a colour channel without a mask reads as `missing`.
struct Desc {
  Format format;
  Kind kind;
  // For DXT this is bits per texel: 4 means blocks of 8 bytes, 8 means blocks of 16.
  std::uint32_t bits;
  std::uint32_t a, r, g, b;
  // 0 only for A8, whose colour therefore reads as black; G16R16 has no blue and reads it as 255.
  std::uint8_t missing;
};

// A format is known exactly when it has a row here. Signed formats have zero masks because their
// layout is written out in DecodePixel and EncodePixel, so a new one needs a branch in both;
// without it, it would be treated as V16U16.
const Desc kDescs[] = {
    {fmt::kR8G8B8, Kind::kMask, 24, 0, 0xFF0000, 0xFF00, 0xFF, 255},
    {fmt::kA8R8G8B8, Kind::kMask, 32, 0xFF000000u, 0xFF0000, 0xFF00, 0xFF, 255},
    {fmt::kX8R8G8B8, Kind::kMask, 32, 0, 0xFF0000, 0xFF00, 0xFF, 255},
    {fmt::kR5G6B5, Kind::kMask, 16, 0, 0xF800, 0x7E0, 0x1F, 255},
    {fmt::kX1R5G5B5, Kind::kMask, 16, 0, 0x7C00, 0x3E0, 0x1F, 255},
    {fmt::kA1R5G5B5, Kind::kMask, 16, 0x8000, 0x7C00, 0x3E0, 0x1F, 255},
    {fmt::kA4R4G4B4, Kind::kMask, 16, 0xF000, 0xF00, 0xF0, 0xF, 255},
    {fmt::kR3G3B2, Kind::kMask, 8, 0, 0xE0, 0x1C, 0x3, 255},
    {fmt::kA8, Kind::kMask, 8, 0xFF, 0, 0, 0, 0},
    {fmt::kA8R3G3B2, Kind::kMask, 16, 0xFF00, 0xE0, 0x1C, 0x3, 255},
    {fmt::kX4R4G4B4, Kind::kMask, 16, 0, 0xF00, 0xF0, 0xF, 255},
    {fmt::kA2B10G10R10, Kind::kMask, 32, 0xC0000000u, 0x3FF, 0xFFC00, 0x3FF00000, 255},
    {fmt::kA8B8G8R8, Kind::kMask, 32, 0xFF000000u, 0xFF, 0xFF00, 0xFF0000, 255},
    {fmt::kX8B8G8R8, Kind::kMask, 32, 0, 0xFF, 0xFF00, 0xFF0000, 255},
    {fmt::kG16R16, Kind::kMask, 32, 0, 0xFFFF, 0xFFFF0000u, 0, 255},
    {fmt::kA2R10G10B10, Kind::kMask, 32, 0xC0000000u, 0x3FF00000, 0xFFC00, 0x3FF, 255},
    {fmt::kA16B16G16R16, Kind::kUnorm16x4, 64, 0, 0, 0, 0, 255},
    {fmt::kL8, Kind::kLuminance, 8, 0, 0xFF, 0, 0, 255},
    {fmt::kA8L8, Kind::kLuminance, 16, 0xFF00, 0xFF, 0, 0, 255},
    {fmt::kA4L4, Kind::kLuminance, 8, 0xF0, 0xF, 0, 0, 255},
    {fmt::kL16, Kind::kLuminance, 16, 0, 0xFFFF, 0, 0, 255},
    {fmt::kV8U8, Kind::kSigned, 16, 0, 0, 0, 0, 255},
    {fmt::kL6V5U5, Kind::kSigned, 16, 0, 0, 0, 0, 255},
    {fmt::kX8L8V8U8, Kind::kSigned, 32, 0, 0, 0, 0, 255},
    {fmt::kQ8W8V8U8, Kind::kSigned, 32, 0, 0, 0, 0, 255},
    {fmt::kV16U16, Kind::kSigned, 32, 0, 0, 0, 0, 255},
    {fmt::kR16F, Kind::kHalf, 16, 0, 0, 0, 0, 255},
    {fmt::kG16R16F, Kind::kHalf, 32, 0, 0, 0, 0, 255},
    {fmt::kA16B16G16R16F, Kind::kHalf, 64, 0, 0, 0, 0, 255},
    {fmt::kR32F, Kind::kFloat, 32, 0, 0, 0, 0, 255},
    {fmt::kG32R32F, Kind::kFloat, 64, 0, 0, 0, 0, 255},
    {fmt::kA32B32G32R32F, Kind::kFloat, 128, 0, 0, 0, 0, 255},
    {fmt::kDXT1, Kind::kDxt, 4, 0, 0, 0, 0, 255},
    {fmt::kDXT2, Kind::kDxt, 8, 0, 0, 0, 0, 255},
    {fmt::kDXT3, Kind::kDxt, 8, 0, 0, 0, 0, 255},
    {fmt::kDXT4, Kind::kDxt, 8, 0, 0, 0, 0, 255},
    {fmt::kDXT5, Kind::kDxt, 8, 0, 0, 0, 0, 255},
};

// Returns a pointer into the static table, or null for an unknown format, which callers must test.
const Desc* Find(Format format) {
  for (const Desc& d : kDescs)
    if (d.format == format) return &d;
  return nullptr;
}

// Position of the lowest set bit: 0x7E0 gives 5. The test for zero keeps an empty mask from
// looping forever.
std::uint32_t Shift(std::uint32_t mask) {
  std::uint32_t s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Scales a field to 0..255, rounding to nearest: 16 in a five-bit field gives (16 * 255 + 15) / 31
// = 132. The mask must not be zero, because its maximum is the divisor; DecodePixel tests optional
// channels first.
std::uint8_t FromMask(std::uint64_t value, std::uint32_t mask) {
  const std::uint64_t max = mask >> Shift(mask);
  const std::uint64_t v = (value & mask) >> Shift(mask);
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// Ordered-dither thresholds (4x4 Bayer), in sixteenths.
const std::uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The reverse of FromMask, already shifted into place so that channels can be joined with |. A
// channel the format lacks adds nothing.
std::uint64_t ToMask(std::uint8_t c, std::uint32_t mask, bool dither, std::uint32_t x, std::uint32_t y) {
  if (!mask) return 0;
  const std::uint32_t shift = Shift(mask);
  const std::uint64_t max = mask >> shift;
  std::uint64_t v;
  // Dithering helps only where steps are lost, so fields of eight bits or more are rounded
  // instead. In five bits 128 is 15.56: thresholds 7 to 15 lift it to 16 and the other seven leave
  // 15, so a 4x4 area averages close to the true value.
  if (dither && max < 255) {
    // floor(c * max / 255 + (t + 0.5) / 16), in integers.
    v = (static_cast<std::uint64_t>(c) * max * 32 + (kBayer[y & 3][x & 3] * 2 + 1) * 255) / (255 * 32);
  } else {
    v = (static_cast<std::uint64_t>(c) * max + 127) / 255;
  }
  return std::min(v, max) << shift;
}

// Joins at most 8 bytes, lowest first, whatever the byte order of the machine. Wider pixels must
// be read channel by channel.
std::uint64_t ReadLe(const std::uint8_t* p, std::uint32_t bytes) {
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

void WriteLe(std::uint8_t* p, std::uint32_t bytes, std::uint64_t v) {
  for (std::uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Zero and subnormals count in units of 2^-24; normal values get their hidden bit, 0x400, back.
// For 0x3C00 the exponent is 15, so the result is 1024 * 2^-10 = 1.
float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  float v;
  if (exp == 0)
    v = std::ldexp(static_cast<float>(mant), -24);
  else if (exp == 31)
    v = mant ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

std::uint16_t FloatToHalf(float f) {
  // Only values 0..1 reach here; exact for the 8-bit steps.
  if (!(f > 0.0f)) return 0;
  if (f >= 65504.0f) return 0x7BFF;
  int e;
  const float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
  // Below 2^-14 the half is subnormal and holds a plain count of 2^-24 steps. If rounding reaches
  // 1024, that bit pattern is already the smallest normal half.
  if (e < -13) {
    return static_cast<std::uint16_t>(std::lround(std::ldexp(f, 24)));
  }
  std::uint32_t mant = static_cast<std::uint32_t>(std::lround(std::ldexp(m, 11)));  // 1024..2048
  // For 1.0, frexp gives m = 0.5 and e = 1, so `mant` is 1024 and `exp` 15, which is 0x3C00.
  std::uint32_t exp = static_cast<std::uint32_t>(e + 14);
  // Rounding went up to the next power of two, so the carry moves into the exponent.
  if (mant == 2048) {
    mant = 1024;
    ++exp;
  }
  return static_cast<std::uint16_t>((exp << 10) | (mant & 0x3FF));
}

std::uint8_t UnitToByte(float v) {
  // Written as a negated test so that NaN also becomes 0. Values above 1 are cut to 255, which
  // loses any extended range.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

float FloatBits(std::uint32_t bits) {
  float f;
  // Copying the bytes reinterprets the bits without breaking the aliasing rules.
  std::memcpy(&f, &bits, 4);
  return f;
}

std::uint32_t BitsOfFloat(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Signed channels map -m..m to 0..255.
std::uint8_t FromSigned(std::int32_t s, std::int32_t m) {
  // The lowest two's complement value has no positive partner, so -128 is treated as -127 and both
  // map to 0.
  s = std::max(-m, std::min(m, s));
  // Adding `m`, half the divisor, rounds to nearest: with m = 127, zero becomes 32512 / 254 = 128.
  return static_cast<std::uint8_t>(((s + m) * 255 + m) / (2 * m));
}

// The reverse of FromSigned: 128 gives 32639 / 255 = 127, less 127 is 0. The mask cuts off the
// sign bits, which would otherwise spill into the neighbouring channels; `bits` must stay below
// 32.
std::uint64_t ToSigned(std::uint8_t c, std::int32_t m, std::uint32_t bits) {
  const std::int32_t s = (static_cast<std::int32_t>(c) * 2 * m + 127) / 255 - m;
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(s) & ((1u << bits) - 1));
}

// Reads the low `bits` as two's complement and ignores what lies above, so callers need only
// shift. Five bits 0x1F give 31 - 32 = -1.
std::int32_t SignExtend(std::uint64_t v, std::uint32_t bits) {
  const std::uint32_t u = static_cast<std::uint32_t>(v & ((1u << bits) - 1));
  return (u & (1u << (bits - 1))) ? static_cast<std::int32_t>(u) - static_cast<std::int32_t>(1u << bits)
                                  : static_cast<std::int32_t>(u);
}

// Reads one pixel at `p` and writes four bytes in the order R, G, B, A. Alpha that the format
// doesn't store reads as 255.
void DecodePixel(const Desc& d, const std::uint8_t* p, std::uint8_t* o) {
  const std::uint32_t bytes = d.bits / 8;
  switch (d.kind) {
    case Kind::kMask: {
      const std::uint64_t v = ReadLe(p, bytes);
      o[0] = d.r ? FromMask(v, d.r) : d.missing;
      o[1] = d.g ? FromMask(v, d.g) : d.missing;
      o[2] = d.b ? FromMask(v, d.b) : d.missing;
      o[3] = d.a ? FromMask(v, d.a) : 255;
      return;
    }
    case Kind::kLuminance: {
      const std::uint64_t v = ReadLe(p, bytes);
      o[0] = o[1] = o[2] = FromMask(v, d.r);
      o[3] = d.a ? FromMask(v, d.a) : 255;
      return;
    }
    case Kind::kUnorm16x4:
      for (int c = 0; c < 4; ++c)
        o[c] = static_cast<std::uint8_t>((ReadLe(p + 2 * c, 2) * 255 + 32767) / 65535);
      return;
    case Kind::kSigned: {
      const std::uint64_t v = ReadLe(p, bytes);
      // The defaults for two-channel formats; branches with more channels overwrite them.
      o[2] = o[3] = 255;
      if (d.format == fmt::kV8U8) {
        o[0] = FromSigned(SignExtend(v, 8), 127);
        o[1] = FromSigned(SignExtend(v >> 8, 8), 127);
      } else if (d.format == fmt::kL6V5U5) {
        o[0] = FromSigned(SignExtend(v, 5), 15);
        o[1] = FromSigned(SignExtend(v >> 5, 5), 15);
        // The upper six bits are unsigned luminance and are carried in blue, where EncodePixel
        // looks for them.
        o[2] = FromMask(v, 0xFC00);
      } else if (d.format == fmt::kX8L8V8U8) {
        o[0] = FromSigned(SignExtend(v, 8), 127);
        o[1] = FromSigned(SignExtend(v >> 8, 8), 127);
        o[2] = static_cast<std::uint8_t>(v >> 16);
      } else if (d.format == fmt::kQ8W8V8U8) {
        for (int c = 0; c < 4; ++c) o[c] = FromSigned(SignExtend(v >> (8 * c), 8), 127);
      } else {  // V16U16
        o[0] = FromSigned(SignExtend(v, 16), 32767);
        o[1] = FromSigned(SignExtend(v >> 16, 16), 32767);
      }
      return;
    }
    case Kind::kHalf:
    case Kind::kFloat: {
      const std::uint32_t size = d.kind == Kind::kHalf ? 2 : 4;
      const std::uint32_t channels = bytes / size;
      // Channels that aren't stored stay 255, so R16F reads as (r, 255, 255, 255).
      o[0] = o[1] = o[2] = o[3] = 255;
      for (std::uint32_t c = 0; c < channels; ++c) {
        // Read one channel at a time, since A32B32G32R32F has 128 bits and wouldn't fit ReadLe's
        // result.
        const std::uint64_t raw = ReadLe(p + c * size, size);
        const float f = size == 2 ? HalfToFloat(static_cast<std::uint16_t>(raw))
                                  : FloatBits(static_cast<std::uint32_t>(raw));
        o[c] = UnitToByte(f);
      }
      return;
    }
    case Kind::kDxt:
      // Blocks have no single pixels to read; DecodeToRgba handles them before it gets here.
      return;
  }
}

// The counterpart of DecodePixel. `x` and `y` are the pixel's place in the image and serve only to
// choose the dither threshold.
void EncodePixel(const Desc& d, const std::uint8_t* i, bool dither, std::uint32_t x, std::uint32_t y,
                 std::uint8_t* p) {
  const std::uint32_t bytes = d.bits / 8;
  switch (d.kind) {
    case Kind::kMask: {
      // Unused bits, such as the X in X8R8G8B8, are written as 0.
      const std::uint64_t v = ToMask(i[0], d.r, dither, x, y) | ToMask(i[1], d.g, dither, x, y) |
                              ToMask(i[2], d.b, dither, x, y) | ToMask(i[3], d.a, dither, x, y);
      WriteLe(p, bytes, v);
      return;
    }
    case Kind::kLuminance: {
      // The weights add up to 256, so grey keeps its value: white is (255 * 256 + 128) >> 8 = 255.
      const std::uint8_t l = static_cast<std::uint8_t>((i[0] * 54 + i[1] * 183 + i[2] * 19 + 128) >> 8);
      WriteLe(p, bytes, ToMask(l, d.r, dither, x, y) | ToMask(i[3], d.a, dither, x, y));
      return;
    }
    case Kind::kUnorm16x4:
      // 257 repeats the byte in both halves, so 255 becomes 65535 and each value decodes back
      // exactly.
      for (int c = 0; c < 4; ++c) WriteLe(p + 2 * c, 2, i[c] * 257u);
      return;
    case Kind::kSigned: {
      std::uint64_t v = 0;
      if (d.format == fmt::kV8U8) {
        v = ToSigned(i[0], 127, 8) | ToSigned(i[1], 127, 8) << 8;
      } else if (d.format == fmt::kL6V5U5) {
        // Signed formats aren't dithered, so the luminance field is rounded too.
        v = ToSigned(i[0], 15, 5) | ToSigned(i[1], 15, 5) << 5 | ToMask(i[2], 0xFC00, false, x, y);
      } else if (d.format == fmt::kX8L8V8U8) {
        v = ToSigned(i[0], 127, 8) | ToSigned(i[1], 127, 8) << 8 | static_cast<std::uint64_t>(i[2]) << 16;
      } else if (d.format == fmt::kQ8W8V8U8) {
        for (int c = 0; c < 4; ++c) v |= ToSigned(i[c], 127, 8) << (8 * c);
      } else {
        v = ToSigned(i[0], 32767, 16) | ToSigned(i[1], 32767, 16) << 16;
      }
      WriteLe(p, bytes, v);
      return;
    }
    case Kind::kHalf:
    case Kind::kFloat: {
      const std::uint32_t size = d.kind == Kind::kHalf ? 2 : 4;
      const std::uint32_t channels = bytes / size;
      for (std::uint32_t c = 0; c < channels; ++c) {
        const float f = i[c] / 255.0f;
        WriteLe(p + c * size, size, size == 2 ? FloatToHalf(f) : BitsOfFloat(f));
      }
      return;
    }
    case Kind::kDxt:
      return;
  }
}

}  // namespace

bool IsKnownFormat(Format format) {
  return Find(format) != nullptr;
}

bool IsCompressed(Format format) {
  const Desc* d = Find(format);
  return d && d->kind == Kind::kDxt;
}

// Answers for the format, not for the pixels in an image. DXT1 counts, since its three-colour mode
// has a transparent entry.
bool HasAlpha(Format format) {
  const Desc* d = Find(format);
  if (!d) return false;
  switch (d->kind) {
    case Kind::kMask:
    case Kind::kLuminance:
      return d->a != 0;
    case Kind::kUnorm16x4:
      return true;
    case Kind::kSigned:
      return format == fmt::kQ8W8V8U8;
    case Kind::kHalf:
    case Kind::kFloat:
      return format == fmt::kA16B16G16R16F || format == fmt::kA32B32G32R32F;
    case Kind::kDxt:
      return true;
  }
  return false;
}

// For DXT this is the average per texel, 4 or 8, so row sizes must come from RowPitch. An unknown
// format gives 0.
std::uint32_t BitsPerPixel(Format format) {
  const Desc* d = Find(format);
  return d ? d->bits : 0;
}

std::size_t RowPitch(Format format, std::uint32_t width) {
  const Desc* d = Find(format);
  if (!d) return 0;
  // One row of blocks, with a started block counted whole: a DXT1 row 5 texels wide takes 2
  // blocks, 16 bytes.
  if (d->kind == Kind::kDxt) return static_cast<std::size_t>((width + 3) / 4) * (d->bits == 4 ? 8 : 16);
  return static_cast<std::size_t>(width) * (d->bits / 8);
}

// Rows as they lie in memory, meaning rows of blocks for DXT. A height of 1 still needs one.
std::uint32_t RowCount(Format format, std::uint32_t height) {
  return IsCompressed(format) ? (height + 3) / 4 : height;
}

// Size without padding between rows. An unknown format gives 0, so callers must check the format
// themselves.
std::size_t SurfaceBytes(Format format, std::uint32_t width, std::uint32_t height) {
  return RowPitch(format, width) * RowCount(format, height);
}

// `src` must hold RowCount rows of `pitch` bytes, which can't be checked from here; SurfaceToRgba
// does that for surfaces.
Status DecodeToRgba(Format format, const std::uint8_t* src, std::size_t pitch, std::uint32_t width,
                    std::uint32_t height, Image* out) {
  const Desc* d = Find(format);
  if (!d || !src) return Status::kInvalidCall;
  // A larger pitch is fine, as the padding at the end of each row is skipped.
  if (pitch < RowPitch(format, width)) return Status::kInvalidCall;
  if (!out->Allocate(width, height)) return Status::kOutOfMemory;
  if (d->kind == Kind::kDxt) {
    const std::size_t blockBytes = d->bits == 4 ? 8 : 16;
    std::uint8_t texels[64];
    for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
      for (std::uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
        // For DXT, `pitch` spans a row of blocks, not a row of texels.
        DecodeDxtBlock(format, src + by * pitch + bx * blockBytes, texels);
        // Blocks on the right and bottom edges may reach past the image. At width 5 the second
        // block supplies only its first column.
        for (std::uint32_t y = 0; y < 4 && by * 4 + y < height; ++y)
          for (std::uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x)
            std::memcpy(out->At(bx * 4 + x, by * 4 + y), texels + (y * 4 + x) * 4, 4);
      }
    }
    return Status::kOk;
  }
  const std::uint32_t bytes = d->bits / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = src + y * pitch;
    std::uint8_t* o = out->Row(y);
    // This format already lies in memory as R, G, B, A, so whole rows are copied.
    if (format == fmt::kA8B8G8R8) {
      std::memcpy(o, row, static_cast<std::size_t>(width) * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) DecodePixel(*d, row + x * bytes, o + x * 4);
  }
  return Status::kOk;
}

// Writes into memory owned by the caller, which must hold RowCount rows of `pitch` bytes. `dither`
// has no effect on DXT, on signed and float formats, or on channels of eight bits and more.
Status EncodeFromRgba(const Image& image, Format format, bool dither, std::uint8_t* dst, std::size_t pitch) {
  const Desc* d = Find(format);
  // An empty image is refused; the DXT branch relies on this when it computes `image.width - 1`.
  if (!d || !dst || image.width == 0 || image.height == 0) return Status::kInvalidCall;
  if (pitch < RowPitch(format, image.width)) return Status::kInvalidCall;
  if (d->kind == Kind::kDxt) {
    const std::size_t blockBytes = d->bits == 4 ? 8 : 16;
    std::uint8_t texels[64];
    for (std::uint32_t by = 0; by < (image.height + 3) / 4; ++by) {
      for (std::uint32_t bx = 0; bx < (image.width + 3) / 4; ++bx) {
        // Texels beyond the image repeat its last row and column.
        for (std::uint32_t y = 0; y < 4; ++y)
          for (std::uint32_t x = 0; x < 4; ++x)
            std::memcpy(
                texels + (y * 4 + x) * 4,
                image.At(std::min(bx * 4 + x, image.width - 1), std::min(by * 4 + y, image.height - 1)), 4);
        EncodeDxtBlock(format, texels, dst + by * pitch + bx * blockBytes);
      }
    }
    return Status::kOk;
  }
  const std::uint32_t bytes = d->bits / 8;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Only the pixels are written, so padding in a wider pitch keeps its old content.
    std::uint8_t* row = dst + y * pitch;
    const std::uint8_t* i = image.Row(y);
    if (format == fmt::kA8B8G8R8) {
      std::memcpy(row, i, static_cast<std::size_t>(image.width) * 4);
      continue;
    }
    for (std::uint32_t x = 0; x < image.width; ++x) EncodePixel(*d, i + x * 4, dither, x, y, row + x * bytes);
  }
  return Status::kOk;
}

Status SurfaceToRgba(const Surface& surface, Image* out) {
  // Makes sure the buffer covers all rows at the stated pitch before raw pointers take over. An
  // unknown format is refused later by DecodeToRgba.
  if (surface.data.size() < surface.pitch * RowCount(surface.format, surface.height))
    return Status::kInvalidCall;
  return DecodeToRgba(surface.format, surface.data.data(), surface.pitch, surface.width, surface.height, out);
}

Status RgbaToSurface(const Image& image, Format format, bool dither, Surface* out) {
  // Tested first so that an unknown format leaves `out` unchanged. Later failures leave it with
  // its new description.
  if (!IsKnownFormat(format)) return Status::kInvalidCall;
  out->width = image.width;
  out->height = image.height;
  out->format = format;
  out->pitch = RowPitch(format, image.width);
  try {
    // Sized with the same tight pitch that is passed on below, so EncodeFromRgba stays inside the
    // buffer.
    out->data.assign(SurfaceBytes(format, image.width, image.height), 0);
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
  return EncodeFromRgba(image, format, dither, out->data.data(), out->pitch);
}

}  // namespace dmimage
