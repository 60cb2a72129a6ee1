// A running particle system drawn on the Vulkan back end into a small target: every pixel whose centre is
// clearly inside particle quads shows them blended over the background in drawing order, every pixel
// clearly outside all of them keeps the background.
#include <Engine/Graphics/ParticleSystem.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Object.h>
#include <mscrt.h>

#include <cmath>
#include <memory>
#include <string>

#include "../platform_vulkan/VulkanFixture.h"

namespace {

const UINT kSide = 32;
const DWORD kBackground = 0xFF203040;
// How far a pixel centre must be from a quad's edge to count as clearly inside or outside, in pixels.
const float kMargin = 0.25f;

double Channel(DWORD color, int c) {
  return ((color >> (8 * c)) & 0xFF) / 255.0;
}

class ParticlePixels : public VulkanTest {
 protected:
  void SetUp() override {
    SetGlobalTimer(&m_Clock);
    VulkanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    srand(11);
    CRenderManager* rm = CRenderManager::GetInstance();
    rm->SetDevice(dev_);
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    // One view unit a pixel, the view's origin at the target's centre.
    D3DXMatrixOrthoLH(&projection, static_cast<float>(kSide), static_cast<float>(kSide), 1.0f, 100.0f);
    rm->SetTransform(D3DTS_VIEW, &identity);
    rm->SetTransform(D3DTS_PROJECTION, &projection);
    rm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rm->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    rm->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);

    ASSERT_EQ(dev_->CreateTexture(kSide, kSide, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                  &m_pTarget, nullptr),
              D3D_OK);
    // An opaque white particle texture, so a quad shows exactly its vertex alpha.
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pWhite, nullptr), D3D_OK);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(m_pWhite->LockRect(0, &rect, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 4; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch)[x] = 0xFFFFFFFF;
    m_pWhite->UnlockRect(0);

    D3DXMatrixIdentity(&m_Camera.m_WorldMatrix);
    D3DXMatrixTranslation(&m_Source.m_WorldMatrix, 0.0f, 0.0f, 50.0f);
    g_ParticleCamera = &m_Camera;
    m_System = std::make_unique<CParticleSystem>();
    CObjectParticleEmitter& e = m_System->m_Emitter;
    e.m_pSource = &m_Source;
    e.m_Direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);  // drifting outwards in the view plane
    e.m_fAreaRadius = 9.0f;
    e.m_fDispersionRadius = 1.0f;
    TParticleOptions& o = m_System->m_Options;
    o.windowWidth = 8000.0f;
    o.lifeTimeFrom = o.lifeTimeTo = 50.0f;
    o.fadeInTime = 1.5f;  // young particles are partly transparent
    o.appearTimeFrom = o.appearTimeTo = 0.2f;
    o.startSizeFrom = 2.0f;
    o.startSizeTo = 4.0f;
    o.sizeSpeedFrom = o.sizeSpeedTo = 0.0f;
    o.moveSpeedFrom = 0.5f;
    o.moveSpeedTo = 2.0f;
    m_System->m_Renderer.m_pTexture = m_pWhite;
  }

  void TearDown() override {
    if (dev_) {
      dev_->SetStreamSource(0, nullptr, 0, 0);
      dev_->SetIndices(nullptr);
      dev_->SetVertexShader(nullptr);
      dev_->SetVertexDeclaration(nullptr);
      dev_->SetTexture(0, nullptr);
    }
    m_System.reset();
    g_ParticleCamera = nullptr;
    if (m_pWhite) m_pWhite->Release();
    if (m_pTarget) m_pTarget->Release();
    if (dev_) {
      CVertexBufferManager::DestroyInstance();
      CIndexBufferManager::DestroyInstance();
      CRenderManager::GetInstance()->SetDevice(nullptr);
    }
    VulkanTest::TearDown();
    SetGlobalTimer(nullptr);
  }

  // Draws the system's current particles into the target, cleared to the background first.
  std::vector<DWORD> DrawFrame() {
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(m_pTarget->GetSurfaceLevel(0, &level), D3D_OK);
    dev_->GetRenderTarget(0, &back);
    EXPECT_EQ(dev_->SetRenderTarget(0, level), D3D_OK);  // the viewport becomes the whole target
    EXPECT_EQ(dev_->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0), D3D_OK);
    EXPECT_EQ(dev_->BeginScene(), D3D_OK);
    m_System->m_Renderer.Render();
    EXPECT_EQ(dev_->EndScene(), D3D_OK);
    std::vector<DWORD> px = Read(level);
    dev_->SetRenderTarget(0, back);
    back->Release();
    level->Release();
    return px;
  }

  // The signed distance of view point (x, y) from the edges of a particle's quad, as drawn: the least
  // over its four edges, positive inside.
  static float EdgeDistance(const Particle& p, float x, float y) {
    D3DXVECTOR2 corner[4];
    float theta = p.m_fAngle;
    for (int k = 0; k < 4; ++k) {
      const double a = 0.001 * ParticleAngleIndex(theta);  // the drawn angle comes from the tables
      corner[k] = D3DXVECTOR2(p.m_RenderPosition.x + p.m_fSize * static_cast<float>(std::cos(a)),
                              p.m_RenderPosition.y + p.m_fSize * static_cast<float>(std::sin(a)));
      theta += 1.5707964f;
    }
    float least = 1e30f;
    for (int k = 0; k < 4; ++k) {
      const D3DXVECTOR2 a = corner[k], b = corner[(k + 1) % 4];
      const D3DXVECTOR2 edge = b - a;
      // Corners run counter-clockwise, so the inside is on the left of each edge.
      const float d = (edge.x * (y - a.y) - edge.y * (x - a.x)) / D3DXVec2Length(&edge);
      least = std::min(least, d);
    }
    return least;
  }

  CGlobalDebugTimer m_Clock;
  Object m_Camera{"Camera"};
  Object m_Source{"RainSource"};
  std::unique_ptr<CParticleSystem> m_System;
  IDirect3DTexture9* m_pTarget = nullptr;
  IDirect3DTexture9* m_pWhite = nullptr;
};

