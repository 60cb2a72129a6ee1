// The link to the X server: the display opened on first use (none without DISPLAY, or with
// DUSKMIRE_HEADLESS=1), one X window per window's client area, and the event thread that turns X events
// into input, paint, placement and focus changes.
//
// Locking: API threads hold the state mutex while they call Xlib; the event thread reads events with the
// display lock only and takes the state mutex afterwards, so the two locks are always taken in one order.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

// Shared by the API threads and the event thread. DisplayLocked fills in the atoms, the opcode and
// the blank cursor before it starts the event thread; afterwards they are only read.
struct XState {
  Atom wmProtocols = 0;
  Atom wmDelete = 0;
  Atom netWmName = 0;
  Atom utf8 = 0;
  Atom netWmPid = 0;
  Atom netWmState = 0;
  Atom netWmStateAbove = 0;
  Atom motifHints = 0;
  Atom netWmType = 0;
  Atom netWmTypeDesktop = 0;
  // Stays -1 unless the server offers XInput 2.1 or later. Handle uses it to choose which events
  // feed DirectInput.
  int xiOpcode = -1;
  ::Cursor blank = 0;
  // Font cursors by cursorfont shape, made by XCursorFor on first use and kept.
  std::map<int, ::Cursor> shapes;
  // False until one pointer position is known, so the first position is not taken for a movement.
  bool haveLast = false;
  int lastX = 0;
  int lastY = 0;
};

XState& X() {
  // Never deleted, so the detached event thread can still use it while static objects are
  // destroyed at exit.
  static XState* x = new XState;
  return *x;
}

// Callbacks for events of X windows that belong to no HWND. They have their own mutex, apart from
// the state mutex, and run in order of id, oldest first.
struct Hooks {
  std::mutex m;
  std::map<int, std::function<bool(const XEvent&)>> list;
  int next = 1;
};

Hooks& H() {
  static Hooks* h = new Hooks;
  return *h;
}

// Copies the callbacks under the lock and calls them without it, so a hook may add or remove
// hooks. A removal during the loop takes effect from the next event. The first hook that returns
// true ends the round.
bool RunHooks(const XEvent& ev) {
  std::vector<std::function<bool(const XEvent&)>> hooks;
  {
    std::lock_guard<std::mutex> lock(H().m);
    for (auto& e : H().list) hooks.push_back(e.second);
  }
  for (auto& h : hooks)
    if (h(ev)) return true;
  return false;
}

// Replaces Xlib's default handler, which would end the process on any protocol error. Errors other
// than these two are printed, and the program goes on.
int IgnoreErrors(::Display*, XErrorEvent* e) {
  // Requests on windows that are not viewable yet (focus before the map) fail harmlessly.
  if (e->error_code != BadMatch && e->error_code != BadWindow)
    std::fprintf(stderr, "X error %d on request %d.%d\n", e->error_code, e->request_code, e->minor_code);
  return 0;
}

// An X event with what its cookie held (read before the next event replaces it).
struct Event {
  XEvent ev;
  // Stays 0 for everything but XInput events, and HandleRaw does nothing with 0.
  int rawType = 0;
  int rawDetail = 0;
};

// The zero test must come first: windows without an X window hold xwindow 0 and would match.
HWND HwndOfLocked(::Window xw) {
  if (!xw) return nullptr;
  for (auto& e : S().windows)
    if (e.second->xwindow == xw) return e.second->hwnd;
  return nullptr;
}

// The top-level window of ours that has the X focus, if any.
HWND FocusOwnerIsOurs() {
  // Takes the state mutex itself, so callers must not hold it. The focus may sit on a child
  // window, hence the walk up the parents; a focus on another program's window matches nothing and
  // gives null.
  std::lock_guard<std::mutex> lock(S().m);
  if (!S().display) return nullptr;
  ::Window focus = 0;
  int revert;
  XGetInputFocus(S().display, &focus, &revert);
  WindowPtr w = FindLocked(HwndOfLocked(focus));
  while (w && w->parent) w = FindLocked(w->parent);
  return w ? w->hwnd : nullptr;
}

// DirectInput's relative movement: the change of the pointer's screen position.
void PointerMovedTo(int x, int y) {
  XState& x11 = X();
  // From (100, 50) to (103, 48) reports (3, -2). A repeated position reports nothing, and the
  // first one is only stored.
  if (x11.haveLast && (x != x11.lastX || y != x11.lastY))
    DirectInputMouseMotion(x - x11.lastX, y - x11.lastY, 0);
  x11.haveLast = true;
  x11.lastX = x;
  x11.lastY = y;
}

