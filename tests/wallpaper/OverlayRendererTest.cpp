// The overlay wallpaper's renderer and desktop side on the test's own Xvfb: the pixel format record, the
// set-up and its failures, the YUV bytes of both variants in both byte orders, the desktop settings given
// back, and the key rule on known desktop pixels read back from the screen (a 16-bit screen in a second
// copy of the program).
#include <ddraw.h>
#include <gtest/gtest.h>
#include <platform/DDrawTest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/D3DApplication/OverlayRenderer.h"
#include "Engine/D3DApplication/RenderToDesktop.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"
#include "ShellX.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

bool Sixteen() {
  const char* depth = std::getenv("DM_SHELL_DEPTH");
  return depth && std::strcmp(depth, "16") == 0;
}

bool LogHas(const std::string& text) {
  return g_Log.GetText().find(text) != std::string::npos;
}

// A DirectDraw object of the test's own, for surfaces of given formats and for writing the desktop.
struct Draw {
  IDirectDraw7* dd = nullptr;
  Draw() {
    DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr);
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  }
  ~Draw() { dd->Release(); }
  IDirectDrawSurface7* Plain(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = 4;
    desc.dwHeight = 4;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    desc.ddpfPixelFormat.dwRBitMask = r;
    desc.ddpfPixelFormat.dwGBitMask = g;
    desc.ddpfPixelFormat.dwBBitMask = b;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dd->CreateSurface(&desc, &s, nullptr), DD_OK);
    return s;
  }
  // A grey square on the desktop, written through the primary surface.
  void GreySquare() {
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* primary = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    primary->GetPixelFormat(&pf);
    DDBLTFX fill{};
    fill.dwSize = sizeof fill;
    fill.dwFillColor = pf.dwRGBBitCount == 16 ? 0x8410 : 0x808080;
    RECT square{100, 100, 200, 200};
    EXPECT_EQ(primary->Blt(&square, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
    primary->Release();
  }
};

TEST(OverlayRenderer, PixelFormatRecordAndKeyConversion) {
  REQUIRE_X();
  struct Row {
    const char* name;
    DWORD bits, r, g, b;
    BYTE shift[3], max[3], loss[3], bytes;
    DWORD key;
  };
  const Row rows[] = {
      {"X8R8G8B8", 32, 0xFF0000, 0xFF00, 0xFF, {16, 8, 0}, {255, 255, 255}, {0, 0, 0}, 4, 0x100010},
      {"R5G6B5", 16, 0xF800, 0x07E0, 0x1F, {11, 5, 0}, {31, 63, 31}, {3, 2, 3}, 2, 0x1002},
      {"X1R5G5B5", 16, 0x7C00, 0x03E0, 0x1F, {10, 5, 0}, {31, 31, 31}, {3, 3, 3}, 2, 0x0802},
  };
  Draw draw;
  OverlayRenderer renderer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IDirectDrawSurface7* s = draw.Plain(row.bits, row.r, row.g, row.b);
    ASSERT_NE(s, nullptr);
    OverlayPixelFormat f;
    ASSERT_EQ(renderer.GetSurfacePixelFormat(s, &f), S_OK);
    EXPECT_EQ(f.ddpf.dwSize, 32u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f.shift[i], row.shift[i]) << i;
      EXPECT_EQ(f.max[i], row.max[i]) << i;
      EXPECT_EQ(f.loss[i], row.loss[i]) << i;
    }
    EXPECT_EQ(f.shift[3], 0);  // no alpha: empty mask
    EXPECT_EQ(f.max[3], 0);
    EXPECT_EQ(f.loss[3], 8);
    EXPECT_EQ(f.bytesPerPixel, row.bytes);
    EXPECT_EQ(OverlayRenderer::ToFormat(f, RenderToDesktop::kColorKey), row.key);
    s->Release();
  }
}

