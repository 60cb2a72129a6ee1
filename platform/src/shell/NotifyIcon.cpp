// Notification icons on the freedesktop system-tray protocol: the tray is the owner of the selection
// "_NET_SYSTEM_TRAY_S<screen>"; an icon is an X window of ours that asks it to dock (XEmbed); balloons are
// the tray's balloon messages (a begin message, then the text in 20-byte pieces). Clicks on the icon
// window come back as the icon's callback message. A new tray announces itself with a "MANAGER" message on
// the root window: the icons are dropped (the old tray took them along) and "TaskbarCreated" goes to the
// program's top-level windows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

// Turns Shell_NotifyIconA calls into X windows and tray messages, and X events on those windows
// back into posted window messages. The first call opens the X side through ReadyLocked, which
// installs TrayEvent as the event hook. Both sides share the icon list in T(), guarded by T().m,
// and helpers ending in Locked that work on it expect that mutex to be held. ReadyLocked takes
// S().m while holding T().m, so code must not take them in the reverse order.
constexpr long kRequestDock = 0;
constexpr long kBeginMessage = 1;
constexpr long kCancelMessage = 2;
constexpr unsigned kIconSize = 22;

struct Icon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;  // NIF_ bits given so far
  UINT callback = 0;
  HICON icon = nullptr;
  std::string tip;
  UINT version = 0;
  ::Window xwindow = 0;
  ::Window tray = 0;  // the tray it was docked into
  long balloon = 0;   // id of the last balloon sent
};

struct Tray {
  std::mutex m;
  // Set at the first attempt, whether it worked or not; d tells which.
  bool ready = false;
  ::Display* d = nullptr;
  Atom selection = 0;
  Atom opcode = 0;
  Atom messageData = 0;
  Atom manager = 0;
  Atom xembedInfo = 0;
  Atom netWmName = 0;
  Atom utf8 = 0;
  ::Window owner = 0;  // the tray we docked into
  std::vector<Icon> icons;
  long nextBalloon = 1;
};

Tray& T() {
  // Never destroyed, so the event thread can still use it while the process exits.
  static Tray* t = new Tray;
  return *t;
}

// The window and the id together identify an icon. The pointer leads into a vector, so it is good
// only until an icon is added or removed.
Icon* FindIconLocked(HWND hwnd, UINT id) {
  for (Icon& i : T().icons)
    if (i.hwnd == hwnd && i.id == id) return &i;
  return nullptr;
}

void SendOpcode(::Display* d, ::Window to, long a, long b, long c, long e) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = to;
  ev.xclient.message_type = T().opcode;
  // Format 32 means that Xlib takes the data as longs, even where a long has 64 bits.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = a;
  ev.xclient.data.l[2] = b;
  ev.xclient.data.l[3] = c;
  ev.xclient.data.l[4] = e;
  XSendEvent(d, to, False, NoEventMask, &ev);
}

::Window TrayOwnerLocked() {
  ::Window owner = XGetSelectionOwner(T().d, T().selection);
  // Selects events only when the owner changes. With no owner the stored value is left alone;
  // TrayEvent clears it when the tray's window is destroyed.
  if (owner && owner != T().owner) {
    XSelectInput(T().d, owner, StructureNotifyMask);  // to see the tray go away
    T().owner = owner;
  }
  return owner;
}

void DrawIcon(::Display* d, ::Window w) {
  XWindowAttributes a;
  // Fails when the window is already gone, and then there is nothing to paint.
  if (!XGetWindowAttributes(d, w, &a)) return;
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSetForeground(d, gc, PixelOf(d, GetSysColor(COLOR_HIGHLIGHT)));
  XFillRectangle(d, w, gc, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
  // A crescent over the night sky: the program's mark in the tray.
  XSetForeground(d, gc, PixelOf(d, RGB(250, 240, 200)));
  // At 22 by 22 the disc is 14 wide and starts at (4, 4). The second disc, in the background
  // colour, starts at (8, 2) and covers its upper right, which leaves the crescent. Arc angles
  // count 64ths of a degree, so 360 * 64 is a full circle.
  int size = std::min(a.width, a.height) * 2 / 3;
  int x = (a.width - size) / 2, y = (a.height - size) / 2;
  XFillArc(d, w, gc, x, y, static_cast<unsigned>(size), static_cast<unsigned>(size), 0, 360 * 64);
  XSetForeground(d, gc, PixelOf(d, GetSysColor(COLOR_HIGHLIGHT)));
  XFillArc(d, w, gc, x + size / 3, y - size / 6, static_cast<unsigned>(size), static_cast<unsigned>(size), 0,
           360 * 64);
  XFreeGC(d, gc);
}

void SetTipLocked(const Icon& icon) {
  XStoreName(T().d, icon.xwindow, icon.tip.c_str());
  XChangeProperty(T().d, icon.xwindow, T().netWmName, T().utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.tip.data()), static_cast<int>(icon.tip.size()));
}

