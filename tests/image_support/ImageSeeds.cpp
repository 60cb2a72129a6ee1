// The seed files of the image fuzz target.
#include "ImageSeeds.h"

using namespace imgtest;

namespace imgseeds {

std::vector<std::pair<std::string, Bytes>> ImageSeeds() {
  const dmimage::Image picture = Pattern(3, 2, true);
  std::vector<std::pair<std::string, Bytes>> seeds;
  BmpOptions bmp;
  seeds.push_back({"rgb24.bmp", MakeBmp(picture, bmp)});
  bmp.bpp = 4;
  bmp.palette = {0x102030, 0xFFEEDD};
  dmimage::Image indices = picture;
  // Red becomes the texel number modulo two, giving indices 0, 1, 0, 1, 0, 1 for the two palette
  // entries.
  for (std::size_t i = 0; i < indices.rgba.size(); i += 4) indices.rgba[i] = (i / 4) & 1;
  seeds.push_back({"palette4.bmp", MakeBmp(indices, bmp)});
  TgaOptions tga;
  tga.depth = 32;
  tga.rle = true;
  tga.alphaBits = 8;
  seeds.push_back({"rgba32rle.tga", MakeTga(picture, tga)});
  PngOptions png;
  png.width = 3;
  png.height = 2;
  png.colourType = 3;
  png.bitDepth = 2;
  png.palette = {0x000000, 0x808080, 0xFF0000};
  png.paletteAlpha = {0, 128};
  // Two bits per texel, highest first: 0x18 holds indices 0, 1, 2 and 0x24 holds 0, 2, 1. The
  // third entry has no alpha value and is therefore opaque.
  seeds.push_back({"palette2.png", MakePng(png, {Bytes{0x18}, Bytes{0x24}})});
  png.colourType = 4;
  png.bitDepth = 16;
  png.palette.clear();
  png.paletteAlpha.clear();
  png.interlace = true;
  // Grey and alpha of 16 bits take four bytes, so three texels need 12 bytes per row.
  seeds.push_back({"greyalpha16.png", MakePng(png, {Bytes(12, 0x41), Bytes(12, 0x99)})});
  seeds.push_back({"small.jpg", MakeJpeg(picture, 50)});
  DdsOptions dds;
  dds.width = 4;
  dds.height = 4;
  dds.mips = 3;
  dds.fourCC = dmimage::fmt::kDXT5;
  // Levels of 4x4, 2x2 and 1x1 each take one 16-byte block, 48 bytes together.
  seeds.push_back({"dxt5mips.dds", MakeDds(dds, Bytes(48, 0x5A))});
  DdsOptions cube;
  cube.width = cube.height = 1;
  cube.cube = true;
  cube.pfFlags = 0x40;
  cube.bits = 16;
  cube.r = 0xF800;
  cube.g = 0x7E0;
  cube.b = 0x1F;
  cube.a = 0;
  // Six faces of one 16-bit texel make 12 bytes.
  seeds.push_back({"cube565.dds", MakeDds(cube, Bytes(12, 0xC3))});
  return seeds;
}

}  // namespace imgseeds
