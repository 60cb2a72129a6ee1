// Clears, copies and Present on the Vulkan back end, read back from the images.
#include <platform/D3D9Test.h>

#include <cstring>

#include "VulkanFixture.h"

namespace {

using ClearCopy = VulkanTest;

// Right and bottom edges of a clear rectangle are exclusive. {1, 1, 3, 2} covers x 1 to 2 in row 1
// alone, so (3, 1) and (1, 2) keep the first colour.
TEST_F(ClearCopy, ClearFillsTheTargetAndRectanglesOnlyTheirPixels) {
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080, 1.0f, 0), D3D_OK);
  const D3DRECT rects[] = {{1, 1, 3, 2}, {10, 12, 16, 16}};
  ASSERT_EQ(dev_->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  const std::vector<DWORD> px = ReadBackBuffer();
  // A read-back of another size ends the test here, before the cases index into it.
  ASSERT_EQ(px.size(), kWidth * kHeight);
  struct Case {
    UINT x, y;
    DWORD color;
  } cases[] = {{0, 0, 0xFF204080}, {1, 1, 0xFFFF0000},   {2, 1, 0xFFFF0000},   {3, 1, 0xFF204080},
               {1, 2, 0xFF204080}, {10, 12, 0xFFFF0000}, {15, 15, 0xFFFF0000}, {9, 15, 0xFF204080}};
  for (const Case& c : cases) EXPECT_EQ(At(px, c.x, c.y), c.color) << c.x << "," << c.y;
}

TEST_F(ClearCopy, ClearKeepsToTheViewportAndScissorRectangle) {
  // This clear runs before the viewport and scissor are set, so the pixels that the green clear
  // must leave alone have a known colour.
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // The viewport is given as origin and size, the scissor as edges. The viewport spans 2 to 11 on
  // both axes and the scissor columns 0 to 5, so the green clear may touch x 2 to 5 and y 2 to 11
  // only.
  D3DVIEWPORT9 vp{2, 2, 10, 10, 0.0f, 1.0f};
  dev_->SetViewport(&vp);
  RECT scissor{0, 0, 6, 16};
  dev_->SetScissorRect(&scissor);
  // The rectangle has no effect until this state is on.
  dev_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  const std::vector<DWORD> px = ReadBackBuffer();
  // This pixel and the next are opposite corners of the overlap, so a clear that came out one
  // pixel short would show.
  EXPECT_EQ(At(px, 2, 2), 0xFF00FF00u);
  EXPECT_EQ(At(px, 5, 11), 0xFF00FF00u);
  EXPECT_EQ(At(px, 6, 5), 0xFF000000u);  // outside the scissor rectangle
  EXPECT_EQ(At(px, 1, 5), 0xFF000000u);  // outside the viewport
  // Row 12 is the first one below the viewport, as 2 + 10 = 12, while column 5 is still inside
  // both areas.
  EXPECT_EQ(At(px, 5, 12), 0xFF000000u);
}

// The front image is checked twice, first as raw bytes from the test hook and then through
// GetFrontBufferData, so both paths must agree on the same pixels.
TEST_F(ClearCopy, PresentShowsTheBackBufferInTheFrontImage) {
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
  const D3DRECT r = {0, 0, 4, 4};
  ASSERT_EQ(dev_->Clear(1, &r, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const std::vector<BYTE> front = dmplat::D3D9FrontBufferBytes(dev_);
  ASSERT_EQ(front.size(), kWidth * kHeight * 4);
  // The bytes are taken as rows of kWidth pixels with no padding, 4 bytes each. Copying into a
  // DWORD avoids reading the byte array through another type.
  auto pixel = [&](UINT x, UINT y) {
    DWORD v;
    std::memcpy(&v, &front[(y * kWidth + x) * 4], 4);
    return v;
  };
  EXPECT_EQ(pixel(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(3, 3), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(4, 4), 0xFF336699u);
  IDirect3DSurface9* shot = nullptr;
  D3DDISPLAYMODE mode;
  d3d_->GetAdapterDisplayMode(0, &mode);
  // GetFrontBufferData wants a system-memory A8R8G8B8 surface of the display mode's size, hence
  // the query before it.
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                              &shot, nullptr),
            D3D_OK);
  ASSERT_EQ(dev_->GetFrontBufferData(0, shot), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<const DWORD*>(lr.pBits)[0], 0xFFFFFFFFu);
  // Rows lie Pitch bytes apart, which can be more than the width times 4, so the row step is made
  // on a byte pointer before the cast. Pixel (5, 5) is outside the white 4x4 corner.
  EXPECT_EQ(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + 5 * lr.Pitch)[5],
            0xFF336699u);
  shot->UnlockRect();
  shot->Release();
}

