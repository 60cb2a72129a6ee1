// Device-free image library behind the D3DX texture functions: file decoders, pixel formats,
// block compression, resampling and writers. Pixel formats are numbered as D3DFORMAT values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dmimage {

// Little-endian fields of image headers; callers check the bytes are there first.
inline std::uint32_t U16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

using Format = std::uint32_t;

constexpr Format MakeFourCC(char a, char b, char c, char d) {
  return static_cast<Format>(static_cast<std::uint8_t>(a)) |
         (static_cast<Format>(static_cast<std::uint8_t>(b)) << 8) |
         (static_cast<Format>(static_cast<std::uint8_t>(c)) << 16) |
         (static_cast<Format>(static_cast<std::uint8_t>(d)) << 24);
}

// Format numbers (the values of D3DFORMAT).
namespace fmt {
constexpr Format kUnknown = 0;
constexpr Format kR8G8B8 = 20;
constexpr Format kA8R8G8B8 = 21;
constexpr Format kX8R8G8B8 = 22;
constexpr Format kR5G6B5 = 23;
constexpr Format kX1R5G5B5 = 24;
constexpr Format kA1R5G5B5 = 25;
constexpr Format kA4R4G4B4 = 26;
constexpr Format kR3G3B2 = 27;
constexpr Format kA8 = 28;
constexpr Format kA8R3G3B2 = 29;
constexpr Format kX4R4G4B4 = 30;
constexpr Format kA2B10G10R10 = 31;
constexpr Format kA8B8G8R8 = 32;  // bytes R, G, B, A: the library's working form
constexpr Format kX8B8G8R8 = 33;
constexpr Format kG16R16 = 34;
constexpr Format kA2R10G10B10 = 35;
constexpr Format kA16B16G16R16 = 36;
constexpr Format kA8P8 = 40;
constexpr Format kP8 = 41;
constexpr Format kL8 = 50;
constexpr Format kA8L8 = 51;
constexpr Format kA4L4 = 52;
constexpr Format kV8U8 = 60;
constexpr Format kL6V5U5 = 61;
constexpr Format kX8L8V8U8 = 62;
constexpr Format kQ8W8V8U8 = 63;
constexpr Format kV16U16 = 64;
constexpr Format kL16 = 81;
constexpr Format kR16F = 111;
constexpr Format kG16R16F = 112;
constexpr Format kA16B16G16R16F = 113;
constexpr Format kR32F = 114;
constexpr Format kG32R32F = 115;
constexpr Format kA32B32G32R32F = 116;
constexpr Format kDXT1 = MakeFourCC('D', 'X', 'T', '1');
constexpr Format kDXT2 = MakeFourCC('D', 'X', 'T', '2');
constexpr Format kDXT3 = MakeFourCC('D', 'X', 'T', '3');
constexpr Format kDXT4 = MakeFourCC('D', 'X', 'T', '4');
constexpr Format kDXT5 = MakeFourCC('D', 'X', 'T', '5');
}  // namespace fmt

// Results; the D3DX layer maps them to HRESULTs.
enum class Status {
  kOk,
  kInvalidData,  // broken, truncated or unrecognised image data
  kOutOfMemory,
  kInvalidCall,  // a format or argument the library cannot handle
};

// Largest image edge and pixel count any decoder accepts.
constexpr std::uint32_t kMaxEdge = 16384;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;
bool SizeAcceptable(std::uint64_t width, std::uint64_t height);

// An 8-bit RGBA image, rows top-down, bytes R, G, B, A per pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  // Allocates width x height texels (zeroed); false when too large or out of memory.
  bool Allocate(std::uint32_t w, std::uint32_t h);
  std::uint8_t* Row(std::uint32_t y) { return rgba.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* Row(std::uint32_t y) const {
    return rgba.data() + static_cast<std::size_t>(y) * width * 4;
  }
  std::uint8_t* At(std::uint32_t x, std::uint32_t y) { return Row(y) + static_cast<std::size_t>(x) * 4; }
  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
    return Row(y) + static_cast<std::size_t>(x) * 4;
  }
};

