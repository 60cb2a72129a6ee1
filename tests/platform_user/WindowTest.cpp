// Windows on a real X server: creation, showing, moving and destruction with their messages in Win32
// order and the X windows that follow them; text, the tree, walks, activation, and the accessor the
// Direct3D back end uses.
#include <gtest/gtest.h>
#include <windows.h>

#include <X11/Xlib.h>

#include "XServer.h"
#include "platform/WindowSystem.h"

using namespace usertest;

namespace {

// This is a filter, not an expected order: Recorder::Messages keeps the order of the log and drops
// what is not listed. WM_PAINT is left out because it comes later, from the queue, and is checked
// by itself.
const std::vector<UINT> kLifeMessages = {
    WM_GETMINMAXINFO, WM_NCCREATE,    WM_NCCALCSIZE,        WM_CREATE,           WM_SIZE,     WM_MOVE,
    WM_SHOWWINDOW,    WM_ACTIVATEAPP, WM_NCACTIVATE,        WM_ACTIVATE,         WM_SETFOCUS, WM_KILLFOCUS,
    WM_NCPAINT,       WM_ERASEBKGND,  WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_DESTROY,  WM_NCDESTROY};

// X's view of a window: mapped or not, and the client area's place on the screen.
struct XView {
  bool exists = false;
  bool viewable = false;
  RECT screen{};
};

// An id of 0 or a failed query gives the default XView, which says that the window does not exist.
// The query of a destroyed window also raises an X error, so the caller needs a handler that
// survives it.
XView LookAt(unsigned long xw) {
  XView v;
  Display* d = TestDisplay();
  SyncX();
  XWindowAttributes a;
  if (!xw || !XGetWindowAttributes(d, xw, &a)) return v;
  v.exists = true;
  // IsViewable asks more than being mapped: the window's ancestors must be mapped too.
  v.viewable = a.map_state == IsViewable;
  int x, y;
  ::Window child;
  // The attributes give a position relative to the parent window, so the client's corner 0,0 is
  // translated to the root window to get screen coordinates.
  XTranslateCoordinates(d, xw, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  v.screen = RECT{x, y, x + a.width, y + a.height};
  return v;
}

// Xlib's default handler ends the program on a protocol error. With this one the failed call just
// returns 0.
int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

TEST(WindowLife, CreateShowDestroyInWin32Order) {
  REQUIRE_X();
  HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 300, 200);
  ASSERT_TRUE(hwnd);
  std::vector<UINT> expected = {WM_GETMINMAXINFO, WM_NCCREATE,   WM_NCCALCSIZE,      WM_CREATE,
                                WM_SIZE,          WM_MOVE,       WM_SHOWWINDOW,      WM_WINDOWPOSCHANGING,
                                WM_ACTIVATEAPP,   WM_NCACTIVATE, WM_ACTIVATE,        WM_SETFOCUS,
                                WM_NCPAINT,       WM_ERASEBKGND, WM_WINDOWPOSCHANGED};
  EXPECT_EQ(RecorderOf(hwnd).Messages(kLifeMessages), expected);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  EXPECT_EQ(GetFocus(), hwnd);

  // The X window is the client area, mapped where Windows puts it.
  unsigned long xw = dmplat::WindowSystemXWindow(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  // The client's corner 0,0 in screen coordinates is where the X window must begin; the window
  // rectangle would be off by the frame and caption.
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  XView v = LookAt(xw);
  EXPECT_TRUE(v.viewable);
  EXPECT_EQ(v.screen.left, origin.x);
  EXPECT_EQ(v.screen.top, origin.y);
  EXPECT_EQ(v.screen.right - v.screen.left, client.right);
  EXPECT_EQ(v.screen.bottom - v.screen.top, client.bottom);
  RECT window;
  GetWindowRect(hwnd, &window);
  EXPECT_EQ(window.left, 40);
  EXPECT_EQ(window.right - window.left, 300);
  EXPECT_LT(client.bottom, 200);  // caption and frame lie outside the client area

  // The first paint comes when the queue has nothing else, and the default procedure validates it.
  EXPECT_TRUE(PumpUntil([&] { return !RecorderOf(hwnd).Messages({WM_PAINT}).empty(); }));
  // The X server's expose of the new window may bring one more; then the window stays quiet.
  std::size_t paints = SettledCount([&] { return RecorderOf(hwnd).Messages({WM_PAINT}).size(); });
  EXPECT_LE(paints, 2u);
  // Another 60 ms of pumping must add no paint. A paint that never validated its area would keep
  // coming and raise the count.
  PumpFor(60);
  EXPECT_EQ(RecorderOf(hwnd).Messages({WM_PAINT}).size(), paints);

  // Creation and painting are dropped from the log, so the next list holds the destruction alone.
  RecorderOf(hwnd).Clear();
  EXPECT_TRUE(DestroyWindow(hwnd));
  std::vector<UINT> gone = {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE, WM_ACTIVATE,
                            WM_ACTIVATEAPP,       WM_KILLFOCUS,        WM_DESTROY,    WM_NCDESTROY};
  // The log is kept by handle outside the window, so it can still be read after the window is
  // gone.
  EXPECT_EQ(RecorderOf(hwnd).Messages(kLifeMessages), gone);
  EXPECT_FALSE(IsWindow(hwnd));
  // The handler is replaced just for this lookup. XGetWindowAttributes waits for the server's
  // reply, so its error arrives before the old handler is put back.
  auto old = XSetErrorHandler(IgnoreXErrors);
  EXPECT_FALSE(LookAt(xw).exists);
  XSetErrorHandler(old);
  EXPECT_EQ(dmplat::WindowSystemXWindow(hwnd), 0u);
}

TEST(WindowLife, CreateRefusedByTheProcedureLeavesNoWindow) {
  REQUIRE_X();
  // A lambda used as a window procedure cannot capture, so the results it returns and the handle
  // it sees have static storage.
  static int nccreateResult;
  static int createResult;
  static HWND seen;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // CreateWindowExA returns null on a refusal, so the handle is noted here to check later that
    // nothing is left behind it.
    seen = h;
    if (m == WM_NCCREATE && !nccreateResult) return FALSE;
    if (m == WM_CREATE) return createResult;
    return DefWindowProcA(h, m, w, l);
  };
  wc.lpszClassName = "DuskmireRefuser";
  ASSERT_TRUE(RegisterClassA(&wc));
  EXPECT_FALSE(RegisterClassA(&wc));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  struct Case {
    int nccreate, create;
    bool made;
  };
  // The three cases are a window that is accepted, one refused by FALSE from WM_NCCREATE and one
  // refused by -1 from WM_CREATE.
  for (Case c : {Case{TRUE, 0, true}, Case{FALSE, 0, false}, Case{TRUE, -1, false}}) {
    nccreateResult = c.nccreate;
    createResult = c.create;
    seen = nullptr;
    // The class was registered as "DuskmireRefuser"; the lower-case name works because class names
    // ignore case.
    HWND h = CreateWindowExA(0, "duskmirerefuser", "x", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                             nullptr, nullptr);
    EXPECT_EQ(h != nullptr, c.made) << c.nccreate << " " << c.create;
    EXPECT_TRUE(seen);
    EXPECT_EQ(IsWindow(seen) != FALSE, c.made);
    EXPECT_EQ(dmplat::WindowSystemXWindow(seen) != 0, c.made);
    if (h) DestroyWindow(h);
  }
  EXPECT_FALSE(
      CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // A WS_CHILD window needs a parent, and none is passed here.
  EXPECT_FALSE(MakeWindow(WS_CHILD, 0, 0, 1, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
}

// The cases share one window and run in order, each starting from the rectangle the one before
// left. "move" puts the 200x150 window at 100,80, so it ends at 300,230; "size" then makes it
// 250x120 at the same corner, so it ends at 350,200. A new case in the middle changes what the
// later ones must expect.
struct MoveCase {
  const char* name;
  UINT flags;
  // With SWP_NOMOVE the position is ignored, with SWP_NOSIZE the size, so those values are left at
  // 0.
  int x, y, cx, cy;
  std::vector<UINT> messages;
  RECT window;
};

TEST(WindowLife, SetWindowPosMovesAndSizesTheXWindow) {
  REQUIRE_X();
  const std::vector<MoveCase> cases = {
      {"move",
       SWP_NOSIZE | SWP_NOZORDER,
       100,
       80,
       0,
       0,
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE},
       {100, 80, 300, 230}},
      {"size",
       SWP_NOMOVE | SWP_NOZORDER,
       0,
       0,
       250,
       120,
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE},
       {100, 80, 350, 200}},
      {"both",
       SWP_NOZORDER,
       10,
       20,
       400,
       300,
       {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE},
       {10, 20, 410, 320}},
      {"nothing",
       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER,
       0,
       0,
       0,
       0,
       {WM_WINDOWPOSCHANGING},
       {10, 20, 410, 320}},
  };
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 200, 150);
  ASSERT_TRUE(hwnd);
  // Messages that are still queued from the creation are handled here, so they do not land in the
  // first case's log.
  PumpFor(30);
  unsigned long xw = dmplat::WindowSystemXWindow(hwnd);
  for (const MoveCase& c : cases) {
    RecorderOf(hwnd).Clear();
    EXPECT_TRUE(SetWindowPos(hwnd, nullptr, c.x, c.y, c.cx, c.cy, c.flags));
    // WM_SIZE and WM_MOVE come from the default handling of WM_WINDOWPOSCHANGED, so they follow
    // it. The case that changes nothing gets WM_WINDOWPOSCHANGING alone.
    EXPECT_EQ(RecorderOf(hwnd).Messages({WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}),
              c.messages)
        << c.name;
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_TRUE(EqualRect(&r, &c.window))
        << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    XView v = LookAt(xw);
    EXPECT_TRUE(EqualRect(&v.screen, &c.window)) << c.name << " (X)";  // a popup's client is the window
  }
  // WM_SIZE carries the new client size.
  const Recorder& rec = RecorderOf(hwnd);
  RecorderOf(hwnd).Clear();
  MoveWindow(hwnd, 5, 5, 123, 45, TRUE);
  bool found = false;
  // The low word of lParam is the width, 123, and the high word the height, 45. If several WM_SIZE
  // came, the last one decides.
  for (const MSG& m : rec.log)
    if (m.message == WM_SIZE) found = LOWORD(m.lParam) == 123 && HIWORD(m.lParam) == 45;
  EXPECT_TRUE(found);

  ShowWindow(hwnd, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(LookAt(xw).viewable);
  // SW_SHOWNA shows the window without activating it.
  ShowWindow(hwnd, SW_SHOWNA);
  EXPECT_TRUE(LookAt(xw).viewable);
  DestroyWindow(hwnd);
}

TEST(WindowLife, MaximizeFillsTheMonitorAndRestoreComesBack) {
  REQUIRE_X();
  HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200, 100);
  ASSERT_TRUE(hwnd);
  ShowWindow(hwnd, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(hwnd));
  RECT c;
  GetClientRect(hwnd, &c);
  // The test's Xvfb has one screen of 800x600. The maximized client area fills all of it, with no
  // room taken by the caption.
  EXPECT_EQ(c.right, 800);
  EXPECT_EQ(c.bottom, 600);
  ShowWindow(hwnd, SW_RESTORE);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.right - r.left, 200);
  // CloseWindow minimizes and does not destroy, so the handle stays valid and DestroyWindow is
  // still needed.
  CloseWindow(hwnd);
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_FALSE(LookAt(dmplat::WindowSystemXWindow(hwnd)).viewable);
  DestroyWindow(hwnd);
}