void SendBalloonLocked(Icon* icon, const std::string& text, UINT timeoutMs) {
  ::Display* d = T().d;
  ::Window owner = TrayOwnerLocked();
  if (!owner) return;
  if (icon->balloon) SendOpcode(d, owner, kCancelMessage, static_cast<long>(icon->xwindow), icon->balloon, 0);
  icon->balloon = 0;
  // An empty text ends here with balloon at 0, so no begin message goes out.
  if (text.empty()) return;
  // Ids start at 1, which leaves 0 to mean that no balloon was sent.
  icon->balloon = T().nextBalloon++;
  XEvent begin{};
  begin.xclient.type = ClientMessage;
  begin.xclient.window = icon->xwindow;
  begin.xclient.message_type = T().opcode;
  begin.xclient.format = 32;
  begin.xclient.data.l[0] = CurrentTime;
  begin.xclient.data.l[1] = kBeginMessage;
  begin.xclient.data.l[2] = static_cast<long>(timeoutMs);
  // The length goes ahead of the text so that the tray knows when the pieces are complete. A text
  // of 45 bytes is announced as 45 and sent as 20, 20 and 5.
  begin.xclient.data.l[3] = static_cast<long>(text.size());
  begin.xclient.data.l[4] = icon->balloon;
  XSendEvent(d, owner, False, NoEventMask, &begin);
  for (std::size_t at = 0; at < text.size(); at += 20) {
    XEvent piece{};
    piece.xclient.type = ClientMessage;
    piece.xclient.window = icon->xwindow;
    piece.xclient.message_type = T().messageData;
    piece.xclient.format = 8;
    std::memcpy(piece.xclient.data.b, text.data() + at, std::min<std::size_t>(20, text.size() - at));
    XSendEvent(d, owner, False, NoEventMask, &piece);
  }
}

// Icons of an earlier tray are gone; one added to the new tray before its announcement came stays.
void DropIconsLocked(::Window newTray) {
  // The windows must go first, since erasing the entries loses their ids.
  for (Icon& i : T().icons)
    if (i.tray != newTray && i.xwindow) XDestroyWindow(T().d, i.xwindow);
  T().icons.erase(std::remove_if(T().icons.begin(), T().icons.end(),
                                 [newTray](const Icon& i) { return i.tray != newTray; }),
                  T().icons.end());
  XFlush(T().d);
}

// X counts the middle button as 2 and the right one as 3. Other buttons, such as the wheel's, give
// 0, which TrayEvent takes as nothing to post.
UINT MouseMessage(const XEvent& ev) {
  bool down = ev.type == ButtonPress;
  switch (ev.xbutton.button) {
    case Button1:
      return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case Button2:
      return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    case Button3:
      return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
  }
  return 0;
}

