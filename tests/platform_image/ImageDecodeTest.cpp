// Decoders of the image library: known texels from small files, and failure on broken ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <png.h>
#include <zlib.h>

#include "ImageFiles.h"
#include "TestSupport.h"
#include "d3dx9/image/Image.h"

using dmimage::Format;
using dmimage::Image;
using dmimage::LoadedFile;
using dmimage::Status;
namespace fmt = dmimage::fmt;
using namespace imgtest;

namespace {

// Level 0 of face 0 as RGBA.
Image Decode(const Bytes& file, LoadedFile* loaded = nullptr) {
  LoadedFile local;
  LoadedFile* f = loaded ? loaded : &local;
  Image image;
  // A failure in either step gives back a default-made Image, so a comparison never sees half-made
  // texels. Callers that need the file's type or format pass their own LoadedFile.
  if (dmimage::LoadFile(file.data(), file.size(), f) != Status::kOk) return image;
  if (dmimage::SurfaceToRgba(f->faces.at(0).at(0), &image) != Status::kOk) image = Image();
  return image;
}

// Every texel within `tolerance` of the expected one, on every channel.
::testing::AssertionResult SameTexels(const Image& actual, const Image& expected, int tolerance = 0) {
  if (actual.width != expected.width || actual.height != expected.height)
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", expected "
                                         << expected.width << "x" << expected.height;
  for (std::uint32_t y = 0; y < expected.height; ++y)
    for (std::uint32_t x = 0; x < expected.width; ++x)
      for (int c = 0; c < 4; ++c) {
        const int a = actual.At(x, y)[c], e = expected.At(x, y)[c];
        if (std::abs(a - e) > tolerance)
          return ::testing::AssertionFailure()
                 << "texel (" << x << "," << y << ") channel " << c << " is " << a << ", expected " << e;
      }
  return ::testing::AssertionSuccess();
}

// Every shorter prefix of a valid file is refused (but for `optionalTail` bytes of padding).
void ExpectEveryTruncationFails(const Bytes& file, std::size_t optionalTail = 0) {
  // The loop ends before the lengths that lack just the optional tail: for a file of 100 bytes
  // with a tail of 3 it tries lengths 0 to 96 and leaves 97 to 99 untried. Length zero is passed
  // as a null pointer, which LoadFile must refuse too.
  for (std::size_t n = 0; n + optionalTail < file.size(); ++n) {
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    LoadedFile loaded;
    const Status s = dmimage::LoadFile(cut.empty() ? nullptr : cut.data(), cut.size(), &loaded);
    ASSERT_NE(s, Status::kOk) << "prefix of " << n << " of " << file.size() << " bytes was accepted";
  }
}

Image Quantised(Image image, int bits) {
  for (std::uint8_t& v : image.rgba) {
    // Keeps the top bits and widens them back to 0..255 with rounding: 200 at 5 bits gives q = 25,
    // and (25 * 255 + 15) / 31 = 206. The alpha bytes are changed as well, so callers set alpha
    // afterwards.
    const int max = (1 << bits) - 1;
    const int q = v >> (8 - bits);
    v = static_cast<std::uint8_t>((q * 255 + max / 2) / max);
  }
  return image;
}

Image Opaque(Image image) {
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

// An image whose red channel holds palette indices, and the picture they stand for.
struct Indexed {
  Image indices;
  Image expected;
  std::vector<std::uint32_t> palette;
};

Indexed MakeIndexed(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
  Indexed r;
  r.indices.Allocate(w, h);
  r.expected.Allocate(w, h);
  // The multiplier is odd, so within 24 bits different indices get different colours and a wrong
  // index shows up as a wrong texel. Entries are 0xRRGGBB.
  for (std::uint32_t i = 0; i < colours; ++i) r.palette.push_back((i * 0x3B5D1Fu + 0x102030u) & 0xFFFFFF);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t index = (x * 3 + y * 5) % colours;
      r.indices.At(x, y)[0] = static_cast<std::uint8_t>(index);
      const std::uint32_t c = r.palette[index];
      std::uint8_t* e = r.expected.At(x, y);
      e[0] = static_cast<std::uint8_t>(c >> 16);
      e[1] = static_cast<std::uint8_t>(c >> 8);
      e[2] = static_cast<std::uint8_t>(c);
      e[3] = 255;
    }
  return r;
}

// ---- BMP

struct BmpCase {
  const char* name;
  BmpOptions options;
  std::uint32_t width;
  Format format;
};

class BmpDecode : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpDecode, GivesTheWrittenTexels) {
  const BmpCase& c = GetParam();
  BmpOptions o = c.options;
  Image expected;
  Bytes file;
  // Paletted depths use a full palette of 2, 16 or 256 colours and expect the palette's colours
  // back. Deeper formats start from a picture, and the expectation is adjusted to what each format
  // can hold.
  if (o.bpp <= 8) {
    Indexed ix = MakeIndexed(c.width, 3, 1u << o.bpp);
    o.palette = ix.palette;
    file = MakeBmp(ix.indices, o);
    expected = ix.expected;
  } else {
    const Image picture = Pattern(c.width, 3, o.bpp == 32 && o.bitfields);
    file = MakeBmp(picture, o);
    if (o.bpp == 16 && o.bitfields) {
      expected = picture;
      for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x) {
          std::uint8_t* p = expected.At(x, y);
          // Green has six bits in 5-6-5, so Quantised, which uses one width for all channels, does
          // not fit here. A green of 100 becomes 25 and comes back as (25 * 255 + 31) / 63 = 101.
          const int r = p[0] >> 3, g = p[1] >> 2, b = p[2] >> 3;
          p[0] = static_cast<std::uint8_t>((r * 255 + 15) / 31);
          p[1] = static_cast<std::uint8_t>((g * 255 + 31) / 63);
          p[2] = static_cast<std::uint8_t>((b * 255 + 15) / 31);
        }
    } else if (o.bpp == 16) {
      expected = Opaque(Quantised(picture, 5));
    } else {
      expected = o.bitfields ? picture : Opaque(picture);
    }
  }
  LoadedFile loaded;
  const Image image = Decode(file, &loaded);
  EXPECT_TRUE(SameTexels(image, expected));
  EXPECT_EQ(loaded.info.type, dmimage::FileType::kBmp);
  EXPECT_EQ(loaded.info.format, c.format);
  // The last row may go without its padding.
  const std::size_t used = (c.width * o.bpp + 7) / 8;
  ExpectEveryTruncationFails(file, (used + 3) / 4 * 4 - used);
}

