// GDI as the programs use it: device contexts of windows (and of the screen), stock and solid brushes,
// rectangle fills and frames, text in the X server's "fixed" font, pixels, painting (BeginPaint,
// invalidation) and the system colours. Drawing goes to the window's X window; headless, each window has a
// client-sized surface in memory (text draws only its opaque background there: there is no font).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

// Stock fonts have no kind of their own: GetStockObject stores them as hollow brushes, and
// SelectObject tells them apart by handle.
enum class Kind { Dc, Brush };

// One record serves both kinds, and `kind` says which group of fields counts. The defaults are the
// state of a fresh device context: black text on an opaque white background.
struct Object {
  Kind kind = Kind::Brush;
  // Device contexts
  HWND hwnd = nullptr;  // null: the screen
  // The origin is the window's outer corner instead of the client corner; TargetLocked turns this
  // into an offset.
  bool windowDc = false;
  COLORREF text = RGB(0, 0, 0);
  COLORREF back = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  // Null in `brush` or `font` means that nothing has been selected yet; SelectObject then reports
  // the stock default as the old object.
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  // Brushes
  COLORREF color = 0;
  // FillRect succeeds with a hollow brush but draws nothing.
  bool hollow = false;
  bool stock = false;
};

// Everything here is guarded by S().m, and functions ending in "Locked" expect the caller to hold
// it. The map keeps an Object at a fixed address until it is erased, so pointers from ObjLocked
// stay good while other handles are added, but not beyond the lock.
struct Gdi {
  std::map<std::uintptr_t, Object> objects;
  std::uintptr_t next = 0x50000;
  GC gc = nullptr;
  XFontStruct* font = nullptr;
  COLORREF sys[COLOR_MAX + 1] = {};
  bool sysReady = false;
};

// Allocated once and never freed, so GDI calls made during program exit still find their state.
Gdi& G() {
  static Gdi* g = new Gdi;
  return *g;
}

// Stock handles start here and NewLocked stays below, so a handle's value alone shows which group
// it belongs to.
constexpr std::uintptr_t kStockBase = 0x70000;

