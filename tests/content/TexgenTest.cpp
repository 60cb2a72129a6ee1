// The texture generator: files that our image loader reads back in the format and with the full mip chain
// asked for, pictures with the character their names promise (dark starry sky, a bright round moon, leaves
// with holes, unit normals, seamless tiling), the same bytes for the same description, and refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "Noise.h"
#include "TextureFiles.h"
#include "TextureGen.h"
#include "TextureList.h"

namespace {

// Builds small texture descriptions, runs the generator on them and judges the pixels by
// statistics instead of stored reference pictures. Tests of a picture's character call Generate
// for raw RGBA; tests of files call MakeTextureFile and send the bytes back through Load and
// TopLevel, so writer and loader are checked together. The helpers report a failed decode without
// stopping the test. A fixed seed keeps the measured numbers the same from run to run, and tests
// change single fields of the description where they need something else.
texgen::TextureDesc Desc(const std::string& name, const std::string& kind, std::uint32_t size,
                         const std::string& format = "") {
  texgen::TextureDesc d;
  d.name = name;
  d.kind = kind;
  d.width = d.height = size;
  d.format = format;
  d.seed = 5;
  return d;
}

// A failed EXPECT does not return, so after a refused file the caller gets whatever the loader
// left in the result.
dmimage::LoadedFile Load(const std::vector<std::uint8_t>& bytes) {
  dmimage::LoadedFile f;
  EXPECT_EQ(dmimage::LoadFile(bytes.data(), bytes.size(), &f), dmimage::Status::kOk);
  return f;
}

// Decodes level 0 of the first face. The guard repeats the expectation because EXPECT lets
// execution go on, and indexing an empty face list would be out of bounds.
dmimage::Image TopLevel(const dmimage::LoadedFile& f) {
  dmimage::Image img;
  EXPECT_FALSE(f.faces.empty());
  if (!f.faces.empty()) {
    EXPECT_EQ(dmimage::SurfaceToRgba(f.faces[0][0], &img), dmimage::Status::kOk);
  }
  return img;
}

// The weights add up to 1, so white gives 1.0. Alpha is ignored: a clear texel still counts with
// its stored colour.
float Luma(const std::uint8_t* p) {
  return (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
}

TEST(TextureFiles, DdsCarriesTheFormatAndEveryMipLevel) {
  struct Case {
    const char* format;
    dmimage::Format expect;
  };
  for (const Case& c : {Case{"dxt1", dmimage::fmt::kDXT1}, Case{"dxt5", dmimage::fmt::kDXT5},
                        Case{"argb", dmimage::fmt::kA8R8G8B8}}) {
    texgen::TextureDesc d = Desc("t.dds", "brick", 64, c.format);
    // Makes the picture oblong, so the height reaches 1 at level 6 and must stay there while the
    // width goes on to 1 at level 7.
    d.width = 128;
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(texgen::MakeTextureFile(d, &bytes, &error)) << error;
    const dmimage::LoadedFile f = Load(bytes);
    EXPECT_EQ(f.info.format, c.expect) << c.format;
    EXPECT_EQ(f.info.width, 128u);
    EXPECT_EQ(f.info.height, 64u);
    ASSERT_EQ(f.info.mipLevels, 8u) << "128x64 down to 1x1";
    ASSERT_EQ(f.faces[0].size(), 8u);
    EXPECT_EQ(f.faces[0][7].width, 1u);
    // The smallest level is the picture's average, not a corner texel.
    dmimage::Image top = TopLevel(f), last;
    ASSERT_EQ(dmimage::SurfaceToRgba(f.faces[0][7], &last), dmimage::Status::kOk);
    // Only the red channel is averaged and compared; the tolerance of 12 leaves room for block
    // compression and for rounding from level to level.
    double mean = 0;
    for (std::uint32_t y = 0; y < top.height; ++y)
      for (std::uint32_t x = 0; x < top.width; ++x) mean += top.At(x, y)[0];
    mean /= top.width * top.height;
    EXPECT_NEAR(last.At(0, 0)[0], mean, 12) << c.format;
  }
}

TEST(TextureFiles, PngJpegAndTgaReadBack) {
  for (const char* name : {"a.png", "a.jpg", "a.tga"}) {
    const texgen::TextureDesc d = Desc(name, "moon", 64);
    dmimage::Image original;
    std::string error;
    // The reference is generated separately from the file, so the exact comparison for PNG and TGA
    // also relies on equal descriptions giving equal pixels.
    ASSERT_TRUE(texgen::Generate(d, &original, &error));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(texgen::MakeTextureFile(d, &bytes, &error)) << error;
    const dmimage::Image back = TopLevel(Load(bytes));
    ASSERT_EQ(back.width, 64u);
    // JPEG stores no alpha and changes colours slightly, so it is compared on three channels with
    // a wide tolerance, while the other two must match exactly.
    const bool lossy = std::string(name) == "a.jpg";
    // Steps of 7 visit 0, 7 and so on up to 63, which is 100 sample points including the corners.
    for (std::uint32_t y = 0; y < 64; y += 7) {
      for (std::uint32_t x = 0; x < 64; x += 7) {
        for (int ch = 0; ch < (lossy ? 3 : 4); ++ch) {
          ASSERT_NEAR(back.At(x, y)[ch], original.At(x, y)[ch], lossy ? 40 : 0)
              << name << " " << x << "," << y;
        }
      }
    }
  }
}

TEST(TextureKinds, NightSkyIsDarkWithStars) {
  dmimage::Image sky;
  std::string error;
  texgen::TextureDesc d = Desc("s.png", "sky", 256);
  d.width = 512;
  ASSERT_TRUE(texgen::Generate(d, &sky, &error));
  double mean = 0;
  int stars = 0;
  for (std::uint32_t y = 0; y < sky.height; ++y) {
    for (std::uint32_t x = 0; x < sky.width; ++x) {
      const float l = Luma(sky.At(x, y));
      mean += l;
      if (l > 0.6f) ++stars;
    }
  }
  mean /= sky.width * sky.height;
  EXPECT_LT(mean, 0.1);
  EXPECT_GT(stars, 100);
  // At 512x256 the limit is 131072 / 50, or 2621 bright texels, so a sky that is mostly glare
  // fails although it passes the lower bound.
  EXPECT_LT(stars, static_cast<int>(sky.width * sky.height / 50));
}

TEST(TextureKinds, MoonIsABrightDiscOnClear) {
  dmimage::Image moon;
  std::string error;
  ASSERT_TRUE(texgen::Generate(Desc("m.png", "moon", 128), &moon, &error));
  EXPECT_GT(Luma(moon.At(64, 64)), 0.6f);
  EXPECT_EQ(moon.At(64, 64)[3], 255);
  EXPECT_EQ(moon.At(2, 2)[3], 0);
  // Three texels from the right edge at mid height, so the disc has to end before the border and
  // not merely leave the corners clear.
  EXPECT_EQ(moon.At(125, 64)[3], 0);
}

TEST(TextureKinds, LeavesAndWindowsHaveHoles) {
  for (const char* kind : {"leaves", "window_alpha", "forest", "ghost"}) {
    dmimage::Image img;
    std::string error;
    ASSERT_TRUE(texgen::Generate(Desc("x.png", kind, 128), &img, &error));
    int clear = 0, solid = 0;
    // Starts at 3 and steps by 4 to visit the alpha bytes alone. The limits of 500 are about 3% of
    // the 16384 texels.
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
      if (img.rgba[i] == 0) ++clear;
      if (img.rgba[i] > 200) ++solid;
    }
    EXPECT_GT(clear, 500) << kind;
    EXPECT_GT(solid, 500) << kind;
  }
}

TEST(TextureKinds, NormalMapsHoldUnitVectorsFacingOut) {
  for (const char* source : {"stone", "brick", "roof", "bark", "ripples"}) {
    texgen::TextureDesc d = Desc("n.png", "normal", 64);
    // A normal map is derived from another kind's relief, named here; the refusal test below shows
    // that leaving it out is an error.
    d.source = source;
    dmimage::Image img;
    std::string error;
    ASSERT_TRUE(texgen::Generate(d, &img, &error)) << error;
    int tilted = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const std::uint8_t* p = img.At(x, y);
        // Maps bytes 0..255 to -1..1. The flat normal 128, 128, 255 becomes about 0.004, 0.004, 1,
        // and such rounding is why the squared length gets a tolerance.
        const float nx = p[0] / 127.5f - 1, ny = p[1] / 127.5f - 1, nz = p[2] / 127.5f - 1;
        ASSERT_NEAR(nx * nx + ny * ny + nz * nz, 1.0f, 0.05f) << source;
        ASSERT_GT(nz, 0.0f);
        // A z below 0.97 means a lean of more than about 14 degrees, so a map that is flat
        // everywhere cannot pass.
        if (nz < 0.97f) ++tilted;
      }
    }
    EXPECT_GT(tilted, 50) << source << " shows no relief";
  }
}

