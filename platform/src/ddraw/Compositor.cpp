// The screen side of DirectDraw on X11: the screen's format, screen reads and writes for the primary
// surface, and the overlay window. The overlay window is override-redirect, kept just above the desktop's
// own windows (below every program window), and shaped (X Shape extension) to the runs of key-coloured
// pixels that the screen showed with the overlay taken away.
#include "ddraw/Compositor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <ddraw.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "user/UserInternal.h"

namespace dmplat::ddraw {

using dmplat::user::S;

namespace {

::Display* Dpy() {
  // The lock covers only fetching the pointer, so the X calls that follow run without it. Callers
  // must not already hold S().m.
  std::lock_guard<std::mutex> lock(S().m);
  return user::DisplayLocked();
}

// Reading the root also returns the visible windows on top of it, which is why overlays have to be
// moved away first. The rectangle must lie on the screen, and the caller frees the image with
// XDestroyImage.
XImage* Grab(::Display* d, const RECT& r) {
  return XGetImage(d, DefaultRootWindow(d), r.left, r.top, static_cast<unsigned>(r.right - r.left),
                   static_cast<unsigned>(r.bottom - r.top), AllPlanes, ZPixmap);
}

int Clamp(int v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace

// Without a display it still fills in the size from the shared user state, leaves the other fields
// at their defaults and returns false.
bool QueryScreen(ScreenFormat* f) {
  ::Display* d = Dpy();
  if (!d) {
    std::lock_guard<std::mutex> lock(S().m);
    *f = ScreenFormat{};
    f->width = S().screenW;
    f->height = S().screenH;
    return false;
  }
  int screen = DefaultScreen(d);
  Visual* v = DefaultVisual(d, screen);
  int depth = DefaultDepth(d, screen);
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
  // A fallback for when the server lists no format of this depth. Depth 24 is commonly stored in
  // 32 bits per pixel, so depth alone does not give the pixel size.
  f->bits = depth > 16 ? 32 : 16;
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == depth) f->bits = static_cast<DWORD>(formats[i].bits_per_pixel);
  if (formats) XFree(formats);
  f->width = DisplayWidth(d, screen);
  f->height = DisplayHeight(d, screen);
  f->red = static_cast<DWORD>(v->red_mask);
  f->green = static_cast<DWORD>(v->green_mask);
  f->blue = static_cast<DWORD>(v->blue_mask);
  return true;
}

// The window object owns this state; the event callbacks and the overlay list hold weak
// references. `m` guards the fields, and the methods ending in Locked expect it to be held.
struct OverlayWindow::State {
  std::mutex m;
  ::Display* d = nullptr;
  ::Window window = 0;
  GC gc = nullptr;
  // Has the size of `dest`, so it must be dropped whenever that size changes.
  XImage* frame = nullptr;  // the last frame, for exposures
  RECT dest{};
  bool keyed = false;
  // The key range includes both ends and is compared with the whole pixel value, not channel by
  // channel.
  DWORD low = 0;
  DWORD high = 0;
  bool shown = false;
  // Both ids are 0 until the first Show registers the callbacks.
  int hook = 0;
  int listener = 0;

