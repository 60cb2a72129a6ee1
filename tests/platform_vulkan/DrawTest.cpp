// Triangles drawn with HLSL shaders on the Vulkan back end, read back pixel by pixel.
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