// Pixel formats.
bool IsKnownFormat(Format format);
bool IsCompressed(Format format);  // DXT1 to DXT5
bool HasAlpha(Format format);
std::uint32_t BitsPerPixel(Format format);  // 4 or 8 for DXT1 / DXT2-5 blocks per texel
// Bytes of one row of texels (one row of 4x4 blocks for DXT) and the number of such rows.
std::size_t RowPitch(Format format, std::uint32_t width);
std::uint32_t RowCount(Format format, std::uint32_t height);
std::size_t SurfaceBytes(Format format, std::uint32_t width, std::uint32_t height);

// Texels of one surface in any format, rows of RowPitch bytes.
struct Surface {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Format format = fmt::kUnknown;
  std::size_t pitch = 0;
  std::vector<std::uint8_t> data;
};

// Format conversion between memory in a format (rows of `pitch` bytes) and RGBA.
Status DecodeToRgba(Format format, const std::uint8_t* src, std::size_t pitch, std::uint32_t width,
                    std::uint32_t height, Image* out);
// `dither` spreads the rounding error of formats with fewer than 8 bits per channel (ordered dither).
Status EncodeFromRgba(const Image& image, Format format, bool dither, std::uint8_t* dst, std::size_t pitch);
Status SurfaceToRgba(const Surface& surface, Image* out);
Status RgbaToSurface(const Image& image, Format format, bool dither, Surface* out);

// DXT blocks. Decoding writes 16 RGBA texels (4 rows of 4); encoding reads them.
void DecodeDxtBlock(Format format, const std::uint8_t* block, std::uint8_t rgba[64]);
void EncodeDxtBlock(Format format, const std::uint8_t rgba[64], std::uint8_t* block);

// Resampling with the D3DX filter numbers: type in the low bits (1 none, 2 point, 3 linear,
// 4 triangle, 5 box), mirror bits 0x10000 (u) and 0x20000 (v); edges wrap unless mirrored.
constexpr std::uint32_t kFilterNone = 1;
constexpr std::uint32_t kFilterPoint = 2;
constexpr std::uint32_t kFilterLinear = 3;
constexpr std::uint32_t kFilterTriangle = 4;
constexpr std::uint32_t kFilterBox = 5;
constexpr std::uint32_t kFilterMirrorU = 0x10000;
constexpr std::uint32_t kFilterMirrorV = 0x20000;
constexpr std::uint32_t kFilterDither = 0x80000;
bool FilterValid(std::uint32_t filter);
Status Resize(const Image& src, std::uint32_t width, std::uint32_t height, std::uint32_t filter, Image* out);
// The next mip level: each edge halved (at least 1).
Status NextMip(const Image& src, std::uint32_t filter, Image* out);

// Image files.
enum class FileType { kBmp = 0, kJpg = 1, kTga = 2, kPng = 3, kDds = 4 };

struct FileInfo {
  FileType type = FileType::kBmp;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipLevels = 1;
  bool cube = false;
  Format format = fmt::kUnknown;  // the file's own texel format
};

// A decoded file: one face (six for a cube, in the order +X, -X, +Y, -Y, +Z, -Z), each a mip chain.
// Decoded formats come as A8B8G8R8 surfaces; DDS keeps its own format.
struct LoadedFile {
  FileInfo info;
  std::vector<std::vector<Surface>> faces;
};

// Recognises the file by its content.
Status ReadInfo(const std::uint8_t* data, std::size_t size, FileInfo* info);
Status LoadFile(const std::uint8_t* data, std::size_t size, LoadedFile* out);

// Single decoders (LoadFile dispatches to them). `format` receives the file's texel format.
Status DecodeBmp(const std::uint8_t* data, std::size_t size, Image* out, Format* format);
Status DecodeTga(const std::uint8_t* data, std::size_t size, Image* out, Format* format);
Status DecodePng(const std::uint8_t* data, std::size_t size, Image* out, Format* format);
Status DecodeJpeg(const std::uint8_t* data, std::size_t size, Image* out, Format* format);
Status DecodeDds(const std::uint8_t* data, std::size_t size, LoadedFile* out);
bool LooksLikeTga(const std::uint8_t* data, std::size_t size);

// Writers.
Status WriteBmp(const Image& image, bool withAlpha, std::vector<std::uint8_t>* out);
Status WriteJpeg(const Image& image, int quality, std::vector<std::uint8_t>* out);

}  // namespace dmimage
