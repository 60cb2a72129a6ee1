// Pixel formats, DXT blocks, resampling and the writers of the image library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ImageFiles.h"
#include "d3dx9/image/Image.h"

using dmimage::Format;
using dmimage::Image;
using dmimage::Status;
namespace fmt = dmimage::fmt;
using namespace imgtest;

namespace {

// Relies on Allocate sizing rgba to four bytes per texel in R, G, B, A order, because the loop
// steps by four from red. The same helper gives the tests both their inputs and the image they
// expect back.
Image Flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Image image;
  image.Allocate(w, h);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    image.rgba[i + 3] = a;
  }
  return image;
}

// Returns the largest absolute byte difference over the first `channels` channels of each texel,
// counted from red; 3 therefore leaves alpha out. The loop is bounded by a's size alone, so b must
// be at least as large as a. The bytes promote to int before the subtraction, so a negative
// difference does not wrap.
int MaxDifference(const Image& a, const Image& b, int channels = 4) {
  int worst = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    if (static_cast<int>(i % 4) < channels) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
  return worst;
}

// ---- formats

TEST(PixelFormats, KnownTexelValues) {
  // `stored` is the texel read as a little-endian integer, so its lowest byte comes first in
  // memory: 0x78123456 for A8R8G8B8 means the bytes 56 34 12 78, blue first. Packed cases follow
  // the same rule. A8R3G3B2 with red 255, green 0 and blue 255 gives 0xE0 | 0x03 in the low byte
  // and alpha 0x80 above it, hence 0x80E3. For V8U8, red 255 becomes 0x7F in the low byte and
  // green 0 becomes 0x81, which is -127.
  struct {
    Format format;
    std::uint8_t rgba[4];
    std::uint64_t stored;
    std::uint32_t bytes;
  } cases[] = {
      {fmt::kA8R8G8B8, {0x12, 0x34, 0x56, 0x78}, 0x78123456, 4},
      {fmt::kX8R8G8B8, {0x12, 0x34, 0x56, 0x78}, 0x00123456, 4},
      {fmt::kA8B8G8R8, {0x12, 0x34, 0x56, 0x78}, 0x78563412, 4},
      {fmt::kR8G8B8, {0x12, 0x34, 0x56, 0xFF}, 0x123456, 3},
      {fmt::kR5G6B5, {255, 0, 0, 255}, 0xF800, 2},
      {fmt::kR5G6B5, {0, 255, 0, 255}, 0x07E0, 2},
      {fmt::kX1R5G5B5, {0, 0, 255, 255}, 0x001F, 2},
      {fmt::kA1R5G5B5, {255, 255, 255, 255}, 0xFFFF, 2},
      {fmt::kA1R5G5B5, {255, 255, 255, 0}, 0x7FFF, 2},
      {fmt::kA4R4G4B4, {0x11, 0x22, 0x33, 0x44}, 0x4123, 2},
      {fmt::kX4R4G4B4, {0x11, 0x22, 0x33, 0x44}, 0x0123, 2},
      {fmt::kA8R3G3B2, {255, 0, 255, 0x80}, 0x80E3, 2},
      {fmt::kR3G3B2, {0, 255, 0, 255}, 0x1C, 1},
      {fmt::kA8, {0, 0, 0, 0x9A}, 0x9A, 1},
      {fmt::kL8, {0x40, 0x40, 0x40, 255}, 0x40, 1},
      {fmt::kA8L8, {0x40, 0x40, 0x40, 0x80}, 0x8040, 2},
      {fmt::kA4L4, {0xFF, 0xFF, 0xFF, 0x00}, 0x0F, 1},
      {fmt::kL16, {0xFF, 0xFF, 0xFF, 255}, 0xFFFF, 2},
      {fmt::kG16R16, {0xFF, 0, 255, 255}, 0x0000FFFF, 4},
      {fmt::kA2R10G10B10, {255, 0, 0, 255}, 0xFFF00000u, 4},
      {fmt::kR16F, {255, 255, 255, 255}, 0x3C00, 2},
      {fmt::kR32F, {255, 255, 255, 255}, 0x3F800000, 4},
      {fmt::kV8U8, {255, 0, 255, 255}, 0x817F, 2},
  };
  for (const auto& c : cases) {
    Image one = Flat(1, 1, c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]);
    // Sixteen bytes exceed the widest case, which takes four. The whole buffer size can stand as
    // the pitch because only one row is written.
    std::uint8_t mem[16] = {};
    ASSERT_EQ(dmimage::EncodeFromRgba(one, c.format, false, mem, sizeof mem), Status::kOk) << c.format;
    std::uint64_t stored = 0;
    // Assembling the value byte by byte keeps the comparison independent of the host's byte order.
    for (std::uint32_t i = 0; i < c.bytes; ++i) stored |= static_cast<std::uint64_t>(mem[i]) << (8 * i);
    EXPECT_EQ(stored, c.stored) << "format " << c.format;
    EXPECT_EQ(dmimage::BitsPerPixel(c.format), c.bytes * 8);
  }
}

