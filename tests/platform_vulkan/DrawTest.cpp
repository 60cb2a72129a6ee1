// Triangles drawn with HLSL shaders on the Vulkan back end, read back pixel by pixel.
#include <utility>

#include "VulkanFixture.h"

namespace {

using Draw = VulkanTest;

TEST_F(Draw, AQuadCoversThePixelsWhoseCentresItHolds) {
  UsePassThrough();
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
  dev_->SetPixelShader(ps);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  std::vector<Vertex> front = Quad(0, 0, 8, 8, 0.5f, 0xFFFFFFFF);
  std::vector<Vertex> back = Quad(8, 8, 16, 16, 0.5f, 0xFFFFFFFF);
  for (size_t i = 0; i < back.size(); i += 3) std::swap(back[i + 1], back[i + 2]);
  front.insert(front.end(), back.begin(), back.end());
  DrawTriangles(front);
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_COLOR_NEAR(At(px, 4, 2), 0xFF40FF20, 1);  // x 4 / 16, front, y 2 / 16
  EXPECT_COLOR_NEAR(At(px, 12, 10), 0xFFC000A0, 1);
  ps->Release();
}

}  // namespace
