// Popup menus: text items and separators with their check and enable states, and TrackPopupMenu, which
// shows one as an override-redirect X window holding the pointer and keyboard grabs, and runs a modal loop
// on the calling thread (dispatching its messages) until an item is chosen or the menu is dismissed.
// Headless the menu is open without a window and only the test control ends it.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <platform/MenuTest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>

#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

// Keeps item lists in a process-wide table keyed by handle and shows a copy of one as a popup.
// TrackPopupMenu copies the list into a Tracking on its own stack, lets Layout fix the rectangles
// and publishes the record through Menus::open. An X event hook then queues events on that record,
// and the modal loop feeds them to HandleMenuEvent, which changes hot (a redraw) or choice (the
// end). EndMenu and the test functions reach the same record through open, so both sides change it
// under the mutex of Menus.
struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
};

constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kCheckColumn = 22;
constexpr int kTextRight = 24;
constexpr int kCell = 6;  // width of a character of the "fixed" font

// The menu being tracked (one at a time, as on Windows).
struct Tracking {
  HMENU menu = nullptr;
  // A copy taken when tracking starts, so appending to, checking or destroying the menu meanwhile
  // alters neither what is shown nor the positions that hot and choice refer to.
  std::vector<MenuItem> items;
  // Parallel to items: Layout pushes one rectangle per item, separators included, so a position
  // found here indexes both vectors.
  std::vector<RECT> rects;  // screen rectangles of the items
  RECT frame{};
  // Position of the highlighted item, -1 for none. It is only ever set to a Selectable item, which
  // is why Return can choose it without testing again.
  int hot = -1;
  int choice = -2;  // -2 still open, -1 dismissed, else the position chosen
  unsigned long xwindow = 0;
  std::deque<XEvent> events;
};

struct Menus {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::uintptr_t, std::vector<MenuItem>> menus;
  std::uintptr_t next = 0x60010;
  // Points into the stack frame of TrackPopupMenu, so follow it only with m held; the loop resets
  // it under that lock before the frame ends.
  Tracking* open = nullptr;
};

// Allocated once and not freed, so no destructor runs at exit and a thread still using the table
// then finds the mutex intact.
Menus& M() {
  static Menus* m = new Menus;
  return *m;
}

// The caller holds the mutex and must be done with the pointer before releasing it, since
// DestroyMenu on another thread may erase the vector.
std::vector<MenuItem>* FindMenuLocked(HMENU menu) {
  auto it = M().menus.find(reinterpret_cast<std::uintptr_t>(menu));
  return it == M().menus.end() ? nullptr : &it->second;
}

// Position of an item given by command id or (MF_BYPOSITION) by position; -1 when there is none.
int ItemIndex(const std::vector<MenuItem>& items, UINT which, UINT flags) {
  if (flags & MF_BYPOSITION) return which < items.size() ? static_cast<int>(which) : -1;
  // Separators are stored with id 0, so without the flag test a search for command 0 could stop at
  // one. With Open (10), a separator and Exit (11), id 11 gives 2, while position 1 reaches the
  // separator. Of duplicate ids the first wins.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!(items[i].flags & MF_SEPARATOR) && items[i].id == which) return static_cast<int>(i);
  return -1;
}

bool Selectable(const MenuItem& item) {
  return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
}

