// Window classes and windows: creation and destruction with their messages in Win32 order, the window
// tree, window words and text, rectangles, showing, moving and z-order, and the walks over windows.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "user/UserInternal.h"

namespace dmplat::user {

State& S() {
  static State* state = new State;  // lives to the very end: X and listener threads may still ask
  return *state;
}

std::string Upper(const char* text) {
  // Null is treated as an empty string. The cast to unsigned char below matters because toupper is
  // undefined for negative char values.
  std::string out = text ? text : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

DWORD Now() {
  return GetTickCount();
}

// Window handles are unique across processes: the owner's process id and a counter, times 16.
HWND ToHwnd(std::uint64_t value) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}
static const HWND kDesktop = ToHwnd(0x10);

// Makes the next handle; the caller holds S().m. The process id starts at bit 28, the 24-bit
// counter fills bits 4 to 27 and the low four bits are zero. Process 1000 with counter 5 gives
// 0x3E80000050. The mask keeps the counter from spilling into the process id.
static HWND NewHandleLocked() {
  std::uint64_t pid = static_cast<std::uint64_t>(getpid());
  std::uint64_t seq = S().nextWindow++ & 0xFFFFFF;
  return ToHwnd(((pid << 24) | seq) << 4);
}

// Reverses the layout of NewHandleLocked: the shift drops the counter and the four zero bits, and
// the mask keeps 22 bits, enough for the largest Linux process id.
DWORD OwnerPidOf(HWND hwnd) {
  return static_cast<DWORD>((reinterpret_cast<std::uintptr_t>(hwnd) >> 28) & 0x3FFFFF);
}

bool IsLocalHwnd(HWND hwnd) {
  return OwnerPidOf(hwnd) == static_cast<DWORD>(getpid());
}

// The caller must hold S().m. The shared pointer keeps the Window object alive even after it has
// been erased from the map, so code that drops the lock and takes it again must look the handle up
// once more to learn whether the window still exists.
WindowPtr FindLocked(HWND hwnd) {
  auto it = S().windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == S().windows.end() ? nullptr : it->second;
}

// Takes the lock itself, so it must not be called with S().m held.
static WindowPtr Find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  return FindLocked(hwnd);
}

// Sizes of the frame that Windows draws around the client area for a style.
void FrameInset(DWORD style, DWORD exStyle, RECT* inset) {
  int edge = 0;
  // The widest frame wins. WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so it has
  // to be compared as a whole: a test for non-zero would take a plain border for a caption.
  if (style & WS_THICKFRAME)
    edge = 8;
  else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME))
    edge = 3;
  else if (style & WS_BORDER)
    edge = 1;
  if (exStyle & WS_EX_CLIENTEDGE) edge += 2;
  // The caption adds to the top edge alone. A thick frame with a caption gives 8, 31, 8, 8 for
  // left, top, right and bottom; a caption without a thick frame gives 3, 26, 3, 3.
  int caption = (style & WS_CAPTION) == WS_CAPTION ? 23 : 0;
  *inset = RECT{edge, edge + caption, edge, edge};
}

// Returns the screen position of the client area's top left corner. A child's rectangle is
// relative to its parent's client area, so position and frame are added up along the parent chain.
// A frameless child at (10,20) in a window at (100,100) with insets 8 and 31 starts at (118,151).
// The caller holds S().m.
POINT ClientOriginLocked(const Window& w) {
  POINT p{w.rect.left + w.inset.left, w.rect.top + w.inset.top};
  HWND parent = w.parent;
  while (parent) {
    WindowPtr pw = FindLocked(parent);
    if (!pw) break;
    p.x += pw->rect.left + pw->inset.left;
    p.y += pw->rect.top + pw->inset.top;
    parent = pw->parent;
  }
  return p;
}