void InitSysColorsLocked() {
  // Without this test a later call would put the defaults back over colours set by SetSysColors.
  if (G().sysReady) return;
  static const DWORD kDefaults[COLOR_MAX] = {
      0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
      0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
      0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
      0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0};
  for (int i = 0; i < COLOR_MAX; ++i) {
    DWORD v = kDefaults[i];
    // The table is written as 0xRRGGBB, while a COLORREF keeps red in the low byte: 0x99B4D1 is
    // stored as 0x00D1B499.
    G().sys[i] = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  G().sysReady = true;
}

Object* ObjLocked(HGDIOBJ h) {
  auto it = G().objects.find(reinterpret_cast<std::uintptr_t>(h));
  return it == G().objects.end() ? nullptr : &it->second;
}

// Stock objects and system-colour brushes are made once, on first use.
Object* BrushLocked(HBRUSH h) {
  std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
  // Values this small cannot collide with real handles, which start at 0x50000. The colour is read
  // at each call, so such a brush follows SetSysColors.
  if (v > 0 && v <= COLOR_MAX + 1) {  // (HBRUSH)(COLOR_x + 1), as classes give it
    InitSysColorsLocked();
    // One shared object is overwritten on each call, so the result is good only until the next
    // BrushLocked call and only under the lock.
    static Object sysBrush;
    sysBrush = Object{};
    sysBrush.color = G().sys[v - 1];
    return &sysBrush;
  }
  Object* o = ObjLocked(h);
  return o && o->kind == Kind::Brush ? o : nullptr;
}

// The reverse of PixelOf, driven by the channel masks of the default visual. Narrow channels are
// stretched to 0..255, so a full 5-bit channel of 31 gives 31 * 255 / 31 = 255. The round trip is
// not exact: 200 is sent as 200 >> 3 = 25 and reads back as 25 * 255 / 31 = 205.
COLORREF ColorOf(::Display* d, unsigned long pixel) {
  Visual* v = DefaultVisual(d, DefaultScreen(d));
  auto take = [pixel](unsigned long mask) -> unsigned {
    // An empty mask has no set bit, and the search for the lowest one below would never end.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    unsigned long value = (pixel & mask) >> shift;
    return static_cast<unsigned>(bits >= 8 ? value >> (bits - 8) : (value * 255) / ((1ul << bits) - 1));
  };
  return RGB(take(v->red_mask), take(v->green_mask), take(v->blue_mask));
}

// Where a device context draws: the X drawable and the offset of the DC's origin in it, or the headless
// surface. False when there is nothing to draw on.
struct Target {
  ::Drawable drawable = 0;
  WindowPtr window;  // headless surface owner
  int dx = 0;
  int dy = 0;
  RECT clip{};
};

// Fills in where `dc` draws. The clip is in client coordinates, so callers add dx and dy to their
// own coordinates before they compare with it. Exactly one of `drawable` and `window` is set on
// success. It fails for the screen when headless, for a window that no longer exists, and for one
// without an X window while a display is open.
bool TargetLocked(const Object& dc, Target* t) {
  ::Display* d = S().display;
  if (!dc.hwnd) {
    if (!d) return false;
    t->drawable = DefaultRootWindow(d);
    t->clip = RECT{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    return true;
  }
  WindowPtr w = FindLocked(dc.hwnd);
  if (!w) return false;
  t->clip = w->clientRect();
  if (dc.windowDc) {
    // Point (0, 0) of a window DC lies left of and above the client area. With a left inset of 8,
    // x = 10 in the DC is x = 2 in the client area.
    t->dx = -w->inset.left;
    t->dy = -w->inset.top;
  }
  if (d) {
    if (!w->xwindow) return false;
    t->drawable = w->xwindow;
  } else {
    t->window = w;
  }
  return true;
}

// One GC, made on first use, serves all drawing. Its colours, font and clip are therefore shared,
// and each drawing step must set the colours it needs and undo any clip. The font is loaded here
// too, so this must run before text is measured; if "fixed" cannot be loaded, `font` stays null
// and the built-in sizes apply.
GC GcLocked(::Display* d) {
  if (!G().gc) {
    G().gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    G().font = XLoadQueryFont(d, "fixed");
    if (G().font) XSetFont(d, G().gc, G().font->fid);
  }
  return G().gc;
}

// Takes `r` in DC coordinates and does the offset itself, so callers must not add dx or dy. The
// rectangle is a copy and the caller's stays unchanged.
bool FillLocked(const Object& dc, RECT r, COLORREF color) {
  Target t;
  if (!TargetLocked(dc, &t)) return false;
  OffsetRect(&r, t.dx, t.dy);
  // An empty or fully clipped rectangle counts as success, since there is nothing to draw. Past
  // this point width and height are positive, which the unsigned casts for X rely on.
  if (!IntersectRect(&r, &r, &t.clip)) return true;
  if (t.drawable) {
    ::Display* d = S().display;
    GC gc = GcLocked(d);
    XSetForeground(d, gc, PixelOf(d, color));
    XFillRectangle(d, t.drawable, gc, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                   static_cast<unsigned>(r.bottom - r.top));
    // Xlib buffers requests, so without a flush the fill could stay unsent until some later call.
    XFlush(d);
    return true;
  }
  Window& w = *t.window;
  // Surface pixels are 0x00RRGGBB, the byte order opposite to COLORREF: RGB(255, 128, 0) is
  // 0x000080FF as a COLORREF and 0x00FF8000 here. GetPixel converts back the same way.
  DWORD rgb = (static_cast<DWORD>(GetRValue(color)) << 16) | (static_cast<DWORD>(GetGValue(color)) << 8) |
              GetBValue(color);
  r.right = std::min<LONG>(r.right, w.pixelsW);
  r.bottom = std::min<LONG>(r.bottom, w.pixelsH);
  for (LONG y = r.top; y < r.bottom; ++y)
    std::fill(w.pixels.begin() + y * w.pixelsW + r.left, w.pixels.begin() + y * w.pixelsW + r.right, rgb);
  return true;
}

// Uses the loaded font if there is one, so with a display GcLocked must have run first. Otherwise
// each character is 6 wide: 5 characters give 30.
int TextWidthLocked(const char* text, int n) {
  if (S().display && G().font) return XTextWidth(G().font, text, n);
  return 6 * n;  // the cell of the "fixed" font
}

int TextHeightLocked() {
  if (S().display && G().font) return G().font->ascent + G().font->descent;
  return 13;
}

// Here (x, y) is the top left corner of the text in DC coordinates. Bytes are drawn as one run:
// line breaks are handled in DrawTextA, not here.
bool TextLocked(const Object& dc, int x, int y, const char* text, int n) {
  Target t;
  if (!TargetLocked(dc, &t)) return false;
  if (S().display) GcLocked(S().display);
  RECT box{x, y, x + TextWidthLocked(text, n), y + TextHeightLocked()};
  if (t.drawable) {
    ::Display* d = S().display;
    GC gc = GcLocked(d);
    XRectangle clip{static_cast<short>(t.clip.left), static_cast<short>(t.clip.top),
                    static_cast<unsigned short>(t.clip.right - t.clip.left),
                    static_cast<unsigned short>(t.clip.bottom - t.clip.top)};
    // Text cannot be cut to a rectangle beforehand as a fill can, so the GC itself is clipped to
    // the target area.
    XSetClipRectangles(d, gc, 0, 0, &clip, 1, Unsorted);
    // X places text by its baseline, GDI by its top, so the ascent is added to y.
    int ascent = G().font ? G().font->ascent : 10;
    XSetForeground(d, gc, PixelOf(d, dc.text));
    XSetBackground(d, gc, PixelOf(d, dc.back));
    if (dc.bkMode == OPAQUE)
      XDrawImageString(d, t.drawable, gc, x + t.dx, y + t.dy + ascent, text, n);
    else
      XDrawString(d, t.drawable, gc, x + t.dx, y + t.dy + ascent, text, n);
    // The GC is shared, so a clip left behind would also cut later fills in other windows.
    XSetClipMask(d, gc, None);
    XFlush(d);
    return true;
  }
  // The box goes in without dx and dy because FillLocked adds them.
  if (dc.bkMode == OPAQUE) FillLocked(dc, box, dc.back);
  return true;
}

// Handles step by 4 from 0x50000 and return there before they reach the stock range, after 32768
// handles.
HGDIOBJ NewLocked(const Object& o) {
  std::uintptr_t h = G().next;
  G().next += 4;
  if (G().next >= kStockBase) G().next = 0x50000;
  G().objects[h] = o;
  return reinterpret_cast<HGDIOBJ>(h);
}

// A colour of a device context, read and (with `set`) replaced; CLR_INVALID for anything but a DC.
COLORREF SwapColor(HDC hdc, COLORREF Object::*field, COLORREF c, bool set) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  if (!dc || dc->kind != Kind::Dc) return CLR_INVALID;
  COLORREF old = dc->*field;
  // With the top byte cleared, a stored colour can never equal CLR_INVALID (0xFFFFFFFF), so
  // callers can tell an old colour from a failure.
  if (set) dc->*field = c & 0xFFFFFF;
  return old;
}

}  // namespace

