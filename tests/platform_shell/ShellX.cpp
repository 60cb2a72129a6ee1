// The shell tests' Xvfb, screen read-back, XTest input and the test's own tray host.
#include "ShellX.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestSupport.h"
#include "Xvfb.h"

namespace shelltest {

namespace {

// Gives the shell tests a virtual X screen to work against and a tray for icons to dock in. The
// environment opens one display connection before the first test, and the pixel, click and key
// helpers share it, returning early while it is null. TrayHost opens a connection of its own and
// hands it to its thread, which answers docking and balloon messages and records them in lists
// under a mutex. The Wait methods block on a condition variable until those lists hold what was
// asked for, while IconName and IconCentre query the server over the shared connection.
Display* g_display = nullptr;

class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Comes first because Xlib's locking has to be set up before other Xlib calls; the tray host
    // later talks to X from a second thread.
    XInitThreads();
    const char* depth = std::getenv("DM_SHELL_DEPTH");
    // An unset or empty variable gives "800x600x24", a value of 16 gives "800x600x16".
    std::string screen = std::string("800x600x") + (depth && *depth ? depth : "24");
    std::string name = dmtest::StartXvfb(screen);
    // Leaves g_display null, so tests that begin with REQUIRE_X are skipped instead of failing.
    if (name.empty()) return;
    g_display = XOpenDisplay(name.c_str());
  }
};

// Registered during static initialisation, so it is in place before the tests run; googletest
// takes ownership of the object.
[[maybe_unused]] testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Cuts one channel out of a pixel by its mask and brings it to 8 bits. Mask 0xF800 has shift 11
// and 5 bits, so a full red of 31 becomes 31 << 3 = 248, not 255; comparisons on a 16-bit screen
// need a tolerance for that.
int Scale(unsigned long value, unsigned long mask) {
  // The search for the lowest set bit below would find none in an empty mask.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  unsigned long v = (value & mask) >> shift;
  return bits >= 8 ? static_cast<int>(v >> (bits - 8)) : static_cast<int>(v << (8 - bits));
}

}  // namespace

Display* TestDisplay() {
  return g_display;
}

// Empties the queue before each look at the condition, and looks at the condition before the
// clock, so `done` is asked at least once even with a time-out of 0.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    if (done()) return true;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (static_cast<int>(GetTickCount() - start) > timeoutMs) return false;
    Sleep(2);
  }
}

void PumpFor(int ms) {
  // A condition that never holds turns the time-out into the duration, with messages dispatched
  // all the while.
  PumpUntil([] { return false; }, ms);
}

void SyncX() {
  if (g_display) XSync(g_display, False);
}

