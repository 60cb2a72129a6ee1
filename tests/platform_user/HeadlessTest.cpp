// Without a display: windows exist as objects, messages flow, injected input arrives as messages and
// DirectInput data, GDI draws into memory. These run in a second copy of the program started with
// DUSKMIRE_HEADLESS=1.
#include <dinput.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "XServer.h"
#include "platform/WindowSystem.h"
#include "platform/WindowTest.h"

// Runs the window layer's cases without a display by starting this same program again as a child
// with a rebuilt environment, and turns the child's exit code into a single pass or fail. In the
// child, the HeadlessUser cases create windows, inject keys and pointer movement through the
// WindowTest calls, pump messages, and then check the recorded messages, the DirectInput state and
// the pixels. IsHeadlessChild keeps the two sides apart: the launching case skips in the child,
// and the others skip in the parent.
extern char** environ;

using namespace usertest;

namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself.
#define HEADLESS_ONLY()                                                                  \
  do {                                                                                   \
    if (!IsHeadlessChild()) {                                                            \
      GTEST_SKIP() << "runs in the headless copy (Headless.AllCasesPassWithoutDisplay)"; \
    }                                                                                    \
  } while (0)

TEST(Headless, AllCasesPassWithoutDisplay) {
  // The child's filter already leaves this case out; the check also stops a headless copy run with
  // a wider filter from starting yet another copy.
  if (IsHeadlessChild()) GTEST_SKIP() << "this is the headless copy";
  std::string prefix =
      std::string(std::getenv("DM_TEST_PREFIX") ? std::getenv("DM_TEST_PREFIX") : "/tmp") + "/headless";
  std::string block;
  // The two prefix variables are left out here because new values are appended below, and a block
  // with the same name twice would be ambiguous. DISPLAY is dropped for good, so the child has no
  // X server to find.
  for (char** e = environ; *e; ++e) {
    if (!std::strncmp(*e, "DUSKMIRE_PREFIX=", 16) || !std::strncmp(*e, "DM_TEST_PREFIX=", 15) ||
        !std::strncmp(*e, "DISPLAY=", 8))
      continue;
    block += *e;
    block += '\0';
  }
  for (const std::string& v :
       std::vector<std::string>{"DM_USER_HEADLESS_CHILD=1", "DUSKMIRE_HEADLESS=1",
                                "DUSKMIRE_PREFIX=" + prefix, "DM_TEST_PREFIX=" + prefix}) {
    block += v;
    block += '\0';
  }
  // An environment block is a run of null-terminated strings closed by one more null, as in A=1,
  // null, B=2, null, null.
  block += '\0';
  std::string line = "\"" + SelfPath() + "\" --gtest_filter=HeadlessUser.*";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, &block[0], nullptr, &si, &pi));
  EXPECT_EQ(FinishChild(pi, 60000), 0u) << "the headless cases failed (their output is above)";
}