// Raw events come from the whole screen, whichever window is under the pointer, so DirectInput
// also sees input outside our windows.
void HandleRaw(const Event& e) {
  if (e.rawType == XI_RawMotion) {
    ::Display* d;
    {
      std::lock_guard<std::mutex> lock(S().m);
      d = S().display;
    }
    ::Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask;
    // The raw event only signals that something moved. The distance comes from the pointer's real
    // position, so it includes the server's acceleration and ends at the screen edge.
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
      PointerMovedTo(rx, ry);
  } else if (e.rawType == XI_RawButtonPress || e.rawType == XI_RawButtonRelease) {
    bool down = e.rawType == XI_RawButtonPress;
    // X reports the wheel as buttons 4 (up) and 5 (down), with a press and a release for each
    // notch. Only the press counts, or each notch would turn twice.
    if (e.rawDetail == 4 || e.rawDetail == 5) {
      if (down) DirectInputMouseMotion(0, 0, e.rawDetail == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
    } else if (e.rawDetail >= 1 && e.rawDetail <= 3) {
      static const int kIndex[4] = {0, 0, 2, 1};  // X: left, middle, right; DirectInput: left, right, middle
      DirectInputMouseButton(kIndex[e.rawDetail], down);
    }
  }
}

void Handle(const Event& e) {
  const XEvent& ev = e.ev;
  bool xi;
  {
    std::lock_guard<std::mutex> lock(S().m);
    // With raw events selected, the core button and motion events below must not reach DirectInput
    // too, or each would count twice.
    xi = X().xiOpcode >= 0;
  }
  // Must return before the window lookup: a generic event has no window field, and xany.window
  // would read other data.
  if (ev.type == GenericEvent) {
    HandleRaw(e);
    return;
  }
  HWND hwnd;
  {
    std::lock_guard<std::mutex> lock(S().m);
    hwnd = HwndOfLocked(ev.xany.window);
  }
  // Hooks see only events of windows that are not ours. If none takes the event, it still goes
  // through the switch with a null hwnd.
  if (!hwnd && RunHooks(ev)) return;
  switch (ev.type) {
    case KeyPress:
    case KeyRelease: {
      XKeyEvent key = ev.xkey;
      // Index 0 gives the keysym without modifiers, so Shift+1 is still the 1 key. The shifted
      // character comes from XLookupString below.
      KeySym sym = XLookupKeysym(&key, 0);
      int specific = 0;
      bool extended = false;
      // A key with no virtual key code is dropped whole, its text included.
      if (!VkFromKeysym(sym, &specific, &extended)) break;
      char text[8] = {};
      if (ev.type == KeyPress) {
        KeySym unused;
        // Only a result of exactly one byte counts as text; function keys and the like pass 0.
        if (XLookupString(&key, text, sizeof text - 1, &unused, nullptr) != 1) text[0] = 0;
        if (text[0] == '\n') text[0] = '\r';
      }
      KeyInput(specific, ev.type == KeyPress, text[0], true);
      break;
    }
    case ButtonPress:
    case ButtonRelease:
      if (!xi) {
        int b = static_cast<int>(ev.xbutton.button);
        if (b == 4 || b == 5) {
          if (ev.type == ButtonPress) DirectInputMouseMotion(0, 0, b == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
        } else if (b >= 1 && b <= 3) {
          static const int kIndex[4] = {0, 0, 2, 1};
          DirectInputMouseButton(kIndex[b], ev.type == ButtonPress);
        }
      }
      // Wheel buttons go on to ButtonInput as well. Positions are in screen coordinates here and
      // for motion.
      if (ev.xbutton.button >= 1 && ev.xbutton.button <= 5)
        ButtonInput(static_cast<int>(ev.xbutton.button), ev.type == ButtonPress,
                    POINT{ev.xbutton.x_root, ev.xbutton.y_root});
      break;
    case MotionNotify:
      if (!xi) PointerMovedTo(ev.xmotion.x_root, ev.xmotion.y_root);
      MotionInput(POINT{ev.xmotion.x_root, ev.xmotion.y_root});
      break;
    case Expose: {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      if (!w) break;
      RECT r{ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height};
      // Exposures merge until the window paints: a pending (0,0)-(50,20) and a new 30x30 area at
      // (40,10) become (0,0)-(70,40).
      if (w->updatePending)
        UnionRect(&w->update, &w->update, &r);
      else
        w->update = r;
      w->updatePending = true;
      // The X windows have no background, so the server clears nothing and the owner has to erase
      // before it paints.
      w->erasePending = true;
      WakeLocked(w->threadId);
      break;
    }
    case MapNotify: {
      std::lock_guard<std::mutex> lock(S().m);
      WindowPtr w = FindLocked(hwnd);
      // Carries out the focus that XFocusFor put off, because X refuses focus on a window that is
      // not viewable. If another window has become active meanwhile, the focus is left where it
      // is.
      if (w && w->focusPending && S().active == hwnd && S().display) {
        w->focusPending = false;
        XSetInputFocus(S().display, w->xwindow, RevertToParent, CurrentTime);
        XFlush(S().display);
      }
      break;
    }
    case ConfigureNotify: {
      // A window manager placed a top-level window: follow it.
      RECT client;
      bool topLevel;
      {
        std::lock_guard<std::mutex> lock(S().m);
        WindowPtr w = FindLocked(hwnd);
        // Only top-level windows are moved from outside; child windows get their place from this
        // side.
        if (!w || w->parent) break;
        topLevel = true;
        POINT o = ClientOriginLocked(*w);
        client = RECT{o.x, o.y, o.x + w->clientRect().right, o.y + w->clientRect().bottom};
      }
      int x = ev.xconfigure.x, y = ev.xconfigure.y;
      // A window manager's synthetic event already carries screen coordinates. A real one is
      // relative to the X parent, which may be the manager's frame, so the client's corner is
      // translated to the root.
      if (!ev.xconfigure.send_event) {
        ::Window child;
        std::lock_guard<std::mutex> lock(S().m);
        XTranslateCoordinates(S().display, ev.xconfigure.window, DefaultRootWindow(S().display), 0, 0, &x, &y,
                              &child);
      }
      int width = ev.xconfigure.width, height = ev.xconfigure.height;
      // Our own moves come back as events too. They match the stored placement and stop here,
      // which keeps PlaceWindow and XPlaceFor from answering each other.
      if (topLevel && (x != client.left || y != client.top || width != client.right - client.left ||
                       height != client.bottom - client.top)) {
        RunOnOwner(hwnd, [hwnd, x, y, width, height] {
          RECT inset;
          {
            std::lock_guard<std::mutex> lock(S().m);
            WindowPtr w = FindLocked(hwnd);
            // An empty client area is one pixel wide in X, so a width of 1 is then no news. A
            // minimized window keeps its stored placement.
            if (!w || w->minimized || (w->clientRect().right <= 1 && width == 1)) return;
            inset = w->inset;
          }
          // X knows only the client area, so the frame is added back. With insets of 8 left, right
          // and bottom and 30 on top, a 640x480 client at (108,130) gives a 656x518 window at
          // (100,100).
          PlaceWindow(hwnd, nullptr, x - inset.left, y - inset.top, width + inset.left + inset.right,
                      height + inset.top + inset.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
        });
      }
      break;
    }
    case FocusIn:
      // Keyboard grabs, and focus that merely follows the pointer, are not real focus changes.
      if (hwnd && ev.xfocus.mode != NotifyGrab && ev.xfocus.detail != NotifyPointer) {
        HWND top = TopLevelOf(hwnd);
        // Looked at again when the owner runs it: the focus may have moved on meanwhile.
        RunOnOwner(top, [top] {
          if (FocusOwnerIsOurs() == top) ActivateWindow(top, false);
        });
      }
      break;
    case FocusOut: {
      // NotifyInferior means the focus went to a child of this window, so it is still inside.
      if (!hwnd || ev.xfocus.mode == NotifyGrab || ev.xfocus.detail == NotifyInferior ||
          ev.xfocus.detail == NotifyPointer)
        break;
      HWND top = TopLevelOf(hwnd);
      RunOnOwner(top, [top] {
        {
          std::lock_guard<std::mutex> lock(S().m);
          if (S().active != top) return;  // an older window's news
        }
        // Focus that went to another of our windows leaves the application active. The state mutex
        // is released above because FocusOwnerIsOurs takes it.
        if (!FocusOwnerIsOurs()) DeactivateApp();
      });
      break;
    }
    case ClientMessage:
      // The close button only posts the system command, as the Close item of the system menu does;
      // the window's own code decides what follows.
      if (hwnd && static_cast<Atom>(ev.xclient.data.l[0]) == X().wmDelete)
        PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
}

void EventThread(::Display* d) {
  int fd = ConnectionNumber(d);
  std::vector<Event> events;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout is needed because a call on another thread may have read events from the socket
    // into Xlib's queue. The socket then looks quiet, and XPending finds them within 50 ms.
    poll(&p, 1, 50);
    events.clear();
    XLockDisplay(d);
    while (XPending(d)) {
      Event e;
      XNextEvent(d, &e.ev);
      // Cookie data must be fetched and freed before the next XNextEvent, so the two values needed
      // are copied out here.
      if (e.ev.type == GenericEvent && e.ev.xcookie.extension == X().xiOpcode &&
          XGetEventData(d, &e.ev.xcookie)) {
        e.rawType = e.ev.xcookie.evtype;
        e.rawDetail = static_cast<const XIRawEvent*>(e.ev.xcookie.data)->detail;
        XFreeEventData(d, &e.ev.xcookie);
      }
      events.push_back(e);
    }
    XUnlockDisplay(d);
    // Handled after the display lock is released. Taking the state mutex under it could deadlock
    // with an API thread that holds the mutex and waits in Xlib.
    for (const Event& e : events) Handle(e);
  }
}

::Window ParentXLocked(const Window& w) {
  // A child whose parent has no X window is put on the root window.
  if (w.parent) {
    WindowPtr p = FindLocked(w.parent);
    if (p && p->xwindow) return p->xwindow;
  }
  return DefaultRootWindow(S().display);
}

// Client position inside the X parent: screen for top-level windows, the parent's client otherwise.
void ClientInParentLocked(const Window& w, int* x, int* y, unsigned* width, unsigned* height) {
  *x = w.rect.left + w.inset.left;
  *y = w.rect.top + w.inset.top;
  // X refuses a window of zero width or height, so an empty client area becomes 1x1.
  RECT c = w.clientRect();
  *width = static_cast<unsigned>(c.right > 0 ? c.right : 1);
  *height = static_cast<unsigned>(c.bottom > 0 ? c.bottom : 1);
}

}  // namespace

// The caller holds the state mutex. The display is tried once only: after a failure or in headless
// mode every later call returns null.
Display* DisplayLocked() {
  State& s = S();
  if (s.displayTried) return s.display;
  s.displayTried = true;
  const char* headless = std::getenv("DUSKMIRE_HEADLESS");
  const char* name = std::getenv("DISPLAY");
  if ((headless && std::strcmp(headless, "1") == 0) || !name || !*name) return nullptr;
  // Must precede every other Xlib call, because the event thread and the API threads share the
  // connection.
  XInitThreads();
  ::Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "Cannot open the X display \"%s\": windows run without a screen\n", name);
    return nullptr;
  }
  XSetErrorHandler(IgnoreErrors);
  XState& x = X();
  x.wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  x.wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  x.netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  x.utf8 = XInternAtom(d, "UTF8_STRING", False);
  x.netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  x.netWmState = XInternAtom(d, "_NET_WM_STATE", False);
  x.netWmStateAbove = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  x.motifHints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  x.netWmType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  x.netWmTypeDesktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  Bool supported = False;
  // A held key then repeats as presses alone, without a release before each one.
  XkbSetDetectableAutoRepeat(d, True, &supported);
  int event, error, opcode;
  if (XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) {
    // 2.1 or later: raw events come also while a window holds a pointer grab (a button kept down).
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) == Success && (major > 2 || minor >= 1)) {
      unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(mask, XI_RawMotion);
      XISetMask(mask, XI_RawButtonPress);
      XISetMask(mask, XI_RawButtonRelease);
      XIEventMask em{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
      XISelectEvents(d, DefaultRootWindow(d), &em, 1);
      // Set only once the raw events are selected; otherwise DirectInput is fed from the core
      // events.
      x.xiOpcode = opcode;
    }
  }
  char bits[1] = {0};
  // One clear bit serves as both image and mask, so nothing of the cursor is drawn. The pixmap can
  // be freed once the cursor exists.
  Pixmap empty = XCreateBitmapFromData(d, DefaultRootWindow(d), bits, 1, 1);
  XColor black{};
  x.blank = XCreatePixmapCursor(d, empty, empty, &black, &black, 0, 0);
  XFreePixmap(d, empty);
  s.screenW = DisplayWidth(d, DefaultScreen(d));
  s.screenH = DisplayHeight(d, DefaultScreen(d));
  ::Window root, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned int mask;
  // Seeds the last position, so the first movement already gives a correct distance.
  if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
    s.cursor = POINT{rx, ry};
    x.haveLast = true;
    x.lastX = rx;
    x.lastY = ry;
  }
  XFlush(d);
  s.display = d;
  // Started last, when XState and the display are complete. It runs until the process ends, and
  // the display stays open as long.
  std::thread(EventThread, d).detach();
  return d;
}