// Climbs to the root of the tree and takes the lock itself. An unknown handle gives null; if a
// parent can't be found, the last window reached is returned.
HWND TopLevelOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  while (w && w->parent) {
    WindowPtr p = FindLocked(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

// The test is strict: a window is not its own descendant. The caller holds S().m.
bool IsDescendantLocked(HWND ancestor, HWND hwnd) {
  WindowPtr w = FindLocked(hwnd);
  while (w && w->parent) {
    if (w->parent == ancestor) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Top-level windows of the process, top of the z-order first.
static std::vector<HWND>& TopLevels() {
  // Guarded by S().m. InsertZLocked keeps the order within it; message-only windows are not
  // entered at creation.
  static std::vector<HWND>* list = new std::vector<HWND>;
  return *list;
}

std::vector<HWND> TopLevelOrderLocked() {
  // Returns a copy, which the caller may walk after releasing the lock.
  return TopLevels();
}

// Picks the list a window belongs in by its current parent, so the parent must not be changed
// between finding the list and unlinking from it. The reference is into live state and is good
// only while S().m is held.
static std::vector<HWND>& SiblingsLocked(const Window& w) {
  if (w.parent) {
    WindowPtr p = FindLocked(w.parent);
    if (p) return p->children;
  }
  return TopLevels();
}

static void Unlink(std::vector<HWND>& list, HWND hwnd) {
  // Does nothing if the handle is not in the list, as with a message-only window.
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
}

// Places a window among its siblings: topmost windows stay above the others.
static void InsertZLocked(Window& w, HWND after) {
  std::vector<HWND>& list = SiblingsLocked(w);
  // The window is taken out first, so that the position is worked out on a list without it and it
  // cannot appear twice.
  Unlink(list, w.hwnd);
  auto topmost = [](HWND h) {
    WindowPtr x = FindLocked(h);
    return x && (x->exStyle & WS_EX_TOPMOST);
  };
  std::size_t pos = 0;
  if (after == HWND_BOTTOM) {
    pos = list.size();
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    pos = 0;
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    // Directly behind the given window, or at the top if that one is not among the siblings.
    pos = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin()) + 1;
  }
  // The desktop's windows stay below every other window.
  auto desktop = [](HWND h) {
    WindowPtr x = FindLocked(h);
    return x && x->desktop;
  };
  // The position is first limited to the right side of the desktop boundary: a desktop window goes
  // no higher than the first desktop window, others no lower.
  if (w.desktop) {
    std::size_t firstDesktop = 0;
    while (firstDesktop < list.size() && !desktop(list[firstDesktop])) ++firstDesktop;
    pos = std::max(pos, firstDesktop);
  } else {
    std::size_t firstDesktop = 0;
    while (firstDesktop < list.size() && !desktop(list[firstDesktop])) ++firstDesktop;
    pos = std::min(pos, firstDesktop);
  }
  bool mine = (w.exStyle & WS_EX_TOPMOST) != 0;
  // Then the position is moved to the right side of the topmost windows. With two topmost windows
  // T1, T2 followed by A, B, a normal window asked to go to the top moves from 0 to 2, between T2
  // and A. A topmost one asked to go to the bottom moves from 4 up to 2, the same gap.
  if (!mine)
    while (pos < list.size() && topmost(list[pos])) ++pos;
  if (mine)
    while (pos > 0 && !topmost(list[pos - 1])) --pos;
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(pos, list.size())), w.hwnd);
}

// Finds a class by name, ignoring case, or by atom. An atom arrives as a small integer in the
// pointer itself, so that test must come before the pointer is read as a string. Atoms need a scan
// because the map is keyed by upper-case name. The caller holds S().m.
static std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name) {
  if (!name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    for (auto& c : S().classes)
      if (c.second->atom == atom) return c.second;
    return nullptr;
  }
  auto it = S().classes.find(Upper(name));
  return it == S().classes.end() ? nullptr : it->second;
}

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" {

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  // The structure size must match exactly. The extra bytes are allocated for each window, hence
  // the upper limit on them.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbClsExtra < 0 || wc->cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(S().m);
  // An atom in place of a name gives an empty key and is refused together with an empty name: a
  // class can be looked up by atom but not registered under one.
  std::string key = IS_INTRESOURCE(wc->lpszClassName) ? std::string() : Upper(wc->lpszClassName);
  if (key.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (S().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->info = *wc;
  c->info.lpszClassName = nullptr;  // the caller's memory need not outlive the call
  c->info.lpszMenuName = nullptr;
  c->atom = S().nextAtom++;
  S().classes[key] = c;
  return c->atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Widens the older structure and leaves the checks to RegisterClassExA. The fields it lacks stay
  // zero.
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof ex;
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassExA(&ex);
}

// Classes are kept for the whole process, so the instance is ignored.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  std::lock_guard<std::mutex> lock(S().m);
  std::shared_ptr<WindowClass> c = FindClassLocked(name);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class in use stays registered, so a window's class can still be found by name and atom for
  // as long as the window exists.
  for (auto& w : S().windows)
    if (w.second->cls == c) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  S().classes.erase(Upper(c->name.c_str()));
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR name, LPWNDCLASSEXA out) {
  std::lock_guard<std::mutex> lock(S().m);
  std::shared_ptr<WindowClass> c = FindClassLocked(name);
  if (!c || !out) {
    SetLastError(c ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = c->info;
  // The stored copy has a null name, so the pointer is filled in from the class's own string. It
  // stays good only while the class exists.
  out->lpszClassName = c->name.c_str();
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR name, LPWNDCLASSA out) {
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof ex;
  if (!out || !GetClassInfoExA(instance, name, &ex)) return FALSE;
  out->style = ex.style;
  out->lpfnWndProc = ex.lpfnWndProc;
  out->cbClsExtra = ex.cbClsExtra;
  out->cbWndExtra = ex.cbWndExtra;
  out->hInstance = ex.hInstance;
  out->hIcon = ex.hIcon;
  out->hCursor = ex.hCursor;
  out->hbrBackground = ex.hbrBackground;
  out->lpszMenuName = nullptr;
  // This points into the registered class and not into ex, so it may be handed out after ex goes
  // out of scope.
  out->lpszClassName = ex.lpszClassName;
  return TRUE;
}

// Copies as much as fits, ends it with a zero and returns the length without that zero. "Notepad"
// with max 5 gives "Note" and 4. With no buffer or no room nothing is written.
static int CopyText(const std::string& text, LPSTR out, int max) {
  if (!out || max <= 0) return 0;
  int n = std::min(static_cast<int>(text.size()), max - 1);
  std::memcpy(out, text.data(), static_cast<std::size_t>(n));
  out[n] = 0;
  return n;
}

int GetClassNameA(HWND hwnd, LPSTR out, int max) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (w) return CopyText(w->cls->name, out, max);
  }
  // Not a window of this process, so the list shared between processes is searched, after the lock
  // has been released.
  for (const SharedWindow& s : SharedList())
    if (s.hwnd == hwnd) return CopyText(s.cls, out, max);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

HWND GetDesktopWindow(void) {
  // Read as one of this process's handles, this value would have process id 0, so NewHandleLocked
  // cannot produce it.
  return ToHwnd(0x10);
}

// Registers the window first and sends the creation messages afterwards, because the window
// procedure already receives the handle and may call back into these functions. For that reason
// the lock is not held during a SendMessageA. The messages run from WM_NCCREATE through WM_CREATE
// to WM_SIZE and WM_MOVE, and showing the window comes last. Null is returned if either creation
// message refuses or if a handler destroys the window.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  CurrentQueue();  // the thread's queue exists before its first window
  EnsureSystemClass(className);
  auto w = std::make_shared<Window>();
  // Noted before parent is cleared, since afterwards a message-only window looks like an ordinary
  // top-level one. The flag keeps it out of the z-order and the shared list.
  bool messageOnly = parent == HWND_MESSAGE;
  if (messageOnly || parent == GetDesktopWindow()) parent = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().m);
    w->cls = FindClassLocked(className);
    if (!w->cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent && !FindLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The desktop has already been turned into a null parent, so a child window asked for directly
    // on the desktop is refused here too.
    if ((style & WS_CHILD) && !parent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    if (!(style & WS_CHILD) && parent) {  // a top-level window with an owner
      w->owner = parent;
      parent = nullptr;
    }
    w->hwnd = NewHandleLocked();
    // WS_VISIBLE is held back so that ShowWindow at the end finds a hidden window and goes through
    // the full change to visible.
    w->style = style & ~WS_VISIBLE;
    // A style that is neither child nor popup gets a caption even if not asked for, and this must
    // happen before FrameInset reads w->style below.
    if (!(style & (WS_CHILD | WS_POPUP))) w->style |= WS_CLIPSIBLINGS | WS_CAPTION;
    w->exStyle = exStyle;
    w->proc = w->cls->info.lpfnWndProc;
    w->instance = instance;
    w->id = reinterpret_cast<LONG_PTR>(menu);
    w->extra.assign(static_cast<std::size_t>(w->cls->info.cbWndExtra), 0);
    w->parent = parent;
    w->threadId = GetCurrentThreadId();
    w->desktop = CreatingDesktopWindow();
    FrameInset(w->style, exStyle, &w->inset);
    bool overlapped = !(style & (WS_CHILD | WS_POPUP));
    // Default positions form a cascade that starts again after eight windows: with three top-level
    // windows present the new one goes to (78,78), with eight to (0,0). y is replaced along with
    // x, whatever the caller passed.
    if (x == CW_USEDEFAULT) {
      x = overlapped ? 26 * static_cast<int>(TopLevels().size() % 8) : 0;
      y = overlapped ? x : 0;
    }
    // Likewise, a default width replaces the height as well. On a 1024 by 768 screen an overlapped
    // window gets 768 by 576; a child or popup gets zero.
    if (width == CW_USEDEFAULT) {
      width = overlapped ? S().screenW * 3 / 4 : 0;
      height = overlapped ? S().screenH * 3 / 4 : 0;
    }
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    S().windows[reinterpret_cast<std::uintptr_t>(w->hwnd)] = w;
    if (!messageOnly) InsertZLocked(*w, HWND_TOP);
    XCreateFor(*w);
    ResizeSurfaceLocked(*w);
  }
  HWND hwnd = w->hwnd;

  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  // An owned window's parent was cleared above, so its owner is reported here, as the caller
  // passed it.
  cs.hwndParent = parent ? parent : w->owner;
  cs.cx = w->rect.right - w->rect.left;
  cs.cy = w->rect.bottom - w->rect.top;
  cs.x = w->rect.left;
  cs.y = w->rect.top;
  // The handlers see the style the caller passed, including WS_VISIBLE, while the size and
  // position have the defaults filled in.
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;

  if (!(style & WS_CHILD)) {
    MINMAXINFO mmi{};
    mmi.ptMaxSize = POINT{S().screenW, S().screenH};
    mmi.ptMaxTrackSize = mmi.ptMaxSize;
    SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  }
  // A refusal here ends creation early: the window gets WM_NCDESTROY but no WM_DESTROY, and is
  // taken apart by hand instead of through DestroyWindow.
  if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(S().m);
    XDestroyFor(*w);
    Unlink(SiblingsLocked(*w), hwnd);
    S().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(S().m);
    w->created = true;
  }
  RECT calc = w->rect;
  SendMessageA(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
  // By now creation counts as done, so a refusal goes through the regular destruction with all its
  // messages. The error is set afterwards, so that nothing in the destruction replaces it.
  if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed while being created
  RECT client;
  // Read again here because a WM_CREATE handler may have resized the window.
  GetClientRect(hwnd, &client);
  SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
  {
    std::lock_guard<std::mutex> lock(S().m);
    // Children and message-only windows are not announced to other processes.
    if (!w->parent && !messageOnly) {
      SharedPublish(*w);
      StartPowerWatchLocked();
    }
  }
  SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(w->rect.left + w->inset.left, w->rect.top + w->inset.top));
  // Maximized takes precedence over minimized, and both over plain visible. A child is shown
  // without being activated.
  if (style & WS_MAXIMIZE)
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  else if (style & WS_MINIMIZE)
    ShowWindow(hwnd, SW_SHOWMINIMIZED);
  else if (style & WS_VISIBLE)
    ShowWindow(hwnd, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
  // Showing runs handlers as well, so the window may be gone by now.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

// Sends WM_DESTROY on the way down and WM_NCDESTROY on the way up, so a parent hears of its
// destruction before its children do and is removed after them. The handle stays findable until
// the last block, which the handlers of both messages rely on. Callers set the destroying flag
// first.
static void DestroyTree(HWND hwnd) {
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    // Read after WM_DESTROY, so children that its handler destroyed are no longer listed.
    if (w) children = w->children;
  }
  for (HWND c : children) {
    {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr cw = FindLocked(c);
      // Passes over a child that disappeared or began its own destruction while a sibling was
      // being handled, so that no child gets the messages twice.
      if (!cw || cw->destroying) continue;
      cw->destroying = true;
    }
    DestroyTree(c);
  }
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) return;
  // Children are not removed from the shared list, since top-level windows are the ones published.
  if (!w->parent) SharedRemove(hwnd);
  XDestroyFor(*w);
  Unlink(SiblingsLocked(*w), hwnd);
  // Timers and posted messages for this handle are dropped from every thread's queue, or they
  // would later be delivered to a window that no longer exists.
  for (auto& q : S().queues) {
    auto& timers = q.second->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
    auto& posted = q.second->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [&](const QueuedMessage& m) { return m.msg.hwnd == hwnd; }),
                 posted.end());
  }
  // The global state must not keep the handle either, since later input would be directed at it.
  if (S().focus == hwnd) S().focus = nullptr;
  if (S().capture == hwnd) S().capture = nullptr;
  if (S().active == hwnd) S().active = nullptr;
  S().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
}