// GPU clear, ColorFill, GPU clear and CPU lock follow each other on one surface. Each step must
// keep what the earlier ones wrote outside its own rectangle, so one pixel of each colour is
// checked at the end.
TEST_F(ClearCopy, ColorFillAndLockSeeWhatTheGpuWrote) {
  IDirect3DSurface9* rt = nullptr;
  // The TRUE makes the render target lockable, which the LockRect below depends on.
  ASSERT_EQ(dev_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr),
            D3D_OK);
  dev_->SetRenderTarget(0, rt);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80FF0000, 1.0f, 0), D3D_OK);
  RECT r{4, 4, 8, 8};
  ASSERT_EQ(dev_->ColorFill(rt, &r, 0x400000FF), D3D_OK);
  // A clear after the fill goes to the GPU again on top of what the fill wrote.
  const D3DRECT corner = {0, 0, 1, 1};
  ASSERT_EQ(dev_->Clear(1, &corner, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto at = [&](UINT x, UINT y) {
    return reinterpret_cast<const DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x];
  };
  EXPECT_EQ(at(0, 0), 0xFF00FF00u);
  EXPECT_EQ(at(1, 0), 0x80FF0000u);
  EXPECT_EQ(at(5, 5), 0x400000FFu);
  rt->UnlockRect();
  rt->Release();
}

TEST_F(ClearCopy, StretchRectScalesAndConvertsIntoTheBackBuffer) {
  EXPECT_EQ(d3d_->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8), D3D_OK);
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
            D3D_OK);
  dev_->SetRenderTarget(0, rt);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x10FF0000, 1.0f, 0), D3D_OK);
  // Source columns 2 to 3 and rows 0 to 1 turn blue. Scaled by 4 they land on x 8 to 15 and y 0 to
  // 7 of the back buffer.
  const D3DRECT quarter = {2, 0, 4, 2};
  ASSERT_EQ(dev_->Clear(1, &quarter, D3DCLEAR_TARGET, 0x200000FF, 1.0f, 0), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  // Null rectangles mean the whole of both surfaces. Point filtering mixes no neighbours, so the
  // pixels on either side of the edge between columns 7 and 8 can be compared exactly.
  ASSERT_EQ(dev_->StretchRect(rt, nullptr, back, nullptr, D3DTEXF_POINT), D3D_OK);
  const std::vector<DWORD> px = Read(back);
  // Each source pixel becomes a 4x4 block; X8R8G8B8 reads alpha as opaque.
  EXPECT_EQ(At(px, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(px, 7, 7), 0xFFFF0000u);
  EXPECT_EQ(At(px, 8, 0), 0xFF0000FFu);
  EXPECT_EQ(At(px, 15, 7), 0xFF0000FFu);
  EXPECT_EQ(At(px, 15, 8), 0xFFFF0000u);
  back->Release();
  rt->Release();
}

TEST_F(ClearCopy, UpdateSurfaceAndTextureReachTheGpuCopy) {
  IDirect3DSurface9* sys = nullptr;
  IDirect3DSurface9* rt = nullptr;
  // UpdateSurface copies from system memory to a default-pool surface, which is why the two are
  // created differently.
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
  ASSERT_EQ(dev_->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
            D3D_OK);
  dev_->SetRenderTarget(0, rt);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
  // Each pixel holds its own position, x in red and y in blue, so a wrong offset in the copy shows
  // up as a wrong colour.
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF000000u | (x << 16) | y;
  sys->UnlockRect();
  RECT src{0, 0, 2, 2};
  POINT at{2, 2};
  ASSERT_EQ(dev_->UpdateSurface(sys, &src, rt, &at), D3D_OK);
  // This clear follows the upload and must neither undo it nor be overwritten by it.
  const D3DRECT corner = {0, 0, 1, 1};
  ASSERT_EQ(dev_->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  const std::vector<DWORD> px = Read(rt);
  EXPECT_EQ(At(px, 0, 0, 4), 0xFFFFFFFFu);
  EXPECT_EQ(At(px, 1, 1, 4), 0xFF000000u);
  // With source origin (0, 0) placed at (2, 2), target (3, 3) takes source (1, 1), which is
  // 0xFF010001, and (2, 3) takes source (0, 1), which is 0xFF000001.
  EXPECT_EQ(At(px, 3, 3, 4), 0xFF010001u);
  EXPECT_EQ(At(px, 2, 3, 4), 0xFF000001u);
  sys->Release();
  rt->Release();
}

}  // namespace

namespace {

TEST_F(ClearCopy, AFailedVulkanDeviceIsALostDeviceUntilReset) {
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  dmplat::D3D9FailBackend(dev_);
  // The work is accepted and dropped; the device says it is lost, then that it waits for a Reset.
  EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  // The order of these three calls matters: the device answers DEVICELOST before the failing
  // Present and DEVICENOTRESET after it.
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS pp = Params();
  ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
  // Green was not used before the Reset, so finding it proves that new work reaches the image
  // again.
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  EXPECT_EQ(At(ReadBackBuffer(), 3, 3), 0xFF00FF00u);
}

}  // namespace