BmpOptions Bmp(std::uint32_t bpp, bool topDown = false, bool bitfields = false, bool core = false) {
  BmpOptions o;
  o.bpp = bpp;
  o.topDown = topDown;
  o.bitfields = bitfields;
  o.coreHeader = core;
  return o;
}

// The widths matter: 13 pixels at 1 bit and 5 at 4 bits end inside a byte, and several formats
// need row padding. The last argument names each case, and those names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, BmpDecode,
    ::testing::Values(BmpCase{"bpp1", Bmp(1), 13, fmt::kP8}, BmpCase{"bpp4", Bmp(4), 5, fmt::kP8},
                      BmpCase{"bpp8", Bmp(8), 4, fmt::kP8}, BmpCase{"bpp8TopDown", Bmp(8, true), 4, fmt::kP8},
                      BmpCase{"bpp8Core", Bmp(8, false, false, true), 4, fmt::kP8},
                      BmpCase{"bpp16", Bmp(16), 3, fmt::kX1R5G5B5},
                      BmpCase{"bpp16Bitfields565", Bmp(16, false, true), 3, fmt::kR5G6B5},
                      BmpCase{"bpp24", Bmp(24), 4, fmt::kR8G8B8},
                      BmpCase{"bpp24TopDown", Bmp(24, true), 4, fmt::kR8G8B8},
                      BmpCase{"bpp32", Bmp(32), 3, fmt::kX8R8G8B8},
                      BmpCase{"bpp32BitfieldsAlpha", Bmp(32, true, true), 3, fmt::kA8R8G8B8}),
    [](const ::testing::TestParamInfo<BmpCase>& i) { return std::string(i.param.name); });

TEST(BmpDecodeErrors, LyingHeadersFail) {
  const Indexed ix = MakeIndexed(4, 2, 16);
  BmpOptions o = Bmp(8);
  o.palette = ix.palette;
  const Bytes good = MakeBmp(ix.indices, o);
  ASSERT_EQ(Decode(good).width, 4u);
  // Overwrites a little-endian field in a copy of the good file: patched(28, 7, 2) puts the bytes
  // 07 00 at offset 28. Each case in the table thus differs in one field from a file that loads.
  auto patched = [&](std::size_t at, std::uint32_t v, int bytes) {
    Bytes b = good;
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // The height 0x80000000 has no positive counterpart in 32 signed bits, so negating it would
  // overflow, and a pixel offset of 0xFFFFFF00 can wrap when something is added to it. A palette
  // of 200 entries is a legal count but needs 800 bytes.
  struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"width beyond the data", patched(18, 4000, 4)},
      {"height beyond the data", patched(22, 300, 4)},
      {"pixel offset past the end", patched(10, 0xFFFFFF00u, 4)},
      {"header size past the end", patched(14, 0x7FFFFFFF, 4)},
      {"palette larger than 256", patched(46, 100000, 4)},
      {"palette larger than the file", patched(46, 200, 4)},
      {"zero width", patched(18, 0, 4)},
      {"most negative height", patched(22, 0x80000000u, 4)},
      {"unknown depth", patched(28, 7, 2)},
      {"run-length compression", patched(30, 1, 4)},
  };
  for (const auto& c : cases) {
    LoadedFile loaded;
    EXPECT_EQ(dmimage::LoadFile(c.file.data(), c.file.size(), &loaded), Status::kInvalidData) << c.what;
  }
  // An index past the palette is refused, not read from beyond it.
  Bytes outside = patched(46, 2, 4);
  // At width 4 and 8 bits a row has no padding, so the file's last byte is a texel; its index 255
  // lies far past the two palette entries now declared.
  outside[outside.size() - 1] = 0xFF;
  LoadedFile loaded;
  EXPECT_NE(dmimage::LoadFile(outside.data(), outside.size(), &loaded), Status::kOk);
}

