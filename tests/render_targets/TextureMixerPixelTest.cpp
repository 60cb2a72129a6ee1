// The texture mixer on the Vulkan back end: every technique drawn into a target from two textures of known
// colours, each scrolled along its own coordinate set, and read back against the blend it defines.
#include <Engine/Graphics/TextureMixer.h>

#include <functional>
#include <string>

#include "VulkanTargetFixture.h"

namespace {

// Texture 1 is P0 above P1; texture 2 is Q0 left of Q1. Set 1 scrolls half a repeat down, set 2 half a
// repeat across, so each quadrant of the target shows one pair, and a stage reading the wrong set shows
// another.
const DWORD kP0 = 0xFFC86428, kP1 = 0xFF30D070, kQ0 = 0xFF28A0F0, kQ1 = 0xFFFF0080;
const double kF = 128.0 / 255.0;

class MixerPixels : public VulkanTargetTest {
 protected:
  void SetUp() override {
    VulkanTargetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    m_pTexture1 = MakeTexture(4, 4, [](UINT, UINT y) { return y < 2 ? kP0 : kP1; });
    m_pTexture2 = MakeTexture(4, 4, [](UINT x, UINT) { return x < 2 ? kQ0 : kQ1; });
    m_pTarget = MakeTarget(16, 16);
    CRenderManager* rm = CRenderManager::GetInstance();
    for (DWORD s = 0; s < 2; ++s) {
      rm->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      rm->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }
    m_Clock.SetSpeed(1.0f);  // one second a frame
  }

  // Renders one frame of a mixer and returns the target's texels.
  std::vector<DWORD> Mix(TextureMixer& mixer) {
    mixer.SetMoveSpeed1(D3DXVECTOR2(0.0f, 0.5f));
    mixer.SetMoveSpeed2(D3DXVECTOR2(0.5f, 0.0f));
    EXPECT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(mixer.Render(dev_), S_OK);
    EXPECT_EQ(dev_->EndScene(), D3D_OK);
    EXPECT_EQ(dmplat::D3D9GetStats(dev_).failedDraws, 0u);
    return ReadLevel(m_pTarget);
  }

  // Every target texel away from the quadrant seams against blend(P, Q) of its quadrant.
  void ExpectQuadrants(const std::vector<DWORD>& px, const std::function<DWORD(DWORD, DWORD)>& blend,
                       const std::string& label) {
    ASSERT_EQ(px.size(), 256u) << label;
    for (UINT y = 0; y < 16; ++y)
      for (UINT x = 0; x < 16; ++x) {
        if (x == 8 || y == 8) continue;  // a coordinate on a texel edge
        const DWORD p = y < 8 ? kP1 : kP0, q = x < 8 ? kQ1 : kQ0;
        const DWORD want = blend(p, q), got = At(px, x, y);
        ASSERT_TRUE(Near(got, want, 2))
            << label << " at (" << x << ", " << y << "): " << std::hex << got << " expected " << want;
      }
  }

  IDirect3DTexture9* m_pTexture1 = nullptr;
  IDirect3DTexture9* m_pTexture2 = nullptr;
  IDirect3DTexture9* m_pTarget = nullptr;
};

TEST_F(MixerPixels, EachTechniqueDrawsItsBlend) {
  struct Case {
    const char* name;
    unsigned mode;
    D3DTEXTUREOP unsupported;  // taken from the caps so the technique before it fails; 0 for none
    int technique;
    std::function<double(double p, double q, int channel)> blend;
  } cases[] = {
      // One pass: texture 1 x texture 2, the factor as alpha.
      {"modulate", 0, static_cast<D3DTEXTUREOP>(0), 1,
       [](double p, double q, int c) { return c == 3 ? kF : p * q; }},
      // Two passes: texture 2 over texture 1 with the factor as its alpha, which the alpha channel blends
      // as well.
      {"two passes", 0, D3DTOP_BLENDFACTORALPHA, 2,
       [](double p, double q, int c) { return c == 3 ? kF * kF + p * (1.0 - kF) : q * kF + p * (1.0 - kF); }},
      {"mode 1", 1, static_cast<D3DTEXTUREOP>(0), 4,
       [](double p, double q, int c) { return c == 3 ? kF * kF + p * (1.0 - kF) : q * kF + p * (1.0 - kF); }},
      // The weights swapped.
      {"mode 2", 2, static_cast<D3DTEXTUREOP>(0), 5,
       [](double p, double q, int c) { return c == 3 ? kF * (1.0 - kF) + p * kF : q * (1.0 - kF) + p * kF; }},
  };
  for (const Case& c : cases) {
    dmplat::D3D9Adapters()[0].caps.TextureOpCaps = 0x03FFFFFF;
    if (c.unsupported) dmplat::D3D9Adapters()[0].caps.TextureOpCaps &= ~(1u << (c.unsupported - 1));
    TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
    mixer.SetMixMode(c.mode);
    const std::vector<DWORD> px = Mix(mixer);
    ASSERT_EQ(mixer.m_iTechnique, c.technique) << c.name;
    ExpectQuadrants(
        px,
        [&c](DWORD p, DWORD q) {
          return Compose([&](int ch) { return c.blend(Channel(p, ch), Channel(q, ch), ch); });
        },
        c.name);
  }
}

TEST_F(MixerPixels, WithoutASecondTextureTheFirstIsCopied) {
  TextureMixer mixer(m_pTexture1, nullptr, m_pTarget);
  const std::vector<DWORD> px = Mix(mixer);
  ExpectQuadrants(
      px, [](DWORD p, DWORD) { return (p & 0x00FFFFFF) | (128u << 24); }, "texture 1 alone");
}

TEST_F(MixerPixels, AFailedChoiceLeavesTheTargetAsItWas) {
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(m_pTarget->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(dev_->ColorFill(level, nullptr, 0xFF102030), D3D_OK);
  level->Release();
  dmplat::D3D9Adapters()[0].caps.TextureOpCaps &= ~(1u << (D3DTOP_SELECTARG1 - 1));
  TextureMixer mixer(m_pTexture1, m_pTexture2, m_pTarget);
  mixer.SetMixMode(2);
  EXPECT_EQ(mixer.Render(dev_), E_FAIL);
  for (DWORD pixel : ReadLevel(m_pTarget)) ASSERT_EQ(pixel, 0xFF102030u);
}

}  // namespace