// The X event thread's view of the tray and of our icon windows.
bool TrayEvent(const XEvent& ev) {
  // Messages are collected under the lock and posted after its release, so T().m is not held
  // during PostMessageA or while S().m is taken below.
  struct Post {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Post> posts;
  bool taskbarCreated = false;
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(T().m);
    ::Display* d = T().d;
    // The announcement carries the selection in l[1] and the new owner's window in l[2]. The
    // selection is compared because other managers announce themselves with the same message type.
    if (ev.type == ClientMessage && ev.xclient.message_type == T().manager &&
        static_cast<Atom>(ev.xclient.data.l[1]) == T().selection) {
      DropIconsLocked(static_cast<::Window>(ev.xclient.data.l[2]));
      TrayOwnerLocked();
      taskbarCreated = true;
      taken = true;
    } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == T().owner && T().owner) {
      // The tray went away: its icons go with it (their windows come back to the root unseen).
      for (Icon& i : T().icons) {
        if (i.xwindow) XUnmapWindow(d, i.xwindow);
        // With 0 here the icon matches no later tray, so DropIconsLocked removes it at the next
        // announcement.
        i.tray = 0;  // a new tray may come with the same window id
      }
      XFlush(d);
      T().owner = 0;
      taken = true;
    } else {
      for (Icon& i : T().icons) {
        if (i.xwindow != ev.xany.window) continue;
        taken = true;
        // Expose events come in a series and count tells how many follow. DrawIcon paints the
        // whole window, so the last one is enough.
        if (ev.type == Expose && ev.xexpose.count == 0) {
          DrawIcon(d, i.xwindow);
          XFlush(d);
        } else if ((ev.type == ButtonPress || ev.type == ButtonRelease) && (i.flags & NIF_MESSAGE)) {
          UINT mouse = MouseMessage(ev);
          if (!mouse) break;
          // The layout depends on the version set by NIM_SETVERSION. For icon 5 and a left press,
          // version 4 gets the root position in wParam and WM_LBUTTONDOWN with 5 in the high word
          // of lParam; older versions get 5 in wParam and the message in lParam.
          if (i.version >= NOTIFYICON_VERSION_4)
            posts.push_back(Post{i.hwnd, i.callback, MAKEWPARAM(ev.xbutton.x_root, ev.xbutton.y_root),
                                 MAKELPARAM(mouse, i.id)});
          else
            posts.push_back(Post{i.hwnd, i.callback, i.id, static_cast<LPARAM>(mouse)});
        } else if (ev.type == MotionNotify && (i.flags & NIF_MESSAGE)) {
          if (i.version >= NOTIFYICON_VERSION_4)
            posts.push_back(Post{i.hwnd, i.callback, MAKEWPARAM(ev.xmotion.x_root, ev.xmotion.y_root),
                                 MAKELPARAM(WM_MOUSEMOVE, i.id)});
          else
            posts.push_back(Post{i.hwnd, i.callback, i.id, WM_MOUSEMOVE});
        }
        break;
      }
    }
  }
  for (const Post& p : posts) PostMessageA(p.hwnd, p.msg, p.wParam, p.lParam);
  if (taskbarCreated) {
    UINT message = RegisterWindowMessageA("TaskbarCreated");
    std::vector<HWND> tops;
    {
      std::lock_guard<std::mutex> lock(S().m);
      tops = TopLevelOrderLocked();
    }
    for (HWND h : tops) PostMessageA(h, message, 0, 0);
  }
  return taken;
}

// Opens the tray side once; false headless.
bool ReadyLocked() {
  if (T().ready) return T().d != nullptr;
  // Set before the attempt, so a headless program does not try again on each call.
  T().ready = true;
  ::Display* d;
  {
    std::lock_guard<std::mutex> lock(S().m);
    d = DisplayLocked();
  }
  if (!d) return false;
  char name[64];
  std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(d));
  T().selection = XInternAtom(d, name, False);
  T().opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  T().messageData = XInternAtom(d, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
  T().manager = XInternAtom(d, "MANAGER", False);
  T().xembedInfo = XInternAtom(d, "_XEMBED_INFO", False);
  T().netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  T().utf8 = XInternAtom(d, "UTF8_STRING", False);
  // A tray announces itself to the root's StructureNotify listeners.
  XWindowAttributes root;
  XGetWindowAttributes(d, DefaultRootWindow(d), &root);
  // XSelectInput replaces this client's whole mask, so the bits already selected on the root are
  // read first and kept.
  XSelectInput(d, DefaultRootWindow(d), root.your_event_mask | StructureNotifyMask);
  // Must be set before the hook is installed, because TrayEvent uses it.
  T().d = d;
  AddXEventHook(TrayEvent);
  // Picks up a tray that is already running, which will not announce itself again.
  TrayOwnerLocked();
  XFlush(d);
  return true;
}

