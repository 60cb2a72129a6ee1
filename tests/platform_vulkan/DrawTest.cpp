// Triangles drawn with HLSL shaders on the Vulkan back end, read back pixel by pixel.
#include <cstring>
#include <utility>

#include "VulkanFixture.h"

namespace {

using Draw = VulkanTest;

// The rectangle runs from (2, 3) to (6, 5), so 4 x 2 pixels must be green. Checking the whole
// target also catches an extra row or column at the edges and a gap along the diagonal between the
// two triangles.
TEST_F(Draw, AQuadCoversThePixelsWhoseCentresItHolds) {
  UsePassThrough();
  // With depth testing and culling off, neither the depth buffer nor the winding can remove a
  // triangle, which leaves coverage as the only thing tested.
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  DrawTriangles(Quad(2, 3, 6, 5, 0.5f, 0xFF00FF00));
  const std::vector<DWORD> px = ReadBackBuffer();
  for (UINT y = 0; y < kHeight; ++y)
    for (UINT x = 0; x < kWidth; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(At(px, x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
    }
}

}  // namespace

namespace {

TEST_F(Draw, ScreenPositionAndFaceReachThePixelShader) {
  UsePassThrough();
  // Red from the pixel's column (its left edge, as VPOS gives it), green from the face it belongs to.
  IDirect3DPixelShader9* ps = PixelShader(R"(
float4 main(float4 color : COLOR0, float2 pos : VPOS, float face : VFACE) : COLOR0 {
  return float4(pos.x / 16.0, face > 0 ? 1.0 : 0.0, pos.y / 16.0, 1.0);
}
)");
  ASSERT_TRUE(ps);
  // This replaces the pixel shader after UsePassThrough, so the order of the two calls matters.
  dev_->SetPixelShader(ps);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  std::vector<Vertex> front = Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF);
  std::vector<Vertex> back = Quad(8, 8, 16, 16, 0.5f, 0xFFFFFFFF);
  // Swapping the last two vertices of each triangle reverses its winding but not its area, so the
  // second quad shows its back face. It is still drawn because culling is off.
  for (size_t i = 0; i < back.size(); i += 3) std::swap(back[i + 1], back[i + 2]);
  front.insert(front.end(), back.begin(), back.end());
  DrawTriangles(front);
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_COLOR_NEAR(At(px, 4, 2), 0xFF40FF20, 1);  // x 4 / 16, front, y 2 / 16
  // Column 12 gives 12 / 16 * 255 = 191.25 and row 10 gives 159.4, each within 1 of the expected
  // C0 and A0. Green is 0 for the back face.
  EXPECT_COLOR_NEAR(At(px, 12, 10), 0xFFC000A0, 1);
  ps->Release();
}

}  // namespace

namespace {

TEST_F(Draw, AnFvfCodeFeedsTheVertexShader) {
  UsePassThrough();
  // The FVF code takes the place of a vertex declaration as the description of the vertex layout,
  // while the vertex shader stays the same.
  dev_->SetVertexDeclaration(nullptr);
  ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // Three floats of position (w reads as 1) and a colour: the lower-left half of the screen.
  struct FvfVertex {
    // The members must follow the order the FVF code implies, position and then diffuse, because
    // the stride passed to the draw is the size of this struct. A pixel is 2 / 16 wide in clip
    // space, so the 1 / 16 in the positions is the half-pixel shift that Direct3D 9 needs to line
    // vertices up with pixel edges.
    float x, y, z;
    DWORD color;
  } v[3] = {{-1.0f - 1.0f / 16, 1.0f + 1.0f / 16, 0.5f, 0xFF00FFFF},
            {-1.0f - 1.0f / 16, -3.0f, 0.5f, 0xFF00FFFF},
            {3.0f, -3.0f, 0.5f, 0xFF00FFFF}};
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(FvfVertex)), D3D_OK);
  ASSERT_EQ(dev_->EndScene(), D3D_OK);
  const std::vector<DWORD> px = ReadBackBuffer();
  // Both points have y greater than x, which puts them below the diagonal edge from the top-left
  // corner.
  EXPECT_EQ(At(px, 0, 15), 0xFF00FFFFu);
  EXPECT_EQ(At(px, 2, 10), 0xFF00FFFFu);
}