// Packs a colour into the channel masks of the default visual by dropping low bits of narrow
// channels. With 5-6-5 masks RGB(255, 128, 0) becomes 31 << 11 | 32 << 5 | 0 = 0xFC00. Channels
// wider than 8 bits are shifted up instead, so 255 in 10 bits is 1020.
unsigned long PixelOf(::Display* d, COLORREF c) {
  Visual* v = DefaultVisual(d, DefaultScreen(d));
  auto place = [](unsigned long mask, unsigned value) {
    if (!mask) return 0ul;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) ++bits;
    unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : value >> (8 - bits);
    return (scaled << shift) & mask;
  };
  return place(v->red_mask, GetRValue(c)) | place(v->green_mask, GetGValue(c)) |
         place(v->blue_mask, GetBValue(c));
}

// Brings the headless surface to the client size, keeping the overlapping part and setting new
// pixels to 0. With a display there is no surface and nothing happens.
void ResizeSurfaceLocked(Window& w) {
  if (S().display) return;
  RECT c = w.clientRect();
  int nw = std::max<LONG>(c.right, 0), nh = std::max<LONG>(c.bottom, 0);
  if (nw == w.pixelsW && nh == w.pixelsH) return;
  // The old rows cannot be moved as one block, because a pixel's index depends on the width:
  // growing from 4 to 6 columns moves the start of row 1 from index 4 to 6. So a new buffer is
  // filled and then swapped in.
  std::vector<DWORD> pixels(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh), 0);
  for (int y = 0; y < std::min(nh, w.pixelsH); ++y)
    for (int x = 0; x < std::min(nw, w.pixelsW); ++x)
      pixels[static_cast<std::size_t>(y * nw + x)] = w.pixels[static_cast<std::size_t>(y * w.pixelsW + x)];
  w.pixels.swap(pixels);
  w.pixelsW = nw;
  w.pixelsH = nh;
}

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" {

