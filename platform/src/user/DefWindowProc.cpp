// The default window procedure: the defaults programs rely on (text, closing, painting and erasing,
// activation and focus, hit tests and the cursor, size and move notices, system commands).
#include <X11/Xlib.h>
#include "user/Dpms.h"

#include <algorithm>
#include <cstring>

#include "user/UserInternal.h"

namespace dmplat::user {

static void ScreenSaverCommand() {
  // A screensaver program chosen in the desktop settings runs as Windows runs it; without one the X
  // server's own screen saver starts.
  HKEY key;
  char path[MAX_PATH] = {};
  char active[8] = {};
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // One byte less than the zero-filled buffer, so the path stays terminated even if the stored
    // value lacks its zero.
    DWORD size = sizeof path - 1;
    RegQueryValueExA(key, "SCRNSAVE.EXE", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
    size = sizeof active - 1;
    RegQueryValueExA(key, "ScreenSaveActive", nullptr, nullptr, reinterpret_cast<BYTE*>(active), &size);
    RegCloseKey(key);
  }
  // Only an explicit "0" turns the chosen program off; a missing ScreenSaveActive value leaves the
  // text empty and counts as on.
  if (path[0] && std::strcmp(active, "0") != 0) {
    // The quotes keep a path with spaces together as the program name.
    std::string line = std::string("\"") + path + "\" /s";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      // Closing the handles does not end the screen saver; it only gives up this process's
      // references to it.
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    return;
  }
  std::lock_guard<std::mutex> lock(S().m);
  if (Display* d = DisplayLocked()) {
    XForceScreenSaver(d, ScreenSaverActive);
    XFlush(d);
  }
}

// Level 2 switches the display off, 1 puts it in standby, and any other value, such as -1, turns
// it on. Without a display or DPMS support the command does nothing.
static void MonitorPowerCommand(LPARAM level) {
  std::lock_guard<std::mutex> lock(S().m);
  Display* d = DisplayLocked();
  int base, error;
  if (!d || !DPMSQueryExtension(d, &base, &error) || !DPMSCapable(d)) return;
  // The X server refuses to force a level while DPMS is disabled, so it is enabled first.
  DPMSEnable(d);
  CARD16 mode = level == 2 ? DPMSModeOff : level == 1 ? DPMSModeStandby : DPMSModeOn;
  DPMSForceLevel(d, mode);
  XFlush(d);
}

}  // namespace dmplat::user

using namespace dmplat::user;