TEST(OverlayRenderer, SetUpAndItsFailures) {
  REQUIRE_X();
  if (Sixteen()) GTEST_SKIP();
  {
    OverlayRenderer renderer;
    ASSERT_EQ(renderer.InitDirectDraw(64, 48), S_OK);
    EXPECT_TRUE(renderer.IsInitialized());
    EXPECT_EQ(renderer.PixelFormat().ddpf.dwFourCC, kUYVY);
    EXPECT_EQ(renderer.PixelFormat().bytesPerPixel, 4) << "the primary's bytes stay";
    EXPECT_TRUE(LogHas("Initializing overlay desktop renderer.\n"));
    EXPECT_TRUE(LogHas("Direct draw initialized correctly.\n"));
    EXPECT_TRUE(LogHas("Overlay initialized correctly.\n"));
    renderer.ReleaseObjects();
    EXPECT_FALSE(renderer.IsInitialized());
    EXPECT_EQ(renderer.OverlaySurface(), nullptr);
  }
  struct Caps {
    bool overlay, stretch, destKey;
    const char* lines;
  };
  const Caps caps[] = {
      {true, false, true, "Overlay.Enabled (true).\n|Overlay.Stretch(false).\n|Overlay.DestCKey(true).\n"},
      {true, true, false, "Overlay.Enabled (true).\n|Overlay.Stretch(true).\n|Overlay.DestCKey(false).\n"},
      {false, true, true, "Overlay.Enabled (false).\n|Overlay.Stretch(true).\n|Overlay.DestCKey(true).\n"},
  };
  for (const Caps& c : caps) {
    SCOPED_TRACE(c.lines);
    dmplat::DDrawTestSetOverlayCaps(c.overlay, c.stretch, c.destKey);
    auto* renderer = new OverlayRenderer;
    std::size_t before = g_Log.GetText().size();
    EXPECT_EQ(renderer->InitDirectDraw(64, 48), E_FAIL);
    EXPECT_FALSE(renderer->IsInitialized());
    std::string added = g_Log.GetText().substr(before);
    EXPECT_NE(added.find("Bad overlay caps.\n"), std::string::npos);
    std::string lines = c.lines;
    for (std::size_t at = 0, bar; at < lines.size(); at = bar + 1) {
      bar = lines.find('|', at);
      if (bar == std::string::npos) bar = lines.size();
      EXPECT_NE(added.find(lines.substr(at, bar - at)), std::string::npos) << lines.substr(at, bar - at);
    }
    delete renderer;  // what it made is released (the sanitizer build sees any leak)
  }
  dmplat::DDrawTestResetCaps();

  dmplat::DDrawTestRefuseFourCC(kUYVY);
  OverlayRenderer yuy2;
  EXPECT_EQ(yuy2.InitDirectDraw(64, 48), S_OK);
  EXPECT_EQ(yuy2.PixelFormat().ddpf.dwFourCC, kYUY2) << "YUY2 when UYVY cannot be made";
  dmplat::DDrawTestRefuseFourCC(kYUY2);
  OverlayRenderer none;
  EXPECT_EQ(none.InitDirectDraw(64, 48), S_OK) << "UYVY again";
  dmplat::DDrawTestRefuseFourCC(0);
}

// Pixels in memory order blue, green, red, unused.
struct Bgrx {
  BYTE b, g, r, x;
};

std::vector<BYTE> FrontBytes(OverlayRenderer& renderer) {
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  std::vector<BYTE> out;
  if (renderer.OverlaySurface()->Lock(nullptr, &desc, DDLOCK_READONLY, nullptr) != DD_OK) return out;
  const BYTE* row = static_cast<const BYTE*>(desc.lpSurface);
  out.assign(row, row + 8);
  renderer.OverlaySurface()->Unlock(nullptr);
  return out;
}