// ---- TGA

struct TgaCase {
  const char* name;
  TgaOptions options;
};

class TgaDecode : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaDecode, GivesTheWrittenTexels) {
  TgaOptions o = GetParam().options;
  Image expected;
  Bytes file;
  Format format;
  if (o.type == 1) {
    Indexed ix = MakeIndexed(5, 3, 7);
    o.palette = ix.palette;
    file = MakeTga(ix.indices, o);
    expected = ix.expected;
    format = fmt::kP8;
  } else {
    Image picture = Pattern(5, 3, o.depth == 32 || o.alphaBits > 0);
    // Runs for the run-length packets: the first row repeats one texel.
    for (std::uint32_t x = 1; x < 5; ++x) std::memcpy(picture.At(x, 0), picture.At(0, 0), 4);
    file = MakeTga(picture, o);
    if (o.type == 3) {
      expected = picture;
      for (std::uint32_t i = 0; i < expected.rgba.size(); i += 4) {
        expected.rgba[i + 1] = expected.rgba[i + 2] = expected.rgba[i];
        expected.rgba[i + 3] = 255;
      }
      format = fmt::kL8;
    } else if (o.depth == 16) {
      expected = Quantised(picture, 5);
      // Alpha has at most one bit here, so it is rebuilt from the untouched picture: 128 and above
      // becomes 255, less becomes 0. The alpha that Quantised leaves behind was cut to five bits
      // and would be wrong.
      for (std::uint32_t i = 3; i < expected.rgba.size(); i += 4)
        expected.rgba[i] = o.alphaBits ? (picture.rgba[i] >= 128 ? 255 : 0) : 255;
      format = o.alphaBits ? fmt::kA1R5G5B5 : fmt::kX1R5G5B5;
    } else {
      expected = picture;
      format = o.depth == 32 ? fmt::kA8R8G8B8 : fmt::kR8G8B8;
    }
  }
  LoadedFile loaded;
  EXPECT_TRUE(SameTexels(Decode(file, &loaded), expected));
  EXPECT_EQ(loaded.info.type, dmimage::FileType::kTga);
  EXPECT_EQ(loaded.info.format, format);
  ExpectEveryTruncationFails(file);
}

// Type 1 is colour-mapped, 2 true colour and 3 grey; rle asks for run-length packets with any of
// them. The trailing flags are positional, so a new parameter has to go last to keep the cases
// below valid.
TgaOptions Tga(std::uint32_t type, std::uint32_t depth, bool rle = false, bool top = false, bool rtl = false,
               std::uint32_t alphaBits = 0) {
  TgaOptions o;
  o.type = type;
  o.depth = depth;
  o.rle = rle;
  o.topDown = top;
  o.rightToLeft = rtl;
  o.alphaBits = alphaBits;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TgaDecode,
    ::testing::Values(TgaCase{"rgb24", Tga(2, 24)}, TgaCase{"rgb24TopDown", Tga(2, 24, false, true)},
                      TgaCase{"rgb24RightToLeft", Tga(2, 24, false, false, true)},
                      TgaCase{"rgba32", Tga(2, 32, false, false, false, 8)},
                      TgaCase{"rgba32Rle", Tga(2, 32, true, true, false, 8)},
                      TgaCase{"rgb24Rle", Tga(2, 24, true)},
                      TgaCase{"argb16", Tga(2, 16, false, false, false, 1)},
                      TgaCase{"xrgb16Rle", Tga(2, 16, true)}, TgaCase{"grey8", Tga(3, 8)},
                      TgaCase{"grey8Rle", Tga(3, 8, true, true)}, TgaCase{"mapped8", Tga(1, 8)},
                      TgaCase{"mapped8Rle", Tga(1, 8, true)}),
    [](const ::testing::TestParamInfo<TgaCase>& i) { return std::string(i.param.name); });

