// The texture mixer: technique choice by validation and mix mode, the passes each technique draws, the
// scroll with its wrap, target changes and the device state it leaves.
#include <Engine/Graphics/TextureMixer.h>
#include <Engine/Utils/TuningControl.h>

#include <cmath>
#include <memory>

#include "TargetFixture.h"

namespace {

// Renders a TextureMixer on the headless device and judges it by the recorded device calls, the
// log text and the mixer's own members. SetUp opens a scene that stays open for the whole test
// body, and TearDown closes it before the textures go. Tests steer the choice of technique through
// the adapter's caps and the mix mode. The first Render makes that choice and later frames reuse
// it, so ClearCalls between two frames separates validation calls from drawing calls.
class TextureMixerTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    m_pTexture1 = MakeTexture(64, 64, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    m_pTexture2 = MakeTexture(64, 64, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    m_pTarget = MakeTexture(128, 64, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    ASSERT_EQ(m_pDevice->BeginScene(), S_OK);
  }
  void TearDown() override {
    EXPECT_EQ(m_pDevice->EndScene(), S_OK);
    EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
    // Released before the base TearDown, which expects no live objects on the device.
    for (IDirect3DTexture9* t : {m_pTexture1, m_pTexture2, m_pTarget})
      if (t) t->Release();
    TargetTest::TearDown();
  }
  IDirect3DTexture9* MakeTexture(UINT w, UINT h, DWORD usage, D3DPOOL pool) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(w, h, 1, usage, D3DFMT_A8R8G8B8, pool, &texture, nullptr), S_OK);
    return texture;
  }
  // Takes a texture operation out of the adapter's caps, so validations that use it fail.
  static void Unsupport(D3DTEXTUREOP op) {
    // Operation n has bit n - 1: D3DTOP_SELECTARG1 is 2, so bit 1 is cleared. An op of 0 has no
    // bit, so callers must not pass it.
    dmplat::D3D9Adapters()[0].caps.TextureOpCaps &= ~(1u << (op - 1));
  }
  size_t Draws() const { return Calls("DrawIndexedPrimitiveUP"); }

  IDirect3DTexture9* m_pTexture1 = nullptr;
  IDirect3DTexture9* m_pTexture2 = nullptr;
  IDirect3DTexture9* m_pTarget = nullptr;
};

TEST_F(TextureMixerTest, TechniqueByModeAndValidation) {
  // Mode 7 has no technique of its own and is expected to behave like mode 0.
  struct Case {
    unsigned mode;
    int unsupported;  // a texture operation the device lacks, 0 for none
    int technique;
    size_t draws;
    const char* logged;
  } cases[] = {
      {0, 0, 1, 1, nullptr},
      {0, D3DTOP_BLENDFACTORALPHA, 2, 2, "TextureMixer: ValidateDevice on tech 1 failed(Error: "},
      {1, 0, 4, 2, nullptr},
      {2, 0, 5, 2, nullptr},
      {7, 0, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    // The caps belong to the adapter and outlive a case, so bits 0 to 25 are set again before each
    // one; otherwise the operation removed for the second case would be missing from the later
    // ones.
    dmplat::D3D9Adapters()[0].caps.TextureOpCaps = 0x03FFFFFF;
    if (c.unsupported) Unsupport(static_cast<D3DTEXTUREOP>(c.unsupported));
    TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
    mixer.SetMixMode(c.mode);
    MarkLog();
    ClearCalls();
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK) << "mode " << c.mode;
    EXPECT_EQ(mixer.m_iTechnique, c.technique) << "mode " << c.mode;
    EXPECT_EQ(Draws(), c.draws) << "mode " << c.mode;
    // Each draw is one quad: 4 vertices from index 0, 2 triangles.
    EXPECT_TRUE(Has("DrawIndexedPrimitiveUP", {D3DPT_TRIANGLELIST, 0, 4, 2}));
    if (c.logged) {
      EXPECT_NE(NewLog().find(c.logged), std::string::npos) << NewLog();
    }
    // Chosen once: the next frame validates nothing.
    ClearCalls();
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
    EXPECT_EQ(Calls("ValidateDevice"), 0u);
  }
}

