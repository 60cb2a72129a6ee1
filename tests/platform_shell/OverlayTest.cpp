// DirectDraw overlays composited over the screen with a destination colour key: known desktop pixels
// (the desktop colour and a rectangle of another colour written through the primary surface), a frame of
// known YUV, and the screen read back. The 16-bit case runs in a second copy of the program on a 16-bit
// Xvfb. Also the surface rules: formats, locks, flips, lost surfaces.
#include <ddraw.h>
#include <gtest/gtest.h>
#include <platform/DDrawTest.h>

#include <cstdlib>
#include <cstring>

#include "ShellX.h"
#include "TestSupport.h"

namespace {

// Lays a YUV overlay over a desktop of known colours and reads the screen back to see where the
// colour key lets it show. DDraw holds the DirectDraw object and the primary surface for one test,
// ShowFrame fills the back buffer and flips it, and Show puts the overlay on the screen with a
// key. RunKeyRule takes these through showing, loss, restoring and release. The 16-bit test starts
// the program again with an environment variable set, and the copy takes the other branch of the
// same test.
constexpr DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// The key colour as a COLORREF: red 0x10, green 0, blue 0x10.
constexpr COLORREF kKey = RGB(0x10, 0x00, 0x10);

struct DDraw {
  IDirectDraw7* dd = nullptr;
  IDirectDrawSurface7* primary = nullptr;
  // The cooperative level must be set before the primary surface is created, or CreateSurface
  // refuses.
  DDraw() {
    HMODULE lib = LoadLibraryA("DDRAW.DLL");
    EXPECT_NE(lib, nullptr);
    auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(
        reinterpret_cast<void (*)()>(GetProcAddress(lib, "DirectDrawCreateEx")));
    EXPECT_NE(create, nullptr);
    // Both pointers stay null on this way out, which the destructor allows for.
    if (!create) return;
    EXPECT_EQ(create(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
    EXPECT_EQ(dd->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    EXPECT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
  }
  // The surface goes before the object that made it. Each count must reach 0, so a reference left
  // over in a test shows up as a failure here.
  ~DDraw() {
    if (primary) {
      EXPECT_EQ(primary->Release(), 0u);
    }
    if (dd) {
      EXPECT_EQ(dd->Release(), 0u);
    }
  }
  // Makes an overlay with one back buffer in a FOURCC format. The caller owns the surface and must
  // release it before this object goes.
  HRESULT Overlay(DWORD fourCC, int w, int h, IDirectDrawSurface7** out) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    desc.dwWidth = static_cast<DWORD>(w);
    desc.dwHeight = static_cast<DWORD>(h);
    // One back buffer beside the front gives the flip in ShowFrame something to exchange.
    desc.dwBackBufferCount = 1;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = fourCC;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    return dd->CreateSurface(&desc, out, nullptr);
  }
};

// The key in the primary surface's pixel format, from its channel masks.
DWORD KeyIn(const DDPIXELFORMAT& pf) {
  // Scales an 8-bit channel value to the width of the mask and moves it into place. For red 0x10
  // and mask 0xF800 the shift is 11 and the width 5, so 0x10 >> 3 = 2 and 2 << 11 = 0x1000. Blue
  // with mask 0x001F gives 2, and the whole key is 0x1002.
  auto place = [](DWORD mask, DWORD value) {
    // A mask of 0 leaves both at 0: the test of mask in the first loop keeps it from running on
    // without end, and the result is 0.
    int shift = 0, bits = 0;
    while (mask && !((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + bits)) & 1) ++bits;
    return ((bits >= 8 ? value << (bits - 8) : value >> (8 - bits)) << shift) & mask;
  };
  return place(pf.dwRBitMask, GetRValue(kKey)) | place(pf.dwGBitMask, GetGValue(kKey)) |
         place(pf.dwBBitMask, GetBValue(kKey));
}

// Writes one YUV colour (Y, U, V) over the back buffer in the surface's byte order, then flips.
void ShowFrame(IDirectDrawSurface7* overlay, DWORD fourCC, BYTE y, BYTE u, BYTE v) {
  // Uses ASSERTs, which leave only this function; the caller goes on after a failure here.
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_BACKBUFFER;
  IDirectDrawSurface7* back = nullptr;
  ASSERT_EQ(overlay->GetAttachedSurface(&caps, &back), DD_OK);
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(back->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr), DD_OK);
  // Four bytes hold two neighbouring pixels, each with its own Y but sharing one U and one V. One
  // colour everywhere means the same Y twice.
  BYTE macro[4];
  if (fourCC == kUYVY) {
    BYTE m[4] = {u, y, v, y};
    std::memcpy(macro, m, 4);
  } else {
    BYTE m[4] = {y, u, y, v};
    std::memcpy(macro, m, 4);
  }
  // Rows are stepped by lPitch, since a row in memory can be longer than its pixels. Each copy
  // covers two pixels, so a width of 160 takes 80 of them, and the width must be even.
  for (DWORD row = 0; row < desc.dwHeight; ++row)
    for (DWORD x = 0; x < desc.dwWidth / 2; ++x)
      std::memcpy(static_cast<BYTE*>(desc.lpSurface) + row * static_cast<DWORD>(desc.lPitch) + x * 4, macro,
                  4);
  // The buffer must be unlocked before the flip brings it to the front.
  EXPECT_EQ(back->Unlock(nullptr), DD_OK);
  EXPECT_EQ(overlay->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(back->Release(), 1u) << "the chain keeps its back buffer";
}

HRESULT Show(IDirectDrawSurface7* overlay, IDirectDrawSurface7* primary, int w, int h, DWORD key) {
  // The whole frame is the source. The destination rectangle passed below is null, so the overlay
  // is stretched over the whole primary surface.
  RECT source{0, 0, w, h};
  DDOVERLAYFX fx{};
  fx.dwSize = sizeof fx;
  // Low and high are equal, so the key is a single colour and not a range.
  fx.dckDestColorkey.dwColorSpaceLowValue = key;
  fx.dckDestColorkey.dwColorSpaceHighValue = key;
  // DDOVER_KEYDESTOVERRIDE takes the key from fx and not from one set on the surface.
  return overlay->UpdateOverlay(&source, primary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
}

void ExpectPixel(int x, int y, int r, int g, int b, const char* what) {
  shelltest::ExpectScreenPixel(x, y, shelltest::Rgb{r, g, b}, 12, what);
}

// The key rule on known desktop pixels. A BT.601 frame of Y 81, U 90, V 240 is pure red.
void RunKeyRule(bool convertKey, bool expectOverlay, DWORD fourCC, const char* png) {
  DDraw ddraw;
  ASSERT_NE(ddraw.primary, nullptr);
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  ASSERT_EQ(ddraw.primary->GetPixelFormat(&pf), DD_OK);
  // The desktop: the key colour, with a 100 x 100 square of grey written through the primary surface.
  INT element = COLOR_BACKGROUND;
  // The desktop colour is a system setting that outlives this function, so it is kept and put back
  // at the end.
  COLORREF saved = GetSysColor(COLOR_BACKGROUND);
  COLORREF key = kKey;
  ASSERT_TRUE(SetSysColors(1, &element, &key));
  DDBLTFX fill{};
  fill.dwSize = sizeof fill;
  // The same middle grey in both formats: 0x8410 is red 16, green 32 and blue 16 in R5G6B5, half
  // of each channel's range.
  fill.dwFillColor = pf.dwRGBBitCount == 16 ? 0x8410 : 0x808080;
  // Right and bottom are exclusive, so the square covers 100 to 199. The probes below take its
  // first pixel and its middle.
  RECT square{100, 100, 200, 200};
  ASSERT_EQ(ddraw.primary->Blt(&square, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill), DD_OK);
  shelltest::SyncX();

  IDirectDrawSurface7* overlay = nullptr;
  ASSERT_EQ(ddraw.Overlay(fourCC, 160, 120, &overlay), DD_OK);
  // The frame is written before the overlay is shown, so the first thing on the screen is already
  // the known red.
  ShowFrame(overlay, fourCC, 81, 90, 240);
  // The unconverted value is the key as a 32-bit pixel. On a 16-bit screen the desktop's pixel is
  // 0x1002, so 0x100010 does not match it.
  DWORD keyValue = convertKey ? KeyIn(pf) : 0x100010;
  ASSERT_EQ(Show(overlay, ddraw.primary, 160, 120, keyValue), DD_OK);
  shelltest::SyncX();
  Sleep(50);
  if (png) shelltest::SaveScreenPng(png);
  if (expectOverlay) {
    ExpectPixel(20, 20, 255, 0, 0, "key pixel shows the overlay");
    // Far outside 160 x 120, so it shows red only if the frame is stretched over the screen.
    ExpectPixel(700, 500, 255, 0, 0, "key pixel shows the overlay");
  } else {
    ExpectPixel(20, 20, 0x10, 0, 0x10, "key pixel keeps the desktop");
  }
  ExpectPixel(150, 150, 128, 128, 128, "a pixel off the key keeps the desktop");
  ExpectPixel(100, 100, 128, 128, 128, "a pixel off the key keeps the desktop");

  // A lost overlay is hidden; restored and shown again it is back.
  dmplat::DDrawTestLoseSurfaces();
  EXPECT_EQ(overlay->IsLost(), DDERR_SURFACELOST);
  // Flipping does not bring a lost surface back; it reports the loss until Restore.
  EXPECT_EQ(overlay->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACELOST);
  shelltest::SyncX();
  ExpectPixel(20, 20, 0x10, 0, 0x10, "a lost overlay is hidden");
  EXPECT_EQ(ddraw.primary->Restore(), DD_OK);
  EXPECT_EQ(overlay->Restore(), DD_OK);
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_BACKBUFFER;
  IDirectDrawSurface7* back = nullptr;
  ASSERT_EQ(overlay->GetAttachedSurface(&caps, &back), DD_OK);
  // Restoring the front buffer does not restore the back buffer, which must be restored itself
  // before ShowFrame can lock it.
  EXPECT_EQ(back->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(back->Restore(), DD_OK);
  back->Release();
  // The loss hid the overlay and Restore brings back only the surface, so it has to be shown
  // again. The green frame differs from the first one, so old contents cannot pass for new.
  EXPECT_EQ(Show(overlay, ddraw.primary, 160, 120, keyValue), DD_OK);
  ShowFrame(overlay, fourCC, 145, 54, 34);  // pure green
  shelltest::SyncX();
  if (expectOverlay) ExpectPixel(20, 20, 0, 255, 0, "shown again with the new frame");

  // The back buffer reference was given up above, so this is the last one, and it also takes the
  // overlay off the screen.
  EXPECT_EQ(overlay->Release(), 0u);
  shelltest::SyncX();
  ExpectPixel(20, 20, 0x10, 0, 0x10, "the overlay went with its surface");
  SetSysColors(1, &element, &saved);
}

TEST(Overlay, KeyRuleOnKnownDesktopPixels) {
  REQUIRE_X();
  const char* depth = std::getenv("DM_SHELL_DEPTH");
  if (depth && std::strcmp(depth, "16") == 0) GTEST_SKIP() << "the 16-bit copy runs its own cases";
  struct Row {
    const char* name;
    DWORD fourCC;
    const char* png;
  };
  // Only the first row names a picture, and a null name saves none.
  const Row rows[] = {{"UYVY", kUYVY, "platform_shell_overlay.png"}, {"YUY2", kYUY2, nullptr}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RunKeyRule(true, true, r.fourCC, r.png);
  }
}

// On a 16-bit screen the key must be given in the screen's R5G6B5 format; the 32-bit value matches nothing.
TEST(Overlay, SixteenBitScreen) {
  REQUIRE_X();
  const char* depth = std::getenv("DM_SHELL_DEPTH");
  // The branch taken in the copy, where the variable is set. It checks the screen's format before
  // it relies on the key made from it.
  if (depth && std::strcmp(depth, "16") == 0) {
    DDraw ddraw;
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    ASSERT_EQ(ddraw.primary->GetPixelFormat(&pf), DD_OK);
    EXPECT_EQ(pf.dwRGBBitCount, 16u);
    EXPECT_EQ(pf.dwRBitMask, 0xF800u);
    EXPECT_EQ(pf.dwGBitMask, 0x07E0u);
    EXPECT_EQ(pf.dwBBitMask, 0x001Fu);
    EXPECT_EQ(KeyIn(pf), 0x1002u);
    {
      SCOPED_TRACE("converted key");
      RunKeyRule(true, true, kUYVY, "platform_shell_overlay16.png");
    }
    {
      SCOPED_TRACE("32-bit key on a 16-bit screen");
      // The same steps as above with the raw key: the desktop must stay visible where the overlay
      // would have been.
      RunKeyRule(false, false, kUYVY, nullptr);
    }
    // Keeps the copy from starting a further copy of itself.
    return;
  }
  // Set only around the start, so the copy inherits it while the later tests in this process do
  // not see it.
  setenv("DM_SHELL_DEPTH", "16", 1);
  PROCESS_INFORMATION pi = dmtest::StartSelf("--gtest_filter=Overlay.SixteenBitScreen");
  unsetenv("DM_SHELL_DEPTH");
  EXPECT_EQ(dmtest::FinishProcess(pi, 60000), 0u) << "the 16-bit copy failed (see its output)";
}

TEST(Overlay, CapsFormatsAndSurfaceRules) {
  REQUIRE_X();
  DDraw ddraw;
  DDCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(sizeof caps, 380u);
  ASSERT_EQ(ddraw.dd->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_TRUE(caps.dwCaps & DDCAPS_OVERLAY);
  EXPECT_TRUE(caps.dwCaps & DDCAPS_OVERLAYSTRETCH);
  EXPECT_TRUE(caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY);
  // Changes the reported abilities for the checks that follow: here stretching is gone, and in the
  // next call overlays as a whole.
  dmplat::DDrawTestSetOverlayCaps(true, false, true);
  ASSERT_EQ(ddraw.dd->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_FALSE(caps.dwCaps & DDCAPS_OVERLAYSTRETCH);
  dmplat::DDrawTestSetOverlayCaps(false, true, true);
  IDirectDrawSurface7* overlay = nullptr;
  EXPECT_EQ(ddraw.Overlay(kUYVY, 64, 32, &overlay), DDERR_NOOVERLAYHW);
  // The simulated limits must be lifted before the next overlays are created.
  dmplat::DDrawTestResetCaps();

  dmplat::DDrawTestRefuseFourCC(kUYVY);
  EXPECT_EQ(ddraw.Overlay(kUYVY, 64, 32, &overlay), DDERR_INVALIDPIXELFORMAT);
  // The refusal holds for the one format only, so YUY2 still succeeds and gives the surface for
  // the checks below.
  ASSERT_EQ(ddraw.Overlay(kYUY2, 64, 32, &overlay), DD_OK);
  dmplat::DDrawTestRefuseFourCC(0);
  EXPECT_EQ(ddraw.Overlay(MAKEFOURCC('Y', 'V', '1', '2'), 64, 32, nullptr), DDERR_INVALIDPARAMS);

  // Locks: the pitch holds a row, a second lock is busy, an unlock needs a lock.
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  ASSERT_EQ(overlay->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr), DD_OK);
  // YUY2 takes two bytes a pixel, so 64 pixels need at least 128 bytes.
  EXPECT_GE(desc.lPitch, 64 * 2);
  EXPECT_EQ(desc.ddpfPixelFormat.dwFourCC, kYUY2);
  DDSURFACEDESC2 again{};
  again.dwSize = sizeof again;
  EXPECT_EQ(overlay->Lock(nullptr, &again, 0, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(overlay->Unlock(nullptr), DD_OK);
  EXPECT_EQ(overlay->Unlock(nullptr), DDERR_NOTLOCKED);
  // One pixel wider than the 64-pixel surface. The surface is unlocked by now, so the error can
  // only be about the rectangle.
  RECT outside{0, 0, 65, 32};
  EXPECT_EQ(overlay->Lock(&outside, &desc, 0, nullptr), DDERR_INVALIDRECT);
  DDSURFACEDESC2 wrong{};
  wrong.dwSize = 124;  // another system's size of the record
  EXPECT_EQ(overlay->Lock(nullptr, &wrong, 0, nullptr), DDERR_INVALIDPARAMS);
  // The primary surface was created without back buffers, so it has nothing to flip to.
  EXPECT_EQ(ddraw.primary->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
  DDSCAPS2 none{};
  IDirectDrawSurface7* missing = nullptr;
  // No capability is asked for, and that matches no attached surface.
  EXPECT_EQ(overlay->GetAttachedSurface(&none, &missing), DDERR_NOTFOUND);
  DDBLTFX fill{};
  fill.dwSize = sizeof fill;
  EXPECT_EQ(overlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
  EXPECT_EQ(overlay->Release(), 0u);

  // Creation rules.
  IDirectDraw7* other = nullptr;
  // A surface's interface id is not one the creation call can give.
  EXPECT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&other), IID_IDirectDrawSurface7, nullptr),
            DDERR_INVALIDPARAMS);
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&other), IID_IDirectDraw7, nullptr), DD_OK);
  DDSURFACEDESC2 primaryDesc{};
  primaryDesc.dwSize = sizeof primaryDesc;
  primaryDesc.dwFlags = DDSD_CAPS;
  primaryDesc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* early = nullptr;
  // The description is the one that works in DDraw; only the missing cooperative level makes it
  // fail.
  EXPECT_EQ(other->CreateSurface(&primaryDesc, &early, nullptr), DDERR_NOCOOPERATIVELEVELSET);
  EXPECT_EQ(other->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_UNSUPPORTED);
  // The refused calls must not have kept a reference, so one Release ends the object.
  EXPECT_EQ(other->Release(), 0u);
}

}  // namespace