// Without a display the window keeps xwindow 0, and the other X functions then return at once. The
// caller holds the state mutex.
void XCreateFor(Window& w) {
  ::Display* d = DisplayLocked();
  if (!d) return;
  XState& x = X();
  int cx, cy;
  unsigned width, height;
  ClientInParentLocked(w, &cx, &cy, &width, &height);
  XSetWindowAttributes a{};
  // The server leaves exposed areas as they are, which avoids a flash of background before the
  // window paints.
  a.background_pixmap = None;
  // StructureNotifyMask brings the MapNotify and ConfigureNotify events that Handle relies on.
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 ExposureMask | StructureNotifyMask | FocusChangeMask;
  a.override_redirect = False;
  w.xwindow = XCreateWindow(d, ParentXLocked(w), cx, cy, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixmap | CWEventMask | CWOverrideRedirect, &a);
  if (!w.parent) {
    XSetWMProtocols(d, w.xwindow, &x.wmDelete, 1);
    XClassHint hint;
    // XClassHint takes writable strings, hence the copy.
    std::string cls = w.cls->name;
    hint.res_name = &cls[0];
    hint.res_class = &cls[0];
    XSetClassHint(d, w.xwindow, &hint);
    // Xlib reads 32-bit property data as an array of long, even where long has 64 bits; the
    // properties below follow the same rule.
    long pid = getpid();
    XChangeProperty(d, w.xwindow, x.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSizeHints size{};
    // Asks the window manager to keep our position instead of choosing one.
    size.flags = USPosition | PPosition;
    size.x = cx;
    size.y = cy;
    XSetWMNormalHints(d, w.xwindow, &size);
    // WS_CAPTION is two bits, one of them WS_BORDER. A window with only a border must fail the
    // test, so the whole mask is compared.
    if ((w.style & WS_CAPTION) != WS_CAPTION) {
      long hints[5] = {2, 0, 0, 0, 0};  // decorations: none
      XChangeProperty(d, w.xwindow, x.motifHints, x.motifHints, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(hints), 5);
    }
    if (w.desktop) {  // a window manager keeps it below the others and leaves it undecorated
      long type = static_cast<long>(x.netWmTypeDesktop);
      XChangeProperty(d, w.xwindow, x.netWmType, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&type), 1);
    }
    // A window manager reads this property when the window is mapped, so it is set before that.
    if (w.exStyle & WS_EX_TOPMOST) {
      long above = static_cast<long>(x.netWmStateAbove);
      XChangeProperty(d, w.xwindow, x.netWmState, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&above), 1);
    }
  }
  XCursorFor(w);
  XFlush(d);
}

