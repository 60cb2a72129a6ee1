// Render-to-texture targets: sizes and formats, the depth-surface cache, device resets, clears and the
// failure paths.
#include <Engine/Graphics/RenderToTexture.h>

#include <algorithm>

#include "TargetFixture.h"

namespace {

// Exercises CRenderToTexture from creation through rendering to loss of the device. Create settles
// size and format, makes the texture and, if asked, takes a depth surface from a cache shared by
// targets. BeginRender puts these on the device, making them again first if a reset took them, and
// EndRender restores what was there before. The tests change the adapter's caps or formats before
// Create and then compare fields, recorded calls and log text.
class RenderToTextureTest : public TargetTest {
 protected:
  // Switches the capability bit by which an adapter says it needs power-of-two texture sizes. It
  // affects targets created afterwards.
  void SetPow2(bool on) {
    DWORD& caps = dmplat::D3D9Adapters()[0].caps.TextureCaps;
    if (on)
      caps |= D3DPTEXTURECAPS_POW2;
    else
      caps &= ~static_cast<DWORD>(D3DPTEXTURECAPS_POW2);
  }
  // Goes through the manager, so that live targets drop their surfaces before the device is reset.
  bool ResetDevice() {
    D3DPRESENT_PARAMETERS params = m_Device.Params();
    return Manager()->ResetDevice(&params);
  }
  static D3DFORMAT Format(IDirect3DSurface9* surface) {
    // Zeroed first, so a failed GetDesc reads as D3DFMT_UNKNOWN and not as stack garbage.
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    return desc.Format;
  }
};

TEST_F(RenderToTextureTest, ZeroSizeAndFormatTakeTheBackBuffers) {
  CRenderToTexture target;
  ASSERT_EQ(target.Create(m_pDevice, true, 0, 0, D3DFMT_UNKNOWN), S_OK);
  EXPECT_TRUE(target.m_bCreated);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(target.m_pTexture->GetLevelDesc(0, &desc), S_OK);
  EXPECT_EQ(desc.Width, 640u);
  EXPECT_EQ(desc.Height, 480u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(target.m_pTexture->GetLevelCount(), 1u);
  ASSERT_NE(target.m_pDepthSurface, nullptr);
  EXPECT_EQ(Format(target.m_pDepthSurface), D3DFMT_D24S8);
  // This flag decides whether BeginRender may clear stencil as well as depth.
  EXPECT_TRUE(target.m_bDepthHasStencil);
  EXPECT_EQ(target.m_Viewport.Width, 640u);
  EXPECT_EQ(target.m_Viewport.Height, 480u);
  EXPECT_EQ(target.m_Viewport.MaxZ, 1.0f);
}

// Rounding goes to the nearest exponent, up or down: log2 of 800 is 9.64, giving 1024, while log2
// of 600 is 9.23, giving 512. A target can thus come out smaller than requested.
TEST_F(RenderToTextureTest, SizesRoundToPowersOfTwoOnlyWhenTheCapsAsk) {
  struct Case {
    bool pow2;
    UINT width, height, expectWidth, expectHeight;
  } cases[] = {{true, 800, 600, 1024, 512}, {true, 1024, 1024, 1024, 1024}, {true, 700, 300, 512, 256},
               {true, 512, 600, 512, 512},  {false, 800, 600, 800, 600},    {true, 64, 64, 64, 64}};
  for (const Case& c : cases) {
    SetPow2(c.pow2);
    CRenderToTexture target;
    ASSERT_EQ(target.Create(m_pDevice, false, c.width, c.height, D3DFMT_A8R8G8B8), S_OK);
    D3DSURFACE_DESC desc;
    target.m_pTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.expectWidth) << c.width << " x " << c.height;
    EXPECT_EQ(desc.Height, c.expectHeight) << c.width << " x " << c.height;
    // The fields hold the size really made, not the size asked for.
    EXPECT_EQ(target.m_uWidth, c.expectWidth);
    EXPECT_EQ(target.m_uHeight, c.expectHeight);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(target.m_pDepthSurface, nullptr);
  }
  // The switch from 512 to 1024 lies at 512 x sqrt(2), about 724.08, which is why 724 and 725 fall
  // on different sides.
  EXPECT_EQ(RoundToPowerOfTwo(800), 1024u);
  EXPECT_EQ(RoundToPowerOfTwo(700), 512u);
  EXPECT_EQ(RoundToPowerOfTwo(600), 512u);
  EXPECT_EQ(RoundToPowerOfTwo(724), 512u);  // log2 724 = 9.4998
  EXPECT_EQ(RoundToPowerOfTwo(725), 1024u);
  EXPECT_TRUE(IsPowerOfTwo(1024));
  EXPECT_FALSE(IsPowerOfTwo(1023));
}

TEST_F(RenderToTextureTest, ATextureTheDeviceShrinksIsMadeAgainAtTheRoundedSize) {
  SetPow2(true);
  dmplat::D3D9Adapters()[0].caps.MaxTextureWidth = 512;
  MarkLog();
  CRenderToTexture target;
  // 1024 is already a power of two, so rounding leaves it alone; it is the width limit of 512 that
  // shrinks the texture, and the fields then follow the real size.
  ASSERT_EQ(target.Create(m_pDevice, false, 1024, 256, D3DFMT_A8R8G8B8), S_OK);
  EXPECT_NE(NewLog().find("adjusting params to 1024 x 256 x D3DFMT_A8R8G8B8"), std::string::npos) << NewLog();
  EXPECT_EQ(target.m_uWidth, 512u);
  EXPECT_EQ(target.m_uHeight, 256u);
}

// The first two targets match in size and hold the same depth surface, so depth written through
// one is there for the other unless it clears. The third differs in width and needs its own, which
// makes two creations and two cache entries.
TEST_F(RenderToTextureTest, TargetsOfOneSizeShareADepthSurface) {
  CRenderToTexture a, b, c;
  ASSERT_EQ(a.Create(m_pDevice, true, 256, 256, D3DFMT_A8R8G8B8), S_OK);
  MarkLog();
  ASSERT_EQ(b.Create(m_pDevice, true, 256, 256, D3DFMT_A8R8G8B8), S_OK);
  EXPECT_NE(NewLog().find("creating depth buffer 256 x 256 x D3DFMT_D24S8... found in cache\n"),
            std::string::npos)
      << NewLog();
  EXPECT_EQ(a.m_pDepthSurface, b.m_pDepthSurface);
  ASSERT_EQ(c.Create(m_pDevice, true, 128, 256, D3DFMT_A8R8G8B8), S_OK);
  EXPECT_NE(c.m_pDepthSurface, a.m_pDepthSurface);
  EXPECT_EQ(Calls("CreateDepthStencilSurface"), 2u);
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 2u);
}

