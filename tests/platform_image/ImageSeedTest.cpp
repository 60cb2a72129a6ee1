// The fuzz seeds (written by tools/image_seeds from these tests' builders): each one a valid image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ImageSeeds.h"
#include "TestSupport.h"
#include "d3dx9/image/Image.h"

using imgseeds::ImageSeeds;
namespace fs = std::filesystem;

namespace {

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
  EXPECT_GE(count, ImageSeeds().size());
  // The builders still produce valid images, and each has its committed file.
  for (const auto& seed : ImageSeeds()) {
    EXPECT_TRUE(fs::exists(fs::path(DM_IMAGE_CORPUS_DIR) / seed.first)) << seed.first;
    dmimage::LoadedFile file;
    EXPECT_EQ(dmimage::LoadFile(seed.second.data(), seed.second.size(), &file), dmimage::Status::kOk)
        << seed.first;
  }
}

}  // namespace
