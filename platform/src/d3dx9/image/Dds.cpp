// DirectDraw surface files: 2D textures and cube maps with their mip chains, DXT1 to DXT5,
// formats given by bit masks, and formats given by their D3DFORMAT number as FourCC.
#include <algorithm>
#include <new>

#include "d3dx9/image/Image.h"

namespace dmimage {
namespace {

// Turns a DDS file held in memory into faces of mip surfaces: one face, or six for a cube map,
// each ordered from the largest level down. DecodeDds validates the header, gets the format from
// PixelFormat, which searches kMaskFormats, and then copies pixel data without converting it. One
// read position runs through the file across faces and levels, so the loops must follow the file's
// order.
constexpr std::uint32_t kHeaderBytes = 128;  // magic and header
constexpr std::uint32_t kFlagMipCount = 0x20000;
constexpr std::uint32_t kPfAlphaPixels = 0x1;
constexpr std::uint32_t kPfAlpha = 0x2;
constexpr std::uint32_t kPfFourCC = 0x4;
constexpr std::uint32_t kPfRgb = 0x40;
constexpr std::uint32_t kPfLuminance = 0x20000;
constexpr std::uint32_t kPfBumpDuDv = 0x80000;
constexpr std::uint32_t kCaps2Cube = 0x200;
// The six face bits, 0x400 to 0x8000, together.
constexpr std::uint32_t kCaps2AllFaces = 0xFC00;
constexpr std::uint32_t kCaps2Volume = 0x200000;

struct MaskFormat {
  std::uint32_t flags;  // kPfRgb, kPfLuminance, kPfAlpha or kPfBumpDuDv
  std::uint32_t bits, r, g, b, a;
  Format format;
};

// Rows such as A8R8G8B8 and X8R8G8B8 differ only in the alpha mask, so that mask must be exact for
// the search to tell them apart.
const MaskFormat kMaskFormats[] = {
    {kPfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, fmt::kA8R8G8B8},
    {kPfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0, fmt::kX8R8G8B8},
    {kPfRgb, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, fmt::kA8B8G8R8},
    {kPfRgb, 32, 0xFF, 0xFF00, 0xFF0000, 0, fmt::kX8B8G8R8},
    {kPfRgb, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, fmt::kA2B10G10R10},
    {kPfRgb, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, fmt::kA2R10G10B10},
    {kPfRgb, 32, 0xFFFF, 0xFFFF0000u, 0, 0, fmt::kG16R16},
    {kPfRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0, fmt::kR8G8B8},
    {kPfRgb, 16, 0xF800, 0x7E0, 0x1F, 0, fmt::kR5G6B5},
    {kPfRgb, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, fmt::kA1R5G5B5},
    {kPfRgb, 16, 0x7C00, 0x3E0, 0x1F, 0, fmt::kX1R5G5B5},
    {kPfRgb, 16, 0xF00, 0xF0, 0xF, 0xF000, fmt::kA4R4G4B4},
    {kPfRgb, 16, 0xF00, 0xF0, 0xF, 0, fmt::kX4R4G4B4},
    {kPfRgb, 16, 0xE0, 0x1C, 0x3, 0xFF00, fmt::kA8R3G3B2},
    {kPfRgb, 8, 0xE0, 0x1C, 0x3, 0, fmt::kR3G3B2},
    {kPfLuminance, 8, 0xFF, 0, 0, 0, fmt::kL8},
    {kPfLuminance, 16, 0xFFFF, 0, 0, 0, fmt::kL16},
    {kPfLuminance, 16, 0xFF, 0, 0, 0xFF00, fmt::kA8L8},
    {kPfLuminance, 8, 0xF, 0, 0, 0xF0, fmt::kA4L4},
    {kPfAlpha, 8, 0, 0, 0, 0xFF, fmt::kA8},
    {kPfBumpDuDv, 16, 0xFF, 0xFF00, 0, 0, fmt::kV8U8},
    {kPfBumpDuDv, 32, 0xFFFF, 0xFFFF0000u, 0, 0, fmt::kV16U16},
    {kPfBumpDuDv, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, fmt::kQ8W8V8U8},
};

// `pf` points at the 32-byte pixel format inside the header. Its size field at offset 0 is checked
// by DecodeDds.
Format PixelFormat(const std::uint8_t* pf) {
  const std::uint32_t flags = U32(pf + 4), fourCC = U32(pf + 8), bits = U32(pf + 12);
  if (flags & kPfFourCC) {
    // A FourCC is either a compressed format or a D3DFORMAT number.
    if (fourCC == fmt::kDXT1 || fourCC == fmt::kDXT2 || fourCC == fmt::kDXT3 || fourCC == fmt::kDXT4 ||
        fourCC == fmt::kDXT5)
      return fourCC;
    return IsKnownFormat(fourCC) && fourCC != fmt::kP8 && fourCC != fmt::kA8P8 ? fourCC : fmt::kUnknown;
  }
  const std::uint32_t r = U32(pf + 16), g = U32(pf + 20), b = U32(pf + 24);
  // The alpha mask counts only when a flag announces it. Without this, leftover bits there would
  // stop a 32-bit file from matching X8R8G8B8.
  const std::uint32_t a = (flags & (kPfAlphaPixels | kPfAlpha)) ? U32(pf + 28) : 0;
  const std::uint32_t kind = flags & (kPfRgb | kPfLuminance | kPfAlpha | kPfBumpDuDv);
  for (const MaskFormat& m : kMaskFormats) {
    if (m.bits != bits || !(kind & m.flags)) continue;
    // The alpha-only row ignores the colour masks, so it must refuse files that also declare RGB
    // or luminance.
    if (m.flags == kPfAlpha) {
      if (a == m.a && !(flags & (kPfRgb | kPfLuminance))) return m.format;
      continue;
    }
    if (m.r == r && m.g == g && m.b == b && m.a == a) return m.format;
  }
  return fmt::kUnknown;
}

}  // namespace

Status DecodeDds(const std::uint8_t* data, std::size_t size, LoadedFile* out) {
  if (!data || size < kHeaderBytes || U32(data) != MakeFourCC('D', 'D', 'S', ' '))
    return Status::kInvalidData;
  const std::uint8_t* h = data + 4;
  // Offsets count from the end of the magic: the header states its own size of 124, and the pixel
  // format at 72 states 32.
  if (U32(h) != 124 || U32(h + 72) != 32) return Status::kInvalidData;
  const std::uint32_t flags = U32(h + 4), height = U32(h + 8), width = U32(h + 12);
  std::uint32_t mips = (flags & kFlagMipCount) ? U32(h + 24) : 1;
  const std::uint32_t caps2 = U32(h + 108);
  if (mips == 0) mips = 1;
  if (!SizeAcceptable(width, height)) return Status::kInvalidData;
  // A full chain of a 16384 texture has 15 levels.
  std::uint32_t maxMips = 1;
  // One level per halving plus the first: 256x64 goes 256, 128, down to 1, which gives 9. This
  // also bounds the level loop below.
  for (std::uint32_t e = std::max(width, height); e > 1; e /= 2) ++maxMips;
  if (mips > maxMips) return Status::kInvalidData;
  if (caps2 & kCaps2Volume) return Status::kInvalidData;
  const bool cube = (caps2 & kCaps2Cube) != 0;
  // The copy loop reads six faces one after another, so a cube map with some faces left out can't
  // be laid out by it.
  if (cube && ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || width != height)) return Status::kInvalidData;
  const Format format = PixelFormat(h + 72);
  if (format == fmt::kUnknown) return Status::kInvalidData;