void XDestroyFor(Window& w) {
  if (!S().display || !w.xwindow) return;
  XDestroyWindow(S().display, w.xwindow);
  // Wait for the server, so no event of the old window arrives after its handle is gone.
  XSync(S().display, False);
  // Zero makes later calls for this window do nothing.
  w.xwindow = 0;
}

// Sends the stored rectangle and inset, so they must be up to date before the call.
void XPlaceFor(const Window& w) {
  if (!S().display || !w.xwindow) return;
  int cx, cy;
  unsigned width, height;
  ClientInParentLocked(w, &cx, &cy, &width, &height);
  XMoveResizeWindow(S().display, w.xwindow, cx, cy, width, height);
  XFlush(S().display);
}

void XShowFor(Window& w, bool show) {
  if (!S().display || !w.xwindow) return;
  bool want = show && (w.style & WS_VISIBLE) && !w.minimized;
  // xmapped records what was last asked for, so repeated calls send nothing.
  if (want == w.xmapped) return;
  if (want)
    XMapWindow(S().display, w.xwindow);
  else
    XUnmapWindow(S().display, w.xwindow);
  // Set before the restacking, which skips windows that are not mapped.
  w.xmapped = want;
  if (want && (w.desktop || !w.parent)) RestackDesktopLocked();
  XFlush(S().display);
}

