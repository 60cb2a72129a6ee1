// Textures on the Vulkan back end: formats, filtering with each address mode, mip selection, block
// compression, rendering into a texture and sampling it, a reset with default-pool resources made again.
#include <cstring>

#include "VulkanFixture.h"

namespace {

// Adds a textured-quad path to the fixture. UseTextureShaders() must run before DrawTextured(),
// which sets no shader or declaration itself; the texture is whatever the test bound to stage 0.
class Textures : public VulkanTest {
 protected:
  // The layout has to match the vertex declaration: four position floats fill bytes 0 to 15, so u
  // starts at offset 16. sizeof(TexVertex) serves as the stride.
  struct TexVertex {
    float x, y, z, w, u, v;
  };

  // Creates each object only while its pointer is null and binds everything on each call. It can
  // therefore be called again after a Reset(), which puts the device state back to its defaults.
  void UseTextureShaders() {
    if (!tvs_)
      tvs_ = VertexShader(R"(
struct Out { float4 pos : POSITION; float2 uv : TEXCOORD0; };
Out main(float4 pos : POSITION, float2 uv : TEXCOORD0) { Out o; o.pos = pos; o.uv = uv; return o; }
)");
    if (!tps_)
      tps_ = PixelShader(R"(
sampler2D image : register(s0);
float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(image, uv); }
)");
    if (!tdecl_) {
      const D3DVERTEXELEMENT9 elements[] = {
          {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
          {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
          D3DDECL_END()};
      ASSERT_EQ(dev_->CreateVertexDeclaration(elements, &tdecl_), D3D_OK);
    }
    dev_->SetVertexDeclaration(tdecl_);
    dev_->SetVertexShader(tvs_);
    dev_->SetPixelShader(tps_);
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }

  // The null checks cover a test that stopped before UseTextureShaders() had made everything. The
  // objects belong to the device, so they go before the base fixture is torn down.
  void TearDown() override {
    if (tdecl_) tdecl_->Release();
    if (tvs_) tvs_->Release();
    if (tps_) tps_->Release();
    VulkanTest::TearDown();
  }

  // A quad on the pixels [x0, x1) x [y0, y1) whose texture coordinates run from (u0, v0) to (u1, v1) at its
  // edges.
  void DrawTextured(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
    // D3D9 has pixel centres at whole coordinates. Moving the edges back by half a pixel puts them
    // between centres, so [0, 4) covers pixels 0 to 3 and the texture coordinates are reached at
    // the pixels' outer edges.
    const float l = ClipX(x0 - 0.5f), r = ClipX(x1 - 0.5f), t = ClipY(y0 - 0.5f), b = ClipY(y1 - 0.5f);
    const TexVertex v[6] = {{l, t, 0.5f, 1, u0, v0}, {r, t, 0.5f, 1, u1, v0}, {l, b, 0.5f, 1, u0, v1},
                            {r, t, 0.5f, 1, u1, v0}, {r, b, 0.5f, 1, u1, v1}, {l, b, 0.5f, 1, u0, v1}};
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(TexVertex)), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
  }

  // Returns null when creation fails: ASSERT_EQ works only in functions returning void, so
  // EXPECT_EQ records the failure and the code goes on. The caller owns the reference and releases
  // it.
  IDirect3DTexture9* Texture(UINT w, UINT h, UINT levels, D3DFORMAT format) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    return t;
  }

  // The source rows are packed tightly while the locked rows are Pitch bytes apart, so they are
  // copied one by one. For a block-compressed format a row means a row of blocks, not of texels.
  static void Fill(IDirect3DTexture9* t, UINT level, const void* texels, UINT rowBytes, UINT rows) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < rows; ++y)
      std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch,
                  static_cast<const BYTE*>(texels) + y * rowBytes, rowBytes);
    t->UnlockRect(level);
  }

  IDirect3DVertexShader9* tvs_ = nullptr;
  IDirect3DPixelShader9* tps_ = nullptr;
  IDirect3DVertexDeclaration9* tdecl_ = nullptr;
};