TEST(PixelFormats, RoundTripsKeepWhatTheFormatHolds) {
  const Image picture = Pattern(7, 3, true);
  struct {
    Format format;
    // Half a quantisation step of the coarsest kept channel, rounded up. Five bits step by 255/31,
    // about 8.2, so 5; four bits step by 17, so 9; the two blue bits of R3G3B2 step by 85, so 43.
    // Formats with at least eight unsigned bits per channel must come back exactly.
    int tolerance;
    int channels;  // channels the format keeps, from red
  } cases[] = {
      {fmt::kA8R8G8B8, 0, 4},     {fmt::kX8R8G8B8, 0, 3},      {fmt::kR8G8B8, 0, 3},
      {fmt::kA8B8G8R8, 0, 4},     {fmt::kR5G6B5, 5, 3},        {fmt::kA1R5G5B5, 5, 3},
      {fmt::kA4R4G4B4, 9, 4},     {fmt::kA8R3G3B2, 43, 3},     {fmt::kA2R10G10B10, 0, 3},
      {fmt::kA16B16G16R16, 0, 4}, {fmt::kA16B16G16R16F, 0, 4}, {fmt::kA32B32G32R32F, 0, 4},
      {fmt::kG16R16F, 0, 2},      {fmt::kQ8W8V8U8, 1, 4},
  };
  for (const auto& c : cases) {
    dmimage::Surface s;
    ASSERT_EQ(dmimage::RgbaToSurface(picture, c.format, false, &s), Status::kOk);
    // Rows are packed with no padding: seven R8G8B8 texels take 21 bytes, not 24.
    EXPECT_EQ(s.pitch, 7u * dmimage::BitsPerPixel(c.format) / 8);
    Image back;
    ASSERT_EQ(dmimage::SurfaceToRgba(s, &back), Status::kOk);
    EXPECT_LE(MaxDifference(back, picture, c.channels), c.tolerance) << "format " << c.format;
    // A format without alpha must decode as fully opaque whatever alpha the source had, so the
    // picture's own alpha is not used for comparison here.
    if (!dmimage::HasAlpha(c.format)) {
      for (std::size_t i = 3; i < back.rgba.size(); i += 4) ASSERT_EQ(back.rgba[i], 255) << c.format;
    }
  }
}

TEST(PixelFormats, DitherKeepsTheAverageOfAFlatArea) {
  // 100 lies between two 5-bit steps (99 and 107): plain rounding moves every texel, dither keeps the mean.
  const Image grey = Flat(8, 8, 100, 100, 100, 255);
  auto meanRed = [&](bool dither) {
    dmimage::Surface s;
    // EXPECT is needed inside this lambda because the ASSERT macros return without a value, which
    // does not compile in a function returning double.
    EXPECT_EQ(dmimage::RgbaToSurface(grey, fmt::kR5G6B5, dither, &s), Status::kOk);
    Image back;
    EXPECT_EQ(dmimage::SurfaceToRgba(s, &back), Status::kOk);
    double sum = 0;
    for (std::size_t i = 0; i < back.rgba.size(); i += 4) sum += back.rgba[i];
    return sum / 64.0;
  };
  // With only 99 and 107 available, a mean of 100 needs about one texel in eight to take the upper
  // step: 99 + 8/8 = 100.
  EXPECT_NEAR(meanRed(true), 100.0, 1.0);
  // Without dither, 100 * 31 / 255 = 12.16 rounds to step 12 everywhere. That decodes to 99, an
  // error of 1, just over the limit.
  EXPECT_GT(std::abs(meanRed(false) - 100.0), 0.9);
}