// Destroys owned windows, hides and deactivates the window, and then takes down its tree. Nearly
// every step sends messages, so state is read in short locked blocks and the window is looked up
// again before it is marked.
BOOL DestroyWindow(HWND hwnd) {
  bool visible = false;
  bool topLevel = false;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the thread that created a window may destroy it.
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Reached when a handler calls DestroyWindow on a window already on its way out; the outer
    // call finishes the work.
    if (w->destroying) return TRUE;
    visible = (w->style & WS_VISIBLE) != 0;
    topLevel = !w->parent;
  }
  // Owned windows go first.
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(S().m);
    // Collected first and destroyed after the lock is released, because each destruction changes
    // the map being walked here.
    for (auto& e : S().windows)
      if (e.second->owner == hwnd) owned.push_back(e.second->hwnd);
  }
  for (HWND o : owned) DestroyWindow(o);
  if (visible)
    PlaceWindow(hwnd, nullptr, 0, 0, 0, 0,
                SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  bool wasActive;
  {
    std::lock_guard<std::mutex> lock(S().m);
    wasActive = topLevel && S().active == hwnd;
  }
  if (wasActive) DeactivateApp();
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    // Hiding or deactivating may have led a handler to destroy the window; the aim is then already
    // met.
    if (!w) return TRUE;
    w->destroying = true;
  }
  DestroyTree(hwnd);
  // The handle is no longer valid at this point, so listeners can use it as a key but not to query
  // the window.
  NotifyWindowEvent(hwnd, 6);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (hwnd == GetDesktopWindow()) return TRUE;
  if (Find(hwnd)) return TRUE;
  // The process id within the handle settles it: a local handle that was not found is dead, and
  // the shared list need not be read.
  if (!hwnd || IsLocalHwnd(hwnd)) return FALSE;
  for (const SharedWindow& s : SharedList())
    if (s.hwnd == hwnd) return TRUE;
  return FALSE;
}