  // Takes the key region from the screen with the overlay away, then shows the overlay over it.
  void ShapeLocked() {
    // The sync makes sure the server has removed the window before the grab; otherwise the
    // overlay's own pixels would be tested against the key.
    if (window) {
      XUnmapWindow(d, window);
      XSync(d, False);
    }
    std::vector<XRectangle> rects;
    int w = dest.right - dest.left, h = dest.bottom - dest.top;
    if (keyed) {
      XImage* image = Grab(d, dest);
      std::vector<std::pair<int, int>> previous, runs;
      std::vector<std::size_t> open;  // rectangles of the band being grown
      // The extra pass at y == h has no pixels and only closes the last band. The x loop goes one
      // past the edge in the same way, to close a run that touches the right border.
      for (int y = 0; y <= h; ++y) {
        runs.clear();
        // If the grab failed, no runs are found and the shape comes out empty, so the overlay
        // shows nothing.
        if (image && y < h) {
          int start = -1;
          for (int x = 0; x <= w; ++x) {
            bool in = false;
            if (x < w) {
              auto p = static_cast<DWORD>(XGetPixel(image, x, y));
              in = p >= low && p <= high;
            }
            if (in && start < 0) start = x;
            if (!in && start >= 0) {
              runs.emplace_back(start, x);
              start = -1;
            }
          }
        }
        // Rows with the same runs make one band of rectangles.
        if (y == h || runs != previous) {
          // Heights are known only when a band ends: if rows 0 to 9 all have the run 5 to 20, the
          // change at row 10 completes a rectangle at (5, 0) of 15 by 10.
          for (std::size_t k : open) rects[k].height = static_cast<unsigned short>(y - rects[k].y);
          open.clear();
          for (auto& r : runs) {
            open.push_back(rects.size());
            rects.push_back(XRectangle{static_cast<short>(r.first), static_cast<short>(y),
                                       static_cast<unsigned short>(r.second - r.first), 0});
          }
          previous = runs;
        }
      }
      if (image) XDestroyImage(image);
    } else {
      rects.push_back(XRectangle{0, 0, static_cast<unsigned short>(w), static_cast<unsigned short>(h)});
    }
    rects.erase(std::remove_if(rects.begin(), rects.end(), [](const XRectangle& r) { return r.height == 0; }),
                rects.end());
    if (!window) {
      // Override-redirect keeps the window manager from placing or framing the window. With no
      // background the server does not clear it before a frame is drawn.
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixmap = None;
      a.event_mask = ExposureMask;
      window = XCreateWindow(d, DefaultRootWindow(d), dest.left, dest.top, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixmap | CWEventMask, &a);
      gc = XCreateGC(d, window, 0, nullptr);
      // Clicks go through to what lies below (the desktop).
      XShapeCombineRectangles(d, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XMoveResizeWindow(d, window, dest.left, dest.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    // The rectangles are relative to the window, as are the grabbed coordinates. The shape is set
    // while the window is still unmapped, so pixels outside the key are not covered even briefly.
    XShapeCombineRectangles(d, window, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, Unsorted);
    XMapWindow(d, window);
    // This puts the window at the very bottom, so the restacking has to follow for it to end up
    // above the desktop's own windows.
    XLowerWindow(d, window);
    {
      // Lock order: S().m is taken while the state's mutex is held, so code holding S().m must not
      // lock an overlay's state.
      std::lock_guard<std::mutex> lock(S().m);
      user::RestackDesktopLocked();
    }
    // Unmapping can lose the window's contents, so the last frame is painted again. Before the
    // first Present there is none, and the sync below still flushes the mapping.
    DrawLocked();
    XSync(d, False);
  }

  void DrawLocked() {
    if (!window || !frame) return;
    XPutImage(d, window, gc, frame, 0, 0, 0, 0, static_cast<unsigned>(frame->width),
              static_cast<unsigned>(frame->height));
    XSync(d, False);  // the frame is on the screen when Flip returns
  }
};

namespace {

// Weak references let a destroyed overlay drop out; the next constructor removes its entry.
struct Live {
  std::mutex m;
  std::vector<std::weak_ptr<OverlayWindow::State>> list;
};

Live& Overlays() {
  // Never deleted, so overlays destroyed during program exit can still use the list.
  static Live* l = new Live;
  return *l;
}

// Runs `what` on the screen with every shown overlay taken away; the overlays come back with their key
// region taken again.
void StepAside(const std::function<void()>& what) {
  // The strong references keep the states alive while their mutexes are held. They are declared
  // before `locks`, so the mutexes are released first on return.
  std::vector<std::shared_ptr<OverlayWindow::State>> shown;
  {
    std::lock_guard<std::mutex> lock(Overlays().m);
    for (auto& w : Overlays().list)
      if (auto s = w.lock()) shown.push_back(s);
  }
  // The locks stay held until the overlays are back, so no Show or Present can draw in between.
  // `what` must therefore not call into an overlay. The states are locked in list order, which
  // gives concurrent callers the same order.
  std::vector<std::unique_lock<std::mutex>> locks;
  for (auto& s : shown) {
    locks.emplace_back(s->m);
    if (s->shown && s->window) XUnmapWindow(s->d, s->window);
  }
  ::Display* d = Dpy();
  if (d) XSync(d, False);
  what();
  for (auto& s : shown)
    if (s->shown && s->window) s->ShapeLocked();
}

}  // namespace

// The result is packed rows without padding: in a 100-pixel-wide area at 4 bytes each, pixel (3,
// 2) starts at (2 * 100 + 3) * 4 = 812.
bool ReadScreen(const RECT& r, const ScreenFormat& f, std::vector<BYTE>* pixels) {
  ::Display* d = Dpy();
  if (!d) return false;
  XImage* image = nullptr;
  StepAside([&] { image = Grab(d, r); });
  if (!image) return false;
  int w = r.right - r.left, h = r.bottom - r.top;
  std::size_t bpp = f.bits / 8;
  pixels->assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * bpp, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // XGetPixel accounts for the server's byte order and row padding, which a plain copy of the
      // image data would not.
      unsigned long p = XGetPixel(image, x, y);
      BYTE* out = pixels->data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * bpp;
      if (bpp == 2) {
        auto v = static_cast<WORD>(p);
        std::memcpy(out, &v, 2);
      } else {
        auto v = static_cast<DWORD>(p);
        std::memcpy(out, &v, 4);
      }
    }
  XDestroyImage(image);
  return true;
}

// Expects the packed layout that ReadScreen produces, with at least width * height * bpp bytes.
bool WriteScreen(const RECT& r, const ScreenFormat& f, const std::vector<BYTE>& pixels) {
  ::Display* d = Dpy();
  if (!d) return false;
  // Serves only as an image of the right size and format. Its pixels are all replaced, so the
  // overlays need not step aside for this grab.
  XImage* image = Grab(d, r);
  if (!image) return false;
  int w = r.right - r.left, h = r.bottom - r.top;
  std::size_t bpp = f.bits / 8;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const BYTE* in = pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * bpp;
      // Starts at zero so that a 16-bit pixel leaves the upper bytes clear.
      DWORD v = 0;
      std::memcpy(&v, in, bpp);
      XPutPixel(image, x, y, v);
    }
  // The desktop is what a program may draw on through the primary surface: the root, below the windows
  // (and below the overlays, which take their key region again afterwards).
  StepAside([&] {
    // A new GC clips drawing to the parts not covered by child windows, so the windows over the
    // root are not painted on.
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XPutImage(d, DefaultRootWindow(d), gc, image, 0, 0, r.left, r.top, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    XFreeGC(d, gc);
    XSync(d, False);
  });
  XDestroyImage(image);
  return true;
}

// Only registers the state; the X window is created by the first Show.
OverlayWindow::OverlayWindow() : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lock(Overlays().m);
  auto& list = Overlays().list;
  list.erase(
      std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<State>& w) { return w.expired(); }),
      list.end());
  list.push_back(state_);
}

OverlayWindow::~OverlayWindow() {
  std::lock_guard<std::mutex> lock(state_->m);
  State& s = *state_;
  if (s.hook) user::RemoveXEventHook(s.hook);
  if (s.listener) user::RemoveDesktopListener(s.listener);
  if (s.d) {
    // XDestroyImage frees the pixel buffer along with the image.
    if (s.frame) XDestroyImage(s.frame);
    if (s.gc) XFreeGC(s.d, s.gc);
    if (s.window) XDestroyWindow(s.d, s.window);
    XSync(s.d, False);
  }
  // The event thread may still hold the state for an exposure that came meanwhile: nothing is left to draw.
  s.frame = nullptr;
  s.gc = nullptr;
  s.window = 0;
  // StepAside may also hold this state and be waiting for the mutex; with `shown` and `window`
  // cleared it passes over the overlay.
  s.shown = false;
}

bool OverlayWindow::Show(const RECT& dest, bool keyed, DWORD low, DWORD high) {
  ::Display* d = Dpy();
  if (!d) return false;
  std::lock_guard<std::mutex> lock(state_->m);
  State& s = *state_;
  // The display pointer doubles as the mark that the callbacks are registered, so later calls do
  // not add them again.
  if (!s.d) {
    s.d = d;
    // A strong reference in the callbacks would keep the state alive after the overlay is gone.
    std::weak_ptr<State> weak = state_;
    s.hook = user::AddXEventHook([weak](const XEvent& ev) {
      auto st = weak.lock();
      if (!st) return false;
      std::lock_guard<std::mutex> l(st->m);
      if (!st->window || ev.xany.window != st->window) return false;
      // A count of 0 marks the last of a series of exposures, so the whole frame is redrawn once
      // per series.
      if (ev.type == Expose && ev.xexpose.count == 0) st->DrawLocked();
      return true;
    });
    s.listener = user::AddDesktopListener([weak] {
      auto st = weak.lock();
      if (!st) return;
      std::lock_guard<std::mutex> l(st->m);
      if (st->shown) st->ShapeLocked();
    });
  }
  // A move alone keeps the frame, and ShapeLocked repaints it at the new place. After a size
  // change the overlay has nothing to draw until the next Present.
  if (s.frame && (s.dest.right - s.dest.left != dest.right - dest.left ||
                  s.dest.bottom - s.dest.top != dest.bottom - dest.top)) {
    XDestroyImage(s.frame);
    s.frame = nullptr;
  }
  s.dest = dest;
  s.keyed = keyed;
  s.low = low;
  s.high = high;
  s.shown = true;
  s.ShapeLocked();
  return true;
}

// The window, frame and callbacks are kept for the next Show; until then Present ignores what it
// is given.
void OverlayWindow::Hide() {
  std::lock_guard<std::mutex> lock(state_->m);
  State& s = *state_;
  s.shown = false;
  if (s.d && s.window) {
    XUnmapWindow(s.d, s.window);
    XSync(s.d, False);
  }
}

bool OverlayWindow::Shown() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->shown;
}