void Layout(Tracking* t, UINT flags, int x, int y) {
  std::size_t longest = 0;
  // Starts at 2 for the border line above and below the rows: two texts and a separator make 2 +
  // 20 + 8 + 20 = 50.
  int height = 2;
  for (const MenuItem& item : t->items) {
    longest = std::max(longest, item.text.size());
    height += (item.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
  }
  // A longest text of 20 characters gives 22 + 6 * 20 + 24 = 166; 12 characters give 118, which is
  // raised to 120.
  int width = std::max(120, kCheckColumn + kCell * static_cast<int>(longest) + kTextRight);
  int left = x, top = y;
  if (flags & TPM_RIGHTALIGN)
    left = x - width;
  else if (flags & TPM_CENTERALIGN)
    left = x - width / 2;
  if (flags & TPM_BOTTOMALIGN)
    top = y - height;
  else if (flags & TPM_VCENTERALIGN)
    top = y - height / 2;
  // Kept on the screen: flipped to the other side of the point when it would leave it.
  RECT screen = VirtualScreenRect();
  // With the screen ending at 1920, a menu 120 wide asked for at x 1900 would reach 2020, so it
  // opens leftwards from 1780 instead.
  if (left + width > screen.right) left = std::max(screen.left, x - width);
  if (left < screen.left) left = std::min(static_cast<int>(screen.right) - width, x);
  if (top + height > screen.bottom) top = std::max(screen.top, y - height);
  if (top < screen.top) top = std::min(static_cast<int>(screen.bottom) - height, y);
  // Decides when neither side has room: a menu larger than the screen keeps its left and top edges
  // visible and runs off the far ones.
  left = std::max(left, static_cast<int>(screen.left));
  top = std::max(top, static_cast<int>(screen.top));
  t->frame = RECT{left, top, left + width, top + height};
  int at = top + 1;
  t->rects.clear();
  for (const MenuItem& item : t->items) {
    int h = (item.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    t->rects.push_back(RECT{left + 1, at, left + width - 1, at + h});
    at += h;
  }
}

// Half-open bounds give the pixel where two rows meet to the lower one only. The border belongs to
// no item, and separators are found like other rows, so callers test Selectable themselves.
int ItemAt(const Tracking& t, int x, int y) {
  for (std::size_t i = 0; i < t.rects.size(); ++i) {
    const RECT& r = t.rects[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

// Repaints the whole menu each time. The colours are, in order, background, text, highlight,
// highlighted text and grey, the last also used for the frame and the separators.
void Draw(::Display* d, const Tracking& t, const unsigned long colours[5]) {
  static XFontStruct* font = XLoadQueryFont(d, "fixed");
  GC gc = XCreateGC(d, t.xwindow, 0, nullptr);
  if (font) XSetFont(d, gc, font->fid);
  int width = t.frame.right - t.frame.left, height = t.frame.bottom - t.frame.top;
  XSetForeground(d, gc, colours[0]);
  XFillRectangle(d, t.xwindow, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSetForeground(d, gc, colours[4]);
  // XDrawRectangle reaches one pixel beyond the size it is given, so the minus 1 keeps the right
  // and bottom lines inside the window.
  XDrawRectangle(d, t.xwindow, gc, 0, 0, static_cast<unsigned>(width - 1), static_cast<unsigned>(height - 1));
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    const MenuItem& item = t.items[i];
    RECT r = t.rects[i];
    OffsetRect(&r, -t.frame.left, -t.frame.top);
    if (item.flags & MF_SEPARATOR) {
      XSetForeground(d, gc, colours[4]);
      int mid = (r.top + r.bottom) / 2;
      XDrawLine(d, t.xwindow, gc, r.left + 4, mid, r.right - 5, mid);
      continue;
    }
    bool hot = static_cast<int>(i) == t.hot;
    if (hot) {
      XSetForeground(d, gc, colours[2]);
      XFillRectangle(d, t.xwindow, gc, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                     static_cast<unsigned>(r.bottom - r.top));
    }
    XSetForeground(d, gc,
                   (item.flags & (MF_GRAYED | MF_DISABLED)) ? colours[4]
                   : hot                                    ? colours[3]
                                                            : colours[1]);
    int base = r.top + 14;
    XDrawString(d, t.xwindow, gc, r.left + kCheckColumn, base, item.text.data(),
                static_cast<int>(item.text.size()));
    // The tick takes the foreground just set for the text, so it follows the greyed and
    // highlighted looks. Its points span 6 to 15, inside the 22 pixel check column.
    if (item.flags & MF_CHECKED) {
      XPoint tick[3] = {{static_cast<short>(r.left + 6), static_cast<short>(r.top + 10)},
                        {static_cast<short>(r.left + 9), static_cast<short>(r.top + 13)},
                        {static_cast<short>(r.left + 15), static_cast<short>(r.top + 6)}};
      XDrawLines(d, t.xwindow, gc, tick, 3, CoordModeOrigin);
    }
  }
  XFreeGC(d, gc);
  XFlush(d);
}

::Display* OpenMenuWindow(Tracking* t) {
  ::Display* d;
  {
    std::lock_guard<std::mutex> lock(S().m);
    d = DisplayLocked();
  }
  if (!d) return nullptr;
  XSetWindowAttributes a{};
  // Keeps the window manager from placing or decorating the window, so it lands exactly on the
  // frame that Layout computed.
  a.override_redirect = True;
  a.save_under = True;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
  t->xwindow = XCreateWindow(d, DefaultRootWindow(d), t->frame.left, t->frame.top,
                             static_cast<unsigned>(t->frame.right - t->frame.left),
                             static_cast<unsigned>(t->frame.bottom - t->frame.top), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWSaveUnder | CWEventMask, &a);
  XMapRaised(d, t->xwindow);
  // A grab fails on a window that is not viewable, so the server must have processed the map
  // request before the first attempt.
  XSync(d, False);
  // The grabs make clicks anywhere come to the menu, so that one outside dismisses it.
  for (int i = 0; i < 50; ++i) {
    // Another client may hold the pointer for a moment, hence up to 50 tries 5 ms apart, about a
    // quarter of a second. With owner events False, clicks on this program's other windows are
    // reported for the menu window too, which the event hook's window test relies on.
    if (XGrabPointer(d, t->xwindow, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
      break;
    Sleep(5);
  }
  XGrabKeyboard(d, t->xwindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XFlush(d);
  return d;
}

void CloseMenuWindow(::Display* d, Tracking* t) {
  if (!d) return;
  XUngrabPointer(d, CurrentTime);
  XUngrabKeyboard(d, CurrentTime);
  XDestroyWindow(d, t->xwindow);
  XFlush(d);
}

// One X event of the menu window; returns true when it changed what is drawn.
bool HandleMenuEvent(Tracking* t, const XEvent& ev, UINT flags) {
  // Runs with the mutex of Menus held. The result concerns drawing only; the end of the menu is
  // signalled through choice.
  switch (ev.type) {
    case Expose:
      return true;
    case MotionNotify: {
      int at = ItemAt(*t, ev.xmotion.x_root, ev.xmotion.y_root);
      int hot = at >= 0 && Selectable(t->items[static_cast<std::size_t>(at)]) ? at : -1;
      if (hot == t->hot) return false;
      t->hot = hot;
      return true;
    }
    case ButtonPress: {
      int x = ev.xbutton.x_root, y = ev.xbutton.y_root;
      // A press inside does nothing yet, because items are picked on release.
      if (x < t->frame.left || x >= t->frame.right || y < t->frame.top || y >= t->frame.bottom)
        t->choice = -1;
      return false;
    }
    case ButtonRelease: {
      bool picks =
          ev.xbutton.button == Button1 || (ev.xbutton.button == Button3 && (flags & TPM_RIGHTBUTTON));
      // With default alignment and room on the screen, the point the menu was opened at is its
      // border corner, so releasing the opening click there hits no item and leaves the menu up.
      int at = ItemAt(*t, ev.xbutton.x_root, ev.xbutton.y_root);
      if (picks && at >= 0 && Selectable(t->items[static_cast<std::size_t>(at)])) t->choice = at;
      return false;
    }
    case KeyPress: {
      XKeyEvent key = ev.xkey;
      KeySym sym = XLookupKeysym(&key, 0);
      int n = static_cast<int>(t->items.size());
      if (sym == XK_Escape) {
        t->choice = -1;
      } else if (sym == XK_Return || sym == XK_KP_Enter) {
        if (t->hot >= 0) t->choice = t->hot;
      } else if ((sym == XK_Down || sym == XK_Up) && n > 0) {
        int step = sym == XK_Down ? 1 : -1;
        int at = t->hot;
        for (int i = 0; i < n; ++i) {
          // With nothing highlighted, Down starts at the first item and Up at the last; otherwise
          // the step wraps. Among 4 items Down from 3 gives (3 + 1 + 4) % 4 = 0 and Up from 0
          // gives 3. Trying n times at most ends the search when no item is selectable.
          at = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
          if (Selectable(t->items[static_cast<std::size_t>(at)])) {
            t->hot = at;
            return true;
          }
        }
      }
      return false;
    }
  }
  return false;
}

}  // namespace

}  // namespace dmplat::user

using namespace dmplat::user;

namespace dmplat {

bool MenuTestWaitOpen(std::vector<MenuTestItem>* items, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(M().m);
  // TrackPopupMenu notifies after publishing its record, so a test may call this before the menu
  // exists. The lock stays held while the items are copied, which keeps the record alive.
  if (!M().cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return M().open != nullptr; }))
    return false;
  if (items) {
    items->clear();
    const Tracking& t = *M().open;
    for (std::size_t i = 0; i < t.items.size(); ++i) {
      const MenuItem& item = t.items[i];
      items->push_back(MenuTestItem{item.text, static_cast<UINT>(item.id),
                                    item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED),
                                    t.rects[i]});
    }
  }
  return true;
}

bool MenuTestChoose(int position) {
  std::lock_guard<std::mutex> lock(M().m);
  Tracking* t = M().open;
  if (!t) return false;
  if (position < 0) {
    t->choice = -1;
  } else {
    // Refuses what a click could not pick either, leaving the menu open. On success the modal loop
    // closes the menu a little later, after this has returned.
    if (static_cast<std::size_t>(position) >= t->items.size() ||
        !Selectable(t->items[static_cast<std::size_t>(position)]))
      return false;
    t->choice = position;
  }
  M().cv.notify_all();
  return true;
}

}  // namespace dmplat

extern "C" {

HMENU CreatePopupMenu(void) {
  std::lock_guard<std::mutex> lock(M().m);
  std::uintptr_t h = M().next;
  // Handles go 0x60010, 0x60014 and so on and are not given out again, so a destroyed menu's
  // handle is not found instead of naming a newer menu.
  M().next += 4;
  M().menus[h];
  return reinterpret_cast<HMENU>(h);
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(M().m);
  if (!M().menus.erase(reinterpret_cast<std::uintptr_t>(menu))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  if (flags & (MF_POPUP | MF_BITMAP | MF_OWNERDRAW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(M().m);
  std::vector<MenuItem>* items = FindMenuLocked(menu);
  if (!items) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  MenuItem item;
  // Only state bits are stored, which is why GetMenuState can return them as they are.
  item.flags = flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED);
  item.id = (flags & MF_SEPARATOR) ? 0 : id;
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  items->push_back(item);
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT which, UINT check) {
  std::lock_guard<std::mutex> lock(M().m);
  std::vector<MenuItem>* items = FindMenuLocked(menu);
  int i = items ? ItemIndex(*items, which, check) : -1;
  // A missing menu and a missing item both give -1. The position flag travels in the same argument
  // as the new check state, and the enable bits are left alone.
  if (i < 0) return static_cast<DWORD>(-1);
  MenuItem& item = (*items)[static_cast<std::size_t>(i)];
  DWORD before = item.flags & MF_CHECKED;
  item.flags = (item.flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return before;
}

BOOL EnableMenuItem(HMENU menu, UINT which, UINT enable) {
  std::lock_guard<std::mutex> lock(M().m);
  std::vector<MenuItem>* items = FindMenuLocked(menu);
  int i = items ? ItemIndex(*items, which, enable) : -1;
  // The -1 is nonzero, like the old state of a greyed item, so callers must compare with -1 to
  // tell failure from "was disabled".
  if (i < 0) return -1;
  MenuItem& item = (*items)[static_cast<std::size_t>(i)];
  BOOL before = static_cast<BOOL>(item.flags & (MF_GRAYED | MF_DISABLED));
  item.flags = (item.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return before;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(M().m);
  std::vector<MenuItem>* items = FindMenuLocked(menu);
  if (!items) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(items->size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(M().m);
  std::vector<MenuItem>* items = FindMenuLocked(menu);
  if (!items || position < 0 || static_cast<std::size_t>(position) >= items->size())
    return static_cast<UINT>(-1);
  return static_cast<UINT>((*items)[static_cast<std::size_t>(position)].id);
}

UINT GetMenuState(HMENU menu, UINT which, UINT flags) {
  std::lock_guard<std::mutex> lock(M().m);
  std::vector<MenuItem>* items = FindMenuLocked(menu);
  int i = items ? ItemIndex(*items, which, flags) : -1;
  return i < 0 ? static_cast<UINT>(-1) : (*items)[static_cast<std::size_t>(i)].flags;
}

int GetMenuStringA(HMENU menu, UINT which, LPSTR out, int max, UINT flags) {
  std::lock_guard<std::mutex> lock(M().m);
  std::vector<MenuItem>* items = FindMenuLocked(menu);
  int i = items ? ItemIndex(*items, which, flags) : -1;
  if (i < 0) return 0;
  const std::string& text = (*items)[static_cast<std::size_t>(i)].text;
  // Without a buffer the full length is returned, so a caller can size one.
  if (!out || max <= 0) return static_cast<int>(text.size());
  // One byte is kept for the terminator: "Properties" with max 5 copies "Prop" and returns 4.
  int n = std::min(static_cast<int>(text.size()), max - 1);
  std::copy(text.begin(), text.begin() + n, out);
  out[n] = 0;
  return n;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  Tracking t;
  {
    std::lock_guard<std::mutex> lock(M().m);
    std::vector<MenuItem>* items = FindMenuLocked(menu);
    if (!items) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    if (M().open) {  // one menu at a time
      SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
      return FALSE;
    }
    t.menu = menu;
    t.items = *items;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Layout(&t, flags, x, y);
  ::Display* d = OpenMenuWindow(&t);
  unsigned long colours[5] = {};
  if (d) {
    const int kColours[5] = {COLOR_MENU, COLOR_MENUTEXT, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT,
                             COLOR_GRAYTEXT};
    for (int i = 0; i < 5; ++i) colours[i] = PixelOf(d, GetSysColor(kColours[i]));
  }
  unsigned long window = t.xwindow;
  int hook = d ? AddXEventHook([window](const XEvent& ev) {
    if (ev.xany.window != window) return false;
    std::lock_guard<std::mutex> lock(M().m);
    // Events arriving before open is set are swallowed, possibly the first Expose among them, so
    // the menu is drawn once outright before the loop.
    if (M().open) M().open->events.push_back(ev);
    M().cv.notify_all();
    return true;
  })
               : 0;
  {
    std::lock_guard<std::mutex> lock(M().m);
    M().open = &t;
  }
  M().cv.notify_all();
  if (d) Draw(d, t, colours);
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    MSG m;
    // The mutex of Menus must be free here: dispatched handlers may call menu functions, which
    // lock it and would otherwise deadlock.
    while (!quit && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {  // ends the menu; the loop outside sees it again
        quit = true;
        quitCode = static_cast<int>(m.wParam);
        break;
      }
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    std::deque<XEvent> events;
    {
      std::unique_lock<std::mutex> lock(M().m);
      // A choice already made is kept even if the quit came in the same round.
      if (quit && t.choice == -2) t.choice = -1;
      // New thread messages signal the queue's own condition variable and not this one, so the
      // wait is cut to 10 ms to get back to PeekMessageA.
      M().cv.wait_for(lock, std::chrono::milliseconds(10),
                      [&] { return t.choice != -2 || !t.events.empty(); });
      events.swap(t.events);
    }
    bool redraw = false;
    for (const XEvent& ev : events) {
      std::lock_guard<std::mutex> lock(M().m);
      // The handler stands first in the "or" so that it runs for every event, even once a redraw
      // is due.
      redraw = HandleMenuEvent(&t, ev, flags) || redraw;
    }
    if (redraw && d) Draw(d, t, colours);
    std::lock_guard<std::mutex> lock(M().m);
    if (t.choice != -2) {
      M().open = nullptr;
      break;
    }
  }
  if (hook) RemoveXEventHook(hook);
  CloseMenuWindow(d, &t);
  // PeekMessageA cleared the queue's quit flag when it took WM_QUIT, so the flag is set again with
  // the same code.
  if (quit) PostQuitMessage(quitCode);
  UINT id = t.choice >= 0 ? static_cast<UINT>(t.items[static_cast<std::size_t>(t.choice)].id) : 0;
  // Here 0 means dismissed, but an item whose id is 0 gives the same result.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
  // Posted and not sent, so the owner handles the command after this call has returned.
  if (id && !(flags & TPM_NONOTIFY)) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0);
  return TRUE;
}

BOOL EndMenu(void) {
  std::lock_guard<std::mutex> lock(M().m);
  // Only a menu still undecided is dismissed; a choice the loop has yet to pick up survives.
  if (M().open && M().open->choice == -2) M().open->choice = -1;
  M().cv.notify_all();
  return TRUE;
}

}  // extern "C"