// A window counts as visible only if it and all its ancestors have WS_VISIBLE. Being covered or
// minimized plays no part.
BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = FindLocked(w->parent);
  }
  if (hwnd == GetDesktopWindow()) return TRUE;
  return FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  BOOL wasDisabled;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // Sent only on a real change. For a disabled window being enabled, 1 differs from 0 and the
  // message goes out; disabling it again compares 1 with 1 and sends nothing.
  if (wasDisabled != !enable) SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  // The result is the previous state, not success: zero also means that the window was enabled
  // before.
  return wasDisabled;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  return w && w->minimized;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  return w && w->maximized;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  return IsDescendantLocked(parent, hwnd);
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A child yields its parent, a top-level window its owner. With neither the result is null, and
  // no error is set.
  return w->parent ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND newParent) {
  if (newParent == GetDesktopWindow()) newParent = nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(child);
    if (!w || (newParent && !FindLocked(newParent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Refuses a window as its own parent or below one of its descendants. Such a loop would keep
    // the walks up the parent chain, as in ClientOriginLocked, from ending.
    if (newParent == child || (newParent && IsDescendantLocked(child, newParent))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    old = w->parent;
    // The window keeps its place on the screen's side of the old parent: its rectangle stays in the
    // coordinates it had, as Windows does.
    Unlink(SiblingsLocked(*w), child);
    if (!old) SharedRemove(child);
    // Changed exactly here: the unlinking above needs the old parent to find the old list, and
    // InsertZLocked below needs the new one.
    w->parent = newParent;
    if (newParent)
      w->style = (w->style & ~WS_POPUP) | WS_CHILD;
    else
      w->style &= ~WS_CHILD;
    InsertZLocked(*w, HWND_TOP);
    XReparentFor(*w);
    if (!newParent) SharedPublish(*w);
  }
  // A window that was top-level reports the desktop as its old parent, which keeps null for
  // failure.
  return old ? old : GetDesktopWindow();
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  std::vector<HWND>& list = SiblingsLocked(*w);
  // front and back are undefined on an empty list, which is possible when a message-only window is
  // the sole one.
  if (list.empty()) return nullptr;
  auto it = std::find(list.begin(), list.end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST:
      return list.front();
    case GW_HWNDLAST:
      return list.back();
    case GW_HWNDNEXT:
      // A window missing from its list, such as a message-only one, has no neighbours. The end is
      // tested before it + 1 is formed.
      return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return (it == list.begin() || it == list.end()) ? nullptr : *(it - 1);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (w) {
      if (pid) *pid = GetCurrentProcessId();
      return w->threadId;
    }
  }
  // The local lookup has failed, so only a handle carrying another process's id is worth checking.
  if (hwnd && !IsLocalHwnd(hwnd) && IsWindow(hwnd)) {
    if (pid) *pid = OwnerPidOf(hwnd);
    // On Linux the main thread's id equals the process id, so one number serves as both.
    return OwnerPidOf(hwnd);  // the other process's main thread
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      // The cast to LONG extends the sign: a style with WS_POPUP, the highest bit, comes back as a
      // negative number.
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWLP_USERDATA:
      return w->userData;
  }
  // Non-negative indexes are byte offsets into the window's extra memory. A full LONG_PTR is read
  // where it fits, otherwise a LONG: with 12 extra bytes, offset 4 reads eight bytes and offset 8
  // reads the last four. memcpy is used because an offset need not be aligned.
  if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    std::memcpy(&v, &w->extra[static_cast<std::size_t>(index)], sizeof v);
    return v;
  }
  if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG) <= w->extra.size()) {
    LONG v;
    std::memcpy(&v, &w->extra[static_cast<std::size_t>(index)], sizeof v);
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  // Filled under the lock but sent after it is released, since the handler may call back into
  // these functions.
  STYLESTRUCT change{};
  bool styleChanged = false;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->owner);
        // This changes the owner; a child's place in the tree is changed by SetParent.
        w->owner = reinterpret_cast<HWND>(value);
        return old;
      case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
      case GWL_STYLE:
      case GWL_EXSTYLE: {
        DWORD& field = index == GWL_STYLE ? w->style : w->exStyle;
        old = static_cast<LONG>(field);
        change.styleOld = field;
        // WS_VISIBLE follows ShowWindow, not this call, for the window's own state.
        DWORD keep = index == GWL_STYLE ? (field & WS_VISIBLE) : 0;
        field = (static_cast<DWORD>(value) & ~(index == GWL_STYLE ? WS_VISIBLE : 0)) | keep;
        change.styleNew = field;
        styleChanged = true;
        // The frame depends on both style words, so the insets are renewed whichever of them
        // changed. The window's rectangle stays as it is and the client area takes up the
        // difference.
        FrameInset(w->style, w->exStyle, &w->inset);
        break;
      }
      default:
        // Writing needs room for a whole LONG_PTR; SetWindowLongA deals with slots of LONG size.
        if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= w->extra.size()) {
          std::memcpy(&old, &w->extra[static_cast<std::size_t>(index)], sizeof old);
          std::memcpy(&w->extra[static_cast<std::size_t>(index)], &value, sizeof value);
          return old;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
  }
  if (styleChanged)
    SendMessageA(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
  return old;
}