TEST_F(TextureMixerTest, TheDrawnPassesSetWhatEachTechniqueDefines) {
  // Technique 1 is drawn with a modulation on stage 1 (its validation uses a factor blend instead).
  {
    TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
    EXPECT_TRUE(Has("SetTextureStageState", {1, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA}));
    // The first frame records validation and drawing together. Only after this clear can the
    // absence of the factor blend be checked.
    ClearCalls();
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
    EXPECT_TRUE(Has("SetTextureStageState", {1, D3DTSS_COLOROP, D3DTOP_MODULATE}));
    EXPECT_FALSE(Has("SetTextureStageState", {1, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA}));
    // The factor 128 in the top byte: 128 * 2^24 = 2147483648, or 0x80000000. It is written as a
    // double because recorded arguments are compared as doubles.
    EXPECT_TRUE(Has("SetRenderState", {D3DRS_TEXTUREFACTOR, 128.0 * 16777216.0}));
    // Scrolled coordinates leave 0..1, so the sampler has to repeat the texture.
    EXPECT_EQ(Manager()->GetSamplerState(1, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_WRAP));
    EXPECT_TRUE(Has("SetFVF", {0x2C4}));
  }
  // Technique 5 swaps the blend weights of the second pass.
  {
    TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
    mixer.SetMixMode(2);
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
    ClearCalls();
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
    // With a source alpha of 128/255 the second pass weighs 127/255 and the first, already in the
    // target, 128/255.
    EXPECT_TRUE(Has("SetRenderState", {D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA}));
    EXPECT_TRUE(Has("SetRenderState", {D3DRS_DESTBLEND, D3DBLEND_SRCALPHA}));
    EXPECT_TRUE(Has("SetRenderState", {D3DRS_ALPHABLENDENABLE, TRUE}));
  }
}

TEST_F(TextureMixerTest, ANeededTechniqueThatFailsIsTriedAgainEveryFrame) {
  Unsupport(D3DTOP_SELECTARG1);
  TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
  mixer.SetMixMode(2);
  MarkLog();
  ClearCalls();
  EXPECT_EQ(mixer.Render(m_pDevice), E_FAIL);
  EXPECT_EQ(mixer.Render(m_pDevice), E_FAIL);
  EXPECT_EQ(Draws(), 0u);
  // The failure comes before the target is bound, so its contents stay untouched.
  EXPECT_EQ(Calls("SetRenderTarget"), 0u);
  const std::string log = NewLog();
  const std::string line =
      "TextureMixer: ValidateDevice on tech 5 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)\n";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from just past the first match demands a second line, one for each failed frame.
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
  EXPECT_EQ(mixer.m_iTechnique, 0);
  // The flag stays set after a failure, which is what makes the next Render validate again.
  EXPECT_TRUE(mixer.m_bChooseTechnique);

  // Techniques 1 and 2 both failing in mode 0 is the same.
  TextureMixer other(m_pTexture1, m_pTexture2, m_pTarget);
  // A new mark keeps the first mixer's messages out of this search.
  MarkLog();
  EXPECT_EQ(other.Render(m_pDevice), E_FAIL);
  EXPECT_NE(NewLog().find("TextureMixer: this device doesn't support mix two textures in two stages\n"),
            std::string::npos);
}

TEST_F(TextureMixerTest, WithoutASecondTextureOnlyTheFirstIsDrawn) {
  Unsupport(D3DTOP_SELECTARG1);  // nothing would validate
  TextureMixer mixer(m_pTexture1, nullptr, m_pTarget);
  for (unsigned mode : {0u, 1u, 2u}) {
    mixer.SetMixMode(mode);
    ClearCalls();
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK) << mode;
    EXPECT_EQ(Calls("ValidateDevice"), 0u);
    EXPECT_EQ(Draws(), 1u) << mode;
  }
}

TEST_F(TextureMixerTest, ScrollWrapsAndKeepsCoordinatesNearZero) {
  TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
  // At one second a frame, 1000 frames move set 1 by 3 and -40 and set 2 by 250 across.
  mixer.SetMoveSpeed1(D3DXVECTOR2(0.003f, -0.04f));
  mixer.SetMoveSpeed2(D3DXVECTOR2(0.25f, 0.0f));
  m_Clock.SetSpeed(1.0f);  // one second a frame
  double u1 = 0, v1 = 0, u2 = 0;
  for (int frame = 0; frame < 1000; ++frame) {
    ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
    for (const auto& v : mixer.m_Vertices) {
      // The bounds leave room for an offset of about 5 either way, plus the one repeat by which
      // the far vertices lead.
      ASSERT_GE(v.tu1, -5.5f);
      ASSERT_LE(v.tv1, 6.0f);
      ASSERT_GE(v.tv1, -5.5f);
      ASSERT_LE(v.tu2, 6.5f);
    }
  }
  u1 = mixer.m_Vertices[0].tu1;
  v1 = mixer.m_Vertices[0].tv1;
  u2 = mixer.m_Vertices[0].tu2;
  // Total moves of 3, -40 and 250: the stored values differ from them by whole multiples of 5.
  EXPECT_NEAR(u1, 3.0, 1e-3);
  // Rounding can land just below a multiple of 5: 39.999 leaves 4.999, not 0. A remainder near 5
  // of either sign therefore counts as a match too.
  const double rest = std::fmod(v1 + 40.0, 5.0);
  EXPECT_TRUE(std::fabs(rest) < 1e-2 || std::fabs(std::fabs(rest) - 5.0) < 1e-2) << v1;
  const double rest2 = std::fmod(u2 - 250.0, 5.0);
  EXPECT_TRUE(std::fabs(rest2) < 1e-2 || std::fabs(std::fabs(rest2) - 5.0) < 1e-2) << u2;
  // The quad keeps its shape: the far vertex stays one repeat ahead.
  EXPECT_NEAR(mixer.m_Vertices[1].tu1 - mixer.m_Vertices[0].tu1, 1.0, 1e-3);
  EXPECT_NEAR(mixer.m_Vertices[3].tv1 - mixer.m_Vertices[0].tv1, 1.0, 1e-3);
}