TEST(TextureKinds, TilingKindsWrapSeamlessly) {
  for (const char* kind : {"stone", "brick", "roof", "grass", "earth", "bark", "fog"}) {
    dmimage::Image img;
    std::string error;
    ASSERT_TRUE(texgen::Generate(Desc("t.png", kind, 128), &img, &error));
    // Across the wrap the step between texels is like a step inside the picture.
    double across = 0, inside = 0;
    for (std::uint32_t y = 0; y < 128; ++y) {
      // Columns 127 and 0 become neighbours once the picture repeats; columns 63 and 64 serve as
      // the ordinary step to compare with.
      across += std::fabs(Luma(img.At(127, y)) - Luma(img.At(0, y)));
      inside += std::fabs(Luma(img.At(63, y)) - Luma(img.At(64, y)));
    }
    // The added 1.0 is summed over 128 rows, under 0.01 per row, and keeps a nearly uniform
    // picture from failing when the inner step is close to zero.
    EXPECT_LT(across, inside * 2.5 + 1.0) << kind;
  }
}

TEST(TextureKinds, SameDescriptionSameBytesOtherSeedOtherBytes) {
  std::vector<std::uint8_t> a, b, c;
  std::string error;
  // DXT1 output brings the mip chain and the block encoder into the byte comparison, not just the
  // generated pixels.
  texgen::TextureDesc d = Desc("s.dds", "stone", 64, "dxt1");
  ASSERT_TRUE(texgen::MakeTextureFile(d, &a, &error));
  ASSERT_TRUE(texgen::MakeTextureFile(d, &b, &error));
  EXPECT_EQ(a, b);
  d.seed = 6;
  ASSERT_TRUE(texgen::MakeTextureFile(d, &c, &error));
  EXPECT_NE(a, c);
  // Every kind the generator lists can be made.
  for (const std::string& kind : texgen::Kinds()) {
    texgen::TextureDesc k = Desc("k.png", kind, 16);
    // Set for each kind because the normal map cannot be made without it.
    k.source = "stone";
    dmimage::Image img;
    EXPECT_TRUE(texgen::Generate(k, &img, &error)) << kind << ": " << error;
  }
}

