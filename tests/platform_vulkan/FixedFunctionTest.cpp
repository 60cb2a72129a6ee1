// The fixed-function pipeline on the Vulkan back end, read back from pixels: the texture-stage operations on
// known colours, lit colours against values worked out by hand for each light type and material source, fog
// curves, texture-coordinate generation and transforms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "VulkanFixture.h"

namespace {

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

struct Rgba {
  float r, g, b, a;
};

Rgba Unpack(DWORD c) {
  return {static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
          static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f};
}

DWORD Pack(Rgba c) {
  auto q = [](float v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return (q(c.a) << 24) | (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

class FixedFunction : public VulkanTest {
 protected:
  // Screen-space vertices: position with reciprocal w, diffuse and specular colours, one coordinate set.
  struct ScreenVertex {
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u, v;
  };
  // Untransformed vertices with a normal and both colours.
  struct LitVertex {
    float x, y, z, nx, ny, nz;
    DWORD diffuse, specular;
  };

  void SetUp() override {
    VulkanTest::SetUp();
    if (!dev_) return;
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  }

  void TearDown() override {
    for (IDirect3DTexture9* t : textures_) t->Release();
    textures_.clear();
    VulkanTest::TearDown();
  }

  // The whole target as one screen-space quad.
  void DrawScreen(DWORD diffuse, DWORD specular) {
    const float r = kWidth - 0.5f, b = kHeight - 0.5f;
    const ScreenVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, diffuse, specular, 0, 0},
                               {r, -0.5f, 0.5f, 1, diffuse, specular, 1, 0},
                               {-0.5f, b, 0.5f, 1, diffuse, specular, 0, 1},
                               {r, b, 0.5f, 1, diffuse, specular, 1, 1}};
    ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
  }

  // A quad over the whole target at eye depth z with identity world and view and an orthographic
  // projection that keeps x, y and z: every vertex lies at (+-1, +-1, z), facing the viewer.
  void DrawLit(float z, DWORD diffuse, DWORD specular) {
    const LitVertex v[4] = {{-1.0625f, 1.0625f, z, 0, 0, -1, diffuse, specular},
                            {1.0625f, 1.0625f, z, 0, 0, -1, diffuse, specular},
                            {-1.0625f, -1.0625f, z, 0, 0, -1, diffuse, specular},
                            {1.0625f, -1.0625f, z, 0, 0, -1, diffuse, specular}};
    ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex)), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
  }

  DWORD Centre() {
    const std::vector<DWORD> pixels = ReadBackBuffer();
    return pixels.empty() ? 0 : At(pixels, kWidth / 2, kHeight / 2) & 0xFFFFFF;
  }

  // A 2x2 texture: top-left, top-right, bottom-left, bottom-right.
  IDirect3DTexture9* Texture2x2(DWORD tl, DWORD tr, DWORD bl, DWORD br) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    DWORD* row0 = static_cast<DWORD*>(lr.pBits);
    DWORD* row1 = reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + lr.Pitch);
    row0[0] = tl;
    row0[1] = tr;
    row1[0] = bl;
    row1[1] = br;
    t->UnlockRect(0);
    textures_.push_back(t);
    return t;
  }

  void Ortho() {
    D3DMATRIX identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
    dev_->SetTransform(D3DTS_WORLD, &identity);
    dev_->SetTransform(D3DTS_VIEW, &identity);
    dev_->SetTransform(D3DTS_PROJECTION, &identity);
  }

  std::vector<IDirect3DTexture9*> textures_;
};

