// Render-to-texture targets on the Vulkan back end: what is drawn between BeginRender and EndRender lands
// in the target (with its own depth surface), the back buffer keeps its pixels, the target samples back,
// and all of it again after a device reset.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/RenderToTexture.h>

#include <cstring>

#include "../platform_vulkan/VulkanFixture.h"

namespace {

const char* kTextureVs = R"(
struct Out { float4 pos : POSITION; float2 uv : TEXCOORD0; };
Out main(float4 pos : POSITION, float2 uv : TEXCOORD0) { Out o; o.pos = pos; o.uv = uv; return o; }
)";
const char* kTexturePs = R"(
sampler2D image : register(s0);
float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(image, uv); }
)";

class TargetPixels : public VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CRenderManager::GetInstance()->SetDevice(dev_);
  }
  void TearDown() override {
    if (textureVs_) textureVs_->Release();
    if (texturePs_) texturePs_->Release();
    if (textureDecl_) textureDecl_->Release();
    if (dev_) CRenderManager::GetInstance()->SetDevice(nullptr);
    VulkanTest::TearDown();
  }

  // Draws the red left half over a target cleared blue, then a green quad in front of a yellow one
  // behind it, over the right half: the depth surface decides.
  void DrawScene(CRenderToTexture& target) {
    CRenderManager* rm = CRenderManager::GetInstance();
    ASSERT_EQ(target.BeginRender(true), S_OK);
    UsePassThrough();
    rm->SetRenderState(D3DRS_ZENABLE, TRUE);
    rm->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    rm->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rm->SetRenderState(D3DRS_LIGHTING, FALSE);
    DrawTriangles(Quad(0, 0, 8, 16, 0.5f, 0xFFFF0000));
    DrawTriangles(Quad(8, 0, 16, 8, 0.2f, 0xFF00FF00));
    DrawTriangles(Quad(8, 0, 16, 16, 0.8f, 0xFFFFFF00));
    ASSERT_EQ(target.EndRender(), S_OK);
  }

  void ExpectScene(CRenderToTexture& target) {
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(target.m_pTexture->GetSurfaceLevel(0, &level), S_OK);
    const std::vector<DWORD> px = Read(level);
    level->Release();
    ASSERT_EQ(px.size(), 256u);
    EXPECT_COLOR_NEAR(At(px, 3, 3), 0xFFFF0000, 1);
    EXPECT_COLOR_NEAR(At(px, 7, 15), 0xFFFF0000, 1);
    EXPECT_COLOR_NEAR(At(px, 12, 3), 0xFF00FF00, 1);   // the nearer quad, drawn first, stays
    EXPECT_COLOR_NEAR(At(px, 12, 12), 0xFFFFFF00, 1);  // only the far quad there
  }

  void UseTextureShaders() {
    if (!textureVs_) textureVs_ = VertexShader(kTextureVs);
    if (!texturePs_) texturePs_ = PixelShader(kTexturePs);
    if (!textureDecl_) {
      const D3DVERTEXELEMENT9 elements[] = {
          {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
          D3DDECL_END()};
      EXPECT_EQ(dev_->CreateVertexDeclaration(elements, &textureDecl_), D3D_OK);
    }
    dev_->SetVertexDeclaration(textureDecl_);
    dev_->SetVertexShader(textureVs_);
    dev_->SetPixelShader(texturePs_);
  }

  // The target texture over the whole back buffer, point sampled.
  void SampleOntoBackBuffer(IDirect3DTexture9* texture) {
    CRenderManager* rm = CRenderManager::GetInstance();
    rm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rm->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    rm->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    UseTextureShaders();
    dev_->SetTexture(0, texture);
    struct V {
      float x, y, z, w, u, v;
    };
    const float l = ClipX(-0.5f), r = ClipX(15.5f), t = ClipY(-0.5f), b = ClipY(15.5f);
    const V quad[6] = {{l, t, 0, 1, 0, 0}, {r, t, 0, 1, 1, 0}, {l, b, 0, 1, 0, 1},
                       {r, t, 0, 1, 1, 0}, {r, b, 0, 1, 1, 1}, {l, b, 0, 1, 0, 1}};
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(V)), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    dev_->SetTexture(0, nullptr);
  }

  IDirect3DVertexShader9* textureVs_ = nullptr;
  IDirect3DPixelShader9* texturePs_ = nullptr;
  IDirect3DVertexDeclaration9* textureDecl_ = nullptr;
};

TEST_F(TargetPixels, DrawnIntoTheTargetAndSampledBackAcrossAReset) {
  CRenderToTexture target;
  target.SetBackgroundColor(D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f));
  ASSERT_EQ(target.Create(dev_, true, 16, 16, D3DFMT_A8R8G8B8), S_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : "after the reset");
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020, 1.0f, 0), D3D_OK);
    DrawScene(target);
    ExpectScene(target);
    // Nothing of it reached the back buffer.
    const std::vector<DWORD> back = ReadBackBuffer();
    for (DWORD pixel : back) ASSERT_EQ(pixel & 0x00FFFFFF, 0x00202020u);

    SampleOntoBackBuffer(target.m_pTexture);
    const std::vector<DWORD> sampled = ReadBackBuffer();
    EXPECT_COLOR_NEAR(At(sampled, 2, 9), 0xFFFF0000, 1);
    EXPECT_COLOR_NEAR(At(sampled, 13, 2), 0xFF00FF00, 1);
    EXPECT_COLOR_NEAR(At(sampled, 13, 13), 0xFFFFFF00, 1);

    if (round == 0) {
      // A reset with the target alive: its surfaces go, BeginRender makes them again.
      dev_->SetVertexShader(nullptr);
      dev_->SetPixelShader(nullptr);
      dmplat::D3D9LoseDevice(dev_);
      EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
      EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
      D3DPRESENT_PARAMETERS params = Params();
      ASSERT_TRUE(CRenderManager::GetInstance()->ResetDevice(&params));
      EXPECT_EQ(target.m_pTexture, nullptr);
    }
  }
}

TEST_F(TargetPixels, TheClearColourFillsTheWholeTarget) {
  CRenderToTexture target;
  target.SetBackgroundColor(D3DXCOLOR(1.0f, 0.5f, 0.25f, 1.0f));
  ASSERT_EQ(target.Create(dev_, false, 0, 0, D3DFMT_UNKNOWN), S_OK);  // the back buffer's 16 x 16 X8R8G8B8
  ASSERT_EQ(target.BeginRender(true), S_OK);
  ASSERT_EQ(target.EndRender(), S_OK);
  IDirect3DSurface9* level = nullptr;
  target.m_pTexture->GetSurfaceLevel(0, &level);
  const std::vector<DWORD> px = Read(level);
  level->Release();
  ASSERT_EQ(px.size(), 256u);
  for (DWORD pixel : px) ASSERT_EQ(pixel & 0x00FFFFFF, 0x00FF8040u);
}

}  // namespace