TEST(Noise, FarAndBrokenCoordinatesStayInRange) {
  for (float x : {0.5f, -3.25f, 1e12f, -1e30f, INFINITY, NAN}) {
    const float v = texgen::ValueNoise(x, 2.5f, 7);
    // NaN fails both comparisons, so a NaN result is caught as well as one out of range.
    EXPECT_GE(v, 0.0f) << x;
    EXPECT_LT(v, 1.0f) << x;
    // Starting at -1 makes the checks fail if a distance is never written.
    float d1 = -1, d2 = -1;
    texgen::Cells(x, 1.5f, 7, 0, &d1, &d2, nullptr);
    EXPECT_GE(d1, 0.0f) << x;
    EXPECT_LE(d1, d2) << x;
  }
  // Tiling noise repeats after its period.
  EXPECT_FLOAT_EQ(texgen::ValueNoise(0.3f, 0.7f, 3, 4), texgen::ValueNoise(4.3f, 0.7f, 3, 4));
  // Shifts both axes by the period of 4. The comparison is near, not exact, because 4.3f less 4 is
  // not quite 0.3f and the layers add their own rounding.
  EXPECT_NEAR(texgen::Fractal(0.3f, 0.7f, 4, 3, 4), texgen::Fractal(4.3f, 4.7f, 4, 3, 4), 1e-5f);
}

TEST(TextureKinds, RefusalsNameTheProblem) {
  dmimage::Image img;
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(texgen::Generate(Desc("x.png", "plaid", 16), &img, &error));
  EXPECT_NE(error.find("plaid"), std::string::npos);
  EXPECT_FALSE(texgen::Generate(Desc("x.png", "stone", 0), &img, &error));
  EXPECT_FALSE(texgen::Generate(Desc("x.png", "stone", 100000), &img, &error));
  EXPECT_FALSE(texgen::Generate(Desc("x.png", "normal", 16), &img, &error))
      << "a normal map needs its relief";
  EXPECT_FALSE(texgen::MakeTextureFile(Desc("x.dds", "stone", 16, "dxt9"), &bytes, &error));
  EXPECT_FALSE(texgen::MakeTextureFile(Desc("x.gif", "stone", 16), &bytes, &error));
  std::vector<texgen::TextureDesc> list;
  EXPECT_FALSE(texgen::ReadTextureList("{}", &list, &error));
  // A name with a path in it could put the file outside the output folder.
  EXPECT_FALSE(texgen::ReadTextureList(R"([{"name": "../a.png", "kind": "stone"}])", &list, &error));
  EXPECT_NE(error.find("plain file name"), std::string::npos) << error;
  EXPECT_FALSE(texgen::ReadTextureList(
      R"([{"name": "a.png", "kind": "stone"}, {"name": "a.png", "kind": "brick"}])", &list, &error));
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
  EXPECT_FALSE(
      texgen::ReadTextureList(R"([{"name": "a.png", "kind": "stone", "size": 5000}])", &list, &error));
  ASSERT_TRUE(texgen::ReadTextureList(R"([{"name": "a.png", "kind": "sky", "size": [64, 32], "seed": 3}])",
                                      &list, &error))
      << error;
  // The refused lists above used the same vector, so a size of 1 also shows that none of their
  // entries remain.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].width, 64u);
  EXPECT_EQ(list[0].height, 32u);
  EXPECT_EQ(list[0].seed, 3u);
}

}  // namespace