LONG GetWindowLongA(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  // Extra memory is written here at LONG size. Going through the pointer version would also
  // overwrite the four bytes behind the slot: with 8 extra bytes, a write at offset 0 must leave
  // bytes 4 to 7 alone. Negative indexes and offsets that don't fit go on to that version, which
  // also sets the errors.
  if (index >= 0) {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (w && static_cast<std::size_t>(index) + sizeof(LONG) <= w->extra.size()) {
      LONG old;
      std::memcpy(&old, &w->extra[static_cast<std::size_t>(index)], sizeof old);
      std::memcpy(&w->extra[static_cast<std::size_t>(index)], &value, sizeof value);
      return old;
    }
  }
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, value));
}

int GetWindowTextA(HWND hwnd, LPSTR out, int max) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    // The text of another thread's window is read from its state, since a message would make the
    // caller wait for that thread to answer.
    if (w && w->threadId != GetCurrentThreadId()) return CopyText(w->text, out, max);
  }
  if (Find(hwnd)) {
    if (!out || max <= 0) return 0;
    // For the thread's own windows the procedure is asked, so one that handles WM_GETTEXT itself
    // can supply its own text.
    return static_cast<int>(
        SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(out)));
  }
  for (const SharedWindow& s : SharedList())
    if (s.hwnd == hwnd) return CopyText(s.text, out, max);
  // Leaves an empty string behind even on failure, for callers that don't look at the result.
  if (out && max > 0) out[0] = 0;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