HGDIOBJ GetStockObject(int i) {
  static const COLORREF kColors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                     RGB(64, 64, 64), RGB(0, 0, 0)};
  // Accepts the brushes from WHITE_BRUSH to NULL_BRUSH and two fonts; pens and other stock numbers
  // give null.
  if (i < WHITE_BRUSH || (i > NULL_BRUSH && i != SYSTEM_FONT && i != DEFAULT_GUI_FONT)) return nullptr;
  std::lock_guard<std::mutex> lock(S().m);
  // The handle follows from the number, so repeated calls return the same one: SYSTEM_FONT is 13
  // and gives 0x70000 + 13 * 4 = 0x70034.
  std::uintptr_t h = kStockBase + static_cast<std::uintptr_t>(i) * 4;
  if (!G().objects.count(h)) {
    Object o;
    o.kind = Kind::Brush;
    o.stock = true;
    // BLACK_BRUSH is the last index in kColors; the hollow brush and the fonts keep the default
    // colour, which FillRect never uses for them.
    if (i <= BLACK_BRUSH) o.color = kColors[i];
    o.hollow = i == NULL_BRUSH || i >= SYSTEM_FONT;
    G().objects[h] = o;
  }
  return reinterpret_cast<HGDIOBJ>(h);
}

// Each call makes a new object, even for a colour already in use, and the caller ends it with
// DeleteObject.
HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::mutex> lock(S().m);
  Object o;
  o.kind = Kind::Brush;
  o.color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(NewLocked(o));
}

BOOL DeleteObject(HGDIOBJ h) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* o = ObjLocked(h);
  if (!o || o->kind != Kind::Brush) return FALSE;
  // Stock objects are shared, so deleting one reports success but leaves it in place for its other
  // users.
  if (o->stock) return TRUE;
  G().objects.erase(reinterpret_cast<std::uintptr_t>(h));
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  Object* o = ObjLocked(h);
  if (!dc || dc->kind != Kind::Dc || !o) return nullptr;
  std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
  // Both fonts are recognised by handle, as their kind is that of a brush. This decides which of
  // the DC's two slots is replaced.
  bool font = v == kStockBase + SYSTEM_FONT * 4 || v == kStockBase + DEFAULT_GUI_FONT * 4;
  HGDIOBJ& slot = font ? dc->font : dc->brush;
  HGDIOBJ old = slot ? slot : reinterpret_cast<HGDIOBJ>(kStockBase + (font ? SYSTEM_FONT : WHITE_BRUSH) * 4);
  slot = h;
  return old;
}

// Each call creates a separate DC with default attributes, so each needs its own ReleaseDC. The
// desktop window is turned into a null window, which means the screen.
HDC GetDC(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().m);
  if (hwnd == GetDesktopWindow()) hwnd = nullptr;
  if (hwnd && !FindLocked(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  DisplayLocked();
  Object o;
  o.kind = Kind::Dc;
  o.hwnd = hwnd;
  return static_cast<HDC>(NewLocked(o));
}

HDC GetWindowDC(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  // The mutex is not recursive, so it can be taken only after GetDC has released it. A null result
  // from GetDC finds no object and is simply returned.
  std::lock_guard<std::mutex> lock(S().m);
  if (Object* o = ObjLocked(dc)) o->windowDc = true;
  return dc;
}

// The window argument is not looked at; the handle alone decides. A second release of the same DC
// returns 0.
int ReleaseDC(HWND, HDC hdc) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* o = ObjLocked(hdc);
  if (!o || o->kind != Kind::Dc) return 0;
  G().objects.erase(reinterpret_cast<std::uintptr_t>(hdc));
  return 1;
}

