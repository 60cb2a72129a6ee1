// The screen as the X server (800 x 600 Xvfb) reports it: monitors through XRandR, display devices and
// modes, system metrics, and the system parameters the programs read and write.
#include <gtest/gtest.h>
#include <windows.h>

#include "XServer.h"

using namespace usertest;

namespace {

// Checks the platform layer's answers about the screen against a server of known size. This first
// test takes the only monitor's handle from the enumeration and measures the other monitor lookups
// against it. The second walks devices and modes, and uses the current mode as the base for
// requests that must be refused. The third sets system parameters, reads them back, and starts
// child processes to look at the running flag from outside. The first two begin with REQUIRE_X;
// the third does not.
TEST(Display, MonitorsComeFromRandR) {
  REQUIRE_X();
  std::vector<std::pair<HMONITOR, RECT>> seen;
  EXPECT_TRUE(EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT r, LPARAM l) -> BOOL {
        reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(l)->emplace_back(m, *r);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen)));
  ASSERT_EQ(seen.size(), 1u);
  RECT screen{0, 0, 800, 600};
  EXPECT_TRUE(EqualRect(&seen[0].second, &screen));
  MONITORINFOEXA mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoA(seen[0].first, &mi));
  EXPECT_TRUE(mi.dwFlags & MONITORINFOF_PRIMARY);
  EXPECT_STREQ(mi.szDevice, "\\\\.\\DISPLAY1");
  mi.cbSize = 3;
  EXPECT_FALSE(GetMonitorInfoA(seen[0].first, &mi));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);

  HWND hwnd = MakeWindow(WS_POPUP, 700, 500, 50, 50);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), seen[0].first);
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONEAREST), seen[0].first);
  RECT away{-500, -500, -400, -400};
  EXPECT_EQ(MonitorFromRect(&away, MONITOR_DEFAULTTOPRIMARY), seen[0].first);
  DestroyWindow(hwnd);
}

TEST(Display, DevicesAndModes) {
  REQUIRE_X();
  DISPLAY_DEVICEA dd{};
  dd.cb = sizeof dd;
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
  EXPECT_STREQ(dd.DeviceName, "\\\\.\\DISPLAY1");
  EXPECT_EQ(dd.StateFlags & (DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE),
            static_cast<DWORD>(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE));
  // There is one adapter, so index 1 is already past the end.
  EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 1, &dd, 0));
  DISPLAY_DEVICEA mon{};
  mon.cb = sizeof mon;
  // With a device name given, the index counts the monitors on that adapter instead of the
  // adapters.
  EXPECT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &mon, 0));

  DEVMODEA dm{};
  dm.dmSize = sizeof dm;
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 800u);
  EXPECT_EQ(dm.dmPelsHeight, 600u);
  EXPECT_EQ(dm.dmBitsPerPel, 32u);
  EXPECT_GT(dm.dmDisplayFrequency, 0u);
  EXPECT_EQ(dm.dmPosition.x, 0);
  // Every listed mode can be asked for; the current one is among them.
  bool current = false;
  DWORD i = 0;
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  // The first index that fails ends the list, so `i` finishes as the number of modes.
  while (EnumDisplaySettingsA("\\\\.\\DISPLAY1", i, &mode)) {
    current |= mode.dmPelsWidth == 800 && mode.dmPelsHeight == 600;
    // CDS_TEST only asks whether the mode would work; the screen is not switched while the list is
    // walked.
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_TEST), DISP_CHANGE_SUCCESSFUL) << i;
    ++i;
  }
  EXPECT_GT(i, 0u);
  EXPECT_TRUE(current);
  // The failed call must leave `dm` as it was, since the next line asks for the mode it holds.
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(ChangeDisplaySettingsA(&dm, 0), DISP_CHANGE_SUCCESSFUL);  // the mode in use
  DEVMODEA odd = dm;
  odd.dmPelsWidth = 123;
  odd.dmPelsHeight = 45;
  EXPECT_EQ(ChangeDisplaySettingsA(&odd, 0), DISP_CHANGE_BADMODE);
  // Starts again from the good mode, so that the colour depth is the only thing wrong with this
  // request.
  odd = dm;
  odd.dmBitsPerPel = 8;
  EXPECT_EQ(ChangeDisplaySettingsA(&odd, 0), DISP_CHANGE_BADMODE);
  // A null mode asks for the return to the default settings.
  EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
}

TEST(Display, SystemParametersPersistAndTheRunningFlagIsShared) {
  int timeout = 0;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVETIMEOUT, 420, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 420);
  BOOL active = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);
  // Starts at a value that was never set, so a call that succeeds without writing is caught.
  int off = -1;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 900, nullptr, 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &off, 0));
  EXPECT_EQ(off, 900);
  char path[MAX_PATH];
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("C:\\Windows\\bg.bmp"), 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0));
  EXPECT_STREQ(path, "C:\\Windows\\bg.bmp");
  // A buffer of 4 holds three characters and the terminator, so the path is cut to "C:\".
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, 4, path, 0));
  EXPECT_STREQ(path, "C:\\");

  // Starts as TRUE so that the expected FALSE has to come from the call.
  BOOL running = TRUE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(running);
  BOOL previous = TRUE;
  // For this action the pointer receives the state before the change, here still FALSE.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &previous, 0));
  EXPECT_FALSE(previous);
  // Another process sees the flag while this one holds it.
  PROCESS_INFORMATION pi = StartChild("running 1");
  EXPECT_EQ(FinishChild(pi), 0u);
  // Cleared only after the first child has finished; the second child then has to find the flag
  // off.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0));
  pi = StartChild("running 0");
  EXPECT_EQ(FinishChild(pi), 0u);
  // An action code that is not known must fail and not pass silently.
  EXPECT_FALSE(SystemParametersInfoA(0x7777, 0, nullptr, 0));
}

}  // namespace
