// The random blur: its sample table, strength settings, the passes and groups it draws, the weights and
// offsets of its kernel, failures and device resets.
#include <Engine/Graphics/BlurRender.h>
#include <mscrt.h>

#include <cmath>
#include <vector>

#include "TargetFixture.h"

namespace {

// Drives CRandomBlur inside an open scene and judges it by the device calls it records, the
// texture it returns and its own fields. A test builds a blur over the shared source texture, sets
// its strength, clears the recorded calls, runs Blur and then counts draws or reads states. The
// sample table is shared by all blurs and drawn again by each constructor, so a test that reads it
// must do so before building another blur. The stage count must likewise be set before the blur is
// built.
class BlurTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    // Width and height differ, so half a texel is 1/128 across and 1/64 down and swapped axes show
    // up in the offset test.
    ASSERT_EQ(m_pDevice->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                       &m_pSource, nullptr),
              S_OK);
    ASSERT_EQ(m_pDevice->BeginScene(), S_OK);
  }
  void TearDown() override {
    // Closes the scene SetUp opened; a test that ends the scene itself has to begin another before
    // it returns.
    EXPECT_EQ(m_pDevice->EndScene(), S_OK);
    EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
    m_pSource->Release();
    TargetTest::TearDown();
  }
  // Edits the caps of the first adapter. A blur already built keeps the count it was given, so
  // call this first.
  static void SetStages(DWORD stages) { dmplat::D3D9Adapters()[0].caps.MaxSimultaneousTextures = stages; }
  // The texture factor each draw ran with, in order.
  std::vector<DWORD> Factors() const {
    std::vector<DWORD> out;
    // The starting value is the one held now, after the draws. When the log has no set of the
    // factor, that is the value the logged draws ran with; otherwise the loop replaces it at the
    // first set.
    DWORD factor = Manager()->GetRenderState(D3DRS_TEXTUREFACTOR);
    for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice)) {
      if (call.name == "SetRenderState" && call.args.size() == 2 && call.args[0] == D3DRS_TEXTUREFACTOR)
        factor = static_cast<DWORD>(call.args[1]);
      if (call.name == "DrawPrimitiveUP") out.push_back(factor);
    }
    return out;
  }
  IDirect3DTexture9* m_pSource = nullptr;
};

TEST_F(BlurTest, SampleTableIsStandardNormal) {
  srand(7);
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  // A copy, not a reference: the blurs built further down overwrite the shared table, and the old
  // values are still needed for comparison.
  const std::vector<D3DXVECTOR2> table = CRandomBlur::GetSampleTable();
  ASSERT_EQ(table.size(), 10000u);
  // u1 is at least 0.0001, so no coordinate exceeds sqrt(-2 ln 0.0001); a generator of a wider range than
  // the 15 bits the draws divide by would give u1 above 1 and no real root.
  const double bound = std::sqrt(-2.0 * std::log(0.0001)) + 1e-4;
  double sum[2] = {0, 0}, squares[2] = {0, 0};
  for (const D3DXVECTOR2& s : table) {
    ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));
    ASSERT_LE(std::fabs(s.x), bound);
    ASSERT_LE(std::fabs(s.y), bound);
    sum[0] += s.x;
    sum[1] += s.y;
    squares[0] += s.x * s.x;
    squares[1] += s.y * s.y;
  }
  for (int axis = 0; axis < 2; ++axis) {
    const double mean = sum[axis] / 10000.0;
    const double variance = squares[axis] / 10000.0 - mean * mean;
    // With 10000 samples of variance 1 the mean strays by about 1/100 and the variance by about
    // sqrt(2/10000) = 0.014, so the tolerances are roughly five and four standard errors wide.
    EXPECT_NEAR(mean, 0.0, 0.05) << axis;
    EXPECT_NEAR(variance, 1.0, 0.06) << axis;
  }
  // The same seed gives the same table; each new blur draws a new one.
  srand(7);
  CRandomBlur again(m_pDevice, m_pSource, 0, 0, false);
  EXPECT_EQ(CRandomBlur::GetSampleTable()[123].x, table[123].x);
  EXPECT_EQ(CRandomBlur::GetSampleTable()[9999].y, table[9999].y);
  // Built without seeding again, so it carries on the random sequence and has to end up with
  // different entries.
  CRandomBlur third(m_pDevice, m_pSource, 0, 0, false);
  EXPECT_NE(CRandomBlur::GetSampleTable()[0].x, table[0].x);
}