// Null is the answer both for a screen DC and for a handle that is no DC.
HWND WindowFromDC(HDC hdc) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* o = ObjLocked(hdc);
  return o && o->kind == Kind::Dc ? o->hwnd : nullptr;
}

int FillRect(HDC hdc, const RECT* r, HBRUSH brush) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  Object* b = BrushLocked(brush);
  if (!dc || dc->kind != Kind::Dc || !b || !r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Tested before the target is looked up, so a hollow brush succeeds even when there is nothing
  // to draw on.
  if (b->hollow) return 1;
  return FillLocked(*dc, *r, b->color) ? 1 : 0;
}

// Draws four strips one pixel thick just inside the rectangle. For {0, 0, 10, 5} these are rows 0
// and 4 and columns 0 and 9; the corners are filled twice with the same colour. FillRect takes the
// lock for each strip, so it must not be held here.
int FrameRect(HDC hdc, const RECT* r, HBRUSH brush) {
  if (!r) return 0;
  RECT edges[4] = {{r->left, r->top, r->right, r->top + 1},
                   {r->left, r->bottom - 1, r->right, r->bottom},
                   {r->left, r->top, r->left + 1, r->bottom},
                   {r->right - 1, r->top, r->right, r->bottom}};
  for (const RECT& e : edges)
    if (!FillRect(hdc, &e, brush)) return 0;
  return 1;
}

COLORREF SetTextColor(HDC hdc, COLORREF c) {
  return SwapColor(hdc, &Object::text, c, true);
}
COLORREF GetTextColor(HDC hdc) {
  return SwapColor(hdc, &Object::text, 0, false);
}
COLORREF SetBkColor(HDC hdc, COLORREF c) {
  return SwapColor(hdc, &Object::back, c, true);
}
COLORREF GetBkColor(HDC hdc) {
  return SwapColor(hdc, &Object::back, 0, false);
}

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  // Neither mode has the value 0, so a return of 0 can only mean failure.
  if (!dc || dc->kind != Kind::Dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int n) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  // Null text is accepted only with a length of 0.
  if (!dc || dc->kind != Kind::Dc || (!text && n > 0) || n < 0) return FALSE;
  return TextLocked(*dc, x, y, text, n) ? TRUE : FALSE;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int n, LPSIZE size) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  if (!dc || dc->kind != Kind::Dc || !size || n < 0 || (!text && n > 0)) return FALSE;
  // Loads the font first, so the size measured before any drawing equals that of the text drawn
  // later.
  if (S().display) GcLocked(S().display);
  size->cx = TextWidthLocked(text, n);
  size->cy = TextHeightLocked();
  return TRUE;
}

