// Resources on real memory: pitches, locks, copies, fills, reference counts, faults.
#include <vector>

#include "D3D9Fixture.h"

namespace {

// One expected memory layout for a texture level. pitch is the byte step from one row to the next,
// where a row of a DXT format is a row of 4x4 blocks, and levelBytes is that pitch times the
// number of rows.
struct PitchCase {
  D3DFORMAT format;
  UINT width, height;
  INT pitch;
  UINT levelBytes;
};

// Plain formats round each row up to 4 bytes: three R5G6B5 texels take 6 bytes, so the pitch is 8
// and three rows make 24. DXT sizes round up to whole blocks of 8 bytes for DXT1 and 16 for DXT3
// and DXT5: a 12x8 DXT3 level is 3 by 2 blocks, so 48 bytes a row and 96 in all, and a 1x1 DXT5
// level still takes a full 16-byte block.
const PitchCase kPitches[] = {
    {D3DFMT_A8R8G8B8, 3, 2, 12, 24},
    {D3DFMT_R5G6B5, 3, 3, 8, 24},
    {D3DFMT_L8, 5, 2, 8, 16},
    {D3DFMT_A16B16G16R16F, 3, 1, 24, 24},
    {D3DFMT_A32B32G32R32F, 2, 2, 32, 64},
    {D3DFMT_DXT1, 64, 64, 128, 2048},
    {D3DFMT_DXT1, 2, 2, 8, 8},
    {D3DFMT_DXT3, 12, 8, 48, 96},
    {D3DFMT_DXT5, 64, 16, 256, 1024},
    {D3DFMT_DXT5, 1, 1, 16, 16},
};

// The layout is checked from two sides, the pitch a real lock reports and the size D3D9LevelBytes
// computes, so the two must be kept in step. System memory is used because it can be locked
// without a usage flag.
TEST_F(D3D9Test, LockPitchesOfBlockAndPlainFormats) {
  for (const PitchCase& c : kPitches) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev_->CreateTexture(c.width, c.height, 1, 0, c.format, D3DPOOL_SYSTEMMEM, &t, nullptr), D3D_OK)
        << c.format;
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, c.pitch) << c.format << " " << c.width;
    EXPECT_EQ(dmplat::D3D9LevelBytes(c.format, c.width, c.height), c.levelBytes)
        << c.format << " " << c.width;
    // The whole level is writable memory.
    std::memset(lr.pBits, 0x5A, c.levelBytes);
    t->UnlockRect(0);
    t->Release();
  }
}

// A level count of 0 asks for the full chain. It runs until the larger side reaches 1: 64, 32, 16,
// 8, 4, 2, 1 gives seven levels for 64x16.
TEST_F(D3D9Test, MipChainsCountDownToOneTexel) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev_->CreateTexture(64, 16, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->GetLevelCount(), 7u);
  D3DSURFACE_DESC d;
  // The height of 16 reaches 1 at level 4 and must stay there while the width goes on halving, so
  // level 6 is 1x1 and not 1x0.
  ASSERT_EQ(t->GetLevelDesc(6, &d), D3D_OK);
  EXPECT_EQ(d.Width, 1u);
  EXPECT_EQ(d.Height, 1u);
  ASSERT_EQ(t->GetLevelDesc(2, &d), D3D_OK);
  EXPECT_EQ(d.Width, 16u);
  EXPECT_EQ(d.Height, 4u);
  EXPECT_EQ(t->GetLevelDesc(7, &d), D3DERR_INVALIDCALL);
  t->Release();
  // An 8x8 texture has four levels (8, 4, 2, 1), so asking for a fifth is refused, not cut down to
  // four.
  EXPECT_EQ(dev_->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(dev_->CreateCubeTexture(16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  EXPECT_EQ(cube->GetLevelCount(), 5u);
  IDirect3DSurface9* face = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 1, &face), D3D_OK);
  face->GetDesc(&d);
  EXPECT_EQ(d.Width, 8u);
  face->Release();
  // A count of 0 here also shows that releasing the face gave back the reference it held on the
  // cube.
  EXPECT_EQ(cube->Release(), 0u);
}

