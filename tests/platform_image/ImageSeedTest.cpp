// The fuzz seeds: written by the builders of these tests, and each one a valid image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ImageFiles.h"
#include "TestSupport.h"
#include "d3dx9/image/Image.h"

using namespace imgtest;
namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::string, Bytes>> Seeds() {
  const dmimage::Image picture = Pattern(3, 2, true);
  std::vector<std::pair<std::string, Bytes>> seeds;
  BmpOptions bmp;
  seeds.push_back({"rgb24.bmp", MakeBmp(picture, bmp)});
  bmp.bpp = 4;
  bmp.palette = {0x102030, 0xFFEEDD};
  dmimage::Image indices = picture;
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
  seeds.push_back({"palette2.png", MakePng(png, {Bytes{0x18}, Bytes{0x24}})});
  png.colourType = 4;
  png.bitDepth = 16;
  png.palette.clear();
  png.paletteAlpha.clear();
  png.interlace = true;
  seeds.push_back({"greyalpha16.png", MakePng(png, {Bytes(12, 0x41), Bytes(12, 0x99)})});
  seeds.push_back({"small.jpg", MakeJpeg(picture, 50)});
  DdsOptions dds;
  dds.width = 4;
  dds.height = 4;
  dds.mips = 3;
  dds.fourCC = dmimage::fmt::kDXT5;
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
  seeds.push_back({"cube565.dds", MakeDds(cube, Bytes(12, 0xC3))});
  return seeds;
}

// Writes the seeds into the folder named by DM_WRITE_IMAGE_SEEDS (used to refresh the corpus).
TEST(ImageSeeds, WrittenOnRequest) {
  const char* dir = std::getenv("DM_WRITE_IMAGE_SEEDS");
  if (!dir || !*dir) GTEST_SKIP() << "set DM_WRITE_IMAGE_SEEDS to a folder to write the seeds";
  fs::create_directories(dir);
  for (const auto& seed : Seeds())
    ASSERT_TRUE(dmtest::WriteFile((fs::path(dir) / seed.first).string(),
                                  std::string(seed.second.begin(), seed.second.end())));
}

TEST(ImageSeeds, EveryCommittedSeedIsAValidImage) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(DM_IMAGE_CORPUS_DIR)) {
    const std::string data = dmtest::ReadFile(entry.path().string());
    dmimage::LoadedFile file;
    EXPECT_EQ(dmimage::LoadFile(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &file),
              dmimage::Status::kOk)
        << entry.path();
    EXPECT_LE(data.size(), 1024u) << entry.path();
    ++count;
  }
  EXPECT_GE(count, Seeds().size());
  // The builders still produce valid images.
  for (const auto& seed : Seeds()) {
    dmimage::LoadedFile file;
    EXPECT_EQ(dmimage::LoadFile(seed.second.data(), seed.second.size(), &file), dmimage::Status::kOk)
        << seed.first;
  }
}

}  // namespace