// The cache must never hand on a surface that nobody holds any more: the first holder goes, a new target
// of the same size gets a live surface, and the cache drops an entry with its last user.
TEST_F(RenderToTextureTest, TheCacheHandsOutOnlyLiveSurfaces) {
  {
    CRenderToTexture first;
    ASSERT_EQ(first.Create(m_pDevice, true, 256, 256, D3DFMT_A8R8G8B8), S_OK);
    {
      CRenderToTexture second;
      ASSERT_EQ(second.Create(m_pDevice, true, 256, 256, D3DFMT_A8R8G8B8), S_OK);
      ASSERT_EQ(second.m_pDepthSurface, first.m_pDepthSurface);
    }
    // The second target is already gone, so this drops the last user and the entry has to leave
    // the cache with it.
    first.ReleaseSurfaces();
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
    CRenderToTexture third;
    // Same size as before: a stale entry would be found here and hand over a dead surface. Reading
    // its format and rendering with it below make real use of the surface.
    ASSERT_EQ(third.Create(m_pDevice, true, 256, 256, D3DFMT_A8R8G8B8), S_OK);
    ASSERT_NE(third.m_pDepthSurface, nullptr);
    EXPECT_EQ(Format(third.m_pDepthSurface), D3DFMT_D24S8);
    ASSERT_EQ(third.BeginRender(true), S_OK);
    EXPECT_EQ(third.EndRender(), S_OK);
  }
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
  // Checks the reference counts as a whole: one missing Release among the shared holders would
  // leave an object alive.
  EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), 0);
}