int GetWindowTextLengthA(HWND hwnd) {
  if (Find(hwnd)) return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
  for (const SharedWindow& s : SharedList())
    if (s.hwnd == hwnd) return static_cast<int>(s.text.size());
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!Find(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// Tests one window against the search terms, where null accepts anything. Class names are compared
// without regard to case, the text exactly. If the class is given as an atom, the atoms are
// compared and the name is not used.
static bool Matches(const std::string& cls, const std::string& text, LPCSTR wantClass, LPCSTR wantText,
                    ATOM atom, ATOM wantAtom) {
  if (wantClass) {
    if (IS_INTRESOURCE(wantClass)) {
      if (atom != wantAtom) return false;
    } else if (Upper(cls.c_str()) != Upper(wantClass)) {
      return false;
    }
  }
  return !wantText || text == wantText;
}

HWND FindWindowExA(HWND parent, HWND after, LPCSTR cls, LPCSTR text) {
  // IS_INTRESOURCE is also true for null, so null is excluded separately. A wantAtom of 0 thus
  // means that no atom was given.
  ATOM wantAtom = IS_INTRESOURCE(cls) && cls ? static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(cls)) : 0;
  if (parent && parent != GetDesktopWindow()) {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr p = FindLocked(parent);
    if (!p) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Without a starting window the search begins at once; otherwise children are passed over up
    // to and including after. If after is not among the children, nothing is found.
    bool passed = after == nullptr;
    for (HWND c : p->children) {
      if (!passed) {
        passed = c == after;
        continue;
      }
      WindowPtr w = FindLocked(c);
      // Compares the stored text instead of sending WM_GETTEXT, which could not be done with the
      // lock held.
      if (w && Matches(w->cls->name, w->text, cls, text, w->cls->atom, wantAtom)) return c;
    }
    return nullptr;
  }
  // Top-level windows: this process's first (in z-order), then those of other processes.
  if (cls && !wantAtom) EnsureDesktopFor(cls);
  std::vector<HWND> order;
  {
    std::lock_guard<std::mutex> lock(S().m);
    order = TopLevels();
  }
  // Carries over from this loop to the one over other processes, so a search that starts behind a
  // local window goes on into the shared list.
  bool passed = after == nullptr;
  for (HWND h : order) {
    if (!passed) {
      passed = h == after;
      continue;
    }
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(h);
    if (w && Matches(w->cls->name, w->text, cls, text, w->cls->atom, wantAtom)) return h;
  }
  if (wantAtom) return nullptr;  // atoms are local to the process
  for (const SharedWindow& s : SharedList()) {
    // This process's windows are in the shared list too, and were already covered above in their
    // z-order.
    if (s.pid == static_cast<DWORD>(getpid())) continue;
    if (!passed) {
      passed = s.hwnd == after;
      continue;
    }
    if (Matches(s.cls, s.text, cls, text, 0, 0)) return s.hwnd;
  }
  return nullptr;
}

HWND FindWindowA(LPCSTR cls, LPCSTR text) {
  return FindWindowExA(nullptr, nullptr, cls, text);
}

// The callback runs without the lock on a list made beforehand, so it may create or destroy
// windows. New ones are not visited, and IsWindow leaves out those destroyed in the meantime. A
// callback that returns zero ends the walk and makes the result FALSE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> list;
  {
    std::lock_guard<std::mutex> lock(S().m);
    list = TopLevels();
  }
  for (const SharedWindow& s : SharedList())
    if (s.pid != static_cast<DWORD>(getpid())) list.push_back(s.hwnd);
  for (HWND h : list)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

// Appends all descendants, each child followed by its own subtree; the parent itself is not
// included. The list is copied so that the lock is free again for the recursion.
static void CollectChildren(HWND parent, std::vector<HWND>* out) {
  std::vector<HWND> direct;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr p = FindLocked(parent);
    if (p) direct = p->children;
  }
  for (HWND c : direct) {
    out->push_back(c);
    CollectChildren(c, out);
  }
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  if (!proc) return FALSE;
  if (!parent || parent == GetDesktopWindow()) return EnumWindows(proc, param);
  std::vector<HWND> list;
  // An unknown parent gives an empty list, so the call then succeeds without a callback.
  CollectChildren(parent, &list);
  for (HWND h : list)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hwnd == GetDesktopWindow()) {
    *out = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The stored rectangle of a child is relative to its parent, so the screen position is derived
  // from the client origin by taking the window's own frame off again. For a top-level window this
  // gives back the stored rectangle.
  POINT origin = ClientOriginLocked(*w);
  LONG width = w->rect.right - w->rect.left;
  LONG height = w->rect.bottom - w->rect.top;
  out->left = origin.x - w->inset.left;
  out->top = origin.y - w->inset.top;
  out->right = out->left + width;
  out->bottom = out->top + height;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hwnd == GetDesktopWindow()) return GetWindowRect(hwnd, out);
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *out = w->clientRect();
  // A window smaller than its frame reports an empty client area, not a negative one.
  out->right = std::max<LONG>(out->right, 0);
  out->bottom = std::max<LONG>(out->bottom, 0);
  return TRUE;
}

// Moves a point by the client area's screen position, forwards (+1) or back (-1).
static BOOL ShiftByClient(HWND hwnd, LPPOINT p, int sign) {
  if (!p) return FALSE;
  // The desktop's client area starts at (0,0), so the point is already right in both directions.
  if (hwnd == GetDesktopWindow()) return TRUE;
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT o = ClientOriginLocked(*w);
  p->x += sign * o.x;
  p->y += sign * o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT p) {
  return ShiftByClient(hwnd, p, 1);
}
BOOL ScreenToClient(HWND hwnd, LPPOINT p) {
  return ShiftByClient(hwnd, p, -1);
}