// Each case that needs window data takes the lock and looks the handle up itself, so a handle that
// is no longer known gets a neutral result. The lock is released before messages are sent, because
// the receiving procedure may come back here and lock again.
extern "C" LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      // The name can be a resource ordinal packed into the pointer, which must not be read as a
      // string.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
        std::lock_guard<std::mutex> lock(S().m);
        WindowPtr w = FindLocked(hwnd);
        if (w) {
          w->text = cs->lpszName;
          XTitleFor(*w);
        }
      }
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      if (!w) return FALSE;
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      XTitleFor(*w);
      // Only top-level windows whose creation is complete are published; children and windows
      // still being created are skipped.
      if (!w->parent && w->created) SharedPublish(*w);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      char* out = reinterpret_cast<char*>(lParam);
      if (!w || !out || wParam == 0) return 0;
      // wParam counts the terminating zero: with "Hello" and a size of 4, three characters are
      // copied and 3 is returned. The zero size was ruled out above, so the subtraction cannot
      // wrap.
      std::size_t n = std::min(w->text.size(), static_cast<std::size_t>(wParam) - 1);
      std::memcpy(out, w->text.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty BeginPaint and EndPaint pair validates the update region; without it WM_PAINT
      // would keep coming back.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        std::lock_guard<std::mutex> lock(S().m);
        WindowPtr w = FindLocked(hwnd);
        if (!w) return 0;
        brush = w->cls->info.hbrBackground;
      }
      if (!brush) return 0;
      std::uintptr_t value = reinterpret_cast<std::uintptr_t>(brush);
      // A class may give a system colour plus one in place of a brush handle: the value 6 stands
      // for index 5, COLOR_WINDOW. The added one keeps colour 0 apart from a null brush.
      if (value <= COLOR_MAX + 1) brush = GetSysColorBrush(static_cast<int>(value) - 1);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    case WM_NCACTIVATE:
      return TRUE;
    case WM_ACTIVATE:
      // A minimized window becomes active without taking the keyboard focus.
      if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd)) SetFocus(hwnd);
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent = GetParent(hwnd);
      if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
        // Parents are asked first. Each parent that uses this default asks its own parent in turn,
        // so the outermost window can decide for all of its children.
        LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_SETCURSOR: {
      HWND parent = GetParent(hwnd);
      if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) &&
          SendMessageA(parent, WM_SETCURSOR, wParam, lParam))
        return TRUE;
      if (LOWORD(lParam) == HTCLIENT) {
        HCURSOR cursor;
        {
          std::lock_guard<std::mutex> lock(S().m);
          WindowPtr w = FindLocked(hwnd);
          cursor = w ? w->cls->info.hCursor : nullptr;
        }
        if (cursor) {
          SetCursor(cursor);
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_NCHITTEST: {
      // The macros keep the sign, which matters on a desktop where screen coordinates can be
      // negative.
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT window;
      if (!GetWindowRect(hwnd, &window) || !PtInRect(&window, p)) return HTNOWHERE;
      POINT c = p;
      ScreenToClient(hwnd, &c);
      RECT client;
      GetClientRect(hwnd, &client);
      if (PtInRect(&client, c)) return HTCLIENT;
      // WS_CAPTION consists of two style bits, so both are compared; a plain nonzero test would
      // also accept a window with only a border. A negative client y means the point is above the
      // client area.
      return c.y < 0 && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? HTCAPTION : HTNOWHERE;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      if (!(wp->flags & SWP_NOSIZE)) {
        RECT r;
        GetClientRect(hwnd, &r);
        WPARAM type = IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        if (type != SIZE_MINIMIZED) SendMessageA(hwnd, WM_SIZE, type, MAKELPARAM(r.right, r.bottom));
      }
      if (!(wp->flags & SWP_NOMOVE)) {
        std::unique_lock<std::mutex> lock(S().m);
        // The WM_SIZE handler may have destroyed the window, so it is looked up only now.
        WindowPtr w = FindLocked(hwnd);
        if (!w) return 0;
        // WM_MOVE reports the client corner, not the frame: a left edge of 100 with an inset of 4
        // gives 104.
        POINT origin{w->rect.left + w->inset.left, w->rect.top + w->inset.top};
        lock.unlock();
        SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command internally, so 0xF032 must still match
      // SC_MAXIMIZE, 0xF030.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        case SC_SCREENSAVE:
          ScreenSaverCommand();
          return 0;
        case SC_MONITORPOWER:
          MonitorPowerCommand(lParam);
          return 0;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 is set while Alt is held. The command is posted, not sent, so closing starts only
      // after this key message has been handled.
      if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SETICON: {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      if (!w) return 0;
      int slot = wParam == ICON_BIG ? 1 : 0;
      // The previous icon is handed back and not destroyed here, so it remains the caller's
      // concern. Every type except ICON_BIG shares slot 0, for reading as well.
      HICON old = w->icons[slot];
      w->icons[slot] = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      return w ? reinterpret_cast<LRESULT>(w->icons[wParam == ICON_BIG ? 1 : 0]) : 0;
    }
    // TRUE agrees to the request, so a program that does not handle these messages never blocks
    // the end of a session.
    case WM_QUERYENDSESSION:
    case WM_POWERBROADCAST:
      return TRUE;
  }
  return 0;
}

extern "C" LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}