// The depth format is taken from the depth surface set on the device at the time of Create, so the
// test installs one of the wanted format first. D16 has no stencil bits, and Direct3D 9 rejects a
// stencil clear without them.
TEST_F(RenderToTextureTest, ClearFlagsFollowTheDepthFormat) {
  struct Case {
    bool depth;
    D3DFORMAT deviceDepth;
    DWORD flags;
  } cases[] = {{true, D3DFMT_D24S8, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL},
               {true, D3DFMT_D16, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER},
               {false, D3DFMT_D24S8, D3DCLEAR_TARGET}};
  for (const Case& c : cases) {
    IDirect3DSurface9* deviceDepth = nullptr;
    ASSERT_EQ(m_pDevice->CreateDepthStencilSurface(640, 480, c.deviceDepth, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                   &deviceDepth, nullptr),
              S_OK);
    IDirect3DSurface9* automatic = nullptr;
    m_pDevice->GetDepthStencilSurface(&automatic);
    m_pDevice->SetDepthStencilSurface(deviceDepth);
    {
      CRenderToTexture target;
      // Alpha 2.0 is cut to 1.0, giving FF; 0.5 x 255 = 127.5 rounds to 80 and 0.25 x 255 = 63.75
      // to 40 in hex, hence FFFF8040.
      target.SetBackgroundColor(D3DXCOLOR(1.0f, 0.5f, 0.25f, 2.0f));
      ASSERT_EQ(target.Create(m_pDevice, c.depth, 64, 64, D3DFMT_A8R8G8B8), S_OK);
      ClearCalls();
      ASSERT_EQ(target.BeginRender(true), S_OK);
      EXPECT_TRUE(Has("Clear", {0, static_cast<double>(c.flags), static_cast<double>(0xFFFF8040u), 1.0, 0}))
          << "device depth " << c.deviceDepth;
      EXPECT_EQ(target.EndRender(), S_OK);
      // The clear colour reached the texture.
      EXPECT_EQ(ReadTexel(target.m_pTexture, 10, 20), 0xFFFF8040u);
    }
    // The original surface goes back on the device before the local references are dropped.
    m_pDevice->SetDepthStencilSurface(automatic);
    automatic->Release();
    deviceDepth->Release();
  }
}

TEST_F(RenderToTextureTest, BeginAndEndRenderPutTheDeviceBack) {
  CRenderToTexture target;
  ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, D3DFMT_A8R8G8B8), S_OK);
  IDirect3DSurface9* backBuffer = nullptr;
  IDirect3DSurface9* depth = nullptr;
  m_pDevice->GetRenderTarget(0, &backBuffer);
  m_pDevice->GetDepthStencilSurface(&depth);
  // Values unlike any default, because setting a render target resets the viewport to the full
  // target. EndRender must therefore restore the viewport after the render target, or these
  // numbers would be lost.
  D3DVIEWPORT9 viewport = {10, 20, 300, 200, 0.25f, 0.75f};
  m_pDevice->SetViewport(&viewport);

  ASSERT_EQ(target.BeginRender(false), S_OK);
  EXPECT_EQ(Calls("Clear"), 0u);
  IDirect3DSurface9* level = nullptr;
  target.m_pTexture->GetSurfaceLevel(0, &level);
  ExpectDeviceSurfaces(level, target.m_pDepthSurface);
  // GetSurfaceLevel added a reference, which would otherwise keep the texture's surface alive.
  level->Release();
  D3DVIEWPORT9 inside;
  m_pDevice->GetViewport(&inside);
  EXPECT_EQ(inside.Width, 128u);
  EXPECT_EQ(inside.Height, 64u);

  ASSERT_EQ(target.EndRender(), S_OK);
  ExpectDeviceSurfaces(backBuffer, depth);
  D3DVIEWPORT9 after;
  m_pDevice->GetViewport(&after);
  EXPECT_EQ(after.X, 10u);
  EXPECT_EQ(after.Width, 300u);
  EXPECT_EQ(after.MinZ, 0.25f);
  backBuffer->Release();
  depth->Release();
}

TEST_F(RenderToTextureTest, ResetCycleWithTargetsAlive) {
  CRenderToTexture a, b;
  ASSERT_EQ(a.Create(m_pDevice, true, 256, 128, D3DFMT_A8R8G8B8), S_OK);
  ASSERT_EQ(b.Create(m_pDevice, true, 256, 128, D3DFMT_X8R8G8B8), S_OK);
  a.SetBackgroundColor(D3DXCOLOR(0.0f, 1.0f, 0.0f, 1.0f));
  // Kept for the end of the test, where the recreated targets must be charged the same amount,
  // neither twice nor not at all.
  const INT64 memory = Manager()->m_iRenderTargetMemory;
  EXPECT_GT(memory, 0);

  // The layer refuses a reset while any default-pool object lives, so this passing shows all of them went.
  dmplat::D3D9LoseDevice(m_pDevice);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
  ASSERT_TRUE(ResetDevice());
  EXPECT_EQ(a.m_pTexture, nullptr);
  EXPECT_EQ(a.m_pDepthSurface, nullptr);
  EXPECT_EQ(b.m_pTexture, nullptr);
  // Stays true although the surfaces are gone; this is how BeginRender knows to make them again
  // instead of refusing.
  EXPECT_TRUE(a.m_bCreated);
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
  EXPECT_EQ(Manager()->m_iRenderTargetMemory, 0);

  ClearCalls();
  ASSERT_EQ(a.BeginRender(true), S_OK);
  ASSERT_EQ(a.EndRender(), S_OK);
  ASSERT_NE(a.m_pTexture, nullptr);
  ASSERT_NE(a.m_pDepthSurface, nullptr);
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
  // The last texel of 256 x 128 shows that the full size came back, and its green that the
  // background colour outlived the reset.
  EXPECT_EQ(ReadTexel(a.m_pTexture, 255, 127), 0xFF00FF00u);
  MarkLog();
  ASSERT_EQ(b.BeginRender(true), S_OK);
  ASSERT_EQ(b.EndRender(), S_OK);
  EXPECT_NE(NewLog().find("found in cache"), std::string::npos);
  EXPECT_EQ(a.m_pDepthSurface, b.m_pDepthSurface);
  // Two targets were rebuilt with one depth surface: the colour formats differ, but the cache
  // matched them by size and depth format.
  EXPECT_EQ(Calls("CreateDepthStencilSurface"), 1u);
  EXPECT_EQ(Manager()->m_iRenderTargetMemory, memory);
}