TEST(WindowLife, TextTreeAndWalks) {
  REQUIRE_X();
  HWND top = MakeWindow(WS_POPUP, 0, 0, 100, 100);
  HWND other = MakeWindow(WS_POPUP, 0, 0, 100, 100);
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, 0, top);
  ASSERT_TRUE(top && child && other);
  EXPECT_TRUE(SetWindowTextA(top, "Duskmire title"));
  char text[64];
  EXPECT_EQ(GetWindowTextA(top, text, sizeof text), 14);
  EXPECT_STREQ(text, "Duskmire title");
  // The size counts the terminating null, so a buffer of 5 holds the four characters "Dusk", and
  // the returned length leaves the null out.
  EXPECT_EQ(GetWindowTextA(top, text, 5), 4);
  EXPECT_STREQ(text, "Dusk");
  EXPECT_EQ(GetWindowTextLengthA(top), 14);
  // The X window manager sees the title too.
  char* name = nullptr;
  SyncX();
  // Xlib allocates the name, and the test must release it with XFree.
  XFetchName(TestDisplay(), dmplat::WindowSystemXWindow(top), &name);
  ASSERT_TRUE(name);
  EXPECT_STREQ(name, "Duskmire title");
  XFree(name);

  EXPECT_EQ(GetParent(child), top);
  EXPECT_TRUE(IsChild(top, child));
  POINT p{0, 0};
  ClientToScreen(child, &p);
  // The parent's client area starts at 0, so the child's offset of 10 is also its place on the
  // screen.
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(FindWindowA("duskmirerecorder", "Duskmire title"), top);
  // Null for class and title matches any child, and top has just this one.
  EXPECT_EQ(FindWindowExA(top, nullptr, nullptr, nullptr), child);
  EXPECT_FALSE(FindWindowA("duskmirerecorder", "no such title"));

  // SetParent moves the child under the other window, in X as well.
  EXPECT_EQ(SetParent(child, other), top);
  EXPECT_EQ(GetParent(child), other);
  EXPECT_FALSE(IsChild(top, child));
  ::Window root, parent, *kids = nullptr;
  unsigned n = 0;
  SyncX();
  XQueryTree(TestDisplay(), dmplat::WindowSystemXWindow(child), &root, &parent, &kids, &n);
  // XQueryTree allocates the list of children even though just the parent is wanted.
  if (kids) XFree(kids);
  EXPECT_EQ(parent, dmplat::WindowSystemXWindow(other));
  EXPECT_FALSE(SetParent(other, child));  // a window cannot go below its own child

  struct Walk {
    HWND want;
    bool found = false;
    int count = 0;
  } walk{top};
  // The callbacks cannot capture, so the Walk travels through the LPARAM. TRUE carries the walk on
  // to the last window; in the second walk FALSE stops it after one, which makes the count 1.
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(l);
        ++w->count;
        if (h == w->want) w->found = true;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  EXPECT_TRUE(walk.found);
  Walk first{top};
  EnumWindows(
      [](HWND, LPARAM l) -> BOOL {
        ++reinterpret_cast<Walk*>(l)->count;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&first));
  EXPECT_EQ(first.count, 1);

  // Destroying a parent destroys its child, the parent's WM_DESTROY first and its WM_NCDESTROY last.
  RecorderOf(other).Clear();
  // Both logs are emptied before the destruction, so the messages found below were caused by it.
  RecorderOf(child).Clear();
  DestroyWindow(other);
  EXPECT_FALSE(IsWindow(child));
  ASSERT_FALSE(RecorderOf(child).Messages({WM_DESTROY}).empty());
  EXPECT_EQ(RecorderOf(other).Messages({WM_DESTROY, WM_NCDESTROY}),
            (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
  DestroyWindow(top);
}

TEST(WindowSystem, AccessorAndListenersFollowTheWindow) {
  REQUIRE_X();
  ASSERT_TRUE(dmplat::WindowSystemDisplay());
  std::vector<std::pair<HWND, dmplat::WindowEvent>> events;
  // The listener is added before the window exists, so it also hears the events of its creation
  // and showing.
  int id = dmplat::AddWindowListener([&](HWND h, dmplat::WindowEvent e) { events.emplace_back(h, e); });
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 160, 120);
  ASSERT_TRUE(hwnd);
  unsigned long xw = dmplat::WindowSystemXWindow(hwnd);
  ASSERT_NE(xw, 0u);
  ::Window root;
  int x, y;
  unsigned w, h, border, depth;
  SyncX();
  ASSERT_TRUE(XGetGeometry(TestDisplay(), xw, &root, &x, &y, &w, &h, &border, &depth));
  EXPECT_EQ(w, 160u);
  EXPECT_EQ(h, 120u);
  auto has = [&](dmplat::WindowEvent e) {
    // The listener hears of other windows too, so the handle is compared as well as the event.
    for (auto& p : events)
      if (p.first == hwnd && p.second == e) return true;
    return false;
  };
  EXPECT_TRUE(has(dmplat::WindowEvent::Shown));
  EXPECT_TRUE(has(dmplat::WindowEvent::FocusGained));
  SetWindowPos(hwnd, nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(has(dmplat::WindowEvent::Resized));
  // Another client takes the focus: the window hears of it through the X server.
  XSetInputFocus(TestDisplay(), PointerRoot, RevertToPointerRoot, CurrentTime);
  SyncX();
  // The focus change reaches the window system as an X event, some time after the request, so the
  // test pumps until it is seen.
  EXPECT_TRUE(PumpUntil([&] { return has(dmplat::WindowEvent::FocusLost); }));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  DestroyWindow(hwnd);
  EXPECT_TRUE(has(dmplat::WindowEvent::Destroyed));
  // The listener writes to the local vector, so it must be removed before the test returns.
  dmplat::RemoveWindowListener(id);
}

TEST(WindowLife, WindowWordsAndStyles) {
  REQUIRE_X();
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, WS_EX_TOPMOST);
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE),
            WS_POPUP | WS_VISIBLE);
  EXPECT_TRUE(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // The call returns the previous value, which is 0 in a new window.
  EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 1234);
  // The recording class asks for no extra window bytes, so 400 is out of range. The result 0 could
  // also be a stored value; the error code tells them apart.
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 400), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  RECT r{0, 0, 640, 480};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  EXPECT_LT(r.left, 0);
  // The rectangle grows outward from 0,0, so a thicker edge gives a smaller number.
  EXPECT_LT(r.top, r.left);  // the caption makes the top thicker
  RECT popup{0, 0, 640, 480};
  AdjustWindowRect(&popup, WS_POPUP, FALSE);
  EXPECT_EQ(popup.right, 640);
  DestroyWindow(hwnd);
  EXPECT_FALSE(GetWindowLongA(hwnd, GWL_STYLE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