TEST(PixelFormats, UnknownFormatsAndShortPitchAreRefused) {
  const Image one = Flat(4, 1, 1, 2, 3, 4);
  std::uint8_t mem[64];
  EXPECT_EQ(dmimage::EncodeFromRgba(one, fmt::kP8, false, mem, sizeof mem), Status::kInvalidCall);
  EXPECT_EQ(dmimage::EncodeFromRgba(one, 80 /* D16 */, false, mem, sizeof mem), Status::kInvalidCall);
  // Four texels of four bytes need a pitch of 16, so 15 is the largest value that must fail.
  EXPECT_EQ(dmimage::EncodeFromRgba(one, fmt::kA8R8G8B8, false, mem, 15), Status::kInvalidCall);
  Image out;
  // Decoding has the same limit: four 16-bit texels need 8 bytes, and 7 is one short. The buffer
  // was never filled, so the refusal has to come before any texel is read.
  EXPECT_EQ(dmimage::DecodeToRgba(fmt::kR5G6B5, mem, 7, 4, 1, &out), Status::kInvalidCall);
}

TEST(PixelFormats, SizesOfRowsAndSurfaces) {
  // Block formats count whole 4x4 blocks, rounded up, at 8 bytes for DXT1 and 16 for the others. A
  // width of 9 needs three blocks, so 24 bytes; a height of 5 needs two block rows; a 2x2 surface
  // still costs one full block.
  EXPECT_EQ(dmimage::RowPitch(fmt::kDXT1, 1), 8u);
  EXPECT_EQ(dmimage::RowPitch(fmt::kDXT1, 9), 24u);
  EXPECT_EQ(dmimage::RowPitch(fmt::kDXT5, 8), 32u);
  EXPECT_EQ(dmimage::RowCount(fmt::kDXT3, 5), 2u);
  EXPECT_EQ(dmimage::SurfaceBytes(fmt::kDXT1, 2, 2), 8u);
  EXPECT_EQ(dmimage::SurfaceBytes(fmt::kR8G8B8, 5, 3), 45u);
  EXPECT_EQ(dmimage::SurfaceBytes(fmt::kA16B16G16R16F, 2, 2), 32u);
}

// ---- DXT

struct Block {
  // Becomes the suffix of the generated test name, so it must be unique in the list and hold only
  // characters googletest accepts there.
  const char* name;
  Format format;
  // DXT1 cases fill only the first 8 bytes. In the other formats the alpha half comes first and
  // the colour half starts at byte 8.
  std::uint8_t bytes[16];
  // Texels 0, 1, 2 and 3 of the first row, RGBA.
  std::uint8_t texels[4][4];
};

class DxtDecode : public ::testing::TestWithParam<Block> {};

TEST_P(DxtDecode, KnownColours) {
  const Block& b = GetParam();
  // Room for all 16 decoded texels of four bytes, although only the first row is compared.
  std::uint8_t rgba[64];
  dmimage::DecodeDxtBlock(b.format, b.bytes, rgba);
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(rgba[i * 4 + c], b.texels[i][c]) << "texel " << i << " channel " << c;
}

// Colours are little-endian 565 pairs followed by 2-bit indices, lowest bits first: 0xE4 is 11 10
// 01 00, so texels 0 to 3 take indices 0, 1, 2, 3. DXT3 alpha works the same way with nibbles,
// each scaled by 17. DXT5 alpha indices are 3 bits wide and cross byte borders: 0x88, 0x0E read as
// 0x0E88 gives 0, 1, 2, 7, and 0xC8, 0x05 gives 0, 1, 7, 2. In the DXT4 case 123 * 255 / 128 gives
// 245 and 125 gives 249.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DxtDecode,
    ::testing::Values(
        // White and black; indices 0, 1, 2, 3: white, black, two thirds, one third.
        Block{"dxt1FourColours",
              fmt::kDXT1,
              {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0, 0, 0},
              {{255, 255, 255, 255}, {0, 0, 0, 255}, {170, 170, 170, 255}, {85, 85, 85, 255}}},
        // c0 <= c1: index 2 is the middle, index 3 transparent black.
        Block{"dxt1ThreeColours",
              fmt::kDXT1,
              {0x00, 0x00, 0x1F, 0x00, 0xE4, 0, 0, 0},
              {{0, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 127, 255}, {0, 0, 0, 0}}},
        // Explicit alpha 0, 5, 10, 15 on red.
        Block{"dxt3",
              fmt::kDXT3,
              {0x50, 0xFA, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0},
              {{255, 0, 0, 0}, {255, 0, 0, 85}, {255, 0, 0, 170}, {255, 0, 0, 255}}},
        // a0 = 255 > a1 = 0: indices 0, 1, 2, 7 give 255, 0, 219, 36.
        Block{"dxt5EightAlphas",
              fmt::kDXT5,
              {255, 0, 0x88, 0x0E, 0, 0, 0, 0, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0},
              {{0, 255, 0, 255}, {0, 255, 0, 0}, {0, 255, 0, 219}, {0, 255, 0, 36}}},
        // a0 = 0 <= a1 = 255: indices 6 and 7 are 0 and 255, 2 is one fifth.
        Block{"dxt5SixAlphas",
              fmt::kDXT5,
              {0, 255, 0xC8, 0x05, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0},
              {{0, 0, 255, 0}, {0, 0, 255, 255}, {0, 0, 255, 255}, {0, 0, 255, 51}}},
        // Premultiplied: colour 123, 125, 123 at alpha 128 is divided by the alpha.
        Block{"dxt4Premultiplied",
              fmt::kDXT4,
              {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0xEF, 0x7B, 0xEF, 0x7B, 0, 0, 0, 0},
              {{245, 249, 245, 128}, {245, 249, 245, 128}, {245, 249, 245, 128}, {245, 249, 245, 128}}}),
    [](const ::testing::TestParamInfo<Block>& i) { return std::string(i.param.name); });