TEST(TgaDecodeErrors, RunsAndIndicesStayInsideTheImage) {
  Image picture = Pattern(4, 2, false);
  TgaOptions o = Tga(2, 24, true);
  Bytes file = MakeTga(picture, o);
  // A run packet longer than the image has texels left.
  Bytes longRun(file.begin(), file.begin() + 21);
  longRun.push_back(0xFF);  // 128 copies of one texel for 8 texels
  longRun.insert(longRun.end(), {1, 2, 3});
  LoadedFile loaded;
  EXPECT_EQ(dmimage::LoadFile(longRun.data(), longRun.size(), &loaded), Status::kInvalidData);
  // A palette index beyond the colour map.
  Indexed ix = MakeIndexed(4, 2, 3);
  TgaOptions m = Tga(1, 8);
  m.palette = ix.palette;
  Bytes mapped = MakeTga(ix.indices, m);
  // The map has three entries and the data is not run-length coded, so the last byte is an index;
  // 200 lies past the map.
  mapped.back() = 200;
  EXPECT_EQ(dmimage::LoadFile(mapped.data(), mapped.size(), &loaded), Status::kInvalidData);
  // A colour map that claims more entries than the file holds.
  Bytes bigMap = MakeTga(ix.indices, m);
  // Bytes 5 and 6 hold the map's length, low byte first, so it now claims 65535 entries.
  bigMap[5] = 0xFF;
  bigMap[6] = 0xFF;
  EXPECT_EQ(dmimage::LoadFile(bigMap.data(), bigMap.size(), &loaded), Status::kInvalidData);
}

// ---- PNG

struct PngCase {
  const char* name;
  int colourType;
  int bitDepth;
  bool interlace;
  bool transparency;
};

class PngDecode : public ::testing::TestWithParam<PngCase> {};

// Samples are built per case; the expectation follows the PNG rules for scaling to 8 bits.
TEST_P(PngDecode, GivesTheWrittenTexels) {
  const PngCase& c = GetParam();
  const std::uint32_t w = 9, h = 5;
  const int depth = c.bitDepth, maxSample = (1 << depth) - 1;
  PngOptions o;
  o.width = w;
  o.height = h;
  o.colourType = c.colourType;
  o.bitDepth = depth;
  o.interlace = c.interlace;
  int channels = 1;
  if (c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  if (c.colourType == PNG_COLOR_TYPE_RGB) channels = 3;
  if (c.colourType == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  Indexed ix;
  if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
    // Depth 8 gets 16 colours, so its palette is shorter than the depth allows; the lower depths
    // fill theirs with 2, 4 or 16.
    ix = MakeIndexed(w, h, 1u << std::min(depth, 4));
    o.palette = ix.palette;
    // Alpha steps by 37 and wraps in a byte: entry 1 gets 37, entry 7 gets 259 - 256 = 3.
    // Neighbouring entries differ clearly, so a shifted alpha table is noticed.
    if (c.transparency)
      for (std::size_t i = 0; i < o.palette.size(); ++i)
        o.paletteAlpha.push_back(static_cast<std::uint8_t>(i * 37));
  }
  // A pure function of position and channel, called both to pack the rows and to build the
  // expectation, so the two cannot drift apart. The product wraps at 32 bits, as unsigned
  // arithmetic does, and the modulus brings it into the sample range.
  auto sample = [&](std::uint32_t x, std::uint32_t y, int ch) -> int {
    if (c.colourType == PNG_COLOR_TYPE_PALETTE) return ix.indices.At(x, y)[0];
    return static_cast<int>((x * 7 + y * 13 + static_cast<std::uint32_t>(ch) * 5) * 2654435761u %
                            (maxSample + 1u));
  };
  // Below 16 bits the division is exact, as 255 is a multiple of 1, 3, 15 and 255: a 4-bit 9 gives
  // 153. For 16 bits the result is rounded; the largest intermediate, 65535 * 255 + 32767, still
  // fits an int.
  auto to8 = [&](int s) { return depth == 16 ? (s * 255 + 32767) / 65535 : s * 255 / maxSample; };
  if (c.transparency && c.colourType != PNG_COLOR_TYPE_PALETTE) {
    // The key is the colour of texel (2, 1), so at least one texel must turn transparent. greyKey
    // is set for RGB images as well; for grey ones channel 0 fills all three entries.
    o.greyKey = true;
    for (int ch = 0; ch < 3; ++ch)
      o.key[ch] = static_cast<std::uint16_t>(sample(2, 1, c.colourType == 0 ? 0 : ch));
  }
  std::vector<Bytes> rows;
  Image expected;
  expected.Allocate(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rounded up to whole bytes: 9 one-bit samples take 2. The row must start as zeros because
    // samples smaller than 16 bits are or-ed in.
    Bytes row((w * channels * depth + 7) / 8, 0);
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int ch = 0; ch < channels; ++ch) {
        const int s = sample(x, y, ch);
        const std::uint32_t bit = (x * channels + ch) * depth;
        // Sixteen-bit PNG samples are stored high byte first; smaller ones fill each byte from its
        // top bits. At 4 bits and one channel, x = 1 has bit offset 4 and a shift of 0, which is
        // the low half of byte 0.
        if (depth == 16) {
          row[bit / 8] = static_cast<std::uint8_t>(s >> 8);
          row[bit / 8 + 1] = static_cast<std::uint8_t>(s);
        } else {
          row[bit / 8] |= static_cast<std::uint8_t>(s << (8 - depth - bit % 8));
        }
      }
      std::uint8_t* e = expected.At(x, y);
      if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::memcpy(e, ix.expected.At(x, y), 4);
        if (c.transparency) e[3] = o.paletteAlpha[sample(x, y, 0)];
      } else if (channels <= 2) {
        e[0] = e[1] = e[2] = static_cast<std::uint8_t>(to8(sample(x, y, 0)));
        e[3] = channels == 2 ? static_cast<std::uint8_t>(to8(sample(x, y, 1))) : 255;
      } else {
        for (int ch = 0; ch < 3; ++ch) e[ch] = static_cast<std::uint8_t>(to8(sample(x, y, ch)));
        e[3] = channels == 4 ? static_cast<std::uint8_t>(to8(sample(x, y, 3))) : 255;
      }
      if (c.transparency && c.colourType != PNG_COLOR_TYPE_PALETTE) {
        // A texel is transparent only when all its channels equal the key. The comparison uses the
        // raw samples, before they are scaled to 8 bits.
        bool keyed = true;
        for (int ch = 0; ch < channels; ++ch) keyed = keyed && sample(x, y, ch) == o.key[ch];
        if (keyed) e[3] = 0;
      }
    }
    rows.push_back(row);
  }
  const Bytes file = MakePng(o, rows);
  ASSERT_FALSE(file.empty());
  LoadedFile loaded;
  // Sixteen-bit samples may be off by one, since scaling down to 8 bits can round differently; the
  // other depths must match exactly.
  EXPECT_TRUE(SameTexels(Decode(file, &loaded), expected, depth == 16 ? 1 : 0));
  EXPECT_EQ(loaded.info.type, dmimage::FileType::kPng);
  ExpectEveryTruncationFails(file);
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, PngDecode,
    ::testing::Values(PngCase{"grey1", 0, 1, false, false}, PngCase{"grey2", 0, 2, false, false},
                      PngCase{"grey4", 0, 4, false, false}, PngCase{"grey8", 0, 8, false, false},
                      PngCase{"grey16", 0, 16, false, false}, PngCase{"grey8Key", 0, 8, false, true},
                      PngCase{"greyAlpha8", 4, 8, false, false}, PngCase{"greyAlpha16", 4, 16, false, false},
                      PngCase{"rgb8", 2, 8, false, false}, PngCase{"rgb16", 2, 16, false, false},
                      PngCase{"rgb8Key", 2, 8, false, true}, PngCase{"rgb8Interlaced", 2, 8, true, false},
                      PngCase{"rgba8", 6, 8, false, false}, PngCase{"rgba16", 6, 16, false, false},
                      PngCase{"palette1", 3, 1, false, false}, PngCase{"palette2", 3, 2, false, false},
                      PngCase{"palette4", 3, 4, false, false}, PngCase{"palette8", 3, 8, false, false},
                      PngCase{"palette8Alpha", 3, 8, true, true}),
    [](const ::testing::TestParamInfo<PngCase>& i) { return std::string(i.param.name); });