TEST_F(ParticlePixels, ParticlesWhereTheyAreAndNothingElsewhere) {
  for (int frame = 0; frame < 10; ++frame) {
    m_System->Update(0.25f);
    m_System->RemoveDeadParticles();
  }
  const std::vector<DWORD> px = DrawFrame();
  ASSERT_EQ(px.size(), kSide * kSide);
  EXPECT_EQ(dmplat::D3D9GetStats(dev_).failedDraws, 0u);
  const std::list<Particle*>& drawn = m_System->m_Renderer.m_Particles;
  ASSERT_GE(drawn.size(), 10u);

  size_t inside = 0, outside = 0;
  for (UINT j = 0; j < kSide; ++j)
    for (UINT i = 0; i < kSide; ++i) {
      // Pixel centres sit on whole screen coordinates; view (0, 0) is screen (16, 16), y upwards.
      const float x = static_cast<float>(i) - kSide / 2.0f, y = kSide / 2.0f - static_cast<float>(j);
      double colour[3] = {Channel(kBackground, 0), Channel(kBackground, 1), Channel(kBackground, 2)};
      bool clear = true, covered = false;
      for (const Particle* p : drawn) {
        const float d = EdgeDistance(*p, x, y);
        if (std::fabs(d) < kMargin) clear = false;
        if (d <= 0.0f) continue;
        covered = true;
        const double a = static_cast<int>(p->m_fAlpha * 255.0f) / 255.0;
        for (double& c : colour) c = a + c * (1.0 - a);  // white over what is there
      }
      if (!clear) continue;
      const DWORD got = At(px, i, j, kSide) & 0x00FFFFFF;
      DWORD want = 0;
      for (int c = 0; c < 3; ++c) want |= static_cast<DWORD>(std::lround(colour[c] * 255.0)) << (8 * c);
      if (covered) {
        ++inside;
        ASSERT_TRUE(Near(got, want, 2))
            << "inside at (" << i << ", " << j << "): " << std::hex << got << " expected " << want;
      } else {
        ++outside;
        ASSERT_EQ(got, kBackground & 0x00FFFFFF) << "outside at (" << i << ", " << j << ")";
      }
    }
  // Enough of both for the checks to mean something.
  EXPECT_GT(inside, 40u);
  EXPECT_GT(outside, 300u);
}

TEST_F(ParticlePixels, TheNextFrameShowsTheParticlesMoved) {
  for (int frame = 0; frame < 4; ++frame) m_System->Update(0.25f);
  const std::vector<DWORD> before = DrawFrame();
  for (int frame = 0; frame < 4; ++frame) m_System->Update(0.25f);
  const std::vector<DWORD> after = DrawFrame();
  ASSERT_EQ(before.size(), after.size());
  size_t changed = 0;
  for (size_t k = 0; k < before.size(); ++k)
    if (!Near(before[k], after[k], 2)) ++changed;
  EXPECT_GT(changed, 20u);
}

}  // namespace