TEST(DxtEncode, FlatBlocksAreExactAndGradientsClose) {
  for (Format f : {fmt::kDXT1, fmt::kDXT2, fmt::kDXT3, fmt::kDXT4, fmt::kDXT5}) {
    // 565-exact colours survive unchanged.
    const Image flat = Flat(4, 4, 255, 0, 255, 255);
    dmimage::Surface s;
    ASSERT_EQ(dmimage::RgbaToSurface(flat, f, false, &s), Status::kOk);
    ASSERT_EQ(s.data.size(), f == fmt::kDXT1 ? 8u : 16u);
    Image back;
    ASSERT_EQ(dmimage::SurfaceToRgba(s, &back), Status::kOk);
    EXPECT_EQ(MaxDifference(back, flat), 0) << f;
    // A smooth ramp (16 steps of 4 along a line in colour space) stays within a palette step.
    Image ramp;
    // Four blocks, each holding the same ramp, since the colour depends only on x % 4 and y % 4.
    ramp.Allocate(8, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) {
        std::uint8_t* p = ramp.At(x, y);
        // t runs from 0 to 60, so red climbs from 100 to 160, green falls from 160 to 100 and blue
        // climbs from 40 to 70; none of the casts below can overflow.
        const int t = static_cast<int>((x % 4) + (y % 4) * 4) * 4;
        p[0] = static_cast<std::uint8_t>(100 + t);
        p[1] = static_cast<std::uint8_t>(160 - t);
        p[2] = static_cast<std::uint8_t>(40 + t / 2);
        // Premultiplied formats divide the colour error by alpha again: keep their alpha high.
        const bool premultiplied = f == fmt::kDXT2 || f == fmt::kDXT4;
        // DXT1 keeps alpha at 255 because low alpha would turn texels transparent and lose their
        // colour.
        p[3] = f == fmt::kDXT1 ? 255 : static_cast<std::uint8_t>(premultiplied ? 200 + t / 2 : 60 + t * 2);
      }
    ASSERT_EQ(dmimage::RgbaToSurface(ramp, f, false, &s), Status::kOk);
    ASSERT_EQ(dmimage::SurfaceToRgba(s, &back), Status::kOk);
    const bool premultiplied = f == fmt::kDXT2 || f == fmt::kDXT4;
    EXPECT_LE(MaxDifference(back, ramp, 3), premultiplied ? 18 : 14) << f;
    // DXT2 and DXT3 store 4-bit alpha in steps of 17, so rounding costs up to 8.5. DXT4 and DXT5
    // interpolate between two end points: the widest ramp here, 60 to 180, over seven steps gives
    // about 17 per step. DXT1 input is opaque and must stay so.
    const int alphaTolerance = (f == fmt::kDXT2 || f == fmt::kDXT3) ? 9 : (f == fmt::kDXT1 ? 0 : 10);
    int alphaWorst = 0;
    for (std::size_t i = 3; i < back.rgba.size(); i += 4)
      alphaWorst = std::max(alphaWorst, std::abs(back.rgba[i] - ramp.rgba[i]));
    EXPECT_LE(alphaWorst, alphaTolerance) << f;
  }
}