// Splits the text into lines, measures them, then draws each through TextOutA. Lines break only at
// '\n', never by width. The return value is the total height, also when only measuring.
int DrawTextA(HDC hdc, LPCSTR text, int n, LPRECT r, UINT format) {
  if (!text || !r) return 0;
  if (n < 0) n = static_cast<int>(std::strlen(text));
  std::vector<std::string> lines;
  if (format & DT_SINGLELINE) {
    std::string one(text, static_cast<std::size_t>(n));
    for (char& c : one)
      if (c == '\n' || c == '\r') c = ' ';
    lines.push_back(one);
  } else {
    std::string cur;
    for (int i = 0; i < n; ++i) {
      // Dropping '\r' makes "a\r\nb" two lines, "a" and "b".
      if (text[i] == '\r') continue;
      if (text[i] == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur += text[i];
      }
    }
    // The last line is added even when empty, so "a\n" counts as two lines and empty text as one.
    lines.push_back(cur);
  }
  int lineHeight, widest = 0;
  {
    std::lock_guard<std::mutex> lock(S().m);
    Object* dc = ObjLocked(hdc);
    if (!dc || dc->kind != Kind::Dc) return 0;
    if (S().display) GcLocked(S().display);
    lineHeight = TextHeightLocked();
    for (const std::string& l : lines)
      widest = std::max(widest, TextWidthLocked(l.data(), static_cast<int>(l.size())));
  }
  int total = lineHeight * static_cast<int>(lines.size());
  // Only the right and bottom edges change, and nothing is drawn. The width is that of the widest
  // line.
  if (format & DT_CALCRECT) {
    r->right = r->left + widest;
    r->bottom = r->top + total;
    return total;
  }
  int y = r->top;
  // Vertical alignment applies to single lines only. With top 20, bottom 50 and a line height of
  // 13, DT_VCENTER gives y = 20 + (30 - 13) / 2 = 28.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      y = r->top + (r->bottom - r->top - lineHeight) / 2;
    else if (format & DT_BOTTOM)
      y = r->bottom - lineHeight;
  }
  for (const std::string& l : lines) {
    int width;
    {
      std::lock_guard<std::mutex> lock(S().m);
      width = TextWidthLocked(l.data(), static_cast<int>(l.size()));
    }
    int x = r->left;
    if (format & DT_CENTER)
      x = r->left + (r->right - r->left - width) / 2;
    else if (format & DT_RIGHT)
      x = r->right - width;
    TextOutA(hdc, x, y, l.data(), static_cast<int>(l.size()));
    y += lineHeight;
  }
  return total;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  Target t;
  if (!dc || dc->kind != Kind::Dc || !TargetLocked(*dc, &t)) return CLR_INVALID;
  // The offset comes before the clip test because the clip is in client coordinates.
  x += t.dx;
  y += t.dy;
  POINT p{x, y};
  if (!PtInRect(&t.clip, p)) return CLR_INVALID;
  if (t.drawable) {
    ::Display* d = S().display;
    // Reads a 1 by 1 image from the server, so the wanted pixel is at (0, 0) in it. The image
    // belongs to this function and must be destroyed after use.
    XImage* img = XGetImage(d, t.drawable, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return CLR_INVALID;
    COLORREF c = ColorOf(d, XGetPixel(img, 0, 0));
    XDestroyImage(img);
    return c;
  }
  const dmplat::user::Window& w = *t.window;
  // The surface has its own size, which ResizeSurfaceLocked sets, so the client rectangle alone
  // does not prove that the index is in range.
  if (x >= w.pixelsW || y >= w.pixelsH) return CLR_INVALID;
  DWORD v = w.pixels[static_cast<std::size_t>(y * w.pixelsW + x)];
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard<std::mutex> lock(S().m);
  Object* dc = ObjLocked(hdc);
  if (!dc || dc->kind != Kind::Dc) return CLR_INVALID;
  // The result is the colour asked for, not the one shown: on a display with narrow channels
  // GetPixel may return a slightly different value.
  return FillLocked(*dc, RECT{x, y, x + 1, y + 1}, color) ? (color & 0xFFFFFF) : CLR_INVALID;
}

int GetDeviceCaps(HDC, int index) {
  RECT r = PrimaryMonitorRect();
  int w = r.right - r.left, h = r.bottom - r.top;
  switch (index) {
    case HORZRES:
    case DESKTOPHORZRES:
      return w;
    case VERTRES:
    case DESKTOPVERTRES:
      return h;
    case HORZSIZE:
      // Millimetres at 96 dots per inch, in integers: w / 96 * 25.4. A width of 1920 gives 1920 *
      // 254 / 960 = 508. This must stay in step with LOGPIXELSX.
      return w * 254 / 960;
    case VERTSIZE:
      return h * 254 / 960;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case VREFRESH:
      return PrimaryMonitorHz();
  }
  return 0;
}

DWORD GetSysColor(int index) {
  std::lock_guard<std::mutex> lock(S().m);
  InitSysColorsLocked();
  return index >= 0 && index < COLOR_MAX ? G().sys[index] : 0;
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= COLOR_MAX) return nullptr;
  // The handle is the index plus one, so that index 0 does not become a null handle; BrushLocked
  // subtracts it again. No object is created, so nothing has to be deleted.
  return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1));
}