  // From here `out` is written, so a later failure leaves it partly filled and callers must go by
  // the status.
  out->info.type = FileType::kDds;
  out->info.width = width;
  out->info.height = height;
  out->info.mipLevels = mips;
  out->info.cube = cube;
  out->info.format = format;
  out->faces.clear();
  std::size_t at = kHeaderBytes;
  const std::uint32_t faceCount = cube ? 6 : 1;
  try {
    out->faces.resize(faceCount);
    for (std::uint32_t f = 0; f < faceCount; ++f) {
      std::uint32_t w = width, hgt = height;
      for (std::uint32_t level = 0; level < mips; ++level) {
        const std::size_t bytes = SurfaceBytes(format, w, hgt);
        // `at` starts within the file and grows only after this test, so the subtraction can't
        // wrap.
        if (size - at < bytes) return Status::kInvalidData;
        Surface s;
        s.width = w;
        s.height = hgt;
        s.format = format;
        s.pitch = RowPitch(format, w);
        s.data.assign(data + at, data + at + bytes);
        out->faces[f].push_back(std::move(s));
        at += bytes;
        // Each edge stops at 1 on its own: 8x2, 4x1, 2x1, 1x1.
        w = std::max(1u, w / 2);
        hgt = std::max(1u, hgt / 2);
      }
    }
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
  return Status::kOk;
}

}  // namespace dmimage