// Reads a 1 x 1 image of the root window; without a display or an image the result is Rgb's
// default, black.
Rgb ScreenPixel(int x, int y) {
  Rgb out;
  if (!g_display) return out;
  XImage* image = XGetImage(g_display, DefaultRootWindow(g_display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return out;
  Visual* v = DefaultVisual(g_display, DefaultScreen(g_display));
  unsigned long p = XGetPixel(image, 0, 0);
  out = Rgb{Scale(p, v->red_mask), Scale(p, v->green_mask), Scale(p, v->blue_mask)};
  XDestroyImage(image);
  return out;
}

void ExpectScreenPixel(int x, int y, Rgb want, int tolerance, const char* what) {
  Rgb got = ScreenPixel(x, y);
  EXPECT_NEAR(got.r, want.r, tolerance) << what << " at " << x << "," << y;
  EXPECT_NEAR(got.g, want.g, tolerance) << what << " at " << x << "," << y;
  EXPECT_NEAR(got.b, want.b, tolerance) << what << " at " << x << "," << y;
}

namespace {

LRESULT CALLBACK PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    // The colour travels in the window's user data, so one window class serves every colour.
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

HWND PaintedWindow(DWORD style, DWORD exStyle, const RECT& r, HWND parent, COLORREF colour) {
  // The class is registered on the first call only; a second registration under the same name
  // would fail.
  static bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PaintProc;
    wc.lpszClassName = "ShellTestPainted";
    return RegisterClassExA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  // Created hidden even if the style asks for a visible window, so that the colour is stored
  // before the first paint; otherwise that paint could use 0, which is black.
  HWND hwnd = CreateWindowExA(exStyle, "ShellTestPainted", "", style & ~WS_VISIBLE, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
  if (style & WS_VISIBLE) ShowWindow(hwnd, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
  return hwnd;
}

// Each resource is created only if the one before it succeeded, and every path after the image is
// read runs through the same clean-up at the end.
bool SaveScreenPng(const char* name) {
  if (!g_display) return false;
  int w = DisplayWidth(g_display, 0), h = DisplayHeight(g_display, 0);
  XImage* image = XGetImage(g_display, DefaultRootWindow(g_display), 0, 0, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return false;
  Visual* v = DefaultVisual(g_display, DefaultScreen(g_display));
  std::string path = dmtest::PrefixDir() + "/../" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = f ? png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr) : nullptr;
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Volatile because it is set after setjmp and read after a possible longjmp.
  volatile bool ok = false;
  // An error inside libpng jumps back to this test with a non-zero value, which skips the writing
  // and leaves `ok` false.
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(Scale(p, v->red_mask));
        row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(Scale(p, v->green_mask));
        row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(Scale(p, v->blue_mask));
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (f) std::fclose(f);
  XDestroyImage(image);
  return ok;
}

// Moves, presses and releases as three steps, each synced with the server, with pauses so that
// other clients can react to one before the next arrives.
void ClickAt(int x, int y, unsigned button) {
  if (!g_display) return;
  XTestFakeMotionEvent(g_display, -1, x, y, CurrentTime);
  XSync(g_display, False);
  Sleep(30);
  XTestFakeButtonEvent(g_display, button, True, CurrentTime);
  XSync(g_display, False);
  Sleep(20);
  XTestFakeButtonEvent(g_display, button, False, CurrentTime);
  XSync(g_display, False);
}

void TapKey(unsigned long keysym) {
  if (!g_display) return;
  KeyCode code = XKeysymToKeycode(g_display, keysym);
  XTestFakeKeyEvent(g_display, code, True, CurrentTime);
  XTestFakeKeyEvent(g_display, code, False, CurrentTime);
  XSync(g_display, False);
}

// ---- The tray host

TrayHost::TrayHost() {
  const char* name = std::getenv("DISPLAY");
  // Leaving here keeps display_ null: ok() is then false, no thread runs, and the destructor has
  // nothing to do.
  if (!g_display || !name) return;
  display_ = XOpenDisplay(name);
  if (!display_) return;
  Display* d = display_;
  panel_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 0, 200, 24, 0, 0, 0x404040);
  // Reports when children of the panel are destroyed or reparented, which is what Run needs to
  // fill gone_.
  XSelectInput(d, panel_, SubstructureNotifyMask);
  XMapWindow(d, panel_);
  Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  // Ownership is taken before the MANAGER message goes out, so a client that reacts to the message
  // finds an owner.
  XSetSelectionOwner(d, selection, panel_, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = DefaultRootWindow(d);
  ev.xclient.message_type = XInternAtom(d, "MANAGER", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = static_cast<long>(selection);
  ev.xclient.data.l[2] = static_cast<long>(panel_);
  XSendEvent(d, DefaultRootWindow(d), False, StructureNotifyMask, &ev);
  XSync(d, False);
  // Started last: from here until the join in the destructor, only Run uses this connection.
  thread_ = std::thread([this] { Run(); });
}

TrayHost::~TrayHost() {
  if (!display_) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  // The thread must have left Run before its connection is closed; it looks at stop_ on each pass.
  thread_.join();
  // With the connection the server also drops the panel and the selection, so clients see the tray
  // go away.
  XCloseDisplay(display_);
}

void TrayHost::Run() {
  Display* d = display_;
  Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  Atom data = XInternAtom(d, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
  Atom xembed = XInternAtom(d, "_XEMBED", False);
  std::string text;
  std::size_t expected = 0;
  long timeout = 0;
  bool collecting = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stop_) return;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    // Waits 20 ms at most, so that stop_ is noticed even when no event arrives.
    poll(&p, 1, 20);
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      std::lock_guard<std::mutex> lock(m_);
      if (ev.type == ClientMessage && ev.xclient.message_type == opcode && ev.xclient.data.l[1] == 0) {
        auto icon = static_cast<::Window>(ev.xclient.data.l[2]);
        // Gives each icon a 24-pixel slot: the third lands at x = 2 * 24 + 1 = 49. Since icons_
        // never shrinks, a removed icon's slot is not used again.
        XReparentWindow(d, icon, panel_, static_cast<int>(icons_.size()) * 24 + 1, 1);
        XMapWindow(d, icon);
        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = icon;
        notify.xclient.message_type = xembed;
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        notify.xclient.data.l[1] = 0;  // embedded
        notify.xclient.data.l[3] = static_cast<long>(panel_);
        XSendEvent(d, icon, False, NoEventMask, &notify);
        XSync(d, False);
        // Added only after the sync, so when WaitIcon returns, the server has already handled the
        // reparenting and mapping.
        icons_.push_back(icon);
      } else if (ev.type == ClientMessage && ev.xclient.message_type == opcode && ev.xclient.data.l[1] == 1) {
        timeout = ev.xclient.data.l[2];
        expected = static_cast<std::size_t>(ev.xclient.data.l[3]);
        text.clear();
        collecting = true;
      } else if (ev.type == ClientMessage && ev.xclient.message_type == data && collecting) {
        // A data message carries up to 20 bytes: a text of 58 bytes arrives as 20, 20 and 18.
        std::size_t n = std::min<std::size_t>(20, expected - text.size());
        text.append(ev.xclient.data.b, n);
        if (text.size() >= expected) {
          balloons_.emplace_back(text, timeout);
          collecting = false;
        }
      } else if (ev.type == DestroyNotify || ev.type == ReparentNotify) {
        ::Window w = ev.type == DestroyNotify ? ev.xdestroywindow.window : ev.xreparent.window;
        // Docking raises a ReparentNotify too, but with the panel as the new parent, so it does
        // not count as gone.
        if (ev.type == DestroyNotify || ev.xreparent.parent != panel_) gone_.push_back(w);
      }
      cv_.notify_all();
    }
  }
}

// The index counts icons in docking order, removed ones included; on a time-out `window` is left
// untouched.
bool TrayHost::WaitIcon(std::size_t index, unsigned long* window, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return icons_.size() > index; }))
    return false;
  *window = icons_[index];
  return true;
}

bool TrayHost::WaitBalloon(std::string* text, long* timeoutMs, int waitMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !balloons_.empty(); }))
    return false;
  *text = balloons_.front().first;
  *timeoutMs = balloons_.front().second;
  // Takes the oldest balloon off the list, so each one is handed out once.
  balloons_.erase(balloons_.begin());
  return true;
}

// Entries stay in gone_, so a window that went before the call is found at once.
bool TrayHost::WaitGone(unsigned long window, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return std::find(gone_.begin(), gone_.end(), window) != gone_.end(); });
}

std::string TrayHost::IconName(unsigned long window) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(g_display, window, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

POINT TrayHost::IconCentre(unsigned long window) {
  int x = 0, y = 0;
  ::Window child;
  XWindowAttributes a{};
  XGetWindowAttributes(g_display, window, &a);
  // Turns the middle of the window into root coordinates, which are the ones ClickAt takes.
  XTranslateCoordinates(g_display, window, DefaultRootWindow(g_display), a.width / 2, a.height / 2, &x, &y,
                        &child);
  return POINT{x, y};
}

}  // namespace shelltest