TEST_F(RenderToTextureTest, AFailedRecreationStopsBeginRender) {
  CRenderToTexture target;
  ASSERT_EQ(target.Create(m_pDevice, false, 64, 64, D3DFMT_A8R8G8B8), S_OK);
  // Drops the surfaces without a real reset, leaving the target waiting to be recreated by
  // BeginRender.
  target.OnLostDevice();
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  MarkLog();
  ClearCalls();
  EXPECT_EQ(target.BeginRender(true), D3DERR_OUTOFVIDEOMEMORY);
  // Creation is tried before the device is touched, so a failure leaves the current render target
  // in place.
  EXPECT_EQ(Calls("SetRenderTarget"), 0u);
  EXPECT_EQ(Calls("Clear"), 0u);
  const std::string log = NewLog();
  EXPECT_NE(log.find("error 8876017c - D3DERR_OUTOFVIDEOMEMORY\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error in src\\Graphics\\RenderToTexture, line "), std::string::npos) << log;
  EXPECT_FALSE(target.m_bCreated);
  // The failed attempt cleared the created flag, so this call refuses with E_FAIL and doesn't try
  // again, even though creation would now work. A new Create is needed.
  EXPECT_EQ(target.BeginRender(true), E_FAIL);
}

TEST_F(RenderToTextureTest, WithoutCreateNothingRenders) {
  CRenderToTexture target;
  MarkLog();
  // EndRender without a target fails quietly, while BeginRender also writes an error to the log.
  EXPECT_EQ(target.EndRender(), E_FAIL);
  EXPECT_EQ(NewLog(), "");
  EXPECT_EQ(target.BeginRender(true), E_FAIL);
  EXPECT_NE(NewLog().find("Error in src\\Graphics\\RenderToTexture, line "), std::string::npos);
}

TEST_F(RenderToTextureTest, DepthFallsBackToD16) {
  // The device's own depth format is no longer offered for new surfaces.
  auto& formats = dmplat::D3D9Adapters()[0].depthFormats;
  // The device still has its D24S8 surface, so that format is the first choice and is turned down,
  // which leads to D16. The stencil flag has to follow the format really used.
  formats.erase(std::remove(formats.begin(), formats.end(), D3DFMT_D24S8), formats.end());
  CRenderToTexture fallback;
  MarkLog();
  ASSERT_EQ(fallback.Create(m_pDevice, true, 64, 64, D3DFMT_A8R8G8B8), S_OK);
  EXPECT_NE(NewLog().find("creating depth buffer 64 x 64 x D3DFMT_D16... real params 64 x 64\n"),
            std::string::npos)
      << NewLog();
  ASSERT_NE(fallback.m_pDepthSurface, nullptr);
  EXPECT_EQ(Format(fallback.m_pDepthSurface), D3DFMT_D16);
  EXPECT_FALSE(fallback.m_bDepthHasStencil);
}

// D3DFMT_UNKNOWN has a name of its own, distinct from the fallback text. Real formats that the
// function doesn't name, such as D3DFMT_A2B10G10R10, get the same fallback as a made-up number.
TEST_F(RenderToTextureTest, FormatNames) {
  struct Case {
    D3DFORMAT format;
    const char* name;
  } cases[] = {{D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"},
               {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
               {D3DFMT_DXT5, "D3DFMT_DXT5"},
               {static_cast<D3DFORMAT>(84), "D3DFMT_D32_LOCKABLE"},
               {static_cast<D3DFORMAT>(85), "D3DFMT_S8_LOCKABLE"},
               {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},
               {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8"},
               {D3DFMT_A2B10G10R10, "UNKNOWN FORMAT"},
               {D3DFMT_D24FS8, "UNKNOWN FORMAT"},
               {static_cast<D3DFORMAT>(12345), "UNKNOWN FORMAT"}};
  for (const Case& c : cases) EXPECT_STREQ(GetD3DFormatName(c.format), c.name) << c.format;
}

}  // namespace