// Every colour operation on a diffuse colour (arg1) and the texture factor (arg2), alpha by SELECTARG1.
TEST_F(FixedFunction, ColorOperationsOnKnownColours) {
  const DWORD kDiffuse = 0x80C04020, kFactor = 0x40306090, kSpecular = 0x00204060;
  const Rgba d = Unpack(kDiffuse), f = Unpack(kFactor), s = Unpack(kSpecular);
  using Op = std::function<float(float, float, float)>;  // arg0 (specular), arg1, arg2 per channel
  struct Case {
    D3DTEXTUREOP op;
    Op value;
  };
  const Case cases[] = {
      {D3DTOP_SELECTARG1, [](float, float a, float) { return a; }},
      {D3DTOP_SELECTARG2, [](float, float, float b) { return b; }},
      {D3DTOP_MODULATE, [](float, float a, float b) { return a * b; }},
      {D3DTOP_MODULATE2X, [](float, float a, float b) { return 2 * a * b; }},
      {D3DTOP_MODULATE4X, [](float, float a, float b) { return 4 * a * b; }},
      {D3DTOP_ADD, [](float, float a, float b) { return a + b; }},
      {D3DTOP_ADDSIGNED, [](float, float a, float b) { return a + b - 0.5f; }},
      {D3DTOP_ADDSIGNED2X, [](float, float a, float b) { return 2 * (a + b - 0.5f); }},
      {D3DTOP_SUBTRACT, [](float, float a, float b) { return a - b; }},
      {D3DTOP_ADDSMOOTH, [](float, float a, float b) { return a + b - a * b; }},
      {D3DTOP_BLENDDIFFUSEALPHA, [&](float, float a, float b) { return a * d.a + b * (1 - d.a); }},
      {D3DTOP_BLENDFACTORALPHA, [&](float, float a, float b) { return a * f.a + b * (1 - f.a); }},
      {D3DTOP_BLENDCURRENTALPHA, [&](float, float a, float b) { return a * d.a + b * (1 - d.a); }},
      {D3DTOP_MODULATEALPHA_ADDCOLOR, [&](float, float a, float b) { return a + d.a * b; }},
      {D3DTOP_MODULATECOLOR_ADDALPHA, [&](float, float a, float b) { return a * b + d.a; }},
      {D3DTOP_MODULATEINVALPHA_ADDCOLOR, [&](float, float a, float b) { return (1 - d.a) * b + a; }},
      {D3DTOP_MODULATEINVCOLOR_ADDALPHA, [&](float, float a, float b) { return (1 - a) * b + d.a; }},
      {D3DTOP_MULTIPLYADD, [](float z, float a, float b) { return z + a * b; }},
      {D3DTOP_LERP, [](float z, float a, float b) { return z * a + (1 - z) * b; }},
  };
  dev_->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    dev_->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_SPECULAR);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    DrawScreen(kDiffuse, kSpecular);
    const Rgba expected{c.value(s.r, d.r, f.r), c.value(s.g, d.g, f.g), c.value(s.b, d.b, f.b), 0};
    EXPECT_COLOR_NEAR(Centre(), Pack(expected) & 0xFFFFFF, 2);
  }
  // Dot product: 4 * (a - 0.5) . (b - 0.5), in every channel.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
  DrawScreen(kDiffuse, kSpecular);
  const float dot =
      4 * ((d.r - 0.5f) * (f.r - 0.5f) + (d.g - 0.5f) * (f.g - 0.5f) + (d.b - 0.5f) * (f.b - 0.5f));
  EXPECT_COLOR_NEAR(Centre(), Pack({dot, dot, dot, 0}) & 0xFFFFFF, 2);
}

// Argument modifiers, the temp register as a result, the second stage, alpha through to the alpha test.
TEST_F(FixedFunction, ArgumentsTempRegisterAndStages) {
  const DWORD kDiffuse = 0x80C04020, kFactor = 0x40306090;
  dev_->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
  // Complement: 1 - diffuse.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT);
  DrawScreen(kDiffuse, 0);
  EXPECT_COLOR_NEAR(Centre(), 0x3FBFDF, 1);
  // Alpha replicate: the factor's alpha in every channel.
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE);
  DrawScreen(kDiffuse, 0);
  EXPECT_COLOR_NEAR(Centre(), 0x404040, 1);
  // Stage 0 writes the factor into temp, stage 1 adds temp to the diffuse colour (current is still diffuse).
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  dev_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEMP);
  DrawScreen(kDiffuse, 0);
  EXPECT_COLOR_NEAR(Centre(), 0xF0A0B0, 2);
  // Specular added after the stages.
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  DrawScreen(0x00102030, 0x00203040);
  EXPECT_COLOR_NEAR(Centre(), 0x305070, 1);
  dev_->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  // The stage's alpha goes to the alpha test: factor alpha 0x40 fails a reference of 0x80.
  dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev_->SetRenderState(D3DRS_ALPHAREF, 0x80);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x000000FF, 1.0f, 0);
  DrawScreen(kDiffuse, 0);
  EXPECT_EQ(Centre(), 0x0000FFu);
  dev_->SetRenderState(D3DRS_ALPHAREF, 0x40);
  DrawScreen(kDiffuse, 0);
  EXPECT_COLOR_NEAR(Centre(), 0xC04020, 1);
}