// In these cases iterations are the total held between 0 and 5, and samples are one fewer, not
// below 0. Above 5 the displacement grows by 0.0001 a step over a base of 1e-6: 30 gives 25 x
// 0.0001 + 0.000001 = 0.002501. A total of 1 therefore has one iteration but no samples.
TEST_F(BlurTest, TotalBlurGivesTheThreeStrengths) {
  struct Case {
    int total, iterations, samples;
    float displacement;
  } cases[] = {{-3, 0, 0, 0.0f}, {0, 0, 0, 0.0f},  {1, 1, 0, 1e-6f},      {3, 3, 2, 1e-6f},
               {4, 4, 3, 1e-6f}, {5, 5, 4, 1e-6f}, {30, 5, 4, 0.002501f}, {105, 5, 4, 0.010001f}};
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  for (const Case& c : cases) {
    blur.SetTotalBlur(c.total);
    EXPECT_EQ(blur.m_iTotalBlur, c.total);
    EXPECT_EQ(blur.m_iIterations, c.iterations) << c.total;
    EXPECT_EQ(blur.m_iSamplesPerPass, c.samples) << c.total;
    EXPECT_NEAR(blur.m_fDisplacement, c.displacement, 1e-9) << c.total;
  }
  // A negative iteration count becomes 0, while the displacement is stored as given.
  blur.SetParams(-2, 0, 0.5f);
  EXPECT_EQ(blur.m_iIterations, 0);
  EXPECT_EQ(blur.m_iSamplesPerPass, 0);
  EXPECT_EQ(blur.m_fDisplacement, 0.5f);
}

TEST_F(BlurTest, NothingToBlurGivesTheSourceAndDrawsNothing) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  for (int total : {0, -1}) {
    blur.SetTotalBlur(total);
    ClearCalls();
    // The caller gets the very texture it passed in, so a result may be the source and not one of
    // the blur's own targets.
    EXPECT_EQ(blur.Blur(), m_pSource);
    EXPECT_EQ(Calls("DrawPrimitiveUP"), 0u);
  }
  blur.SetParams(2, 4, 1e-8f);  // below the smallest displacement that moves anything
  EXPECT_EQ(blur.Blur(), m_pSource);
  EXPECT_EQ(Calls("DrawPrimitiveUP"), 0u);
}

// The draw count is samples divided by stages, rounded up: 20 samples on 8 stages go out as 8 + 8
// + 4, three draws. The vertex format carries the group size in bits 8 to 11, hence 0x804 for
// eight coordinate sets. A groupFVF of 0 marks cases where no draw combines samples, so the group
// states aren't checked.
TEST_F(BlurTest, SamplesAreDrawnInGroupsOfTheStageCount) {
  struct Case {
    DWORD stages;
    int samples;
    size_t draws;
    DWORD groupFVF;
  } cases[] = {{8, 20, 3, 0x804}, {1, 20, 20, 0}, {4, 9, 3, 0x404}, {2, 3, 2, 0x204}, {3, 1, 1, 0}};
  for (const Case& c : cases) {
    SetStages(c.stages);
    CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
    EXPECT_EQ(blur.m_iStageCount, static_cast<int>(c.stages));
    blur.SetParams(1, c.samples, 0.01f);
    ClearCalls();
    ASSERT_NE(blur.Blur(), nullptr);
    EXPECT_EQ(Calls("DrawPrimitiveUP"), c.draws) << c.stages << " stages, " << c.samples << " samples";
    if (c.groupFVF) {
      EXPECT_TRUE(Has("SetFVF", {static_cast<double>(c.groupFVF)}));
      EXPECT_TRUE(Has("SetTextureStageState", {1, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR}));
    }
    // One pass clears its target once, before the draws add up; a clear between groups would throw
    // away the earlier samples.
    EXPECT_EQ(Calls("Clear"), 1u);
    EXPECT_TRUE(Has("Clear", {0, D3DCLEAR_TARGET, static_cast<double>(0xFF000000u)}));
  }
}

TEST_F(BlurTest, TheLastPassDecidesTheResultTarget) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  for (int iterations : {1, 2, 3, 4}) {
    blur.SetParams(iterations, 4, 0.01f);
    IDirect3DTexture9* result = blur.Blur();
    ASSERT_NE(result, nullptr);
    // Passes alternate between the two targets starting with A, so an odd count ends on A and an
    // even one on B.
    EXPECT_EQ(result, (iterations % 2 ? blur.m_pTargetA : blur.m_pTargetB)->GetTexture()) << iterations;
    D3DSURFACE_DESC desc;
    result->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 32u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  }
  // Negative sizes lose their sign, and the first of the two arguments ends up as the height, the
  // second as the width.
  CRandomBlur sized(m_pDevice, m_pSource, -16, -8, false);
  EXPECT_EQ(sized.m_pTargetA->m_uWidth, 8u);
  EXPECT_EQ(sized.m_pTargetA->m_uHeight, 16u);
}

