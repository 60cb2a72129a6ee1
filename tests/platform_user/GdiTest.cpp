// GDI drawing read back from the X server: brushes filling known rectangles, the class background, text,
// pixels through the layer, and a screenshot of the window for people to look at.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "XServer.h"
#include "XSnapshot.h"
#include "platform/WindowSystem.h"

using namespace usertest;

namespace {

// Draws through GDI calls and compares the result with what the X window really shows, channel by
// channel through this helper. The first test draws a table of rectangles, a frame and a text,
// then checks them both in a snapshot and with GetPixel. The second counts WM_PAINT messages to
// see that painting validates the window and that invalidating it brings exactly one more paint.
// The third needs no window and covers system colours, stock objects and device capabilities.
bool Same(Pixel p, COLORREF c) {
  return p.r == GetRValue(c) && p.g == GetGValue(c) && p.b == GetBValue(c);
}

// One table drives both the drawing and the checking, so a new case needs only a new row.
struct FillCase {
  RECT rect;
  COLORREF color;
};

TEST(Gdi, FillsReadBackFromTheXServer) {
  REQUIRE_X();
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, 20, 20, 240, 160);
  ASSERT_TRUE(hwnd);
  // The first paint erases with the class brush (black).
  ASSERT_TRUE(PumpUntil([&] { return !RecorderOf(hwnd).Messages({WM_PAINT}).empty(); }));
  // Lets late messages pass first, because a repaint after this point could erase what is drawn
  // outside WM_PAINT.
  PumpFor(30);
  const FillCase cases[] = {
      {{10, 10, 110, 60}, RGB(200, 30, 90)},
      {{120, 20, 230, 150}, RGB(0, 255, 0)},
      {{0, 100, 50, 160}, RGB(12, 34, 56)},
      {{200, 0, 400, 10}, RGB(255, 255, 255)},  // reaches past the client area: clipped
  };
  HDC dc = GetDC(hwnd);
  ASSERT_TRUE(dc);
  for (const FillCase& c : cases) {
    HBRUSH brush = CreateSolidBrush(c.color);
    EXPECT_EQ(FillRect(dc, &c.rect, brush), 1);
    DeleteObject(brush);
  }
  HBRUSH stockGray = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  RECT frame{60, 70, 100, 90};
  EXPECT_EQ(FrameRect(dc, &frame, stockGray), 1);
  SetTextColor(dc, RGB(255, 255, 0));
  // Leaves the background behind the letters alone, so only the glyphs add yellow.
  SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(TextOutA(dc, 20, 120, "Duskmire", 8));
  SIZE extent;
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "Duskmire", 8, &extent));
  EXPECT_GT(extent.cx, 8 * 4);

  Snapshot snap(dmplat::WindowSystemXWindow(hwnd));
  ASSERT_TRUE(snap.ok());
  std::string png = BuildFolderFile("platform_user_gdi.png");
  EXPECT_TRUE(snap.SavePng(png)) << png;
  for (const FillCase& c : cases) {
    RECT inside;
    RECT client{0, 0, 240, 160};
    // Cuts the check down to what can be visible: {200, 0, 400, 10} becomes {200, 0, 240, 10},
    // with the points (200, 0), (239, 9) and (220, 5).
    IntersectRect(&inside, &c.rect, &client);
    for (POINT p : {POINT{inside.left, inside.top}, POINT{inside.right - 1, inside.bottom - 1},
                    POINT{(inside.left + inside.right) / 2, (inside.top + inside.bottom) / 2}}) {
      Pixel px = snap.at(p.x, p.y);
      EXPECT_TRUE(Same(px, c.color)) << "pixel " << p.x << "," << p.y << " is " << px.r << "," << px.g << ","
                                     << px.b;
      // The layer's own read must agree with the server's; the mask drops the top byte, which is
      // not part of the colour.
      EXPECT_EQ(GetPixel(dc, p.x, p.y), c.color & 0xFFFFFF);
    }
  }
  EXPECT_TRUE(Same(snap.at(5, 5), RGB(0, 0, 0)));          // the class's black background
  // The frame is one pixel wide, so x = 60 is on it and (80, 80) is inside it.
  EXPECT_TRUE(Same(snap.at(60, 80), RGB(128, 128, 128)));  // frame's left edge
  EXPECT_TRUE(Same(snap.at(80, 80), RGB(0, 0, 0)));        // a frame leaves its inside alone
  int yellow = 0, outside = 0;
  for (int y = 0; y < snap.height(); ++y)
    for (int x = 0; x < 110; ++x) {
      // Counts pure yellow only; blended pixels at the edges of letters are passed over.
      if (!Same(snap.at(x, y), RGB(255, 255, 0))) continue;
      POINT p{x, y};
      // The measured extent must enclose the text: yellow outside this box means that measuring
      // and drawing disagree.
      RECT box{20, 120, 20 + extent.cx, 120 + extent.cy};
      if (PtInRect(&box, p))
        ++yellow;
      else
        ++outside;
    }
  EXPECT_GT(yellow, 30);
  EXPECT_EQ(outside, 0);
  // x = 500 is outside the client area, which is 240 wide.
  EXPECT_EQ(GetPixel(dc, 500, 5), CLR_INVALID);
  ReleaseDC(hwnd, dc);
  EXPECT_EQ(FillRect(dc, &cases[0].rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);  // released
  DestroyWindow(hwnd);
}

