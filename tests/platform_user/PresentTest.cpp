// A Direct3D 9 device on the Vulkan back end presenting into X windows: the colours read back from the X
// server, a resized window showing the frame stretched, a fullscreen device lost with the focus and reset,
// and a window destroyed under its device.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>
#include <platform/WindowTest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "XServer.h"
#include "XSnapshot.h"
#include "platform/WindowSystem.h"

using namespace usertest;

namespace {

bool Near(Pixel p, DWORD rgb, int tolerance = 2) {
  return std::abs(p.r - static_cast<int>((rgb >> 16) & 0xFF)) <= tolerance &&
         std::abs(p.g - static_cast<int>((rgb >> 8) & 0xFF)) <= tolerance &&
         std::abs(p.b - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

// The colour every client pixel should have, or a negative value for pixels not checked.
using Expected = std::function<long(int x, int y)>;

// Counts the client pixels that differ from what is expected; -1 when the window cannot be read.
long Mismatches(HWND hwnd, int width, int height, const Expected& expected, int tolerance = 2) {
  Snapshot snap(dmplat::WindowSystemXWindow(hwnd));
  if (!snap.ok() || snap.width() != width || snap.height() != height) return -1;
  long bad = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const long want = expected(x, y);
      if (want >= 0 && !Near(snap.at(x, y), static_cast<DWORD>(want), tolerance)) ++bad;
    }
  return bad;
}

// Waits (pumping messages) until the window shows the expected picture.
bool Shows(HWND hwnd, int width, int height, const Expected& expected, int tolerance = 2) {
  return PumpUntil([&] { return Mismatches(hwnd, width, height, expected, tolerance) == 0; }, 3000);
}

class Present : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X();
    if (!dmplat::D3D9VulkanAvailable()) GTEST_SKIP() << "no Vulkan driver";
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Vulkan);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
  }
  void TearDown() override {
    if (dev_) dev_->Release();
    if (d3d_) d3d_->Release();
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Automatic);
  }
  // A popup window (client area = window) shown and given time to be mapped.
  void MakePopup(int width, int height) {
    hwnd_ = MakeWindow(WS_POPUP | WS_VISIBLE, 30, 30, width, height);
    ASSERT_TRUE(hwnd_);
    PumpFor(100);
  }
  static D3DPRESENT_PARAMETERS Params(HWND hwnd, UINT width, UINT height, BOOL windowed) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = hwnd;
    pp.Windowed = windowed;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
  }
  void CreateDevice(D3DPRESENT_PARAMETERS pp) {
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, hwnd_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_),
              D3D_OK);
    ASSERT_EQ(dmplat::D3D9BackendName(dev_), "vulkan");
  }
  // Left half one colour, right half another.
  void ClearHalves(UINT width, UINT height, D3DCOLOR left, D3DCOLOR right) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, right, 1.0f, 0), D3D_OK);
    const D3DRECT half = {0, 0, static_cast<LONG>(width / 2), static_cast<LONG>(height)};
    ASSERT_EQ(dev_->Clear(1, &half, D3DCLEAR_TARGET, left, 1.0f, 0), D3D_OK);
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  HWND hwnd_ = nullptr;
};

TEST_F(Present, KnownColoursReachTheWindow) {
  constexpr int kW = 160, kH = 120;
  MakePopup(kW, kH);
  CreateDevice(Params(hwnd_, kW, kH, TRUE));

  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(hwnd_, kW, kH, [](int, int) { return 0xFF0000L; }))
      << Mismatches(hwnd_, kW, kH, [](int, int) { return 0xFF0000L; }) << " pixels differ from red";

  // Two colours from a clear with a rectangle: the boundary lands on the exact column.
  ClearHalves(kW, kH, 0xFF00C000, 0xFF2040FF);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const Expected halves = [](int x, int) { return x < kW / 2 ? 0x00C000L : 0x2040FFL; };
  EXPECT_TRUE(Shows(hwnd_, kW, kH, halves)) << Mismatches(hwnd_, kW, kH, halves) << " pixels differ";
  Snapshot(dmplat::WindowSystemXWindow(hwnd_)).SavePng(BuildFolderFile("platform_user_present.png"));

  // A source rectangle of the left half stretched over the whole client area: all green.
  const RECT left = {0, 0, kW / 2, kH};
  ASSERT_EQ(dev_->Present(&left, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(hwnd_, kW, kH, [](int, int) { return 0x00C000L; }))
      << Mismatches(hwnd_, kW, kH, [](int, int) { return 0x00C000L; });

  // The right half into the bottom-right quarter; the rest of the window is black.
  const RECT right = {kW / 2, 0, kW, kH};
  const RECT quarter = {kW / 2, kH / 2, kW, kH};
  ASSERT_EQ(dev_->Present(&right, &quarter, nullptr, nullptr), D3D_OK);
  const Expected corner = [](int x, int y) { return x >= kW / 2 && y >= kH / 2 ? 0x2040FFL : 0L; };
  EXPECT_TRUE(Shows(hwnd_, kW, kH, corner)) << Mismatches(hwnd_, kW, kH, corner) << " pixels differ";
}