// Stops at max as well as at the zero, so a fixed-size field filled to its last byte is not
// overrun.
void CopyText(const char* text, std::size_t max, std::string* out) {
  std::size_t n = 0;
  while (n < max && text[n]) ++n;
  out->assign(text, n);
}

}  // namespace

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  // The structure grew over time and cbSize tells how much of it the caller has. This minimum
  // reaches to the end of szTip.
  constexpr DWORD kSmallest = offsetof(NOTIFYICONDATAA, dwState);
  if (!data || data->cbSize < kSmallest) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Pass the offset of the field after the one wanted: true means the caller's structure includes
  // everything before it.
  auto has = [data](std::size_t end) { return data->cbSize >= end; };
  std::lock_guard<std::mutex> lock(T().m);
  if (!ReadyLocked()) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // no notification area
    return FALSE;
  }
  ::Display* d = T().d;
  Icon* icon = FindIconLocked(data->hWnd, data->uID);
  switch (message) {
    case NIM_ADD: {
      if (icon || !IsWindow(data->hWnd) || !IsLocalHwnd(data->hWnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      ::Window owner = TrayOwnerLocked();
      // Checked before anything is created, so a failed add leaves no entry or window behind.
      if (!owner) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
      }
      Icon n;
      n.hwnd = data->hWnd;
      n.id = data->uID;
      T().icons.push_back(n);
      // Taken after push_back, which may move the elements.
      icon = &T().icons.back();
      XSetWindowAttributes a{};
      // TrayEvent relies on these: exposure for painting, buttons and motion for the callback
      // messages.
      a.event_mask =
          ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
      a.background_pixel = PixelOf(d, GetSysColor(COLOR_HIGHLIGHT));
      icon->xwindow = XCreateWindow(d, DefaultRootWindow(d), 0, 0, kIconSize, kIconSize, 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWEventMask | CWBackPixel, &a);
      // An array of long because Xlib expects that for format 32 properties.
      long info[2] = {0, 1};  // XEmbed version 0, mapped
      XChangeProperty(d, icon->xwindow, T().xembedInfo, T().xembedInfo, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(info), 2);
      break;
    }
    case NIM_MODIFY:
    case NIM_DELETE:
    case NIM_SETVERSION:
    case NIM_SETFOCUS:
      if (!icon) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (message == NIM_DELETE) {
    if (icon->balloon && T().owner)
      SendOpcode(d, T().owner, kCancelMessage, static_cast<long>(icon->xwindow), icon->balloon, 0);
    XDestroyWindow(d, icon->xwindow);
    XFlush(d);
    // Turns the pointer into an index for erase. The pointer must not be used afterwards, so the
    // branch returns at once.
    T().icons.erase(T().icons.begin() + (icon - T().icons.data()));
    return TRUE;
  }
  if (message == NIM_SETVERSION) {
    // A structure too short to hold uVersion counts as version 0, the old message layout.
    UINT version = has(offsetof(NOTIFYICONDATAA, szInfoTitle)) ? data->uVersion : 0;
    if (version > NOTIFYICON_VERSION_4) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    icon->version = version;
    return TRUE;
  }
  if (message == NIM_SETFOCUS) return TRUE;  // the tray moves the keyboard focus itself
  UINT flags = data->uFlags;
  if (flags & NIF_MESSAGE) icon->callback = data->uCallbackMessage;
  if (flags & NIF_ICON) icon->icon = data->hIcon;
  if (flags & NIF_TIP) {
    CopyText(data->szTip, sizeof data->szTip, &icon->tip);
    SetTipLocked(*icon);
  }
  // Adds to the flags given earlier, so a later NIM_MODIFY without NIF_MESSAGE does not stop the
  // callbacks.
  icon->flags |= flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (message == NIM_ADD) {
    // Remembered so that DropIconsLocked can tell this icon from those of an earlier tray. The
    // dock request follows once the XEmbed property and any tip are in place.
    icon->tray = T().owner;
    SendOpcode(d, T().owner, kRequestDock, static_cast<long>(icon->xwindow), 0, 0);
  } else if (flags & NIF_ICON) {
    // Zero width and height mean the whole window, and True asks for an Expose event, so the
    // repaint happens in TrayEvent.
    XClearArea(d, icon->xwindow, 0, 0, 0, 0, True);
  }
  // guidItem comes after the balloon fields, so reaching it means that they are all present.
  if ((flags & NIF_INFO) && has(offsetof(NOTIFYICONDATAA, guidItem))) {
    std::string title, text;
    CopyText(data->szInfoTitle, sizeof data->szInfoTitle, &title);
    CopyText(data->szInfo, sizeof data->szInfo, &text);
    // The balloon message has no separate title, so the title becomes the first line of the text.
    if (!text.empty() && !title.empty()) text = title + "\n" + text;
    SendBalloonLocked(icon, text, data->uTimeout);
  }
  // Requests wait in Xlib's buffer until they are flushed.
  XFlush(d);
  return TRUE;
}