TEST_F(Textures, EachFormatSamplesAsItsColour) {
  // bytes holds one texel as it lies in memory, lowest byte first, and only the first size bytes
  // are used. expected is the ARGB colour that the shader's result must give.
  struct Case {
    D3DFORMAT format;
    BYTE bytes[16];
    UINT size;
    DWORD expected;
  };
  // The expected colours also fix what absent channels read as: alpha is 1 where a format has
  // none, A8 gives black, and the float formats give 1 for missing green and blue.
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, {0x10, 0x20, 0x40, 0x80}, 4, 0x80402010},
      {D3DFMT_X8R8G8B8, {0x10, 0x20, 0x40, 0x00}, 4, 0xFF402010},
      {D3DFMT_R5G6B5, {0x00, 0xF8}, 2, 0xFFFF0000},
      {D3DFMT_A1R5G5B5, {0x1F, 0x80}, 2, 0xFF0000FF},
      {D3DFMT_A4R4G4B4, {0x00, 0x8F}, 2, 0x88FF0000},
      {D3DFMT_L8, {0x80}, 1, 0xFF808080},
      {D3DFMT_A8, {0x80}, 1, 0x80000000},
      {D3DFMT_A8L8, {0x40, 0x80}, 2, 0x80404040},
      {D3DFMT_R16F, {0x00, 0x38}, 2, 0xFF80FFFF},
      {D3DFMT_G16R16F, {0x00, 0x38, 0x00, 0x34}, 4, 0xFF8040FF},
      {D3DFMT_A16B16G16R16F, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3C}, 8, 0xFFFF8000},
      {D3DFMT_R32F, {0x00, 0x00, 0x80, 0x3E}, 4, 0xFF40FFFF},
  };
  // Alpha is part of the result, as in the A8 row with 0x80000000, so the quads are drawn into a
  // target that stores it.
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(
      dev_->CreateRenderTarget(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
      D3D_OK);
  dev_->SetRenderTarget(0, rt);
  UseTextureShaders();
  for (const Case& c : cases) {
    // With a single texel each coordinate reads the same value, so filtering and addressing cannot
    // affect the result.
    IDirect3DTexture9* t = Texture(1, 1, 1, c.format);
    ASSERT_NE(t, nullptr) << c.format;
    Fill(t, 0, c.bytes, c.size, 1);
    dev_->SetTexture(0, t);
    // Transparent black differs from each expected colour, so a quad that was not drawn cannot
    // pass.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0), D3D_OK);
    DrawTextured(0, 0, 4, 4, 0, 0, 1, 1);
    EXPECT_COLOR_NEAR(At(Read(rt), 1, 1), c.expected, 2) << "format " << c.format;
    dev_->SetTexture(0, nullptr);
    t->Release();
  }
  rt->Release();
}

