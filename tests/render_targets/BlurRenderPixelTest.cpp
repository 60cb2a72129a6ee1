// The random blur on the Vulkan back end: the kernel of one pass drawn from a single bright texel, with
// every stage count's way of drawing it, against the offsets the sample table gives; and the energy and
// the centre kept over several passes.
#include <Engine/Graphics/BlurRender.h>
#include <mscrt.h>

#include <cmath>
#include <map>
#include <string>

#include "VulkanTargetFixture.h"

namespace {

const UINT kSize = 16;
const UINT kBright = 8;                    // the bright texel's column and row
const float kDisplacement = 1.0f / kSize;  // one standard deviation of the table is one texel

class BlurPixels : public VulkanTargetTest {
 protected:
  void SetUp() override {
    VulkanTargetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_pSource = MakeTexture(kSize, kSize, [](UINT x, UINT y) {
      return x == kBright && y == kBright ? 0xFFFFFFFFu : 0xFF000000u;
    });
    CRenderManager* rm = CRenderManager::GetInstance();
    for (DWORD s = 0; s < 8; ++s) {
      rm->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      rm->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }
  }

  // The column (or row) of pass p's sample k that lands on the bright texel: a target pixel x reads texel
  // floor(x + offset x size), offset = (table entry - pass mean) x displacement + half a texel. False when
  // that value is too near a whole number to tell on which side the rasteriser ends up.
  static bool Landing(int pass, int samples, int k, UINT* x, UINT* y) {
    const std::vector<D3DXVECTOR2>& table = CRandomBlur::GetSampleTable();
    D3DXVECTOR2 mean(0.0f, 0.0f);
    for (int j = 0; j < samples; ++j) mean += table[static_cast<size_t>(pass * samples + j) % table.size()];
    mean /= static_cast<float>(samples);
    const D3DXVECTOR2 s = table[static_cast<size_t>(pass * samples + k) % table.size()];
    const double shift[2] = {((s.x - mean.x) * kDisplacement + 0.5 / kSize) * kSize,
                             ((s.y - mean.y) * kDisplacement + 0.5 / kSize) * kSize};
    UINT* out[2] = {x, y};
    for (int axis = 0; axis < 2; ++axis) {
      const double f = shift[axis] - std::floor(shift[axis]);
      if (f < 0.1 || f > 0.9) return false;
      *out[axis] = static_cast<UINT>(static_cast<int>(kBright) - static_cast<int>(std::floor(shift[axis])));
    }
    return true;
  }

  // A blur of the source with a seed whose first pass has no sample on a texel edge.
  std::unique_ptr<CRandomBlur> MakeBlur(int samples, std::map<std::pair<UINT, UINT>, int>* hits) {
    for (unsigned seed = 1; seed < 100; ++seed) {
      srand(seed);
      auto blur = std::make_unique<CRandomBlur>(dev_, m_pSource, 0, 0, false);
      hits->clear();
      bool clear = true;
      for (int k = 0; k < samples && clear; ++k) {
        UINT x = 0, y = 0;
        clear = Landing(0, samples, k, &x, &y);
        ++(*hits)[{x, y}];
      }
      if (clear) return blur;
    }
    ADD_FAILURE() << "no seed without a sample on a texel edge";
    return nullptr;
  }

  std::vector<DWORD> RunBlur(CRandomBlur& blur, IDirect3DTexture9** result) {
    EXPECT_EQ(dev_->BeginScene(), D3D_OK);
    *result = blur.Blur();
    EXPECT_EQ(dev_->EndScene(), D3D_OK);
    EXPECT_EQ(dmplat::D3D9GetStats(dev_).failedDraws, 0u);
    return ReadLevel(*result);
  }