BOOL SetSysColors(int count, const INT* elements, const COLORREF* values) {
  if (count < 0 || (count && (!elements || !values))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool desktop = false;
  {
    std::lock_guard<std::mutex> lock(S().m);
    InitSysColorsLocked();
    for (int i = 0; i < count; ++i) {
      // An index out of range is skipped and the remaining ones still apply.
      if (elements[i] < 0 || elements[i] >= COLOR_MAX) continue;
      desktop = desktop || elements[i] == COLOR_BACKGROUND;
      G().sys[elements[i]] = values[i] & 0xFFFFFF;
      ::Display* d = DisplayLocked();
      if (elements[i] == COLOR_BACKGROUND && d) {
        // The desktop colour is the root window's background.
        XSetWindowBackground(d, DefaultRootWindow(d), PixelOf(d, values[i]));
        // A new background colour does not change what is already shown; clearing the window
        // repaints it.
        XClearWindow(d, DefaultRootWindow(d));
        XFlush(d);
      }
    }
  }
  // Both notifications wait until the lock is released, since a window procedure they reach may
  // call GDI functions that take it.
  if (desktop) NotifyDesktopChanged();
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  std::memset(ps, 0, sizeof *ps);
  bool erase;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // The update area is copied before the flag is cleared. With nothing pending rcPaint is empty,
    // but the caller still gets a DC.
    ps->rcPaint = w->updatePending ? w->update : RECT{0, 0, 0, 0};
    erase = w->erasePending;
    // Cleared before any painting, so an InvalidateRect made while the window paints starts a new
    // update instead of being lost.
    w->updatePending = false;
    w->erasePending = false;
  }
  ps->hdc = GetDC(hwnd);
  ps->fErase = erase ? TRUE : FALSE;
  // Sent without the lock, as the handler will usually draw with this DC. A non-zero answer means
  // the background is erased; otherwise fErase stays TRUE and the painter has to do it.
  if (erase && SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0)) ps->fErase = FALSE;
  return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  // A finished paint is on the screen: other X clients (a screenshot, a compositor) read it at once.
  std::lock_guard<std::mutex> lock(S().m);
  // XSync waits until the server has handled the requests, where XFlush would only send them.
  // False keeps the queued events.
  if (S().display) XSync(S().display, False);
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::lock_guard<std::mutex> lock(S().m);
  std::vector<WindowPtr> targets;
  if (!hwnd) {
    for (auto& e : S().windows) targets.push_back(e.second);
  } else {
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    targets.push_back(w);
  }
  for (WindowPtr& w : targets) {
    RECT client = w->clientRect();
    // With a null window all windows are invalidated in full and `rect` is ignored.
    RECT r = rect && hwnd ? *rect : client;
    // A part outside the client area needs no paint, so such a window is left as it was.
    if (!IntersectRect(&r, &r, &client)) continue;
    // The update area is one bounding rectangle: {0, 0, 10, 10} and {20, 20, 30, 30} give {0, 0,
    // 30, 30}. An old `update` counts only while updatePending is set.
    if (w->updatePending)
      UnionRect(&w->update, &w->update, &r);
    else
      w->update = r;
    w->updatePending = true;
    // The erase request is only ever added here: a later call with `erase` FALSE does not withdraw
    // an earlier one.
    if (erase) w->erasePending = true;
    WakeLocked(w->threadId);
  }
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> lock(S().m);
  if (!hwnd) return TRUE;
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT both;
  // A rectangle that covers the whole update area validates it; a part leaves the rest to paint.
  if (!rect || (IntersectRect(&both, rect, &w->update) && EqualRect(&both, &w->update))) {
    w->updatePending = false;
    w->erasePending = false;
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool pending;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    pending = w->updatePending;
  }
  // WM_PAINT goes straight to the window procedure, with the lock released because BeginPaint
  // takes it. The pending flag is not cleared here; that is left to BeginPaint or ValidateRect in
  // the handler.
  if (pending) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Reports the update area without validating it, so the paint stays due. The result reflects the
// state at the start of the call, before any erase handler has run.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
  bool pending, erasePending;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return FALSE;
    pending = w->updatePending;
    erasePending = w->erasePending;
    if (rect) *rect = pending ? w->update : RECT{0, 0, 0, 0};
  }
  if (pending && erase && erasePending) {
    HDC dc = GetDC(hwnd);
    if (SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) {
      std::lock_guard<std::mutex> lock(S().m);
      // The window is looked up again because the handler may have destroyed it. If the handler
      // returns 0 the flag stays set, and BeginPaint asks for the erase again.
      if (WindowPtr w = FindLocked(hwnd)) w->erasePending = false;
    }
    ReleaseDC(hwnd, dc);
  }
  return pending ? TRUE : FALSE;
}

}  // extern "C"