TEST_F(D3D9Test, SubRectangleLocksWriteTheRightBytes) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // Zeroing the level first gives each texel outside the later rectangle a known value to compare
  // with.
  std::memset(lr.pBits, 0, static_cast<size_t>(lr.Pitch) * 8);
  t->UnlockRect(0);
  // Right and bottom are exclusive, so this covers columns 2 to 4 and rows 3 to 5. The lock
  // returns a pointer to texel (2,3), but Pitch stays that of the whole level, which is why the
  // loop counts from 0 and still steps by lr.Pitch.
  const RECT r = {2, 3, 5, 6};
  ASSERT_EQ(t->LockRect(0, &lr, &r, 0), D3D_OK);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = 0xAABBCCDD;
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  t->UnlockRect(0);
  // The refused second lock must not have counted: one unlock is enough to free the level, and the
  // next one fails.
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  // Reading back through a full lock checks both that the nine texels landed in place and that no
  // neighbour was touched.
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const DWORD v = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x];
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
      EXPECT_EQ(v, inside ? 0xAABBCCDDu : 0u) << x << "," << y;
    }
  t->UnlockRect(0);
  // The right edge of 9 lies past the 8-texel width; the rectangle is refused, not clipped.
  const RECT outside = {6, 6, 9, 8};
  EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);  // not dynamic
  t->Release();

  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(dev_->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  // This lock is taken for its base address alone, which is compared with the sub-rectangle's
  // pointer after the unlock. It relies on the level staying at the same address between locks.
  D3DLOCKED_RECT whole;
  ASSERT_EQ(dxt->LockRect(0, &whole, nullptr, 0), D3D_OK);
  dxt->UnlockRect(0);
  const RECT blocks = {8, 4, 16, 8};
  ASSERT_EQ(dxt->LockRect(0, &lr, &blocks, 0), D3D_OK);
  // Texel (8,4) is block column 2 of block row 1. A row has four 8-byte blocks, so the offset is
  // 32 + 16 = 48 bytes.
  EXPECT_EQ(static_cast<BYTE*>(lr.pBits) - static_cast<BYTE*>(whole.pBits), 1 * 32 + 2 * 8);
  dxt->UnlockRect(0);
  // The left edge of 2 cuts through a block, while the other three edges are multiples of 4, so
  // the refusal can come from that edge alone.
  const RECT misaligned = {2, 0, 8, 4};
  EXPECT_EQ(dxt->LockRect(0, &lr, &misaligned, 0), D3DERR_INVALIDCALL);
  dxt->Release();
}

TEST_F(D3D9Test, DefaultPoolLockRulesAndBufferRanges) {
  IDirect3DTexture9* t = nullptr;
  D3DLOCKED_RECT lr;
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  // A default-pool texture without D3DUSAGE_DYNAMIC cannot be locked, even with no flags. The same
  // texture made dynamic accepts a discard lock below.
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  t->Release();
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
            D3D_OK);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  t->UnlockRect(0);
  t->Release();

  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(100, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  void* p = nullptr;
  void* whole = nullptr;
  // An offset and size of 0 lock the whole buffer, which yields the base address for the offset
  // check.
  ASSERT_EQ(vb->Lock(0, 0, &whole, 0), D3D_OK);
  vb->Unlock();
  // 40 + 60 ends exactly at byte 100 and is allowed; the 61-byte lock below would end at 101 and
  // is refused.
  ASSERT_EQ(vb->Lock(40, 60, &p, 0), D3D_OK);
  EXPECT_EQ(static_cast<BYTE*>(p) - static_cast<BYTE*>(whole), 40);
  vb->Unlock();
  EXPECT_EQ(vb->Lock(40, 61, &p, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);  // discard needs a dynamic buffer
  // Both locks above failed, so nothing is locked and there is nothing to unlock. A lock counted
  // before its arguments were checked would make this succeed.
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  D3DVERTEXBUFFER_DESC desc;
  vb->GetDesc(&desc);
  EXPECT_EQ(desc.Size, 100u);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  // The comparison is "at least" because the device's own back buffer and depth surface are
  // counted in the same total.
  EXPECT_EQ(dmplat::D3D9DefaultPoolBytes(dev_) >= 100u, true);
  vb->Release();
}

// Reads a render target back through a system-memory surface.
std::vector<DWORD> ReadBack(IDirect3DDevice9* dev, IDirect3DSurface9* rt) {
  // The copy takes its size and format from the target because GetRenderTargetData refuses
  // surfaces that do not match.
  D3DSURFACE_DESC d;
  rt->GetDesc(&d);
  IDirect3DSurface9* sys = nullptr;
  // This stays empty when the surface cannot be made or the copy fails, so a caller can tell
  // failure by the size.
  std::vector<DWORD> out;
  if (dev->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr) !=
      D3D_OK)
    return out;
  if (dev->GetRenderTargetData(rt, sys) == D3D_OK) {
    D3DLOCKED_RECT lr;
    sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    // Rows are stepped by Pitch but stored without padding, so pixel (x, y) ends up at index y *
    // Width + x. Each pixel is read as a DWORD, which suits 32-bit formats and no others.
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        out.push_back(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x]);
    sys->UnlockRect();
  }
  sys->Release();
  return out;
}