TEST_F(BlurTest, WeightsOfEachDraw) {
  // One stage means one draw for each sample, so the factor list shows the weights one by one.
  SetStages(1);
  CRandomBlur plain(m_pDevice, m_pSource, 0, 0, false);
  // A quarter of 255 is 63.75, which rounds to 64 = 0x40 in each colour byte.
  plain.SetParams(1, 4, 0.01f);
  ClearCalls();
  ASSERT_NE(plain.Blur(), nullptr);
  // Four draws of a quarter each: the energy of the image is kept.
  EXPECT_EQ(Factors(), (std::vector<DWORD>{0xFF404040, 0xFF404040, 0xFF404040, 0xFF404040}));
  EXPECT_FALSE(Has("SetTextureStageState", {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}));

  CRandomBlur modulated(m_pDevice, m_pSource, 0, 0, true);
  // Each sample weighs half as much as the one before, starting from 1/4 x 0.5. The weights no
  // longer add up to 1: 32 + 16 + 8 + 4 = 60 of 255, so this blur also darkens.
  modulated.m_fModulateFactor = 0.5f;
  modulated.SetParams(1, 4, 0.01f);
  ClearCalls();
  ASSERT_NE(modulated.Blur(), nullptr);
  // 1/8, 1/16, 1/32, 1/64 of full weight.
  EXPECT_EQ(Factors(), (std::vector<DWORD>{0xFF202020, 0xFF101010, 0xFF080808, 0xFF040404}));

  SetStages(4);
  CRandomBlur grouped(m_pDevice, m_pSource, 0, 0, false);
  grouped.SetParams(1, 4, 0.01f);
  ClearCalls();
  ASSERT_NE(grouped.Blur(), nullptr);
  // One group: every byte of the factor is the weight, the later stages add weight x sample.
  EXPECT_EQ(Factors(), (std::vector<DWORD>{0x40404040}));

  SetStages(1);
  CRandomBlur single(m_pDevice, m_pSource, 0, 0, false);
  // A lone sample has weight 1, so the stage passes the texture through instead of multiplying it
  // by the factor.
  single.SetParams(1, 1, 0.01f);
  ClearCalls();
  ASSERT_NE(single.Blur(), nullptr);
  EXPECT_TRUE(Has("SetTextureStageState", {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}));
}

// Pass p uses table entries 5p to 5p + 4. Subtracting their own mean keeps the image from
// drifting, and the half texel added afterwards is why the offsets average 0.5/64 and 0.5/32
// instead of 0.
TEST_F(BlurTest, OffsetsAreCentredScaledAndHalfATexelOver) {
  srand(11);
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  const float displacement = 0.02f;
  blur.SetParams(3, 5, displacement);
  const std::vector<D3DXVECTOR2>& table = CRandomBlur::GetSampleTable();
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<D3DXVECTOR2> offsets;
    blur.GetPassOffsets(pass, &offsets);
    ASSERT_EQ(offsets.size(), 5u);
    D3DXVECTOR2 mean(0, 0), tableMean(0, 0);
    for (int k = 0; k < 5; ++k) {
      mean += offsets[k];
      tableMean += table[pass * 5 + k];
    }
    mean /= 5.0f;
    tableMean /= 5.0f;
    EXPECT_NEAR(mean.x, 0.5f / 64.0f, 1e-6);
    EXPECT_NEAR(mean.y, 0.5f / 32.0f, 1e-6);
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(offsets[k].x - 0.5f / 64.0f, (table[pass * 5 + k].x - tableMean.x) * displacement, 1e-6);
      EXPECT_NEAR(offsets[k].y - 0.5f / 32.0f, (table[pass * 5 + k].y - tableMean.y) * displacement, 1e-6);
    }
  }
  // Pass indices past the table wrap around it.
  blur.SetParams(1, 4000, displacement);
  std::vector<D3DXVECTOR2> late, early;
  blur.GetPassOffsets(5, &late);  // entries 20000 ... 23999 = 0 ... 3999
  blur.GetPassOffsets(0, &early);
  // Both passes read the same 4000 entries in the same order, so even the mean matches and exact
  // equality holds. Pass 5 can be asked for although one iteration is set.
  EXPECT_EQ(late[17].x, early[17].x);
}

