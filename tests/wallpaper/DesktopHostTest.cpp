// The wallpaper's host under the desktop icons on the test's own Xvfb: the worker behind the icon view,
// a wallpaper window in it that covers the screen below a program's window, and the Program Manager
// fallback that stays once taken.
#include <Engine/D3DApplication/D3DApplication.h>
#include <gtest/gtest.h>

#include "ShellX.h"

namespace {

class HostApp : public CD3DApplication {
 public:
  HostApp() : CD3DApplication(std::string()) {}
  void SleepPrecise(DWORD ms) override {
    ++sleeps;
    Sleep(ms);
  }
  int sleeps = 0;
};

TEST(DesktopHost, WallpaperBehindTheIconsBelowAProgramWindow) {
  REQUIRE_X();
  HostApp app;
  app.FindDesktopHostWindow(false);
  HWND host = app.GetDesktopHost();
  ASSERT_NE(host, nullptr);
  EXPECT_FALSE(app.IsProgmanFallback());
  char cls[32] = {};
  GetClassNameA(host, cls, sizeof cls);
  EXPECT_STREQ(cls, "WorkerW");
  HWND iconWorker = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
  EXPECT_NE(FindWindowExA(iconWorker, nullptr, "SHELLDLL_DefView", nullptr), nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, iconWorker, "WorkerW", nullptr), host) << "the worker after the icon view";
  EXPECT_GE(app.sleeps, 1) << "each pass sleeps with the timer resolution raised";

  // The wallpaper window as the framework makes it: a visible child over the monitor.
  HWND program =
      shelltest::PaintedWindow(WS_POPUP | WS_VISIBLE, 0, RECT{500, 100, 700, 300}, nullptr, RGB(0, 0, 255));
  HWND wallpaper =
      shelltest::PaintedWindow(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 800, 600}, host, RGB(30, 160, 60));
  ASSERT_NE(wallpaper, nullptr);
  shelltest::PumpFor(300);
  shelltest::SyncX();
  shelltest::ExpectScreenPixel(10, 10, {30, 160, 60}, 8, "the wallpaper covers the screen");
  shelltest::ExpectScreenPixel(790, 590, {30, 160, 60}, 8, "the wallpaper covers the screen");
  shelltest::ExpectScreenPixel(600, 200, {0, 0, 255}, 8, "the program's window stays above it");
  shelltest::SaveScreenPng("wallpaper_behind_icons.png");

  // Hidden, the desktop is seen again; the message to the Program Manager only repaints.
  ShowWindow(wallpaper, SW_HIDE);
  app.ResetDesktopHost();
  shelltest::PumpFor(300);
  shelltest::SyncX();
  COLORREF desktop = GetSysColor(COLOR_BACKGROUND);
  shelltest::ExpectScreenPixel(10, 10, {GetRValue(desktop), GetGValue(desktop), GetBValue(desktop)}, 8,
                               "the desktop again");
  ShowWindow(wallpaper, SW_SHOWNA);
  app.FindDesktopHostWindow(false);
  EXPECT_EQ(app.GetDesktopHost(), host) << "a second search finds the same host";
  DestroyWindow(wallpaper);
  DestroyWindow(program);
}

TEST(DesktopHost, ProgramManagerFallbackStays) {
  REQUIRE_X();
  HostApp app;
  app.FindDesktopHostWindow(true);
  EXPECT_EQ(app.GetDesktopHost(), FindWindowA("Progman", "Program Manager"));
  EXPECT_TRUE(app.IsProgmanFallback());
  EXPECT_EQ(app.sleeps, 0) << "no search with the fallback";
  app.FindDesktopHostWindow(false);
  EXPECT_TRUE(app.IsProgmanFallback()) << "once set, the fallback stays";
  EXPECT_EQ(app.GetDesktopHost(), FindWindowA("Progman", "Program Manager"));

  // The fallback's window: layered, opaque, placed behind the icon view, the desktop redrawn. The worker
  // that the message made is hidden, as on a system where the Program Manager hosts the wallpaper.
  HWND progman = app.GetDesktopHost();
  HWND icons = FindWindowExA(nullptr, nullptr, "WorkerW", nullptr);
  HWND lower = icons ? FindWindowExA(nullptr, icons, "WorkerW", nullptr) : nullptr;
  if (lower) ShowWindow(lower, SW_HIDE);
  HWND wallpaper = shelltest::PaintedWindow(WS_CHILD | WS_VISIBLE, WS_EX_LAYERED, RECT{0, 0, 800, 600},
                                            progman, RGB(160, 60, 30));
  ASSERT_NE(wallpaper, nullptr);
  EXPECT_TRUE(SetLayeredWindowAttributes(wallpaper, 0, 255, LWA_ALPHA));
  HWND view = FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr);
  EXPECT_TRUE(SetWindowPos(wallpaper, view, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE));
  EXPECT_TRUE(RedrawWindow(
      nullptr, nullptr, nullptr,
      RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME));
  shelltest::PumpFor(300);
  shelltest::SyncX();
  shelltest::ExpectScreenPixel(400, 300, {160, 60, 30}, 8, "the wallpaper in the Program Manager window");
  DestroyWindow(wallpaper);
}

}  // namespace
