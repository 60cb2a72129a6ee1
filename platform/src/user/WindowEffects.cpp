// Layered-window attributes and RedrawWindow. A top-level window's alpha becomes its
// _NET_WM_WINDOW_OPACITY, which a compositing manager applies; children keep theirs as state only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "user/UserInternal.h"

using namespace dmplat::user;

namespace {

// Appends hwnd and, when asked, its whole subtree, each parent before its children. The child list
// is copied under the lock and walked after it is released, because every level of the recursion
// takes S().m again and std::mutex is not recursive.
void CollectTree(HWND hwnd, bool children, std::vector<HWND>* out) {
  out->push_back(hwnd);
  if (!children) return;
  std::vector<HWND> direct;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (w) direct = w->children;
  }
  for (HWND c : direct) CollectTree(c, true, out);
}

}  // namespace

extern "C" {

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!(w->exStyle & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  w->layeredSet = true;
  w->layeredKey = key;
  w->layeredAlpha = alpha;
  w->layeredFlags = flags;
  ::Display* d = S().display;
  // The attributes are stored above in either case, so the getter also works without a display.
  if (d && w->xwindow && !w->parent) {
    Atom opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
    if (flags & LWA_ALPHA) {
      // The multiplication repeats the byte four times to fill 32 bits: 0x80 becomes 0x80808080
      // and 255 becomes 0xFFFFFFFF, fully opaque. Xlib takes format 32 data as longs, hence the
      // unsigned long.
      unsigned long value = static_cast<unsigned long>(alpha) * 0x01010101ul;
      XChangeProperty(d, w->xwindow, opacity, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    } else {
      // A window without the property counts as opaque, so deleting it undoes an earlier alpha.
      XDeleteProperty(d, w->xwindow, opacity);
    }
    XFlush(d);
  }
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  // The layered style alone is not enough: the call fails until attributes have been set once.
  if (!w || !(w->exStyle & WS_EX_LAYERED) || !w->layeredSet) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (key) *key = w->layeredKey;
  if (alpha) *alpha = w->layeredAlpha;
  if (flags) *flags = w->layeredFlags;
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* update, HRGN region, UINT flags) {
  if (region) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> targets;
  if (!hwnd || hwnd == GetDesktopWindow()) {
    std::vector<HWND> tops;
    {
      std::lock_guard<std::mutex> lock(S().m);
      tops = TopLevelOrderLocked();
    }
    for (HWND h : tops) CollectTree(h, (flags & RDW_ALLCHILDREN) != 0, &targets);
    update = nullptr;  // a rectangle of the desktop is not a rectangle of each window
  } else {
    if (!IsWindow(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    CollectTree(hwnd, (flags & RDW_ALLCHILDREN) != 0, &targets);
  }
  for (HWND h : targets) {
    // Invalidation takes precedence over an internal paint. The caller's rectangle is in hwnd's
    // coordinates, so descendants are invalidated whole.
    if (flags & RDW_INVALIDATE) {
      InvalidateRect(h, h == hwnd ? update : nullptr, (flags & RDW_ERASE) != 0);
    } else if (flags & RDW_INTERNALPAINT) {
      // A WM_PAINT without an update area.
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(h);
      // An update already pending is left alone, since the empty rectangle would wipe out its
      // area.
      if (w && !w->updatePending) {
        w->updatePending = true;
        w->update = RECT{0, 0, 0, 0};
        WakeLocked(w->threadId);
      }
    }
    if (flags & RDW_VALIDATE) ValidateRect(h, h == hwnd ? update : nullptr);
  }
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
    for (HWND h : targets) {
      bool mine;
      {
        // Looked up afresh for each window, because painting an earlier one runs its window
        // procedure, which may destroy others. The lock is released before UpdateWindow for the
        // same reason.
        std::lock_guard<std::mutex> lock(S().m);
        WindowPtr w = FindLocked(h);
        mine = w && w->threadId == GetCurrentThreadId();
      }
      if (mine) UpdateWindow(h);  // another thread paints its own windows when it reads its queue
    }
  return TRUE;
}

}  // extern "C"