TEST(PngDecodeErrors, HugeHeaderAndBadChecksumFail) {
  PngOptions o;
  o.width = 2;
  o.height = 2;
  const Bytes good = MakePng(o, {Bytes(6, 10), Bytes(6, 20)});
  ASSERT_EQ(Decode(good).width, 2u);
  // Width 60000 in the header with its checksum mended: refused before any texel is read.
  Bytes huge = good;
  // Bytes 16 to 19 hold the width, high byte first: 0xEA60 is 60000.
  huge[16] = 0;
  huge[17] = 0;
  huge[18] = 0xEA;
  huge[19] = 0x60;
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and follows
  // them at offset 29, high byte first. With the old checksum the file would be refused for that
  // alone, and the width would go untested.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, huge.data() + 12, 17));
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  LoadedFile loaded;
  EXPECT_EQ(dmimage::LoadFile(huge.data(), huge.size(), &loaded), Status::kInvalidData);
  Bytes badCrc = good;
  badCrc[20] ^= 1;
  EXPECT_EQ(dmimage::LoadFile(badCrc.data(), badCrc.size(), &loaded), Status::kInvalidData);
}

// ---- JPEG

TEST(JpegDecode, FlatQuartersComeBackCloseAndTruncationFails) {
  Image picture;
  picture.Allocate(16, 16);
  const std::uint8_t colours[4][3] = {{200, 30, 40}, {20, 180, 60}, {30, 40, 220}, {250, 250, 250}};
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Picks the quarter: x = 12, y = 3 gives index 1, the upper right. Quarters of 8 by 8 line
      // up with JPEG's blocks, so each brightness block is flat.
      const std::uint8_t* c = colours[(y / 8) * 2 + x / 8];
      std::uint8_t* p = picture.At(x, y);
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  const Bytes file = MakeJpeg(picture, 95);
  ASSERT_GT(file.size(), 100u);
  LoadedFile loaded;
  const Image image = Decode(file, &loaded);
  EXPECT_EQ(loaded.info.type, dmimage::FileType::kJpg);
  EXPECT_EQ(loaded.info.format, fmt::kX8R8G8B8);
  // Away from the edges between quarters (chroma is subsampled), texels stay close.
  Image inner = picture, actualInner = image;
  ASSERT_EQ(image.width, 16u);
  // Texels in the rows and columns next to a quarter's edge are overwritten with the expected
  // ones, so they cannot fail; the inner 6 by 6 of each quarter is what the tolerance of 12
  // judges.
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 16; ++x)
      if (x % 8 == 0 || x % 8 == 7 || y % 8 == 0 || y % 8 == 7)
        std::memcpy(actualInner.At(x, y), inner.At(x, y), 4);
  EXPECT_TRUE(SameTexels(actualInner, inner, 12));
  ExpectEveryTruncationFails(file);
}