void XTitleFor(const Window& w) {
  if (!S().display || !w.xwindow || w.parent) return;
  // The title goes into the old WM_NAME property and into the UTF-8 one, which newer window
  // managers prefer.
  XStoreName(S().display, w.xwindow, w.text.c_str());
  XChangeProperty(S().display, w.xwindow, X().netWmName, X().utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(w.text.data()), static_cast<int>(w.text.size()));
  XFlush(S().display);
}

void XReparentFor(const Window& w) {
  if (!S().display || !w.xwindow) return;
  int cx, cy;
  unsigned width, height;
  ClientInParentLocked(w, &cx, &cy, &width, &height);
  // The parent and rectangle must already be the new ones, since the position counts from the new
  // parent's client area.
  XReparentWindow(S().display, w.xwindow, ParentXLocked(w), cx, cy);
  XFlush(S().display);
}

void XRaiseFor(const Window& w, bool top) {
  if (!S().display || !w.xwindow) return;
  if (top)
    XRaiseWindow(S().display, w.xwindow);
  else
    XLowerWindow(S().display, w.xwindow);
  if (!w.parent) RestackDesktopLocked();  // nothing goes below the desktop
  XFlush(S().display);
}

void XFocusFor(Window& w) {
  if (!S().display || !w.xwindow) return;
  if (!w.xmapped) {
    // MapNotify gives the focus later, if the window is still the active one.
    w.focusPending = true;
    return;
  }
  XSetInputFocus(S().display, w.xwindow, RevertToParent, CurrentTime);
  XFlush(S().display);
}