// Programs whose entry functions have names of their own ("VS" and "PS" beside each other in one source, as
// effect files hold them) draw like "main" ones.
TEST_F(Draw, EntryFunctionsOfAnyNameDraw) {
  const char* source = R"(
struct Out { float4 pos : POSITION; float4 color : COLOR0; };
Out VS(float4 pos : POSITION, float4 color : COLOR0) { Out o; o.pos = pos; o.color = color; return o; }
float4 PS(float4 color : COLOR0) : COLOR0 { return color.bgra; }
)";
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  // The same source is compiled once per entry name. The name's first letter picks both the shader
  // profile and the create call.
  for (const char* entry : {"VS", "PS"}) {
    LPD3DXBUFFER code = nullptr;
    ASSERT_EQ(D3DXCompileShader(source, static_cast<UINT>(strlen(source)), nullptr, nullptr, entry,
                                entry[0] == 'V' ? "vs_2_0" : "ps_2_0", 0, &code, nullptr, nullptr),
              D3D_OK);
    const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    if (entry[0] == 'V')
      EXPECT_EQ(dev_->CreateVertexShader(tokens, &vs), D3D_OK);
    else
      EXPECT_EQ(dev_->CreatePixelShader(tokens, &ps), D3D_OK);
    // The tokens pointer leads into this buffer, so it can be released only after the shader has
    // been created.
    code->Release();
  }
  UsePassThrough();
  // These calls come after UsePassThrough so that the compiled shaders are the ones left bound for
  // the draw.
  dev_->SetVertexShader(vs);
  dev_->SetPixelShader(ps);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  DrawTriangles(Quad(0, 0, 8, 8, 0.5f, 0xFF0000FF));
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_EQ(At(px, 3, 3), 0xFFFF0000u);  // blue in, swizzled to red by PS
  EXPECT_EQ(At(px, 12, 12), 0xFF000000u);
  // The shaders are unbound first, so that the device no longer holds them when the test gives up
  // its own references.
  dev_->SetVertexShader(nullptr);
  dev_->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
}

TEST_F(Draw, ACubeTextureAnswersEachFaceByDirection) {
  IDirect3DCubeTexture9* cube = nullptr;
  // Each face is a single texel with one level, so the sampled colour depends only on which face
  // is chosen.
  ASSERT_EQ(dev_->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // The index is the D3DCUBEMAP_FACES value, in the order +X, -X, +Y, -Y, +Z, -Z. The directions
  // below use the same order, and the two tables must stay in step.
  const DWORD colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (UINT f = 0; f < 6; ++f) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = colors[f];
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  UsePassThrough();
  IDirect3DPixelShader9* ps = PixelShader(R"(
samplerCUBE sky : register(s0);
float4 direction : register(c0);
float4 main(float4 color : COLOR0) : COLOR0 { return texCUBE(sky, direction.xyz); }
)");
  ASSERT_TRUE(ps);
  dev_->SetPixelShader(ps);
  dev_->SetTexture(0, cube);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // The component with the largest magnitude selects the face and its sign the side. {0.1, -1,
  // 0.2} picks -Y, index 3, so yellow is expected. The small other components keep the direction
  // off the exact axis.
  const float directions[6][4] = {{1, 0.1f, 0.2f, 0},  {-1, 0.1f, 0.2f, 0}, {0.1f, 1, 0.2f, 0},
                                  {0.1f, -1, 0.2f, 0}, {0.1f, 0.2f, 1, 0},  {0.1f, 0.2f, -1, 0}};
  for (UINT f = 0; f < 6; ++f) {
    ASSERT_EQ(dev_->SetPixelShaderConstantF(0, directions[f], 1), D3D_OK);
    // Black is none of the face colours, so a draw that did nothing cannot pass on the previous
    // face's result.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    DrawTriangles(Quad(0, 0, 4, 4, 0.5f, 0xFFFFFFFF));
    EXPECT_EQ(At(ReadBackBuffer(), 1, 1), colors[f]) << "face " << f;
  }
  dev_->SetTexture(0, nullptr);
  ps->Release();
  cube->Release();
}

}  // namespace