// `pixels` is the start of the whole surface and `source` selects the part to show, scaled to the
// destination by picking the nearest lower source pixel.
void OverlayWindow::Present(const BYTE* pixels, LONG pitch, DWORD fourCC, const RECT& source) {
  std::lock_guard<std::mutex> lock(state_->m);
  State& s = *state_;
  if (!s.shown || !s.d) return;
  int w = s.dest.right - s.dest.left, h = s.dest.bottom - s.dest.top;
  int sw = source.right - source.left, sh = source.bottom - source.top;
  // Also protects the divisions by w and h below.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  if (!s.frame) {
    int screen = DefaultScreen(s.d);
    s.frame = XCreateImage(s.d, DefaultVisual(s.d, screen), static_cast<unsigned>(DefaultDepth(s.d, screen)),
                           ZPixmap, 0, nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!s.frame) return;
    // Allocated with calloc because XDestroyImage releases it with free. Xlib worked out
    // bytes_per_line when the image was created.
    s.frame->data = static_cast<char*>(
        std::calloc(static_cast<std::size_t>(s.frame->bytes_per_line), static_cast<std::size_t>(h)));
  }
  bool uyvy = fourCC == MAKEFOURCC('U', 'Y', 'V', 'Y');
  // Byte positions within a group of two pixels: U Y V Y for UYVY, and Y U Y V for any other code.
  int y0 = uyvy ? 1 : 0, u0 = uyvy ? 0 : 1, v0 = uyvy ? 2 : 3;
  Visual* v = DefaultVisual(s.d, DefaultScreen(s.d));
  // Fits an 8-bit value to a channel mask: for 0xF800 the shift is 11 with 5 bits, so 200 becomes
  // 25 and is stored as 0xC800.
  auto place = [](unsigned long mask, int value) {
    int shift = 0;
    while (mask && !((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                     : static_cast<unsigned long>(value) >> (8 - bits);
    return (scaled << shift) & mask;
  };
  for (int y = 0; y < h; ++y) {
    const BYTE* row = pixels + static_cast<std::ptrdiff_t>(source.top + y * sh / h) * pitch;
    for (int x = 0; x < w; ++x) {
      int sx = source.left + x * sw / w;
      // Two neighbouring pixels share four bytes and one U and V pair: sx 5 uses the group at byte
      // 8 and its second Y.
      const BYTE* macro = row + (sx & ~1) * 2;
      // BT.601 video range to full-range RGB, in 1/256 steps.
      int c = (macro[(sx & 1) ? y0 + 2 : y0] - 16) * 298;
      int d = macro[u0] - 128, e = macro[v0] - 128;
      // Adding 128 rounds the shift. Y 235 with U and V at 128 gives (219 * 298 + 128) >> 8 = 255,
      // while strong colours can leave 0 to 255 and need the clamp.
      int r = Clamp((c + 409 * e + 128) >> 8);
      int g = Clamp((c - 100 * d - 208 * e + 128) >> 8);
      int b = Clamp((c + 516 * d + 128) >> 8);
      XPutPixel(s.frame, x, y, place(v->red_mask, r) | place(v->green_mask, g) | place(v->blue_mask, b));
    }
  }
  s.DrawLocked();
}

}  // namespace dmplat::ddraw