void XCursorFor(const Window& w) {
  ::Display* d = S().display;
  if (!d || !w.xwindow) return;
  XState& x = X();
  std::uintptr_t handle = reinterpret_cast<std::uintptr_t>(S().currentCursor);
  ::Cursor c = x.blank;
  // A negative count or a null cursor hides the pointer through the blank cursor.
  if (S().cursorCount >= 0 && handle) {
    // Cursor handles carry the shape: 0x10000 + the Windows cursor id.
    int shape;
    // For example, 0x17F02 is 0x10000 + 32514 and gives XC_watch. Ids not listed get the arrow.
    switch (handle & 0xFFFF) {
      case 32513:
        shape = XC_xterm;
        break;
      case 32514:
        shape = XC_watch;
        break;
      case 32515:
        shape = XC_crosshair;
        break;
      case 32649:
        shape = XC_hand2;
        break;
      default:
        shape = XC_left_ptr;
    }
    auto it = x.shapes.find(shape);
    if (it == x.shapes.end())
      it = x.shapes.emplace(shape, XCreateFontCursor(d, static_cast<unsigned>(shape))).first;
    c = it->second;
  }
  XDefineCursor(d, w.xwindow, c);
  XFlush(d);
}

void XFlush() {
  // The leading colons select Xlib's function instead of this one.
  if (S().display) ::XFlush(S().display);
}

// Sends no flush; the callers do that after it.
void RestackDesktopLocked() {
  ::Display* d = S().display;
  if (!d) return;
  // Lowering each in turn from the top leaves them at the bottom in their own order.
  for (HWND h : TopLevelOrderLocked()) {
    WindowPtr w = FindLocked(h);
    // With desktop windows A above B, A is lowered first and B then goes below it, so A stays
    // above B.
    if (w && w->desktop && w->xwindow && w->xmapped) XLowerWindow(d, w->xwindow);
  }
}

// May be called before the display is open. The hook runs on the event thread without the state
// mutex and returns true to end the handling of an event. Ids start at 1 and are not reused.
int AddXEventHook(std::function<bool(const XEvent&)> hook) {
  std::lock_guard<std::mutex> lock(H().m);
  int id = H().next++;
  H().list[id] = std::move(hook);
  return id;
}

void RemoveXEventHook(int id) {
  std::lock_guard<std::mutex> lock(H().m);
  // An unknown id is ignored.
  H().list.erase(id);
}

// Opens the display if needed, so the caller holds the state mutex. On false, both outputs are
// left untouched.
bool XScreenSize(int* w, int* h) {
  ::Display* d = DisplayLocked();
  if (!d) return false;
  *w = DisplayWidth(d, DefaultScreen(d));
  *h = DisplayHeight(d, DefaultScreen(d));
  return true;
}

}  // namespace dmplat::user