TEST_F(Present, DestinationWindowOverrideIsShownToo) {
  constexpr int kW = 64, kH = 48;
  MakePopup(kW, kH);
  HWND other = MakeWindow(WS_POPUP | WS_VISIBLE, 300, 30, kW * 2, kH * 2);
  ASSERT_TRUE(other);
  PumpFor(100);
  CreateDevice(Params(hwnd_, kW, kH, TRUE));
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFF00, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, other, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(other, kW * 2, kH * 2, [](int, int) { return 0xFFFF00L; }));
  EXPECT_NE(Mismatches(hwnd_, kW, kH, [](int, int) { return 0xFFFF00L; }), 0);
  DestroyWindow(other);
}

TEST_F(Present, ResizedWindowShowsTheFrameStretched) {
  constexpr int kW = 100, kH = 80;
  MakePopup(kW, kH);
  CreateDevice(Params(hwnd_, kW, kH, TRUE));
  ClearHalves(kW, kH, 0xFFFF0000, 0xFF0000FF);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(hwnd_, kW, kH, [](int x, int) { return x < kW / 2 ? 0xFF0000L : 0x0000FFL; }));

  ASSERT_TRUE(SetWindowPos(hwnd_, nullptr, 0, 0, kW * 2, kH * 2, SWP_NOMOVE | SWP_NOZORDER));
  PumpFor(100);
  // Still the same device and back buffer, no Reset: the frame fills the larger client area.
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
  ClearHalves(kW, kH, 0xFFFF0000, 0xFF0000FF);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Filtering blends the two columns around the boundary; everything else is exact.
  const Expected scaled = [](int x, int) {
    if (x >= kW - 2 && x < kW + 2) return -1L;
    return x < kW ? 0xFF0000L : 0x0000FFL;
  };
  EXPECT_TRUE(Shows(hwnd_, kW * 2, kH * 2, scaled)) << Mismatches(hwnd_, kW * 2, kH * 2, scaled);

  // Smaller than the back buffer works as well.
  ASSERT_TRUE(SetWindowPos(hwnd_, nullptr, 0, 0, kW / 2, kH / 2, SWP_NOMOVE | SWP_NOZORDER));
  PumpFor(100);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const Expected shrunk = [](int x, int) {
    if (x >= kW / 4 - 1 && x <= kW / 4) return -1L;
    return x < kW / 4 ? 0xFF0000L : 0x0000FFL;
  };
  EXPECT_TRUE(Shows(hwnd_, kW / 2, kH / 2, shrunk)) << Mismatches(hwnd_, kW / 2, kH / 2, shrunk);
}

TEST_F(Present, FullscreenDeviceIsLostWithTheFocusAndResets) {
  MakePopup(200, 150);
  SetForegroundWindow(hwnd_);
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == hwnd_; }));
  D3DPRESENT_PARAMETERS pp = Params(hwnd_, 640, 480, FALSE);
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  CreateDevice(pp);
  ASSERT_EQ(dev_->TestCooperativeLevel(), D3D_OK);

  dmplat::WindowTestFocusOther();
  ASSERT_TRUE(PumpUntil([&] { return dev_->TestCooperativeLevel() == D3DERR_DEVICELOST; }));
  // Lost for as long as the focus is away, however often it is asked.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS again = pp;
  EXPECT_EQ(dev_->Reset(&again), D3DERR_DEVICELOST);

  SetForegroundWindow(hwnd_);
  ASSERT_TRUE(PumpUntil([&] { return dev_->TestCooperativeLevel() == D3DERR_DEVICENOTRESET; }));
  again = pp;
  ASSERT_EQ(dev_->Reset(&again), D3D_OK);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FFFF, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(hwnd_, 200, 150, [](int, int) { return 0x00FFFFL; }));
}

TEST_F(Present, WindowedDeviceKeepsWorkingWithoutTheFocus) {
  MakePopup(64, 64);
  SetForegroundWindow(hwnd_);
  CreateDevice(Params(hwnd_, 64, 64, TRUE));
  dmplat::WindowTestFocusOther();
  PumpFor(100);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0), D3D_OK);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_TRUE(Shows(hwnd_, 64, 64, [](int, int) { return 0x808080L; }));
}

TEST_F(Present, DestroyedWindowFailsPresentCleanly) {
  MakePopup(64, 64);
  CreateDevice(Params(hwnd_, 64, 64, TRUE));
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_TRUE(DestroyWindow(hwnd_));
  PumpFor(50);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  // The device itself still works: drawing and reading the back buffer back.
  EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
}

TEST_F(Present, NullBackEndLeavesTheWindowAlone) {
  MakePopup(64, 64);
  dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
  D3DPRESENT_PARAMETERS pp = Params(hwnd_, 64, 64, TRUE);
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, hwnd_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_),
            D3D_OK);
  ASSERT_EQ(dmplat::D3D9BackendName(dev_), "null");
  PumpFor(50);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  PumpFor(50);
  // The class's black background, untouched.
  EXPECT_EQ(Mismatches(hwnd_, 64, 64, [](int, int) { return 0L; }), 0);
}

}  // namespace