TEST_F(D3D9Test, ClearColorFillStretchRectAndReadBackWorkOnMemory) {
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
            D3D_OK);
  // Setting target 0 also resets the viewport to the whole surface, so the first clear reaches all
  // 64 pixels.
  ASSERT_EQ(dev_->SetRenderTarget(0, rt), D3D_OK);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x11223344, 1.0f, 0), D3D_OK);
  // The rectangle covers columns 4 to 7 of rows 0 and 1. Index 5 is (5,0) and index 15 is (7,1),
  // both inside; index 23 is (7,2), just below it.
  const D3DRECT part = {4, 0, 8, 2};
  ASSERT_EQ(dev_->Clear(1, &part, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  std::vector<DWORD> px = ReadBack(dev_, rt);
  ASSERT_EQ(px.size(), 64u);
  EXPECT_EQ(px[0], 0x11223344u);
  EXPECT_EQ(px[5], 0xFF0000FFu);
  EXPECT_EQ(px[1 * 8 + 7], 0xFF0000FFu);
  EXPECT_EQ(px[2 * 8 + 7], 0x11223344u);

  // A viewport narrows the clear.
  D3DVIEWPORT9 vp = {0, 4, 8, 4, 0.0f, 1.0f};
  // The viewport covers rows 4 to 7, so a clear without rectangles must leave row 3 (index 24)
  // alone and change row 4 (index 32).
  ASSERT_EQ(dev_->SetViewport(&vp), D3D_OK);
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
  px = ReadBack(dev_, rt);
  EXPECT_EQ(px[3 * 8], 0x11223344u);
  EXPECT_EQ(px[4 * 8], 0u);

  const RECT fill = {0, 0, 2, 2};
  ASSERT_EQ(dev_->ColorFill(rt, &fill, 0xFFABCDEF), D3D_OK);
  // Point-scale the 2x2 corner to the whole of a 4x4 target, then linear.
  IDirect3DSurface9* small = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr),
            D3D_OK);
  const RECT src = {1, 1, 3, 3};  // (1,1) is the fill colour, the rest the first clear
  ASSERT_EQ(dev_->StretchRect(rt, &src, small, nullptr, D3DTEXF_POINT), D3D_OK);
  px = ReadBack(dev_, small);
  // Each source pixel becomes a 2x2 square. Indices 0 and 1 both come from source (1,1), index 2
  // from (2,1), and index 15 from (2,2).
  EXPECT_EQ(px[0], 0xFFABCDEFu);
  EXPECT_EQ(px[1], 0xFFABCDEFu);
  EXPECT_EQ(px[2], 0x11223344u);
  EXPECT_EQ(px[15], 0x11223344u);
  ASSERT_EQ(dev_->StretchRect(rt, &src, small, nullptr, D3DTEXF_LINEAR), D3D_OK);
  px = ReadBack(dev_, small);
  // With pixel centres mapped between the surfaces, target column 0 falls at or before the first
  // source centre and keeps the pure colour. Column 1 falls a quarter of the way to the next
  // source pixel, so it must be a mix.
  EXPECT_EQ(px[0], 0xFFABCDEFu);
  EXPECT_NE(px[1], 0xFFABCDEFu);  // blended between the two colours
  EXPECT_NE(px[1], 0x11223344u);
  // Colour formats convert: the fill colour in R5G6B5, rounded per channel.
  IDirect3DSurface9* other = nullptr;
  ASSERT_EQ(dev_->CreateRenderTarget(4, 4, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, FALSE, &other, nullptr),
            D3D_OK);
  // Halving 8x8 to 4x4 maps target pixel (0,0) onto the 2x2 filled corner, so whichever source
  // pixel is picked has the fill colour.
  ASSERT_EQ(dev_->StretchRect(rt, nullptr, other, nullptr, D3DTEXF_NONE), D3D_OK);
  IDirect3DSurface9* other16 = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &other16, nullptr),
            D3D_OK);
  ASSERT_EQ(dev_->GetRenderTargetData(other, other16), D3D_OK);
  D3DLOCKED_RECT lr16;
  ASSERT_EQ(other16->LockRect(&lr16, nullptr, D3DLOCK_READONLY), D3D_OK);
  // 0xAB, 0xCD and 0xEF scale to 21 of 31, 51 of 63 and 29 of 31. Packed, that is 0xA800 + 0x0660
  // + 0x001D = 0xAE7D.
  EXPECT_EQ(static_cast<const WORD*>(lr16.pBits)[0], 0xAE7D);
  other16->UnlockRect();
  other16->Release();
  // Depth surfaces do not convert into colour.
  EXPECT_EQ(d3d_->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, D3DFMT_D24S8, D3DFMT_X8R8G8B8),
            D3DERR_NOTAVAILABLE);
  // ColorFill only works on default-pool surfaces.
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
  EXPECT_EQ(dev_->ColorFill(sys, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->GetRenderTargetData(rt, sys), D3DERR_INVALIDCALL);  // size differs

  // The back buffer is bound again before the surfaces are released, so the device no longer uses
  // rt when its count drops to 0. GetBackBuffer adds a reference, which has to be given back too.
  IDirect3DSurface9* back = nullptr;
  dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  dev_->SetRenderTarget(0, back);
  back->Release();
  sys->Release();
  other->Release();
  small->Release();
  EXPECT_EQ(rt->Release(), 0u);
}