// Offset of the first marker 0xFF <code> at or after `from` (the payload of a segment starts 4 bytes on).
std::size_t FindMarker(const Bytes& file, std::uint8_t code, std::size_t from = 2) {
  for (std::size_t i = from; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == code) return i;
  return file.size();
}

// Each damage of a header field that makes the image unreadable fails as invalid data and leaves no image;
// damages the format allows decode to an image of the size the frame header then declares.
TEST(JpegDecode, CorruptHeadersFailWithoutEndingTheProcess) {
  const Bytes file = MakeJpeg(Pattern(8, 8, false), 80);
  const std::size_t sof = FindMarker(file, 0xC0), dqt = FindMarker(file, 0xDB), dht = FindMarker(file, 0xC4),
                    sos = FindMarker(file, 0xDA);
  ASSERT_LT(sos, file.size());
  ASSERT_LT(sof, sos);
  struct Damage {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };
  // Offsets count from the marker's 0xFF: two marker bytes and two length bytes come first, so in
  // the frame header precision is at 4, height at 5, width at 7 and the component count at 9. The
  // width 0x4E20 is 20000, and a segment length of 1 is less than the two bytes of the length
  // field itself.
  const Damage fatal[] = {
      {"no start of image", 1, {0x00}},
      {"height 0", sof + 5, {0x00, 0x00}},
      {"width 0", sof + 7, {0x00, 0x00}},
      {"width past the largest edge", sof + 7, {0x4E, 0x20}},
      {"precision 12", sof + 4, {12}},
      {"no components", sof + 9, {0}},
      {"sampling factor 0", sof + 11, {0x00}},
      {"undefined quantisation table", sof + 12, {3}},
      {"quantisation table 5", dqt + 4, {0x05}},
      {"scan of an unknown component", sos + 5, {0x77}},
      {"undefined Huffman table", sos + 6, {0x33}},
      {"Huffman table class 2", dht + 4, {0x20}},
      {"segment longer than the file", dqt + 2, {0xFF, 0xF0}},
      {"segment length 1", dqt + 2, {0x00, 0x01}},
  };
  for (const Damage& d : fatal) {
    Bytes bad = file;
    ASSERT_LE(d.at + d.bytes.size(), bad.size()) << d.what;
    std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(d.at));
    LoadedFile loaded;
    EXPECT_EQ(dmimage::LoadFile(bad.data(), bad.size(), &loaded), Status::kInvalidData) << d.what;
    EXPECT_TRUE(loaded.faces.empty()) << d.what;
    // The decoder is called directly as well, since LoadFile picks a decoder by content and a
    // damaged start marker may keep it from choosing this one. The output image must stay empty on
    // this path too.
    Image out;
    Format format{};
    EXPECT_EQ(dmimage::DecodeJpeg(bad.data(), bad.size(), &out, &format), Status::kInvalidData) << d.what;
    EXPECT_TRUE(out.rgba.empty()) << d.what;
  }
  // Any single damaged header byte: a failure without an image, or an opaque image of the declared size.
  for (std::size_t at = 2; at < sos + 14 && at < file.size(); ++at) {
    Bytes bad = file;
    // XOR with a non-zero value is certain to change the byte. The loop runs through the scan
    // header, 14 bytes for three components, and stops before the compressed data.
    bad[at] ^= 0xA5;
    Image out;
    Format format{};
    const Status status = dmimage::DecodeJpeg(bad.data(), bad.size(), &out, &format);
    if (status != Status::kOk) {
      EXPECT_EQ(status, Status::kInvalidData) << "byte " << at;
      EXPECT_TRUE(out.rgba.empty()) << "byte " << at;
      continue;
    }
    // Searched again in the damaged copy, since the expected size is what its own header now says:
    // a changed height byte may still give a valid image, of another height.
    const std::size_t frame = FindMarker(bad, 0xC0);
    ASSERT_LT(frame + 9, bad.size()) << "byte " << at;
    EXPECT_EQ(out.height, static_cast<std::uint32_t>(bad[frame + 5] << 8 | bad[frame + 6])) << "byte " << at;
    EXPECT_EQ(out.width, static_cast<std::uint32_t>(bad[frame + 7] << 8 | bad[frame + 8])) << "byte " << at;
    EXPECT_EQ(out.rgba.size(), std::size_t{out.width} * out.height * 4) << "byte " << at;
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) ASSERT_EQ(out.rgba[i], 255) << "byte " << at;
    EXPECT_EQ(format, fmt::kX8R8G8B8) << "byte " << at;
  }
  Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xD9};
  LoadedFile loaded;
  EXPECT_EQ(dmimage::LoadFile(noFrame.data(), noFrame.size(), &loaded), Status::kInvalidData);
}