TEST(OverlayRenderer, FrameBytesOfBothVariants) {
  REQUIRE_X();
  if (Sixteen()) GTEST_SKIP();
  struct Row {
    const char* name;
    bool shader;
    Bgrx p[4];
    BYTE uyvy[8];
  };
  const Row rows[] = {
      // white: Y 233, U 129, V 129; black: Y 16, U 128, V 128.
      {"white, black",
       false,
       {{255, 255, 255, 0}, {255, 255, 255, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}},
       {129, 233, 129, 233, 128, 16, 128, 16}},
      // red: Y 79, U 91, V 239; blue: Y 41, U 239, V 111; the pair shares the means of U and V.
      {"red beside blue",
       false,
       {{0, 0, 255, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}},
       {165, 79, 175, 41, 91, 79, 239, 79}},
      // Converted by the shader: Y in red, V in green, U in blue.
      {"shader-converted",
       true,
       {{10, 20, 30, 0}, {12, 22, 32, 0}, {200, 100, 50, 0}, {201, 103, 60, 0}},
       {11, 30, 21, 32, 200, 50, 101, 60}},
  };
  for (DWORD fourCC : {kUYVY, kYUY2}) {
    dmplat::DDrawTestRefuseFourCC(fourCC == kUYVY ? 0 : kUYVY);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (fourCC == kUYVY ? " UYVY" : " YUY2"));
      OverlayRenderer renderer;
      ASSERT_EQ(renderer.InitDirectDraw(4, 1), S_OK);
      renderer.SetShaderConverted(row.shader);
      ASSERT_EQ(renderer.Present(row.p), S_OK);
      std::vector<BYTE> got = FrontBytes(renderer);
      ASSERT_EQ(got.size(), 8u);
      for (int pair = 0; pair < 2; ++pair) {
        const BYTE* u = row.uyvy + pair * 4;  // U, Y0, V, Y1
        BYTE want[4] = {u[0], u[1], u[2], u[3]};
        if (fourCC == kYUY2) {
          BYTE yuy2[4] = {u[1], u[0], u[3], u[2]};  // Y0, U, Y1, V
          std::memcpy(want, yuy2, 4);
        }
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(got[static_cast<std::size_t>(pair * 4 + i)], want[i]) << pair << ":" << i;
      }
    }
  }
  dmplat::DDrawTestRefuseFourCC(0);
}

void ExpectPixel(int x, int y, int r, int g, int b, const char* what) {
  shelltest::ExpectScreenPixel(x, y, shelltest::Rgb{r, g, b}, 12, what);
}

// The whole desktop path: settings saved, background applied, a red frame, the key applied on the second
// frame, the key rule on the screen, then the settings given back.
void RunDesktopPath(const char* png) {
  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "0", false);
  char mine[] = "C:\\Users\\Me\\Lake.jpg";
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, mine, SPIF_SENDWININICHANGE);
  INT element = COLOR_BACKGROUND;
  COLORREF blue = RGB(20, 40, 160);
  SetSysColors(1, &element, &blue);
  Draw draw;

  RenderToDesktop desktop;
  EXPECT_EQ(desktop.ApplyColorKey(), E_FAIL) << "no renderer yet";
  ASSERT_EQ(desktop.SaveDesktopSettings(), S_OK);
  auto* renderer = new OverlayRenderer;
  ASSERT_EQ(renderer->InitDirectDraw(160, 120), S_OK);
  desktop.SetRenderer(renderer);
  ASSERT_TRUE(desktop.IsActive());
  ASSERT_EQ(desktop.ApplyDesktopBackground(), S_OK);
  std::string style;
  ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", &style, false);
  EXPECT_EQ(style, "2");
  char path[260] = {};
  SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof path, path, 0);
  EXPECT_EQ(std::string(path), desktop.GetBackgroundPath());
  EXPECT_NE(desktop.GetBackgroundPath().find("Background.bmp"), std::string::npos);

  std::vector<Bgrx> frame(160 * 120, Bgrx{0, 0, 255, 0});
  ASSERT_EQ(renderer->Present(frame.data()), S_OK);
  ASSERT_EQ(desktop.ApplyColorKey(), S_OK);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), RenderToDesktop::kColorKey);
  draw.GreySquare();  // something on the key-coloured desktop, as an icon would be
  shelltest::SyncX();
  if (png) shelltest::SaveScreenPng(png);
  // Red within the conversion's rounding wherever the desktop shows the key; the square keeps its grey.
  ExpectPixel(20, 20, 255, 0, 0, "the key shows the overlay");
  ExpectPixel(780, 580, 255, 0, 0, "the key shows the overlay");
  ExpectPixel(150, 150, 128, 128, 128, "off the key the desktop stays");

  ASSERT_EQ(desktop.RestoreDesktopSettings(), S_OK);
  ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", &style, false);
  EXPECT_EQ(style, "0");
  SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof path, path, 0);
  EXPECT_STREQ(path, mine);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), blue);
  shelltest::SyncX();
  ExpectPixel(20, 20, 20, 40, 160, "the desktop colour is back and no longer the key");
  desktop.ReleaseRenderer();
  EXPECT_FALSE(renderer->IsInitialized());
}

