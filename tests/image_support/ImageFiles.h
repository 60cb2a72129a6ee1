// Small image files written byte by byte (PNG through libpng) for the image tests and seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3dx9/image/Image.h"

namespace imgtest {

using Bytes = std::vector<std::uint8_t>;

// A reference picture of distinct texels (RGBA).
dmimage::Image Pattern(std::uint32_t width, std::uint32_t height, bool withAlpha);

void Put16(Bytes& b, std::uint32_t v);
void Put32(Bytes& b, std::uint32_t v);

// BMP from RGBA: bpp 24 or 32 (BI_RGB), 16 (555 BI_RGB, or 565 with bitfields), 32 with bitfields
// (alpha mask), or 1/4/8 with a palette of `palette` entries; the texels must then be palette indices
// given in the red channel.
struct BmpOptions {
  std::uint32_t bpp = 24;
  bool topDown = false;
  bool bitfields = false;
  bool coreHeader = false;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
};
Bytes MakeBmp(const dmimage::Image& image, const BmpOptions& options);

// TGA: type 2 (true colour 16/24/32), 3 (grey 8), 1 (mapped, 24-bit entries, 8-bit indices in the red
// channel); `rle` adds 8 to the type.
struct TgaOptions {
  std::uint32_t type = 2;
  std::uint32_t depth = 24;
  bool rle = false;
  bool topDown = false;
  bool rightToLeft = false;
  std::uint32_t alphaBits = 0;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
};
Bytes MakeTga(const dmimage::Image& image, const TgaOptions& options);

// DDS header plus the given data. `fourCC` 0 means a mask format with the given bits and masks.
struct DdsOptions {
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::uint32_t mips = 1;
  bool cube = false;
  std::uint32_t fourCC = 0;
  std::uint32_t pfFlags = 0x41;  // RGB with alpha
  std::uint32_t bits = 32;
  std::uint32_t r = 0xFF0000, g = 0xFF00, b = 0xFF, a = 0xFF000000u;
};
Bytes MakeDds(const DdsOptions& options, const Bytes& texels);

// PNG through libpng: rows of raw samples in the PNG layout.
struct PngOptions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colourType = 2;
  int bitDepth = 8;
  bool interlace = false;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  std::vector<std::uint8_t> paletteAlpha;
  bool greyKey = false;  // tRNS for grey / RGB: the key sample
  std::uint16_t key[3] = {0, 0, 0};
};
Bytes MakePng(const PngOptions& options, const std::vector<Bytes>& rows);

// A JPEG of the image with our writer.
Bytes MakeJpeg(const dmimage::Image& image, int quality);

}  // namespace imgtest
