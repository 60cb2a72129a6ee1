// The desktop's own windows: the Program Manager window and its icon view, the worker windows its message
// makes, and a wallpaper child in the lower worker that stays below a program's window and covers the
// screen, read back from the X server.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <platform/WindowSystem.h>

#include <algorithm>

#include "ShellX.h"

namespace {

using shelltest::TestDisplay;

// The index of an X window's top-level ancestor among the root's children (bottom first).
int StackIndex(unsigned long xwindow) {
  // Climbs from the window to the ancestor whose parent is the root, then looks that ancestor up
  // in the root's child list. XQueryTree lists children from bottom to top, so a smaller index
  // means lower on the screen's stack. The result is -1 if a query on the way up fails or the
  // ancestor is no longer listed.
  Display* d = TestDisplay();
  ::Window root, parent, *children = nullptr;
  unsigned n = 0;
  ::Window w = xwindow;
  for (;;) {
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return -1;
    // Each query allocates a new child list. Only the parent matters during the climb, so the list
    // is freed at once.
    if (children) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  // Now asks for the root's own children, which are the top-level windows in stacking order.
  XQueryTree(d, root, &root, &parent, &children, &n);
  int index = -1;
  for (unsigned i = 0; i < n; ++i)
    if (children[i] == w) index = static_cast<int>(i);
  if (children) XFree(children);
  return index;
}

// Gives the name of the window's type atom, or an empty string when the property is not there or
// does not hold an atom.
std::string WindowType(unsigned long xwindow) {
  Display* d = TestDisplay();
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  // A missing property is also reported as Success, with a count of 0, so the call's result alone
  // is not enough and the count is tested too.
  if (XGetWindowProperty(d, xwindow, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    // Xlib returns 32-bit property items as longs, the width of an Atom, so the data can be read
    // as one. The name is Xlib's allocation and is copied before XFree.
    char* name = XGetAtomName(d, *reinterpret_cast<Atom*>(data));
    out = name;
    XFree(name);
  }
  if (data) XFree(data);
  return out;
}

// The search a wallpaper makes: the worker after the one that holds the icon view.
HWND WallpaperWorker() {
  // A null start finds the first worker, and each round goes on after the one just seen. The
  // result is null if no worker holds the icon view, or if none follows the one that does.
  HWND worker = nullptr;
  while ((worker = FindWindowExA(nullptr, worker, "WorkerW", nullptr)) != nullptr)
    if (FindWindowExA(worker, nullptr, "SHELLDLL_DefView", nullptr))
      return FindWindowExA(nullptr, worker, "WorkerW", nullptr);
  return nullptr;
}

TEST(Desktop, ProgramManagerCoversTheScreenBelowEveryWindow) {
  REQUIRE_X();
  HWND progman = FindWindowA("Progman", "Program Manager");
  ASSERT_NE(progman, nullptr);
  EXPECT_EQ(FindWindowA("Progman", "Program Manager"), progman) << "one desktop per process";
  EXPECT_TRUE(IsWindowVisible(progman));
  RECT r;
  GetWindowRect(progman, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  // The test's screen is 800 x 600 and the window starts at 0,0, so the right and bottom edges
  // equal its size.
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 600);
  unsigned long xprogman = dmplat::WindowSystemXWindow(progman);
  ASSERT_NE(xprogman, 0u);
  shelltest::SyncX();
  EXPECT_EQ(WindowType(xprogman), "_NET_WM_WINDOW_TYPE_DESKTOP");
  HWND normal =
      shelltest::PaintedWindow(WS_POPUP | WS_VISIBLE, 0, RECT{10, 10, 60, 60}, nullptr, RGB(0, 0, 255));
  // The flags leave place, size and activation alone, so this call changes only the stacking
  // order.
  SetWindowPos(normal, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  shelltest::PumpFor(50);
  shelltest::SyncX();
  EXPECT_LT(StackIndex(xprogman), StackIndex(dmplat::WindowSystemXWindow(normal)))
      << "a window put at the bottom stays above the desktop";
  DestroyWindow(normal);
}

TEST(Desktop, WorkerMessageMakesTheWallpaperHostBehindTheIconView) {
  REQUIRE_X();
  HWND progman = FindWindowA("Progman", "Program Manager");
  ASSERT_NE(progman, nullptr);
  ASSERT_NE(FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr), nullptr)
      << "icons start in Progman";
  DWORD_PTR result = 0;
  // SendMessageTimeoutA returns 0 on failure or timeout, so a nonzero value says the message was
  // handled within the 1000 ms.
  EXPECT_NE(SendMessageTimeoutA(progman, 0x052C, 13, 0, SMTO_NORMAL, 1000, &result), 0);
  EXPECT_NE(SendMessageTimeoutA(progman, 0x052C, 13, 1, SMTO_NORMAL, 1000, &result), 0);
  HWND host = WallpaperWorker();
  // The checks below and the wallpaper need this window as their parent, so the test stops without
  // it.
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr), nullptr) << "the icon view moved";
  EXPECT_TRUE(IsWindowVisible(host));
  SendMessageTimeoutA(progman, 0x052C, 13, 1, SMTO_NORMAL, 1000, &result);
  // Comparing the handle shows that the host was neither replaced nor moved along by another
  // worker.
  EXPECT_EQ(WallpaperWorker(), host) << "a second message makes no further workers";

  // A wallpaper child in the host: under a program's window, over the whole screen elsewhere.
  HWND normal =
      shelltest::PaintedWindow(WS_POPUP | WS_VISIBLE, 0, RECT{300, 200, 400, 280}, nullptr, RGB(0, 0, 255));
  HWND wallpaper =
      shelltest::PaintedWindow(WS_CHILD | WS_VISIBLE, 0, RECT{0, 0, 800, 600}, host, RGB(200, 30, 40));
  ASSERT_NE(wallpaper, nullptr);
  EXPECT_EQ(GetParent(wallpaper), host);
  shelltest::PumpFor(300);
  shelltest::SyncX();
  // StackIndex climbs out of the wallpaper to its top-level window, so these two checks place the
  // host: above the Program Manager and below the program's window.
  EXPECT_LT(StackIndex(dmplat::WindowSystemXWindow(wallpaper)),
            StackIndex(dmplat::WindowSystemXWindow(normal)));
  EXPECT_GT(StackIndex(dmplat::WindowSystemXWindow(wallpaper)),
            StackIndex(dmplat::WindowSystemXWindow(progman)));
  struct Probe {
    int x, y;
    shelltest::Rgb want;
  };
  // The blue window covers x 300 to 399 and y 200 to 279. (301,201) and (350,240) are inside it,
  // and (400,300) is just past its corner, where the wallpaper must show again. The first two
  // probes are near opposite corners of the screen.
  const Probe probes[] = {{5, 5, {200, 30, 40}},
                          {795, 595, {200, 30, 40}},
                          {400, 300, {200, 30, 40}},
                          {350, 240, {0, 0, 255}},
                          {301, 201, {0, 0, 255}}};
  for (const Probe& p : probes) shelltest::ExpectScreenPixel(p.x, p.y, p.want, 8, "wallpaper or window");
  shelltest::SaveScreenPng("platform_shell_wallpaper.png");
  DestroyWindow(wallpaper);
  DestroyWindow(normal);
}

TEST(Desktop, RedrawAndLayeredAttributes) {
  REQUIRE_X();
  HWND layered = CreateWindowExA(WS_EX_LAYERED, "Static", "layer", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(layered, nullptr) << "the system class Static exists";
  HWND plain =
      CreateWindowExA(0, "Static", "plain", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(SetLayeredWindowAttributes(plain, 0, 255, LWA_ALPHA)) << "needs WS_EX_LAYERED";
  EXPECT_TRUE(SetLayeredWindowAttributes(layered, 0, 128, LWA_ALPHA));
  BYTE alpha = 0;
  DWORD flags = 0;
  // The colour key is not asked for, so its pointer is null.
  EXPECT_TRUE(GetLayeredWindowAttributes(layered, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 128);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));
  // Empties the update region first; otherwise the TRUE after RedrawWindow could come from an
  // older invalidation.
  ValidateRect(layered, nullptr);
  RECT update;
  EXPECT_FALSE(GetUpdateRect(layered, &update, FALSE));
  // A null window means the desktop, and RDW_ALLCHILDREN carries the invalidation down to the
  // test's window.
  EXPECT_TRUE(RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN));
  EXPECT_TRUE(GetUpdateRect(layered, &update, FALSE)) << "the whole desktop was invalidated";
  DestroyWindow(layered);
  DestroyWindow(plain);
}

}  // namespace