TEST(RenderToDesktop, KeyRuleOnKnownDesktopPixels) {
  REQUIRE_X();
  if (Sixteen()) GTEST_SKIP();
  RunDesktopPath("wallpaper_overlay.png");
}

// On a 16-bit desktop the key reaches DirectDraw in R5G6B5; as the 32-bit value it would match no pixel.
TEST(RenderToDesktop, SixteenBitDesktop) {
  REQUIRE_X();
  if (Sixteen()) {
    RunDesktopPath("wallpaper_overlay16.png");
    return;
  }
  setenv("DM_SHELL_DEPTH", "16", 1);
  PROCESS_INFORMATION pi =
      dmtest::StartSelf("--gtest_filter=RenderToDesktop.SixteenBitDesktop:OverlayRenderer.Pixel*");
  unsetenv("DM_SHELL_DEPTH");
  EXPECT_EQ(dmtest::FinishProcess(pi, 60000), 0u) << "the 16-bit copy failed (see its output)";
}

// What the user changed while the wallpaper ran is left alone.
TEST(RenderToDesktop, UserChangesAreKept) {
  REQUIRE_X();
  if (Sixteen()) GTEST_SKIP();
  struct Row {
    const char* name;
    const char* style;      // the user's style meanwhile (null: untouched)
    const char* wallpaper;  // the user's wallpaper meanwhile
    bool colour;            // the user set another desktop colour
    const char* wantStyle;
    const char* wantWallpaper;
  };
  const Row rows[] = {
      {"untouched", nullptr, nullptr, false, "10", "C:\\Mine.bmp"},
      {"style changed", "6", nullptr, false, "6", "C:\\Mine.bmp"},
      {"wallpaper changed", nullptr, "C:\\Other.jpg", false, "10", "C:\\Other.jpg"},
      {"both changed", "6", "C:\\Other.jpg", false, "6", "C:\\Other.jpg"},
      {"colour changed", nullptr, nullptr, true, "10", "C:\\Mine.bmp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "10", false);
    char mine[] = "C:\\Mine.bmp";
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, mine, 0);
    INT element = COLOR_BACKGROUND;
    COLORREF saved = RGB(1, 2, 3);
    SetSysColors(1, &element, &saved);
    RenderToDesktop desktop;
    desktop.SaveDesktopSettings();
    auto* renderer = new OverlayRenderer;
    ASSERT_EQ(renderer->InitDirectDraw(16, 16), S_OK);
    desktop.SetRenderer(renderer);
    desktop.ApplyDesktopBackground();
    ASSERT_EQ(desktop.ApplyColorKey(), S_OK);
    if (row.style)
      WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", row.style, false);
    if (row.wallpaper) SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(row.wallpaper), 0);
    COLORREF user = RGB(90, 90, 90);
    if (row.colour) SetSysColors(1, &element, &user);
    EXPECT_EQ(desktop.RestoreDesktopSettings(), S_OK);
    std::string style;
    ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", &style, false);
    EXPECT_EQ(style, row.wantStyle);
    char path[260] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof path, path, 0);
    EXPECT_STREQ(path, row.wantWallpaper);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), row.colour ? user : saved);
  }
}

}  // namespace