// ---- DDS

TEST(DdsDecode, MaskFormatsGiveTheirTexels) {
  const Image picture = Pattern(4, 2, true);
  struct {
    const char* name;
    DdsOptions o;
    Format format;
    Image expected;
  } cases[4];
  cases[0] = {"A8R8G8B8", {}, fmt::kA8R8G8B8, picture};
  cases[1] = {"X8R8G8B8", {}, fmt::kX8R8G8B8, Opaque(picture)};
  cases[1].o.pfFlags = 0x40;
  // With no alpha mask the fourth byte carries no meaning, so alpha must come back as 255 whatever
  // the picture had.
  cases[1].o.a = 0;
  cases[2] = {"A8B8G8R8", {}, fmt::kA8B8G8R8, picture};
  cases[2].o.r = 0xFF;
  cases[2].o.b = 0xFF0000;
  cases[3] = {"L8", {}, fmt::kL8, {}};
  cases[3].o.pfFlags = 0x20000;
  cases[3].o.bits = 8;
  cases[3].o.r = 0xFF;
  cases[3].o.g = cases[3].o.b = cases[3].o.a = 0;
  for (auto& c : cases) {
    c.o.width = 4;
    c.o.height = 2;
    dmimage::Surface s;
    // The grey picture has equal colour channels before conversion, so the result does not depend
    // on how red, green and blue are weighed against each other.
    Image source = c.format == fmt::kL8 ? Opaque(picture) : picture;
    if (c.format == fmt::kL8)
      for (std::size_t i = 0; i < source.rgba.size(); i += 4)
        source.rgba[i + 1] = source.rgba[i + 2] = source.rgba[i];
    if (c.format == fmt::kL8) c.expected = source;
    ASSERT_EQ(dmimage::RgbaToSurface(source, c.format, false, &s), Status::kOk) << c.name;
    const Bytes file = MakeDds(c.o, s.data);
    LoadedFile loaded;
    EXPECT_TRUE(SameTexels(Decode(file, &loaded), c.expected)) << c.name;
    EXPECT_EQ(loaded.info.format, c.format) << c.name;
    EXPECT_EQ(loaded.info.type, dmimage::FileType::kDds);
  }
}

TEST(DdsDecode, DxtMipChainKeepsEveryLevel) {
  DdsOptions o;
  o.width = 8;
  o.height = 4;
  o.mips = 4;  // 8x4, 4x2, 2x1, 1x1
  o.fourCC = fmt::kDXT1;
  Bytes texels;
  // One colour per level in 5-6-5: red, green, blue, white. A level read from the wrong offset
  // shows another level's colour.
  const std::uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  // A DXT1 block covers 4 by 4 texels in 8 bytes, so 8x4 takes two blocks and each smaller level
  // still takes a whole one.
  const std::size_t blocks[4] = {2, 1, 1, 1};
  for (int level = 0; level < 4; ++level)
    for (std::size_t b = 0; b < blocks[level]; ++b) {
      Put16(texels, colours[level]);
      Put16(texels, 0);
      Put32(texels, 0);  // every texel takes the first colour
    }
  const Bytes file = MakeDds(o, texels);
  LoadedFile loaded;
  ASSERT_EQ(dmimage::LoadFile(file.data(), file.size(), &loaded), Status::kOk);
  EXPECT_EQ(loaded.info.mipLevels, 4u);
  EXPECT_EQ(loaded.info.format, fmt::kDXT1);
  ASSERT_EQ(loaded.faces.size(), 1u);
  ASSERT_EQ(loaded.faces[0].size(), 4u);
  const std::uint32_t sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
  const std::uint8_t expect[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int level = 0; level < 4; ++level) {
    Image image;
    ASSERT_EQ(dmimage::SurfaceToRgba(loaded.faces[0][level], &image), Status::kOk);
    EXPECT_EQ(image.width, sizes[level][0]);
    EXPECT_EQ(image.height, sizes[level][1]);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image.At(image.width - 1, image.height - 1)[c], expect[level][c]);
  }
  ExpectEveryTruncationFails(file);
}