TEST_F(Textures, PointAndLinearFilteringWithEachAddressMode) {
  // Two texels in a row: red then green; the second row the same.
  const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00};
  IDirect3DTexture9* t = Texture(2, 2, 1, D3DFMT_A8R8G8B8);
  Fill(t, 0, texels, 8, 2);
  UseTextureShaders();
  dev_->SetTexture(0, t);
  dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Blue occurs in neither texel, so it can only come from the border.
  dev_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF0000FF);
  // u = -1 + 3 (x + 0.5) / 16: pixel 2 reads u = -0.53, pixel 8 u = 0.59, pixel 14 u = 1.72.
  const struct {
    DWORD mode;
    // WRAP keeps the fraction: -0.53 becomes 0.47, the red half. MIRROR reflects it: -0.53 becomes
    // 0.53, green, and 1.72 becomes 2 - 1.72 = 0.28, red. CLAMP stops at the edge texels.
    DWORD left, middle, right;
  } cases[] = {{D3DTADDRESS_WRAP, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00},
               {D3DTADDRESS_CLAMP, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00},
               {D3DTADDRESS_MIRROR, 0xFF00FF00, 0xFF00FF00, 0xFFFF0000},
               {D3DTADDRESS_BORDER, 0xFF0000FF, 0xFF00FF00, 0xFF0000FF}};
  for (const auto& c : cases) {
    dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // v stays at 0.25, the centre of the first row, so only the U address mode matters.
    DrawTextured(0, 0, 16, 4, -1.0f, 0.25f, 2.0f, 0.25f);
    const std::vector<DWORD> px = ReadBackBuffer();
    EXPECT_EQ(At(px, 2, 1), c.left) << "mode " << c.mode;
    EXPECT_EQ(At(px, 8, 1), c.middle) << "mode " << c.mode;
    EXPECT_EQ(At(px, 14, 1), c.right) << "mode " << c.mode;
  }
  // Linear: u = x / 16, so pixel 4 sits on the red texel's centre and pixel 8 halfway to the green one.
  dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // Starting at -1/32 cancels the half-pixel distance from the quad's edge to the first pixel
  // centre: pixel x gets -1/32 + (x + 0.5) / 16 = x / 16. The two texel centres lie at u = 0.25
  // and 0.75, which are pixels 4 and 12.
  DrawTextured(0, 0, 16, 4, -1.0f / 32, 0.25f, 1.0f - 1.0f / 32, 0.25f);
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_COLOR_NEAR(At(px, 4, 1), 0xFFFF0000, 2);
  EXPECT_COLOR_NEAR(At(px, 8, 1), 0xFF808000, 3);
  EXPECT_COLOR_NEAR(At(px, 12, 1), 0xFF00FF00, 2);
  dev_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(Textures, MipLevelsAreChosenBySizeOnScreenAndLimitedByMaxMipLevel) {
  const DWORD colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  IDirect3DTexture9* t = Texture(8, 8, 4, D3DFMT_A8R8G8B8);
  ASSERT_EQ(t->GetLevelCount(), 4u);
  // Each level, 8, 4, 2 and 1 texels wide, has a single colour, so the pixel read back tells which
  // level was sampled.
  for (UINT level = 0; level < 4; ++level) {
    const UINT size = 8 >> level;
    std::vector<DWORD> texels(size * size, colors[level]);
    Fill(t, level, texels.data(), size * 4, size);
  }
  UseTextureShaders();
  dev_->SetTexture(0, t);
  // D3D9's default mip filter is NONE, which does not choose a level by size. POINT picks a single
  // level, so the colours stay unmixed.
  dev_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  const struct {
    // The level is the base-2 logarithm of the texels per pixel: 4 repeats give 2 and level 1, 8
    // give 4 and level 2, 16 give 8 and level 3. One repeat gives 0.5, which magnifies and stays
    // at level 0.
    float repeats;  // texture repeats over 16 pixels: 8 * repeats / 16 texels per pixel
    // The index of the most detailed level allowed, not of the smallest. The last case would use
    // level 0, but the limit of 2 makes it blue.
    DWORD maxMip;
    DWORD expected;
  } cases[] = {
      {1, 0, 0xFFFF0000}, {4, 0, 0xFF00FF00}, {8, 0, 0xFF0000FF}, {16, 0, 0xFFFFFFFF}, {1, 2, 0xFF0000FF}};
  for (const auto& c : cases) {
    dev_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxMip);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    DrawTextured(0, 0, 16, 16, 0, 0, c.repeats, c.repeats);
    EXPECT_EQ(At(ReadBackBuffer(), 7, 7), c.expected) << "repeats " << c.repeats << " max " << c.maxMip;
  }
  dev_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(Textures, Dxt1BlocksDecodeOnTheGpu) {
  // One block: colour 0 red, colour 1 blue (four-colour mode); the first row uses colour 1, the rest 0.
  const BYTE block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x00, 0x00, 0x00};
  IDirect3DTexture9* t = Texture(4, 4, 1, D3DFMT_DXT1);
  // A 4 x 4 DXT1 texture is a single block, so it is filled as one row of 8 bytes.
  Fill(t, 0, block, 8, 1);
  UseTextureShaders();
  dev_->SetTexture(0, t);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // Four texels cover four pixels each way, so each pixel centre falls on a texel centre and the
  // decoded colours can be compared exactly.
  DrawTextured(0, 0, 4, 4, 0, 0, 1, 1);
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_EQ(At(px, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(At(px, 3, 0), 0xFF0000FFu);
  EXPECT_EQ(At(px, 0, 1), 0xFFFF0000u);
  EXPECT_EQ(At(px, 3, 3), 0xFFFF0000u);
  dev_->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(Textures, RenderIntoATextureThenSampleItAcrossAReset) {
  // The second round repeats the work on the reset device with another colour, so contents left
  // from the first round would not pass.
  for (int round = 0; round < 2; ++round) {
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                  nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* back = nullptr;
    // GetSurfaceLevel() and GetRenderTarget() each hand out a reference. Both are released below,
    // because in D3D9 a default-pool surface still held makes Reset() fail.
    target->GetSurfaceLevel(0, &level);
    dev_->GetRenderTarget(0, &back);
    dev_->SetRenderTarget(0, level);
    const DWORD color = round == 0 ? 0xFF00FFFF : 0xFFFF00FF;
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
    // The back buffer is bound again before the texture is sampled, because a texture must not be
    // read while it is the render target.
    dev_->SetRenderTarget(0, back);
    UseTextureShaders();
    dev_->SetTexture(0, target);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    DrawTextured(0, 0, 8, 8, 0, 0, 1, 1);
    const std::vector<DWORD> px = ReadBackBuffer();
    EXPECT_EQ(At(px, 3, 3), color) << "round " << round;
    EXPECT_EQ(At(px, 12, 12), 0xFF000000u) << "round " << round;
    dev_->SetTexture(0, nullptr);
    level->Release();
    back->Release();
    target->Release();
    // Lost and reset with every default-pool resource gone; the next round makes them again.
    dmplat::D3D9LoseDevice(dev_);
    // The order of the two calls matters: the first is expected to report the device as lost, the
    // next that it is ready for a reset.
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // The pointer is cleared so that UseTextureShaders() makes a new declaration in the next round
    // and TearDown() does not release the old one twice. The two shaders are kept across the
    // reset.
    if (tdecl_) {
      tdecl_->Release();
      tdecl_ = nullptr;
    }
    D3DPRESENT_PARAMETERS pp = Params();
    ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
  }
}

}  // namespace