TEST(Gdi, PaintingValidatesAndInvalidationRepaints) {
  REQUIRE_X();
  // Static, because a lambda used as a window procedure cannot capture; it can still reach static
  // locals.
  static COLORREF paintColor = RGB(10, 200, 250);
  static int paints = 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_PAINT) {
      ++paints;
      PAINTSTRUCT ps;
      // BeginPaint clears the update region; without it WM_PAINT would keep coming and the count
      // would never settle.
      HDC dc = BeginPaint(h, &ps);
      HBRUSH b = CreateSolidBrush(paintColor);
      RECT r;
      GetClientRect(h, &r);
      FillRect(dc, &r, b);
      DeleteObject(b);
      EndPaint(h, &ps);
      return 0;
    }
    return DefWindowProcA(h, m, w, l);
  };
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "DuskmirePainter";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND hwnd = CreateWindowExA(0, "DuskmirePainter", "", WS_POPUP | WS_VISIBLE, 300, 300, 64, 48, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  ASSERT_TRUE(PumpUntil([] { return paints > 0; }));
  // The X server's expose of the newly mapped window may bring one more paint; then it is quiet.
  int settled = static_cast<int>(SettledCount([] { return static_cast<std::size_t>(paints); }));
  EXPECT_LE(paints, 2);
  PumpFor(60);
  EXPECT_EQ(paints, settled);  // BeginPaint validated
  EXPECT_TRUE(Same(Snapshot(dmplat::WindowSystemXWindow(hwnd)).at(30, 20), paintColor));
  paintColor = RGB(250, 100, 0);
  // Marks the whole client area, so the update rectangle reaches to 64, the window's width.
  InvalidateRect(hwnd, nullptr, FALSE);
  RECT update;
  EXPECT_TRUE(GetUpdateRect(hwnd, &update, FALSE));
  EXPECT_EQ(update.right, 64);
  EXPECT_TRUE(UpdateWindow(hwnd));  // paints at once, without the queue
  // No message is pumped in between, so the extra paint can only come from UpdateWindow calling
  // the procedure directly.
  EXPECT_EQ(paints, settled + 1);
  EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE));
  EXPECT_TRUE(Same(Snapshot(dmplat::WindowSystemXWindow(hwnd)).at(30, 20), paintColor));
  DestroyWindow(hwnd);
  // The class can be unregistered only once its last window is destroyed.
  UnregisterClassA("DuskmirePainter", nullptr);
}

TEST(Gdi, SystemColoursAndStockObjects) {
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  INT element = COLOR_BACKGROUND;
  COLORREF key = RGB(16, 0, 16);
  // Kept to put the colour back below, so that later tests find the system colours unchanged.
  COLORREF saved = GetSysColor(COLOR_BACKGROUND);
  EXPECT_TRUE(SetSysColors(1, &element, &key));
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), key);
  EXPECT_TRUE(SetSysColors(1, &element, &saved));
  // Asking twice must give the same handle, as stock objects are shared and not created per call.
  EXPECT_EQ(GetStockObject(BLACK_BRUSH), GetStockObject(BLACK_BRUSH));
  EXPECT_EQ(GetStockObject(99), nullptr);
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects survive
  EXPECT_GT(GetDeviceCaps(nullptr, HORZRES), 0);
  EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 32);
}

}  // namespace