// Returns the deepest visible child under the point, or hwnd itself if none is hit. The children
// are listed from the top down, so the first hit is the one in front. The caller holds S().m.
static HWND ChildFromPointLocked(HWND hwnd, POINT screen) {
  WindowPtr w = FindLocked(hwnd);
  if (!w) return nullptr;
  for (HWND c : w->children) {
    WindowPtr cw = FindLocked(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    POINT o = ClientOriginLocked(*cw);
    RECT r{o.x - cw->inset.left, o.y - cw->inset.top, 0, 0};
    r.right = r.left + (cw->rect.right - cw->rect.left);
    r.bottom = r.top + (cw->rect.bottom - cw->rect.top);
    // PtInRect leaves out the right and bottom edges, so a point on the border between two
    // adjoining children belongs to one of them only.
    if (PtInRect(&r, screen)) return ChildFromPointLocked(c, screen);
  }
  return hwnd;
}

HWND WindowFromPoint(POINT screen) {
  std::lock_guard<std::mutex> lock(S().m);
  for (HWND h : TopLevels()) {
    WindowPtr w = FindLocked(h);
    // Goes through this process's top-level windows from the front. The whole window rectangle
    // counts, frame included.
    if (!w || !(w->style & WS_VISIBLE) || w->minimized) continue;
    POINT o = ClientOriginLocked(*w);
    RECT r{o.x - w->inset.left, o.y - w->inset.top, 0, 0};
    r.right = r.left + (w->rect.right - w->rect.left);
    r.bottom = r.top + (w->rect.bottom - w->rect.top);
    if (PtInRect(&r, screen)) return ChildFromPointLocked(h, screen);
  }
  return nullptr;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The same rule as in CreateWindowExA; without it the computed size would miss the caption that
  // creation adds. For a thick frame with caption, a client area of (0,0,800,600) becomes
  // (-8,-31,808,608). The menu argument is ignored.
  if (!(style & (WS_CHILD | WS_POPUP))) style |= WS_CAPTION;
  RECT inset;
  FrameInset(style, exStyle, &inset);
  rect->left -= inset.left;
  rect->top -= inset.top;
  rect->right += inset.right;
  rect->bottom += inset.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  return PlaceWindow(hwnd, after, x, y, cx, cy, flags);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return PlaceWindow(hwnd, nullptr, x, y, width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hwnd) {
  return PlaceWindow(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Works out the new state and rectangle, and lets PlaceWindow carry them out and send the
// messages. The result tells whether the window was visible before, not whether the call
// succeeded.
BOOL ShowWindow(HWND hwnd, int cmd) {
  bool wasVisible, child, minimized, maximized;
  RECT restore;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Copied before the first message, so the choices below rest on the state at entry even if a
    // handler changes it.
    wasVisible = (w->style & WS_VISIBLE) != 0;
    child = w->parent != nullptr;
    minimized = w->minimized;
    maximized = w->maximized;
    restore = w->restore;
  }
  if (cmd == SW_HIDE) {
    // Hiding a hidden window sends no messages and tells no listeners.
    if (!wasVisible) return FALSE;
    SendMessageA(hwnd, WM_SHOWWINDOW, FALSE, 0);
    PlaceWindow(hwnd, nullptr, 0, 0, 0, 0,
                SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    bool wasActive;
    {
      std::lock_guard<std::mutex> lock(S().m);
      wasActive = S().active == hwnd;
    }
    if (wasActive) DeactivateApp();
    NotifyWindowEvent(hwnd, 5);
    return TRUE;
  }
  // Children and the commands that show or minimize without taking the focus must not activate the
  // window.
  bool activate = !child && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE &&
                  cmd != SW_MINIMIZE && cmd != SW_FORCEMINIMIZE;
  UINT flags = SWP_SHOWWINDOW | SWP_NOZORDER | (activate ? 0 : SWP_NOACTIVATE);
  if (!wasVisible) SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
  RECT target{};
  // Stays -1 if the command changes neither size nor state; the window is then shown where it is.
  int sizeType = -1;
  if (cmd == SW_MAXIMIZE && !maximized) {
    RECT screen;
    HMONITOR mon = MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoA(mon, &mi);
    screen = mi.rcMonitor;
    {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      if (!w) return FALSE;
      // A minimized window's rectangle is the parking place off the screen, so it must not replace
      // the saved one.
      if (!minimized) w->restore = w->rect;
      w->maximized = true;
      w->minimized = false;
      w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
      // The client area fills the monitor; the frame lies outside it.
      target = RECT{screen.left - w->inset.left, screen.top - w->inset.top, screen.right + w->inset.right,
                    screen.bottom + w->inset.bottom};
    }
    sizeType = SIZE_MAXIMIZED;
  } else if ((cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE ||
              cmd == SW_FORCEMINIMIZE) &&
             !minimized) {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    // Likewise the full-screen rectangle of a maximized window is not saved, and restoring leads
    // back to the normal size.
    if (!maximized) w->restore = w->rect;
    w->minimized = true;
    w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
    // Minimized windows are parked far off the screen, as Windows does, with a nominal size of 160
    // by 28.
    target = RECT{-32000, -32000, -32000 + 160, -32000 + 28};
    sizeType = SIZE_MINIMIZED;
  } else if ((cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWDEFAULT) &&
             (minimized || maximized)) {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    w->minimized = false;
    w->maximized = false;
    w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    // The rectangle saved when the window was maximized or minimized, as read at entry.
    target = restore;
    sizeType = SIZE_RESTORED;
  }
  if (sizeType >= 0) {
    // SWP_FRAMECHANGED makes PlaceWindow renew the insets and pass the geometry on to X even if
    // the rectangle comes out the same.
    PlaceWindow(hwnd, nullptr, target.left, target.top, target.right - target.left,
                target.bottom - target.top, flags | SWP_FRAMECHANGED);
    if (sizeType == SIZE_MINIMIZED) {
      SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
      bool wasActive;
      {
        std::lock_guard<std::mutex> lock(S().m);
        wasActive = S().active == hwnd;
      }
      if (wasActive) DeactivateApp();
    }
  } else {
    PlaceWindow(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_NOMOVE | SWP_NOSIZE);
  }
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    // PlaceWindow calls XShowFor just when WS_VISIBLE gets set, so a window that already had the
    // style is covered here. It is looked up again because the messages may have destroyed it.
    if (w) XShowFor(*w, true);
  }
  if (!wasVisible) NotifyWindowEvent(hwnd, 4);
  return wasVisible ? TRUE : FALSE;
}

BOOL CloseWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Despite its name, the call minimizes the window and does not destroy it.
  ShowWindow(hwnd, SW_MINIMIZE);
  return TRUE;
}

}  // extern "C"

namespace dmplat::user {

// The common path for moving, sizing, showing, hiding and z-order. It proposes the change with
// WM_WINDOWPOSCHANGING, applies what comes back in one locked block, and then activates, erases
// and reports without the lock. Since handlers run in between, the window is looked up anew each
// time.
BOOL PlaceWindow(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Fills in the current values where the caller gave none, so the handler sees real coordinates
    // and not placeholders.
    if (flags & SWP_NOMOVE) {
      wp.x = w->rect.left;
      wp.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      wp.cx = w->rect.right - w->rect.left;
      wp.cy = w->rect.bottom - w->rect.top;
    }
    if (w->parent) wp.flags |= SWP_NOACTIVATE;
  }
  // The handler may edit wp, so from here on wp and not the arguments decides what is done.
  if (!(wp.flags & SWP_NOSENDCHANGING))
    SendMessageA(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  bool moved = false, sized = false, shown = false, hidden = false;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    if (!(wp.flags & SWP_NOMOVE) && (wp.x != w->rect.left || wp.y != w->rect.top)) {
      LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
      // Moving keeps the size, so right and bottom shift along; sizing below keeps the top left
      // corner. Values equal to the current ones do not count as a change.
      w->rect = RECT{wp.x, wp.y, wp.x + width, wp.y + height};
      moved = true;
    }
    if (!(wp.flags & SWP_NOSIZE)) {
      int nw = std::max(wp.cx, 0), nh = std::max(wp.cy, 0);
      if (nw != w->rect.right - w->rect.left || nh != w->rect.bottom - w->rect.top) {
        w->rect.right = w->rect.left + nw;
        w->rect.bottom = w->rect.top + nh;
        sized = true;
      }
    }
    // Comes before the X calls and the update rectangle, so that they work with the new frame.
    if (wp.flags & SWP_FRAMECHANGED) FrameInset(w->style, w->exStyle, &w->inset);
    if ((wp.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      shown = true;
    }
    if ((wp.flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    if (!(wp.flags & SWP_NOZORDER)) {
      // The flag is set before InsertZLocked, which reads it to decide which group the window
      // belongs to.
      if (wp.hwndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (wp.hwndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
      InsertZLocked(*w, wp.hwndInsertAfter);
      XRaiseFor(*w, wp.hwndInsertAfter != HWND_BOTTOM);
    }
    if (moved || sized || (wp.flags & SWP_FRAMECHANGED)) XPlaceFor(*w);
    if (sized) ResizeSurfaceLocked(*w);
    if (shown) XShowFor(*w, true);
    if (hidden) XShowFor(*w, false);
    // A window newly shown or resized is repainted whole, while a mere move leaves the update
    // state alone. The owning thread is woken because it may not be the caller.
    if ((shown || sized) && !(wp.flags & SWP_NOREDRAW)) {
      w->updatePending = true;
      w->erasePending = true;
      w->update = w->clientRect();
      WakeLocked(w->threadId);
    }
    if (!w->parent && (moved || sized || shown || hidden)) SharedPublish(*w);
    // WM_WINDOWPOSCHANGED is to report what was really applied, such as a negative size cut to
    // zero.
    wp.x = w->rect.left;
    wp.y = w->rect.top;
    wp.cx = w->rect.right - w->rect.left;
    wp.cy = w->rect.bottom - w->rect.top;
  }
  if (shown && !(wp.flags & SWP_NOACTIVATE)) ActivateWindow(hwnd, false);
  if (shown) {
    SendMessageA(hwnd, WM_NCPAINT, 1, 0);
    HDC dc = GetDC(hwnd);
    bool erased = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0;
    ReleaseDC(hwnd, dc);
    // A non-zero answer means the handler has drawn the background, so the erase is no longer
    // owed. After zero it stays pending.
    if (erased) {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      if (w) w->erasePending = false;
    }
  }
  // Marks what did not change after all, so a handler is not told of a move to the position the
  // window already had.
  if (!moved) wp.flags |= SWP_NOMOVE;
  if (!sized) wp.flags |= SWP_NOSIZE;
  // This tests the caller's flags, not wp.flags: a call that allows a change of z-order is
  // reported even if nothing else changed.
  if (moved || sized || shown || hidden || !(flags & SWP_NOZORDER))
    SendMessageA(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  if (sized) NotifyWindowEvent(hwnd, 1);
  return TRUE;
}

}  // namespace dmplat::user