TEST_F(TextureMixerTest, SetTargetKeepsTheScrollOnlyForTheSameSize) {
  TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
  mixer.SetMoveSpeed1(D3DXVECTOR2(0.5f, 0.0f));
  m_Clock.SetSpeed(1.0f);
  ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
  // One frame of one second at 0.5 repeats a second.
  EXPECT_FLOAT_EQ(mixer.m_Vertices[0].tu1, 0.5f);
  IDirect3DTexture9* same = MakeTexture(128, 64, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  mixer.SetTarget(same);
  EXPECT_FLOAT_EQ(mixer.m_Vertices[0].tu1, 0.5f);
  IDirect3DTexture9* other = MakeTexture(32, 16, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  mixer.SetTarget(other);
  EXPECT_FLOAT_EQ(mixer.m_Vertices[0].tu1, 0.0f);
  // Vertex 2 is the corner opposite vertex 0, so its position equals the new target's size.
  EXPECT_FLOAT_EQ(mixer.m_Vertices[2].x, 32.0f);
  EXPECT_FLOAT_EQ(mixer.m_Vertices[2].y, 16.0f);
  EXPECT_EQ(mixer.m_Viewport.Width, 32u);
  mixer.SetTarget(nullptr);
  EXPECT_EQ(mixer.Render(m_pDevice), E_FAIL);
  // The fixture releases only its own three textures, so these two must go here or the live-object
  // check in TearDown fails.
  same->Release();
  other->Release();
}

TEST_F(TextureMixerTest, RenderLeavesTheDeviceAsFound) {
  TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
  IDirect3DSurface9* backBuffer = nullptr;
  IDirect3DSurface9* depth = nullptr;
  // Both getters add a reference, which the releases at the end of the test give back.
  m_pDevice->GetRenderTarget(0, &backBuffer);
  m_pDevice->GetDepthStencilSurface(&depth);
  const DWORD cull = Manager()->GetRenderState(D3DRS_CULLMODE);
  const int level = Manager()->GetLevel();
  ASSERT_EQ(mixer.Render(m_pDevice), S_OK);
  // Shows that Render really switched surfaces; without this the restore check below would also
  // pass if it had never touched them.
  EXPECT_TRUE(Has("SetRenderTarget", {0, 1}));
  EXPECT_TRUE(Has("SetDepthStencilSurface", {0}));
  ExpectDeviceSurfaces(backBuffer, depth);
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_CULLMODE), cull);
  EXPECT_EQ(Manager()->GetLevel(), level);
  IDirect3DBaseTexture9* bound = nullptr;
  m_pDevice->GetTexture(1, &bound);
  EXPECT_EQ(bound, nullptr);
  backBuffer->Release();
  depth->Release();
}

TEST_F(TextureMixerTest, TuningLinksEndWithTheMixer) {
  TuningControl tuning;
  *tuning.GetOrAddValuePtr("Water.MixMode", 0.0f) = 1.0f;
  int calls = 0;
  // Held by pointer so that the mixer can be destroyed while the tuning control lives on.
  auto mixer = std::make_unique<TextureMixer>(m_pTexture1, m_pTexture2, m_pTarget);
  mixer->m_TuningLinks.SetTuning(&tuning);
  TextureMixer* raw = mixer.get();
  mixer->m_TuningLinks.AddParameterLink("Water.MixMode", [raw, &calls](float v) {
    ++calls;
    raw->SetMixMode(static_cast<unsigned>(v));
  });
  // Adding the link already calls it once with the current value 1, which sets mix mode 1.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(mixer->m_uMixMode, 1u);
  const std::size_t links = tuning.GetLinkEntryCount();
  mixer.reset();
  EXPECT_EQ(tuning.GetLinkEntryCount(), links - 1);
  *tuning.GetValuePtr("Water.MixMode") = 2.0f;
  // A link that outlived the mixer would run here, raise the count to 2 and call through a
  // dangling pointer.
  tuning.FireLinks("Water.MixMode");
  EXPECT_EQ(calls, 1);
}

}  // namespace