TEST_F(D3D9Test, DepthClearsWriteTheDepthFormat) {
  IDirect3DSurface9* ds = nullptr;
  // D16_LOCKABLE is chosen because the test reads the depth values through LockRect, which
  // ordinary depth formats do not allow.
  ASSERT_EQ(dev_->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0,
                                            FALSE, &ds, nullptr),
            D3D_OK);
  ASSERT_EQ(dev_->SetDepthStencilSurface(ds), D3D_OK);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
  EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.5f, 0), D3DERR_INVALIDCALL);  // no stencil bits
  // The depth value must lie between 0 and 1; it is refused, not clamped.
  EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(ds->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // 0.5 * 65535 is 32767.5, which rounds up to 0x8000. Truncation would give 0x7FFF. The last
  // pixel is checked as well, to show that the clear reached the far corner.
  EXPECT_EQ(static_cast<const WORD*>(lr.pBits)[0], 0x8000);
  EXPECT_EQ(reinterpret_cast<const WORD*>(static_cast<const BYTE*>(lr.pBits) +
                                          (kHeight - 1) * lr.Pitch)[kWidth - 1],
            0x8000);
  ds->UnlockRect();
  // Unbinding comes first for two reasons: the next clear must fail because no depth surface is
  // set, and the final release should leave nothing bound.
  dev_->SetDepthStencilSurface(nullptr);
  EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(ds->Release(), 0u);
}

TEST_F(D3D9Test, PresentShowsTheBackBufferAndFrontBufferDataCopiesIt) {
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<BYTE> front = dmplat::D3D9FrontBufferBytes(dev_);
  // The front buffer comes back as tightly packed rows of 4-byte pixels.
  ASSERT_EQ(front.size(), kWidth * kHeight * 4u);
  DWORD first;
  std::memcpy(&first, front.data(), 4);
  EXPECT_EQ(first, 0xFF102030u);
  IDirect3DSurface9* shot = nullptr;
  // GetFrontBufferData captures the whole desktop, so the surface has the desktop's size and not
  // the window's.
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(1024, 768, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr),
            D3D_OK);
  ASSERT_EQ(dev_->GetFrontBufferData(0, shot), D3D_OK);
  D3DLOCKED_RECT lr;
  shot->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  // In the top row, index kWidth - 1 is the window's last column and index kWidth the first one
  // beyond it, so this pair pins the window's right edge.
  EXPECT_EQ(static_cast<const DWORD*>(lr.pBits)[kWidth - 1], 0xFF102030u);
  EXPECT_EQ(static_cast<const DWORD*>(lr.pBits)[kWidth], 0xFF000000u);  // the desktop beside the window
  shot->UnlockRect();
  shot->Release();
  dev_->BeginScene();
  // Present is refused between BeginScene and EndScene. The scene is closed afterwards so that the
  // device is not left inside it.
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  dev_->EndScene();
}