TEST(HeadlessUser, WindowsAndMessagesWithoutDisplay) {
  HEADLESS_ONLY();
  EXPECT_TRUE(dmplat::WindowTestHeadless());
  EXPECT_EQ(dmplat::WindowSystemDisplay(), nullptr);
  HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200);
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(dmplat::WindowSystemXWindow(hwnd), 0u);
  EXPECT_EQ(RecorderOf(hwnd).Messages({WM_CREATE, WM_SHOWWINDOW, WM_ACTIVATE, WM_SETFOCUS}),
            (std::vector<UINT>{WM_CREATE, WM_SHOWWINDOW, WM_ACTIVATE, WM_SETFOCUS}));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  // WM_PAINT is not sent during creation; the queue produces it once nothing else is waiting, so
  // this check has to pump.
  EXPECT_TRUE(PumpUntil([&] { return !RecorderOf(hwnd).Messages({WM_PAINT}).empty(); }));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  DEVMODEA dm{};
  dm.dmSize = sizeof dm;
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsHeight, 768u);
  EXPECT_EQ(dm.dmDisplayFrequency, 60u);
  EXPECT_EQ(ChangeDisplaySettingsA(&dm, 0), DISP_CHANGE_SUCCESSFUL);
  dm.dmPelsWidth = 640;
  // Only the width was changed, so this asks for 640x768, which is refused, while the current mode
  // above is accepted.
  EXPECT_EQ(ChangeDisplaySettingsA(&dm, 0), DISP_CHANGE_BADMODE);
  UINT_PTR t = SetTimer(hwnd, 3, 15, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return !RecorderOf(hwnd).Messages({WM_TIMER}).empty(); }));
  KillTimer(hwnd, t);
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_MONITORPOWER, 2);  // nothing to power off: no crash
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
  DestroyWindow(hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(HeadlessUser, InjectedInputArrivesAsMessagesAndDirectInputData) {
  HEADLESS_ONLY();
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, 100, 50, 200, 100);
  ASSERT_TRUE(hwnd);
  PumpFor(20);
  IDirectInput8A* di = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr),
            DI_OK);
  IDirectInputDevice8A* mouse = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  mouse->SetDataFormat(&c_dfDIMouse);
  ASSERT_EQ(mouse->SetCooperativeLevel(hwnd, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  // Drops what creation and activation recorded, so that the indices below count injected input
  // only.
  RecorderOf(hwnd).Clear();

  dmplat::WindowTestKey(VK_LSHIFT, true);
  dmplat::WindowTestKey('Q', true);
  dmplat::WindowTestKey('Q', false);
  dmplat::WindowTestKey(VK_LSHIFT, false);
  // Both moves are injected before anything is pumped. The message queue keeps only the last
  // position, while DirectInput adds the two movements up.
  dmplat::WindowTestMouseMove(150, 70);
  dmplat::WindowTestMouseMove(160, 75);
  dmplat::WindowTestMouseButton(1, true);
  dmplat::WindowTestMouseButton(1, false);
  PumpFor(30);
  std::vector<MSG> keys;
  // Key-up and button-up messages are left out, which gives five entries: Shift down, Q down, the
  // character, one move, left button down.
  for (const MSG& m : RecorderOf(hwnd).log)
    if (m.message == WM_CHAR || m.message == WM_KEYDOWN || m.message == WM_LBUTTONDOWN ||
        m.message == WM_MOUSEMOVE)
      keys.push_back(m);
  ASSERT_GE(keys.size(), 5u);
  // Injected as VK_LSHIFT, but WM_KEYDOWN carries the side-neutral VK_SHIFT.
  EXPECT_EQ(keys[0].wParam, static_cast<WPARAM>(VK_SHIFT));
  EXPECT_EQ(keys[1].wParam, static_cast<WPARAM>('Q'));
  EXPECT_EQ(keys[2].message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(keys[2].wParam, static_cast<WPARAM>('Q'));
  EXPECT_EQ(keys[3].message, static_cast<UINT>(WM_MOUSEMOVE));  // the two moves were merged
  // Client coordinates: the window is at (100, 50), so screen (160, 75) becomes (60, 25).
  EXPECT_EQ(GET_X_LPARAM(keys[3].lParam), 60);
  EXPECT_EQ(GET_Y_LPARAM(keys[3].lParam), 25);
  EXPECT_EQ(keys[4].message, static_cast<UINT>(WM_LBUTTONDOWN));
  DIMOUSESTATE s{};
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.lX, 160);  // from (0, 0) where the headless cursor starts
  EXPECT_EQ(s.lY, 75);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 160);
  EXPECT_TRUE(SetCursorPos(5000, 10));
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 1023);  // kept on the screen

  dmplat::WindowTestFocusOther();
  PumpFor(20);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(mouse->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
  EXPECT_FALSE(RecorderOf(hwnd).Messages({WM_ACTIVATEAPP}).empty());
  mouse->Release();
  di->Release();
  DestroyWindow(hwnd);
}

TEST(HeadlessUser, GdiDrawsIntoMemory) {
  HEADLESS_ONLY();
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 64, 32);
  ASSERT_TRUE(hwnd);
  HDC dc = GetDC(hwnd);
  HBRUSH b = CreateSolidBrush(RGB(1, 2, 3));
  // Right and bottom are exclusive: the fill covers x 4 to 19 and y 4 to 9, so (19, 9) is the last
  // painted pixel and (20, 9) is still background.
  RECT r{4, 4, 20, 10};
  EXPECT_EQ(FillRect(dc, &r, b), 1);
  EXPECT_EQ(GetPixel(dc, 4, 4), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 19, 9), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(dc, 20, 9), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 64, 0), CLR_INVALID);
  // The DC taken before the resize stays in use and has to follow the new size: (100, 50) lies
  // outside the old 64x32 area, yet must now read as black and not as CLR_INVALID.
  SetWindowPos(hwnd, nullptr, 0, 0, 128, 64, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(GetPixel(dc, 4, 4), RGB(1, 2, 3));  // kept through the resize
  EXPECT_EQ(GetPixel(dc, 100, 50), RGB(0, 0, 0));
  DeleteObject(b);
  ReleaseDC(hwnd, dc);
  DestroyWindow(hwnd);
}

}  // namespace
