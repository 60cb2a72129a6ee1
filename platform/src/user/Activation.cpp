// Activation, focus and mouse capture: which top-level window is active, whether the program is the
// foreground one, and the messages of each change in Win32 order.
#include <X11/Xlib.h>
#include <unistd.h>

#include "user/UserInternal.h"

namespace dmplat::user {

// Copies the handles out under the lock so that callers can send messages without holding it. A
// window procedure may take the same non-recursive mutex, as DefWindowProcA does, and would
// deadlock otherwise.
static std::vector<HWND> TopLevelsOfThread(DWORD tid) {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> lock(S().m);
  for (auto& e : S().windows)
    if (!e.second->parent && e.second->threadId == tid && e.second->created && !e.second->destroying)
      out.push_back(e.second->hwnd);
  return out;
}

// The new focus is stored before either message goes out, so handlers already see it. Setting the
// same window again sends nothing, and null just clears the focus. Each message carries the other
// window in wParam.
void SetFocusTo(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().m);
    old = S().focus;
    if (old == hwnd) return;
    S().focus = hwnd;
  }
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// Switches the state under the lock, then tells the old window, the thread's top-level windows on
// an application change, and finally the new window. The state has to come first: the default
// WM_ACTIVATE handler calls SetFocus, which would start another activation if top were not yet
// recorded as active.
void ActivateWindow(HWND hwnd, bool byMouse) {
  HWND top = TopLevelOf(hwnd);
  if (!top) return;
  HWND old;
  bool wasApp;
  DWORD tid;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(top);
    if (!w || w->destroying || (w->style & WS_DISABLED)) return;
    old = S().active;
    wasApp = S().appActive;
    // Both conditions count: the same window still needs the messages when the application was not
    // active.
    if (old == top && wasApp) return;
    S().active = top;
    S().appActive = true;
    tid = w->threadId;
  }
  if (old && old != top && IsWindow(old)) {
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)), reinterpret_cast<LPARAM>(top));
  }
  if (!wasApp)
    for (HWND h : TopLevelsOfThread(tid)) SendMessageA(h, WM_ACTIVATEAPP, TRUE, 0);
  SendMessageA(top, WM_NCACTIVATE, TRUE, 0);
  SendMessageA(top, WM_ACTIVATE, MAKEWPARAM(byMouse ? WA_CLICKACTIVE : WA_ACTIVE, IsIconic(top)),
               reinterpret_cast<LPARAM>(old == top ? nullptr : old));
  {
    std::lock_guard<std::mutex> lock(S().m);
    // Looked up again because the handlers above may have destroyed the window.
    WindowPtr w = FindLocked(top);
    if (w) XFocusFor(*w);
  }
  NotifyWindowEvent(top, 3);
}

// Takes the old values and clears them in one locked step, so handlers of the messages below
// already find no active or focused window. A second call finds nothing active and returns without
// sending anything.
void DeactivateApp() {
  HWND old, focus;
  bool wasApp;
  {
    std::lock_guard<std::mutex> lock(S().m);
    old = S().active;
    wasApp = S().appActive;
    focus = S().focus;
    S().active = nullptr;
    S().appActive = false;
    S().focus = nullptr;
    S().capture = nullptr;
  }
  if (!old && !wasApp) return;
  DWORD tid = old ? GetWindowThreadProcessId(old, nullptr) : GetCurrentThreadId();
  if (old && IsWindow(old)) {
    SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageA(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)), 0);
  }
  if (wasApp)
    for (HWND h : TopLevelsOfThread(tid)) SendMessageA(h, WM_ACTIVATEAPP, FALSE, 0);
  if (focus && IsWindow(focus)) SendMessageA(focus, WM_KILLFOCUS, 0, 0);
  DirectInputFocusLost();
  if (old) NotifyWindowEvent(old, 2);
}

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" {

HWND GetForegroundWindow(void) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    // While this program is active the answer comes from its own state, without asking the X
    // server.
    if (S().appActive && S().active) return S().active;
  }
  // Another program's window, when the X server's focus is on one we know.
  unsigned long focus = 0;
  {
    std::lock_guard<std::mutex> lock(S().m);
    Display* d = DisplayLocked();
    if (!d) return nullptr;
    ::Window xw = 0;
    int revert = 0;
    XGetInputFocus(d, &xw, &revert);
    focus = xw;
  }
  if (!focus) return nullptr;
  for (const SharedWindow& s : SharedList())
    if (s.xwindow == focus) return s.hwnd;
  return nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    if (!FindLocked(hwnd)) {
      Display* d = DisplayLocked();
      // A window of another program has no entry here, so activation messages are not sent; the X
      // server is asked to move its input focus to the window's X counterpart.
      if (d && hwnd && !IsLocalHwnd(hwnd)) {
        for (const SharedWindow& s : SharedList())
          if (s.hwnd == hwnd && s.xwindow) {
            XSetInputFocus(d, s.xwindow, RevertToParent, CurrentTime);
            ::XFlush(d);
            return TRUE;
          }
      }
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  RunOnOwner(hwnd, [hwnd] { ActivateWindow(hwnd, false); });
  return TRUE;
}

HWND GetActiveWindow(void) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(S().active);
  // The active window is reported only to the thread that owns it; other threads get null.
  // GetFocus follows the same rule.
  return w && w->threadId == GetCurrentThreadId() ? S().active : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  // Read before activation replaces it. It is null when the previous window belongs to another
  // thread.
  HWND old = GetActiveWindow();
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  ActivateWindow(hwnd, false);
  return old;
}

HWND GetFocus(void) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(S().focus);
  return w && w->threadId == GetCurrentThreadId() ? S().focus : nullptr;
}

HWND SetFocus(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().m);
    // Remembered before any activation, since the default WM_ACTIVATE handler may move the focus
    // to the top-level window on the way to hwnd.
    old = S().focus;
    if (hwnd && !FindLocked(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  if (hwnd) {
    HWND top = TopLevelOf(hwnd);
    bool active;
    {
      std::lock_guard<std::mutex> lock(S().m);
      active = S().active == top && S().appActive;
    }
    // The top-level window must be active before its child gets the focus, so WM_ACTIVATE precedes
    // the final WM_SETFOCUS.
    if (!active) ActivateWindow(top, false);
  }
  SetFocusTo(hwnd);
  return old;
}

HWND GetCapture(void) {
  std::lock_guard<std::mutex> lock(S().m);
  return S().capture;
}

HWND SetCapture(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  HWND old = S().capture;
  // An unknown or null handle leaves the present capture in place; ReleaseCapture is what clears
  // it.
  if (FindLocked(hwnd)) S().capture = hwnd;
  return old;
}

BOOL ReleaseCapture(void) {
  std::lock_guard<std::mutex> lock(S().m);
  S().capture = nullptr;
  return TRUE;
}

}  // extern "C"