TEST_F(D3D9Test, UpdateSurfaceAndUpdateTextureCopyFromSystemMemory) {
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* vid = nullptr;
  // The source has levels 8, 4, 2, 1 and the target 4, 2, 1. UpdateTexture matches chains from the
  // smallest level up and skips the source's extra top level, so the mark goes into level 1.
  ASSERT_EQ(dev_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(dev_->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  sys->LockRect(1, &lr, nullptr, 0);
  static_cast<DWORD*>(lr.pBits)[0] = 0xCAFEBABE;
  sys->UnlockRect(1);
  ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK);  // level 1 of the source is the 4x4 top of the target
  IDirect3DSurface9* top = nullptr;
  vid->GetSurfaceLevel(0, &top);
  IDirect3DSurface9* rb = nullptr;
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &rb, nullptr),
            D3D_OK);
  // A single texel is copied to (3,3), the last position that still fits in the 4x4 target.
  const RECT r = {0, 0, 1, 1};
  const POINT at = {3, 3};
  IDirect3DSurface9* srcLevel = nullptr;
  sys->GetSurfaceLevel(1, &srcLevel);
  ASSERT_EQ(dev_->UpdateSurface(srcLevel, &r, top, &at), D3D_OK);
  EXPECT_EQ(dev_->UpdateSurface(top, nullptr, srcLevel, nullptr), D3DERR_INVALIDCALL);  // wrong direction
  srcLevel->Release();
  rb->Release();
  top->Release();
  // Whole textures follow the same direction rule as surfaces: system memory is the source and the
  // default pool the target.
  EXPECT_EQ(dev_->UpdateTexture(vid, sys), D3DERR_INVALIDCALL);
  vid->Release();
  sys->Release();
}

TEST_F(D3D9Test, ReferenceCountsReachZeroAndObjectsDie) {
  // Starting from 0 shows that the device's implicit back buffer and depth surface are left out of
  // this count.
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 0);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  // A texture with two levels counts as one object; its levels are not counted separately.
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 1);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(1, &level), D3D_OK);
  // The three are the creation reference, the one held through level, and this AddRef.
  EXPECT_EQ(t->AddRef(), 3u);  // the level counts on its texture
  EXPECT_EQ(t->Release(), 2u);
  IDirect3DTexture9* container = nullptr;
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)), D3D_OK);
  EXPECT_EQ(container, t);
  container->Release();
  // A level surface shares its texture's count, so its Release returns what remains on the
  // texture, here 1.
  EXPECT_EQ(level->Release(), 1u);
  IDirect3DBaseTexture9* base = nullptr;
  ASSERT_EQ(t->QueryInterface(IID_IDirect3DBaseTexture9, reinterpret_cast<void**>(&base)), S_OK);
  IUnknown* unknown = nullptr;
  // The refused query must add no reference: after base is released, the Release further down has
  // to return 0.
  EXPECT_EQ(t->QueryInterface(IID_IDirect3DVertexBuffer9, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  base->Release();

  // A bound texture outlives its last reference until it is unbound.
  dev_->SetTexture(0, t);
  // The returned count covers references held by callers. The binding keeps the object alive apart
  // from it, so 0 is returned while one object still lives, and clearing the stage destroys it.
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 1);
  dev_->SetTexture(0, nullptr);
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 0);

  // Children hold the device.
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // The fixture holds one reference, the vertex buffer one, and this AddRef makes three. Once the
  // buffer is gone, the same pair of calls gives 2 and 1.
  EXPECT_EQ(dev_->AddRef(), 3u);
  EXPECT_EQ(dev_->Release(), 2u);
  EXPECT_EQ(vb->Release(), 0u);
  EXPECT_EQ(dev_->AddRef(), 2u);
  EXPECT_EQ(dev_->Release(), 1u);
}

TEST_F(D3D9Test, InjectedCreationAndLockFaultsHappenOnce) {
  // The fault is armed on the device and used up by the next creation, so the identical call below
  // succeeds.
  dmplat::D3D9FailNextCreate(dev_, D3DERR_OUTOFVIDEOMEMORY);
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  dmplat::D3D9FailNextLock(dev_, D3DERR_WASSTILLDRAWING);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_WASSTILLDRAWING);
  // Success here also shows that the failed lock did not leave the level marked as locked.
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  t->UnlockRect(0);
  t->Release();
  EXPECT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  // The capability is changed after the device exists, so texture creation has to consult the
  // adapter's current caps. The width of 6 is not a power of two, while 8 is.
  dmplat::D3D9Adapters()[0].caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
  EXPECT_EQ(dev_->CreateTexture(6, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  // The free amount is reported in whole mebibytes, so its low 20 bits are zero.
  EXPECT_EQ(dev_->GetAvailableTextureMem() % (1u << 20), 0u);
}

}  // namespace