TEST_F(BlurTest, AFailedPassMakesTheBlurUnusable) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  blur.SetParams(2, 4, 0.01f);
  // Arming the failure after construction works because the targets are first created inside Blur,
  // not in the constructor.
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  MarkLog();
  EXPECT_EQ(blur.Blur(), nullptr);
  EXPECT_NE(NewLog().find("Error in src\\Graphics\\BlurRender, line "), std::string::npos) << NewLog();
  EXPECT_FALSE(blur.m_bUsable);
  ClearCalls();
  // The armed failure is used up by now, so null here comes from the cleared usable flag: one
  // failure is enough to stop the blur for good.
  EXPECT_EQ(blur.Blur(), nullptr);
  EXPECT_EQ(Calls("DrawPrimitiveUP"), 0u);
  // The device got its render target back.
  IDirect3DSurface9* backBuffer = nullptr;
  IDirect3DSurface9* depth = nullptr;
  m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  m_pDevice->GetDepthStencilSurface(&depth);
  ExpectDeviceSurfaces(backBuffer, depth);
  backBuffer->Release();
  depth->Release();
}

TEST_F(BlurTest, ConstructorChecks) {
  MarkLog();
  CRandomBlur empty(m_pDevice, nullptr, 0, 0, false);
  EXPECT_NE(NewLog().find("CRandomBlur constructor. Width: 0; Height: 0\n"), std::string::npos);
  EXPECT_EQ(empty.Blur(), nullptr);

  IDirect3DSurface9* depth = nullptr;
  m_pDevice->GetDepthStencilSurface(&depth);
  // The reference taken above keeps the depth surface alive while the device has none, so it can
  // be put back afterwards.
  m_pDevice->SetDepthStencilSurface(nullptr);
  MarkLog();
  CRandomBlur noDepth(m_pDevice, m_pSource, 0, 0, false);
  EXPECT_FALSE(noDepth.m_bUsable);
  EXPECT_NE(NewLog().find("Error in src\\Graphics\\BlurRender, line "), std::string::npos);
  m_pDevice->SetDepthStencilSurface(depth);
  depth->Release();
}

// The format is 0x004 plus the count shifted left by 8, so 5 gives 0x504. Counts outside 0 to 8
// are logged and get no coordinate sets; 0 gives the same value without a log line.
TEST_F(BlurTest, TextureFormatForTheStageCount) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  struct Case {
    int stages;
    DWORD fvf;
  } cases[] = {{0, 0x004}, {1, 0x104}, {2, 0x204}, {5, 0x504}, {8, 0x804}, {9, 0x004}, {-1, 0x004}};
  for (const Case& c : cases) {
    blur.m_iStageCount = c.stages;
    MarkLog();
    EXPECT_EQ(blur.GetTextureFVF(), c.fvf) << c.stages;
    const bool bad = c.stages < 0 || c.stages > 8;
    EXPECT_EQ(NewLog().find("CRandomBlur::GetTextureFVF bad texture count") != std::string::npos, bad);
  }
  blur.m_iStageCount = 8;
}

TEST_F(BlurTest, TargetsComeBackAfterAReset) {
  CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
  blur.SetParams(2, 4, 0.01f);
  ASSERT_NE(blur.Blur(), nullptr);
  // The reset needs the scene closed and the source released, because a live default-pool texture
  // would block it. The blur's own targets let go of their surfaces through the manager.
  ASSERT_EQ(m_pDevice->EndScene(), S_OK);
  m_pSource->Release();
  m_pSource = nullptr;
  D3DPRESENT_PARAMETERS params = m_Device.Params();
  ASSERT_TRUE(Manager()->ResetDevice(&params));
  ASSERT_EQ(m_pDevice->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                     &m_pSource, nullptr),
            S_OK);
  // The blur still points at the released texture, so it must be given the new one before it draws
  // again.
  blur.m_pSource = m_pSource;
  ASSERT_EQ(m_pDevice->BeginScene(), S_OK);
  IDirect3DTexture9* result = blur.Blur();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result, blur.m_pTargetB->m_pTexture);
}

TEST_F(BlurTest, TuningLinksEndWithTheBlur) {
  TuningControl tuning;
  *tuning.GetOrAddValuePtr("Water.TotalBlur", 0.0f) = 30.0f;
  int calls = 0;
  {
    CRandomBlur blur(m_pDevice, m_pSource, 0, 0, false);
    blur.m_TuningLinks.SetTuning(&tuning);
    blur.m_TuningLinks.AddParameterLink("Water.TotalBlur", [&blur, &calls](float v) {
      ++calls;
      blur.SetTotalBlur(static_cast<int>(v));
    });
    // Nothing has fired the link explicitly yet, so adding it already ran the callback with the
    // stored 30.
    EXPECT_EQ(blur.m_iIterations, 5);
  }
  *tuning.GetValuePtr("Water.TotalBlur") = 3.0f;
  tuning.FireLinks("Water.TotalBlur");
  // The callback captures the blur by reference. Had the link outlived the inner scope, firing it
  // would have touched a destroyed object and raised the count to 2.
  EXPECT_EQ(calls, 1);
}

}  // namespace