TEST(DxtEncode, Dxt1CutsOutTransparentTexels) {
  Image image = Flat(4, 4, 200, 100, 50, 255);
  // One nearly transparent row forces the block into the mode with a transparent index, so opaque
  // and cut-out texels have to share it.
  for (std::uint32_t x = 0; x < 4; ++x) image.At(x, 2)[3] = 10;
  dmimage::Surface s;
  ASSERT_EQ(dmimage::RgbaToSurface(image, fmt::kDXT1, false, &s), Status::kOk);
  Image back;
  ASSERT_EQ(dmimage::SurfaceToRgba(s, &back), Status::kOk);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(back.At(x, y)[3], y == 2 ? 0 : 255);
      // Colour is checked only on opaque rows, because a cut-out texel decodes to transparent
      // black and its source colour is gone.
      if (y != 2) {
        EXPECT_NEAR(back.At(x, y)[0], 200, 5);
      }
    }
}

TEST(DxtEncode, SmallAndOddSizesCoverEveryTexel) {
  const Image picture = Pattern(5, 3, false);
  dmimage::Surface s;
  ASSERT_EQ(dmimage::RgbaToSurface(picture, fmt::kDXT5, false, &s), Status::kOk);
  // Five texels across need two blocks and three rows need one, at 16 bytes each.
  EXPECT_EQ(s.data.size(), 2u * 1u * 16u);
  Image back;
  ASSERT_EQ(dmimage::SurfaceToRgba(s, &back), Status::kOk);
  EXPECT_EQ(back.width, 5u);
  EXPECT_EQ(back.height, 3u);
  // The last texel sits in the second block, where only one column belongs to the picture;
  // decoding must still reach it while clipping the rest.
  EXPECT_EQ(back.At(4, 2)[3], 255);
}

// ---- resampling

TEST(Resize, BoxAveragesFootprints) {
  Image src;
  src.Allocate(4, 2);
  const std::uint8_t values[8] = {0, 100, 200, 40, 20, 60, 0, 80};
  // Each value fills all four channels of its texel, so checking red alone is enough. The rows are
  // 0, 100, 200, 40 and 20, 60, 0, 80.
  for (std::uint32_t i = 0; i < 8; ++i) std::memset(src.rgba.data() + i * 4, values[i], 4);
  Image out;
  ASSERT_EQ(dmimage::Resize(src, 2, 1, dmimage::kFilterBox, &out), Status::kOk);
  EXPECT_EQ(out.At(0, 0)[0], 45);  // (0 + 100 + 20 + 60) / 4
  EXPECT_EQ(out.At(1, 0)[0], 80);  // (200 + 40 + 0 + 80) / 4
  ASSERT_EQ(dmimage::Resize(src, 1, 1, dmimage::kFilterBox, &out), Status::kOk);
  // The half must round up.
  EXPECT_EQ(out.At(0, 0)[0], 63);  // 500 / 8 = 62.5
}