namespace {

// Memory the device cannot have: sizes past 32 bits, allocations that fail, video memory that runs out.
TEST_F(D3D9Test, SizesPastThirtyTwoBitsAreRefused) {
  // 16384 x 16384 x 16 bytes is 4 GiB: its byte count does not fit.
  IDirect3DSurface9* s = nullptr;
  // The row pitch of 262144 bytes fits, but multiplied by 16384 rows it is exactly 2^32, which
  // wraps to 0 in 32 bits. The size must be worked out in a wider type before memory is requested.
  EXPECT_EQ(
      dev_->CreateOffscreenPlainSurface(16384, 16384, D3DFMT_A32B32G32R32F, D3DPOOL_SYSTEMMEM, &s, nullptr),
      E_OUTOFMEMORY);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(
      dev_->CreateOffscreenPlainSurface(16384, 16384, D3DFMT_A32B32G32R32F, D3DPOOL_SCRATCH, &s, nullptr),
      E_OUTOFMEMORY);
  // A refused creation must not leave a half-built object registered with the device.
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 0);
  // Just under the limit is fine in size terms (8192 x 8192 x 16 bytes = 1 GiB is not allocated here).
  ASSERT_EQ(dev_->CreateOffscreenPlainSurface(64, 64, D3DFMT_A32B32G32R32F, D3DPOOL_SYSTEMMEM, &s, nullptr),
            D3D_OK);
  s->Release();
}

TEST_F(D3D9Test, AFailedAllocationIsAnErrorNotAnEnd) {
  // This baseline is taken before the failures, so the check after them shows whether a failed
  // creation left bytes charged to the pool.
  const UINT64 implicitBytes = dmplat::D3D9DefaultPoolBytes(dev_);  // the back buffer and depth surface
  IDirect3DTexture9* t = nullptr;
  dmplat::D3D9FailNextAllocation(dev_);
  // The error depends on the pool: managed memory reports E_OUTOFMEMORY, while the default-pool
  // buffer and render target below report D3DERR_OUTOFVIDEOMEMORY. The fault is armed again before
  // each call because one failure uses it up.
  EXPECT_EQ(dev_->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(t, nullptr);
  IDirect3DVertexBuffer9* vb = nullptr;
  dmplat::D3D9FailNextAllocation(dev_);
  EXPECT_EQ(dev_->CreateVertexBuffer(1024, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(vb, nullptr);
  IDirect3DSurface9* rt = nullptr;
  dmplat::D3D9FailNextAllocation(dev_);
  EXPECT_EQ(dev_->CreateRenderTarget(32, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 0);
  EXPECT_EQ(dmplat::D3D9DefaultPoolBytes(dev_), implicitBytes);
  // The fault is used up: the same calls succeed.
  ASSERT_EQ(dev_->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  ASSERT_EQ(dev_->CreateVertexBuffer(1024, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  t->Release();
  vb->Release();
}

TEST_F(D3D9Test, DefaultPoolResourcesCountAgainstVideoMemory) {
  // Room for two 1024 x 1024 A8R8G8B8 textures (4 MiB each) beside the back buffer and depth surface.
  dmplat::D3D9Adapters()[0].availableTextureMem =
      static_cast<UINT>((8u << 20) + dmplat::D3D9DefaultPoolBytes(dev_));
  std::vector<IDirect3DTexture9*> held;
  for (int i = 0; i < 2; ++i) {
    IDirect3DTexture9* t = nullptr;
    // The second texture brings the total exactly to the limit, so the check has to accept an
    // allocation that fills the memory to the last byte.
    ASSERT_EQ(dev_->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
    held.push_back(t);
  }
  EXPECT_LT(dev_->GetAvailableTextureMem(), 1u << 20);
  IDirect3DTexture9* extra = nullptr;
  EXPECT_EQ(dev_->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &extra, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(extra, nullptr);
  IDirect3DSurface9* rt = nullptr;
  // Even 256 KiB no longer fits, which shows that render targets draw on the same budget as
  // default-pool textures.
  EXPECT_EQ(dev_->CreateRenderTarget(256, 256, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
            D3DERR_OUTOFVIDEOMEMORY);
  // The managed pool is not video memory; a released texture makes room again.
  ASSERT_EQ(dev_->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &extra, nullptr), D3D_OK);
  extra->Release();
  held.back()->Release();
  // Dropping the released pointer keeps the final loop from releasing that texture a second time.
  held.pop_back();
  ASSERT_EQ(dev_->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &extra, nullptr), D3D_OK);
  extra->Release();
  for (IDirect3DTexture9* t : held) t->Release();
}

}  // namespace