  IDirect3DTexture9* m_pSource = nullptr;
};

TEST_F(BlurPixels, OnePassPlacesEachSampleWhereItsOffsetSays) {
  struct Case {
    DWORD stages;  // MaxSimultaneousTextures: 1 draws one sample at a time, more draw groups
    int samples;
  } cases[] = {{1, 4}, {8, 4}, {3, 5}, {2, 3}};
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.stages) + " stages, " + std::to_string(c.samples) + " samples";
    dmplat::D3D9Adapters()[0].caps.MaxSimultaneousTextures = c.stages;
    std::map<std::pair<UINT, UINT>, int> hits;
    std::unique_ptr<CRandomBlur> blur = MakeBlur(c.samples, &hits);
    ASSERT_TRUE(blur) << label;
    ASSERT_EQ(blur->m_iStageCount, static_cast<int>(c.stages)) << label;
    blur->SetParams(1, c.samples, kDisplacement);
    IDirect3DTexture9* result = nullptr;
    const std::vector<DWORD> px = RunBlur(*blur, &result);
    ASSERT_EQ(result, blur->m_pTargetA->GetTexture()) << label;
    ASSERT_EQ(px.size(), kSize * kSize) << label;
    // Each draw adds the bright texel times its weight, 1/N as a factor byte.
    const int weight = static_cast<int>(255.0 / c.samples + 0.5);
    long energy = 0;
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) {
        const auto it = hits.find({x, y});
        const int want = std::min(255, it == hits.end() ? 0 : it->second * weight);
        const DWORD got = At(px, x, y);
        energy += got & 0xFF;
        ASSERT_TRUE(Near(got & 0x00FFFFFF, static_cast<DWORD>(want * 0x010101), 2))
            << label << " at (" << x << ", " << y << "): " << std::hex << got << std::dec << " expected "
            << want;
      }
    // All of the bright texel is kept (within the weights' rounding) and none is added.
    EXPECT_NEAR(energy, 255, c.samples * 2 + 2) << label;
  }
}

TEST_F(BlurPixels, SeveralPassesKeepTheEnergyAndTheCentre) {
  std::map<std::pair<UINT, UINT>, int> hits;
  std::unique_ptr<CRandomBlur> blur = MakeBlur(4, &hits);
  ASSERT_TRUE(blur);
  for (int iterations : {2, 3}) {
    blur->SetParams(iterations, 4, kDisplacement);
    IDirect3DTexture9* result = nullptr;
    const std::vector<DWORD> px = RunBlur(*blur, &result);
    ASSERT_EQ(result, (iterations % 2 ? blur->m_pTargetA : blur->m_pTargetB)->GetTexture()) << iterations;
    double energy = 0, cx = 0, cy = 0;
    size_t lit = 0;
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) {
        const double v = At(px, x, y) & 0xFF;
        energy += v;
        cx += v * x;
        cy += v * y;
        if (v > 0) ++lit;
        // Grey: the three channels move together.
        ASSERT_EQ((At(px, x, y) >> 8) & 0xFF, At(px, x, y) & 0xFF);
      }
    // Each pass keeps the total within the rounding of 8-bit weights (at most half a level a sample).
    EXPECT_NEAR(energy, 255.0, 0.5 * 4 * 16 * iterations) << iterations;
    // The offsets of every pass are centred, so the blur does not move the image.
    EXPECT_NEAR(cx / energy, kBright, 0.75) << iterations;
    EXPECT_NEAR(cy / energy, kBright, 0.75) << iterations;
    // It spreads wider than one pass does.
    EXPECT_GT(lit, hits.size()) << iterations;
  }
}

TEST_F(BlurPixels, NothingToBlurGivesTheSourceUntouched) {
  CRandomBlur blur(dev_, m_pSource, 0, 0, false);
  blur.SetTotalBlur(0);
  IDirect3DTexture9* result = nullptr;
  const std::vector<DWORD> px = RunBlur(blur, &result);
  ASSERT_EQ(result, m_pSource);
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x)
      ASSERT_EQ(At(px, x, y), x == kBright && y == kBright ? 0xFFFFFFFFu : 0xFF000000u);
}

}  // namespace