// Texture lookups: the texture argument, the texture-alpha blends, and each quadrant of a 2x2 texture.
TEST_F(FixedFunction, TextureStages) {
  IDirect3DTexture9* t = Texture2x2(0xFFFF0000, 0x8000FF00, 0x400000FF, 0x00FFFFFF);
  ASSERT_NE(t, nullptr);
  dev_->SetTexture(0, t);
  dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  DrawScreen(0xFF808080, 0);
  std::vector<DWORD> px = ReadBackBuffer();
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(At(px, 2, 2) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(At(px, 13, 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(px, 2, 13) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(At(px, 13, 13) & 0xFFFFFF, 0xFFFFFFu);
  // Blend by the texture's alpha between the texture and the diffuse colour.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  DrawScreen(0xFF808080, 0);
  px = ReadBackBuffer();
  const Rgba grey = Unpack(0xFF808080);
  auto blend = [&](Rgba t, float a) {
    return Pack({t.r * a + grey.r * (1 - a), t.g * a + grey.g * (1 - a), t.b * a + grey.b * (1 - a), 0});
  };
  EXPECT_COLOR_NEAR(At(px, 13, 2) & 0xFFFFFF, blend(Unpack(0x00FF00), 128 / 255.0f), 2);
  EXPECT_COLOR_NEAR(At(px, 2, 13) & 0xFFFFFF, blend(Unpack(0x0000FF), 64 / 255.0f), 2);
  EXPECT_COLOR_NEAR(At(px, 13, 13) & 0xFFFFFF, 0x808080u, 1);
  // Modulate with the diffuse colour in a second stage.
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  DrawScreen(0xFF808080, 0);
  px = ReadBackBuffer();
  EXPECT_COLOR_NEAR(At(px, 13, 13) & 0xFFFFFF, 0x808080u, 1);
  EXPECT_COLOR_NEAR(At(px, 2, 2) & 0xFFFFFF, 0x800000u, 1);
}

// Texture coordinates: a transform on passed-through coordinates (2D coordinates meet the third row as the
// translation), projected coordinates, and camera-space positions as coordinates.
TEST_F(FixedFunction, TextureCoordinatesAndTransforms) {
  IDirect3DTexture9* t = Texture2x2(0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF);
  ASSERT_NE(t, nullptr);
  dev_->SetTexture(0, t);
  dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  dev_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  dev_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // u' = u + 0.5: the left half reads the right column.
  D3DMATRIX m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  m.m[2][0] = 0.5f;
  dev_->SetTransform(D3DTS_TEXTURE0, &m);
  dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  DrawScreen(0xFFFFFFFF, 0);
  std::vector<DWORD> px = ReadBackBuffer();
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(At(px, 2, 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(px, 13, 2) & 0xFFFFFF, 0xFF0000u);
  // Projected: (u, v, 1, 0) times a matrix that doubles u and v and puts 2 in the third component.
  D3DMATRIX p{};
  p.m[0][0] = 2.0f;
  p.m[1][1] = 2.0f;
  p.m[2][2] = 2.0f;
  dev_->SetTransform(D3DTS_TEXTURE0, &p);
  dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
  DrawScreen(0xFFFFFFFF, 0);
  px = ReadBackBuffer();
  EXPECT_EQ(At(px, 2, 2) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(At(px, 13, 13) & 0xFFFFFF, 0xFFFFFFu);
  // Camera-space position: u = 0.5 x + 0.5, v = 0.5 - 0.5 y over the quad at x, y in [-1, 1].
  Ortho();
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  D3DMATRIX g{};
  g.m[0][0] = 0.5f;
  g.m[1][1] = -0.5f;
  g.m[3][0] = 0.5f;
  g.m[3][1] = 0.5f;
  dev_->SetTransform(D3DTS_TEXTURE0, &g);
  dev_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  dev_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  DrawLit(0.5f, 0xFFFFFFFF, 0);
  px = ReadBackBuffer();
  EXPECT_EQ(At(px, 2, 2) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(At(px, 13, 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(px, 2, 13) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(At(px, 13, 13) & 0xFFFFFF, 0xFFFFFFu);
  // Camera-space normal (0, 0, -1): u = 0.5 x + 0.5 = 0.5, v = 0.5 - 0.5 y = 0.5: the bottom-right texel.
  dev_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  g.m[0][0] = 0.5f;
  g.m[3][0] = 0.75f;
  g.m[3][1] = 0.75f;
  dev_->SetTransform(D3DTS_TEXTURE0, &g);
  DrawLit(0.5f, 0xFFFFFFFF, 0);
  EXPECT_EQ(Centre(), 0xFFFFFFu);
}

// Without a vertex shader the clip planes are in world space: a plane keeping world x <= 0 cuts the quad
// where the view (moved half the screen to the right) puts world x = 0, not at clip-space x = 0.
TEST_F(FixedFunction, ClipPlanesAreInWorldSpace) {
  D3DMATRIX identity{}, view{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = view.m[i][i] = 1.0f;
  view.m[3][0] = 0.5f;
  dev_->SetTransform(D3DTS_WORLD, &identity);
  dev_->SetTransform(D3DTS_VIEW, &view);
  dev_->SetTransform(D3DTS_PROJECTION, &identity);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  const float plane[4] = {-1.0f, 0.0f, 0.0f, 0.0f};
  ASSERT_EQ(dev_->SetClipPlane(0, plane), D3D_OK);
  dev_->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  DrawLit(0.5f, 0xFF00FF00, 0);
  dev_->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  const std::vector<DWORD> px = ReadBackBuffer();
  // Screen x = 8 (x_clip + 1): world x = x_clip - 0.5.
  EXPECT_EQ(At(px, 2, 8) & 0xFFFFFF, 0u);          // left of the quad
  EXPECT_EQ(At(px, 6, 8) & 0xFFFFFF, 0x00FF00u);   // world x -0.75
  EXPECT_EQ(At(px, 11, 8) & 0xFFFFFF, 0x00FF00u);  // world x -0.125: kept, though clip-space x is 0.375
  EXPECT_EQ(At(px, 13, 8) & 0xFFFFFF, 0u);         // world x 0.125: cut
}

// Lighting with hand-worked values: every vertex of the quad lies at the same distance from the light, so
// the colour is flat and equals the formula at one vertex.
TEST_F(FixedFunction, LightTypesAndMaterialSources) {
  Ortho();
  dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev_->SetRenderState(D3DRS_AMBIENT, 0);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
  mat.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  mat.Specular = {0.5f, 0.5f, 0.5f, 1.0f};
  mat.Power = 4.0f;
  dev_->SetMaterial(&mat);
  dev_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {0.8f, 0.8f, 0.4f, 1.0f};
  l.Direction = {0, 0, 1};
  dev_->SetLight(0, &l);
  dev_->LightEnable(0, TRUE);
  DrawLit(0.5f, 0xFF000000, 0);
  EXPECT_COLOR_NEAR(Centre(), Pack({0.4f, 0.2f, 0.4f, 0}) & 0xFFFFFF, 2);

  // Point light at (0, 0, -1.5): each vertex (+-1.0625, +-1.0625, 0.5) is sqrt(2 * 1.0625^2 + 4) away.
  const float dist = std::sqrt(2 * 1.0625f * 1.0625f + 4.0f), nl = 2.0f / dist;
  l.Type = D3DLIGHT_POINT;
  l.Position = {0, 0, -1.5f};
  l.Range = 10.0f;
  l.Attenuation0 = 0.0f;
  l.Attenuation1 = 0.0f;
  l.Attenuation2 = 1.0f;
  dev_->SetLight(0, &l);
  DrawLit(0.5f, 0xFF000000, 0);
  const float att = 1.0f / (dist * dist);
  EXPECT_COLOR_NEAR(Centre(), Pack({0.4f * nl * att, 0.2f * nl * att, 0.4f * nl * att, 0}) & 0xFFFFFF, 2);
  // Out of range: nothing.
  l.Range = dist - 0.1f;
  dev_->SetLight(0, &l);
  DrawLit(0.5f, 0xFF000000, 0);
  EXPECT_EQ(Centre(), 0u);

  // Spot light along +z: rho = 2 / dist lies between cos(phi / 2) and cos(theta / 2).
  l.Type = D3DLIGHT_SPOT;
  l.Range = 10.0f;
  l.Attenuation0 = 1.0f;
  l.Attenuation2 = 0.0f;
  l.Direction = {0, 0, 1};
  l.Theta = 2.0f * std::acos(0.95f);
  l.Phi = 2.0f * std::acos(0.6f);
  l.Falloff = 2.0f;
  dev_->SetLight(0, &l);
  DrawLit(0.5f, 0xFF000000, 0);
  const float spot = std::pow((nl - 0.6f) / (0.95f - 0.6f), 2.0f);
  EXPECT_COLOR_NEAR(Centre(), Pack({0.4f * nl * spot, 0.2f * nl * spot, 0.4f * nl * spot, 0}) & 0xFFFFFF, 2);

  // Diffuse from the vertex colour, emissive from the vertex specular, the light's ambient and the global
  // ambient through the material's ambient.
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Ambient = {0.1f, 0.0f, 0.0f, 1.0f};
  dev_->SetLight(0, &l);
  mat.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  dev_->SetMaterial(&mat);
  dev_->SetRenderState(D3DRS_AMBIENT, 0x00204060);
  dev_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  dev_->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR2);
  DrawLit(0.5f, 0xFF808080, 0x00100000);
  const Rgba amb = Unpack(0x00204060), vd = Unpack(0xFF808080), ve = Unpack(0x00100000);
  const Rgba expected{ve.r + 0.5f * (amb.r + 0.1f) + vd.r * 0.8f, ve.g + 0.5f * amb.g + vd.g * 0.8f,
                      ve.b + 0.5f * amb.b + vd.b * 0.4f, 0};
  EXPECT_COLOR_NEAR(Centre(), Pack(expected) & 0xFFFFFF, 2);
  // Without COLORVERTEX the material holds for every source.
  dev_->SetRenderState(D3DRS_COLORVERTEX, FALSE);
  DrawLit(0.5f, 0xFF808080, 0x00100000);
  const Rgba m2{0.5f * (amb.r + 0.1f) + 0.4f, 0.5f * amb.g + 0.2f, 0.5f * amb.b + 0.4f, 0};
  EXPECT_COLOR_NEAR(Centre(), Pack(m2) & 0xFFFFFF, 2);
  dev_->SetRenderState(D3DRS_COLORVERTEX, TRUE);

  // Specular: the light straight at the viewer, half vector along the normal (viewer at infinity and local).
  dev_->SetRenderState(D3DRS_AMBIENT, 0);
  dev_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  dev_->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
  dev_->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
  l.Ambient = {0, 0, 0, 0};
  l.Diffuse = {0, 0, 0, 0};
  l.Specular = {1.0f, 0.5f, 0.25f, 1.0f};
  dev_->SetLight(0, &l);
  dev_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  dev_->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
  DrawLit(0.5f, 0xFF000000, 0);
  EXPECT_COLOR_NEAR(Centre(), Pack({0.5f, 0.25f, 0.125f, 0}) & 0xFFFFFF, 2);
  // A local viewer at the origin sees the corner vertices off axis: the half vector tilts and the highlight
  // drops to cos(angle / 2)^power of the angle between the view and the light.
  dev_->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
  DrawLit(0.5f, 0xFF000000, 0);
  const float cosView = 0.5f / std::sqrt(2 * 1.0625f * 1.0625f + 0.25f);
  const float nh = std::sqrt((1.0f + cosView) / 2.0f);  // half vector of two unit vectors
  const float k = std::pow(nh, 4.0f) * 0.5f;
  EXPECT_COLOR_NEAR(Centre(), Pack({k, k * 0.5f, k * 0.25f, 0}) & 0xFFFFFF, 3);
}

// Fog: vertex fog in each mode, range-based distance, table fog, and the specular alpha of screen-space
// vertices as the factor.
TEST_F(FixedFunction, FogCurves) {
  Ortho();
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  dev_->SetRenderState(D3DRS_FOGCOLOR, 0x000000FF);
  dev_->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
  dev_->SetRenderState(D3DRS_FOGEND, FloatBits(1.0f));
  dev_->SetRenderState(D3DRS_FOGDENSITY, FloatBits(2.0f));
  const Rgba red{1, 0, 0, 0};
  auto fogged = [&](float f) { return Pack({red.r * f, 0, (1 - f), 0}) & 0xFFFFFF; };
  struct Case {
    DWORD mode;
    bool table;
    float factor;
  };
  const Case cases[] = {{D3DFOG_LINEAR, false, 0.75f},          {D3DFOG_EXP, false, std::exp(-0.5f)},
                        {D3DFOG_EXP2, false, std::exp(-0.25f)}, {D3DFOG_LINEAR, true, 0.75f},
                        {D3DFOG_EXP, true, std::exp(-0.5f)},    {D3DFOG_EXP2, true, std::exp(-0.25f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + (c.table ? 10 : 0));
    dev_->SetRenderState(D3DRS_FOGVERTEXMODE, c.table ? DWORD{D3DFOG_NONE} : c.mode);
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, c.table ? c.mode : DWORD{D3DFOG_NONE});
    DrawLit(0.25f, 0xFFFF0000, 0);
    EXPECT_COLOR_NEAR(Centre(), fogged(c.factor), 2);
  }
  // Range-based: the corners are sqrt(2 * 1.0625^2 + 0.25^2) away.
  dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  dev_->SetRenderState(D3DRS_FOGEND, FloatBits(3.0f));
  dev_->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
  DrawLit(0.25f, 0xFFFF0000, 0);
  const float range = std::sqrt(2 * 1.0625f * 1.0625f + 0.0625f);
  EXPECT_COLOR_NEAR(Centre(), fogged(1.0f - range / 3.0f), 3);
  // Screen-space vertices: the specular alpha is the factor.
  dev_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  DrawScreen(0xFFFF0000, 0x40000000);
  EXPECT_COLOR_NEAR(Centre(), fogged(64 / 255.0f), 2);
}

// The generated programs are cached: the same states draw again without new pipelines.
TEST_F(FixedFunction, ProgramsAreCachedByState) {
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  DrawScreen(0xFF112233, 0);
  const dmplat::D3D9PipelineStats before = dmplat::D3D9GetPipelineStats(dev_);
  DrawScreen(0xFF445566, 0);
  const dmplat::D3D9PipelineStats after = dmplat::D3D9GetPipelineStats(dev_);
  EXPECT_EQ(after.created, before.created);
  EXPECT_GT(after.lookups, before.lookups);
  EXPECT_COLOR_NEAR(Centre(), 0x445566u, 1);
}

// Fixed-function vertices with a pixel shader: every stage's coordinates reach it, also of disabled stages.
TEST_F(FixedFunction, VertexProcessingFeedsAPixelShader) {
  IDirect3DPixelShader9* ps = PixelShader(R"(
float4 main(float4 t : TEXCOORD1) : COLOR0 { return float4(t.xy, 0, 1); }
)");
  ASSERT_NE(ps, nullptr);
  struct V {
    float x, y, z, rhw, u0, v0, u1, v1;
  };
  const float r = kWidth - 0.5f, b = kHeight - 0.5f;
  const V v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0.25f, 0.75f},
                  {r, -0.5f, 0.5f, 1, 0, 0, 0.25f, 0.75f},
                  {-0.5f, b, 0.5f, 1, 0, 0, 0.25f, 0.75f},
                  {r, b, 0.5f, 1, 0, 0, 0.25f, 0.75f}};
  dev_->SetPixelShader(ps);
  ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2), D3D_OK);
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
  ASSERT_EQ(dev_->EndScene(), D3D_OK);
  dev_->SetPixelShader(nullptr);
  ps->Release();
  EXPECT_COLOR_NEAR(Centre(), 0x40BF00u, 1);
}

// Vertex blending between the world matrix and a second one that collapses everything to the origin: half
// the weight on each halves the quad.
TEST_F(FixedFunction, VertexBlending) {
  Ortho();
  D3DMATRIX collapse{};
  collapse.m[3][3] = 1.0f;
  dev_->SetTransform(D3DTS_WORLDMATRIX(1), &collapse);
  dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
  struct V {
    float x, y, z, weight;
    DWORD color;
  };
  auto draw = [&](float weight) {
    const float e = 1.0625f;
    const V v[4] = {{-e, e, 0.5f, weight, 0xFF00FF00},
                    {e, e, 0.5f, weight, 0xFF00FF00},
                    {-e, -e, 0.5f, weight, 0xFF00FF00},
                    {e, -e, 0.5f, weight, 0xFF00FF00}};
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZB1 | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
  };
  dev_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  draw(0.5f);
  std::vector<DWORD> px = ReadBackBuffer();
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(At(px, 8, 8) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(px, 1, 1) & 0xFFFFFF, 0u);
  // All the weight on the world matrix, and blending off: the whole target.
  draw(1.0f);
  px = ReadBackBuffer();
  EXPECT_EQ(At(px, 1, 1) & 0xFFFFFF, 0x00FF00u);
  dev_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  draw(0.0f);
  px = ReadBackBuffer();
  EXPECT_EQ(At(px, 1, 1) & 0xFFFFFF, 0x00FF00u);
}

}  // namespace