TEST(Resize, PointReplicatesAndNoneCropsToTransparentBlack) {
  const Image src = Pattern(2, 2, true);
  Image out;
  ASSERT_EQ(dmimage::Resize(src, 4, 4, dmimage::kFilterPoint, &out), Status::kOk);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(std::memcmp(out.At(x, y), src.At(x / 2, y / 2), 4), 0);
  // With no filter nothing is scaled: columns 0 and 1 are copied, and column 2 lies outside the
  // two-texel source.
  ASSERT_EQ(dmimage::Resize(src, 3, 1, dmimage::kFilterNone, &out), Status::kOk);
  EXPECT_EQ(std::memcmp(out.At(1, 0), src.At(1, 0), 4), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(out.At(2, 0)[c], 0);
}

TEST(Resize, FlatImagesStayFlatWithEveryFilter) {
  const Image flat = Flat(6, 5, 10, 120, 240, 77);
  for (std::uint32_t filter :
       {dmimage::kFilterPoint, dmimage::kFilterLinear, dmimage::kFilterTriangle, dmimage::kFilterBox,
        dmimage::kFilterTriangle | dmimage::kFilterMirrorU | dmimage::kFilterMirrorV}) {
    // The sizes cover shrinking, enlarging, collapsing to one texel and a mix of wider but lower.
    // An exact match requires the filter weights to add up to one at the borders as well.
    for (auto size : {std::pair<std::uint32_t, std::uint32_t>{3, 2}, {16, 16}, {1, 1}, {7, 3}}) {
      Image out;
      ASSERT_EQ(dmimage::Resize(flat, size.first, size.second, filter, &out), Status::kOk);
      EXPECT_EQ(MaxDifference(out, Flat(size.first, size.second, 10, 120, 240, 77)), 0)
          << filter << " " << size.first << "x" << size.second;
    }
  }
}

TEST(Resize, TriangleWrapsAtTheEdgesUnlessMirrored) {
  // A bright first column and a dark rest: wrapping carries the brightness into the last column.
  Image src = Flat(8, 1, 0, 0, 0, 255);
  // Three bytes only, so alpha stays at 255 like the rest of the row.
  std::memset(src.At(0, 0), 255, 3);
  Image wrapped, mirrored;
  ASSERT_EQ(dmimage::Resize(src, 4, 1, dmimage::kFilterTriangle, &wrapped), Status::kOk);
  ASSERT_EQ(dmimage::Resize(src, 4, 1, dmimage::kFilterTriangle | dmimage::kFilterMirrorU, &mirrored),
            Status::kOk);
  // The last output column reaches past the right edge, where wrapping reads the bright column 0
  // and mirroring reads the dark column 7 again.
  EXPECT_GT(wrapped.At(3, 0)[0], 0);
  EXPECT_EQ(mirrored.At(3, 0)[0], 0);
  // At the left edge the roles swap: mirroring counts the bright column again, while wrapping
  // brings in a dark one.
  EXPECT_GT(mirrored.At(0, 0)[0], wrapped.At(0, 0)[0]);
}

TEST(Resize, MipChainHalvesToOne) {
  Image level = Pattern(8, 2, true);
  // Each side halves on its own and stops at 1. The repeated last entry shows that NextMip on a
  // 1x1 image succeeds and returns 1x1, so a caller building a chain must stop by size, not by
  // waiting for a failure.
  const std::uint32_t expected[][2] = {{4, 1}, {2, 1}, {1, 1}, {1, 1}};
  for (const auto& e : expected) {
    Image next;
    ASSERT_EQ(dmimage::NextMip(level, dmimage::kFilterBox, &next), Status::kOk);
    EXPECT_EQ(next.width, e[0]);
    EXPECT_EQ(next.height, e[1]);
    level = next;
  }
  Image out;
  // Zero, the value 9 and a valid filter with an extra 0x1000 bit are each refused, so a bad
  // filter argument is reported, not ignored.
  EXPECT_EQ(dmimage::Resize(level, 2, 2, 0, &out), Status::kInvalidCall);
  EXPECT_EQ(dmimage::Resize(level, 2, 2, 9, &out), Status::kInvalidCall);
  EXPECT_EQ(dmimage::Resize(level, 2, 2, dmimage::kFilterBox | 0x1000, &out), Status::kInvalidCall);
}

// ---- writers

TEST(Writers, BmpRoundTripsExactly) {
  // Five 24-bit texels take 15 bytes, and BMP rows are padded to a multiple of four, so this width
  // also exercises the padding.
  const Image picture = Pattern(5, 3, true);
  for (bool alpha : {false, true}) {
    Bytes file;
    ASSERT_EQ(dmimage::WriteBmp(picture, alpha, &file), Status::kOk);
    Image back;
    Format format;
    ASSERT_EQ(dmimage::DecodeBmp(file.data(), file.size(), &back, &format), Status::kOk);
    EXPECT_EQ(MaxDifference(back, picture, 3), 0);
    // Without alpha masks the decoder reads 32-bit texels as opaque, as bitmaps are.
    EXPECT_EQ(format, alpha ? fmt::kX8R8G8B8 : fmt::kR8G8B8);
  }
}

TEST(Writers, JpegDecodesCloseToTheSource) {
  // JPEG is lossy, so a flat colour keeps the error small enough for a tight bound. The source is
  // opaque, which lets the comparison below include alpha.
  const Image flat = Flat(24, 16, 30, 140, 220, 255);
  Bytes file;
  ASSERT_EQ(dmimage::WriteJpeg(flat, 90, &file), Status::kOk);
  Image back;
  Format format;
  ASSERT_EQ(dmimage::DecodeJpeg(file.data(), file.size(), &back, &format), Status::kOk);
  EXPECT_EQ(back.width, 24u);
  EXPECT_EQ(back.height, 16u);
  EXPECT_LE(MaxDifference(back, flat), 3);
  Image empty;
  // An image that was never allocated has no texels to write, and the writer must report that as
  // an invalid call.
  EXPECT_EQ(dmimage::WriteJpeg(empty, 90, &file), Status::kInvalidCall);
}

}  // namespace