TEST(DdsDecode, CubeHasSixFacesInOrder) {
  DdsOptions o;
  o.width = o.height = 2;
  o.cube = true;
  Bytes texels;
  // Each face of 2 by 2 texels has its own red, face * 40, so face 3 gives 120 and a swapped pair
  // is noticed; the largest, 200, still fits the byte.
  for (std::uint32_t face = 0; face < 6; ++face)
    for (int t = 0; t < 4; ++t) Put32(texels, 0xFF000000u | (face * 40u) << 16);
  const Bytes file = MakeDds(o, texels);
  LoadedFile loaded;
  ASSERT_EQ(dmimage::LoadFile(file.data(), file.size(), &loaded), Status::kOk);
  EXPECT_TRUE(loaded.info.cube);
  ASSERT_EQ(loaded.faces.size(), 6u);
  for (std::uint32_t face = 0; face < 6; ++face) {
    Image image;
    ASSERT_EQ(dmimage::SurfaceToRgba(loaded.faces[face][0], &image), Status::kOk);
    EXPECT_EQ(image.At(1, 1)[0], face * 40) << face;
  }
  ExpectEveryTruncationFails(file);
}

TEST(DdsDecodeErrors, LyingHeadersFail) {
  DdsOptions base;
  // The same 64 texel bytes go into each case, so headers that ask for further mip levels or cube
  // faces claim data the file lacks.
  const Bytes texels(4 * 4 * 4, 0x55);
  struct {
    const char* what;
    // The first function changes the options before MakeDds writes the file, the second edits the
    // finished bytes. An empty std::function tests false, so a case may leave either out.
    std::function<void(DdsOptions&)> options;
    std::function<void(Bytes&)> patch;
  } cases[] = {
      {"more mip levels than the edge allows", [](DdsOptions& o) { o.mips = 9; }, nullptr},
      {"mip levels beyond the data", [](DdsOptions& o) { o.mips = 3; }, nullptr},
      {"huge edge", [](DdsOptions& o) { o.width = 0x40000000; }, nullptr},
      {"zero height", [](DdsOptions& o) { o.height = 0; }, nullptr},
      {"unknown masks", [](DdsOptions& o) { o.r = 0x123; }, nullptr},
      {"unknown FourCC", [](DdsOptions& o) { o.fourCC = dmimage::MakeFourCC('A', 'T', 'I', '2'); }, nullptr},
      {"palette format", [](DdsOptions& o) { o.fourCC = fmt::kP8; }, nullptr},
      {"cube without its faces' data", [](DdsOptions& o) { o.cube = true; }, nullptr},
      {"wrong header size", nullptr, [](Bytes& f) { f[4] = 100; }},
      {"volume", nullptr, [](Bytes& f) { f[4 + 108 + 2] = 0x20; }},
  };
  LoadedFile loaded;
  const Bytes good = MakeDds(base, texels);
  // The unchanged file must load, so each refusal below is due to the one change.
  ASSERT_EQ(dmimage::LoadFile(good.data(), good.size(), &loaded), Status::kOk);
  for (const auto& c : cases) {
    DdsOptions o = base;
    if (c.options) c.options(o);
    Bytes file = MakeDds(o, texels);
    if (c.patch) c.patch(file);
    EXPECT_EQ(dmimage::LoadFile(file.data(), file.size(), &loaded), Status::kInvalidData) << c.what;
  }
}

// ---- recognition

TEST(LoadFile, RecognisesByContentAndRefusesTheUnknown) {
  const Image picture = Pattern(3, 2, false);
  const Bytes bmp = MakeBmp(picture, Bmp(24));
  const Bytes tga = MakeTga(picture, Tga(2, 24));
  const Bytes jpg = MakeJpeg(picture, 90);
  PngOptions po;
  po.width = 1;
  po.height = 1;
  const Bytes png = MakePng(po, {Bytes{1, 2, 3}});
  struct {
    const Bytes* file;
    dmimage::FileType type;
  } cases[] = {{&bmp, dmimage::FileType::kBmp},
               {&tga, dmimage::FileType::kTga},
               {&jpg, dmimage::FileType::kJpg},
               {&png, dmimage::FileType::kPng}};
  for (const auto& c : cases) {
    dmimage::FileInfo info;
    ASSERT_EQ(dmimage::ReadInfo(c.file->data(), c.file->size(), &info), Status::kOk);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.mipLevels, 1u);
  }
  // A TGA file starts with no signature, so unknown bytes could be taken for one. Here the third
  // byte, where TGA keeps the image type, is 's' or 115, which is none of its known types.
  const std::string text = "just some text, not an image at all";
  LoadedFile loaded;
  EXPECT_EQ(dmimage::LoadFile(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &loaded),
            Status::kInvalidData);
  // No bytes at all count as invalid data too, even with a null pointer.
  EXPECT_EQ(dmimage::LoadFile(nullptr, 0, &loaded), Status::kInvalidData);
}

}  // namespace
