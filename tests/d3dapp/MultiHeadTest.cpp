// Multi-head runs on two monitors of the test's X server (RandR monitors splitting its screen) and a
// two-adapter group: the window on each monitor, the group device or the windowed fallback with an extra
// swap chain, and the frame of the main head copied to the other one.
#include <XServer.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <string>

#include "TestApp.h"

// After the test headers: X11's macros (None, Bool) would break them.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace apptest;

namespace {

class MultiHeadTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X();
    Display* d = usertest::TestDisplay();
    ::Window root = DefaultRootWindow(d);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GT(res->noutput, 0);
    // The output's own monitor becomes the left half; the right half is a monitor without an output.
    struct Half {
      const char* name;
      int x;
      bool output;
    };
    for (const Half& h : {Half{"DM-LEFT", 0, true}, Half{"DM-RIGHT", 400, false}}) {
      XRRMonitorInfo* m = XRRAllocateMonitor(d, h.output ? 1 : 0);
      m->name = XInternAtom(d, h.name, False);
      m->primary = h.output;
      m->x = h.x;
      m->y = 0;
      m->width = 400;
      m->height = 600;
      m->mwidth = 100;
      m->mheight = 150;
      if (h.output) m->outputs[0] = res->outputs[0];
      XRRSetMonitor(d, root, m);
      XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(res);
    usertest::SyncX();
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, root, True, &count);
    if (list) XRRFreeMonitors(list);
    if (count != 2) {
      TearDownMonitors();
      GTEST_SKIP() << "this X server does not split its screen into RandR monitors";
    }
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    auto& adapters = dmplat::D3D9Adapters();
    adapters.push_back(dmplat::D3D9DefaultAdapter(1));
    for (UINT i = 0; i < 2; ++i) {
      adapters[i].caps.MasterAdapterOrdinal = 0;
      adapters[i].caps.AdapterOrdinalInGroup = i;
      adapters[i].caps.NumberOfAdaptersInGroup = 2;
    }
    NewLogText();
  }
  void TearDown() override {
    if (usertest::TestDisplay()) TearDownMonitors();
    EXPECT_EQ(dmplat::D3D9LiveDevices(), 0);
  }
  static void TearDownMonitors() {
    Display* d = usertest::TestDisplay();
    for (const char* name : {"DM-LEFT", "DM-RIGHT"})
      XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, name, False));
    usertest::SyncX();
  }
  // The colour the front buffer of a swap chain holds at its centre.
  static D3DCOLOR FrontCentre(IDirect3DDevice9* device, IDirect3DSwapChain9* chain) {
    D3DPRESENT_PARAMETERS pp{};
    chain->GetPresentParameters(&pp);
    D3DDISPLAYMODE mode{};
    chain->GetDisplayMode(&mode);
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                   D3DPOOL_SYSTEMMEM, &copy, nullptr)))
      return 0;
    D3DCOLOR c = 0;
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(chain->GetFrontBufferData(copy)) &&
        SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      // The front buffer is the whole monitor; the window's client area starts at its corner.
      RECT wr{};
      GetWindowRect(pp.hDeviceWindow, &wr);
      POINT mid = {(wr.left + wr.right) / 2, (wr.top + wr.bottom) / 2};
      HMONITOR mon = MonitorFromPoint(mid, MONITOR_DEFAULTTONEAREST);
      MONITORINFO mi{};
      mi.cbSize = sizeof(mi);
      GetMonitorInfoA(mon, &mi);
      LONG x = mid.x - mi.rcMonitor.left, y = mid.y - mi.rcMonitor.top;
      if (x >= 0 && y >= 0 && x < static_cast<LONG>(mode.Width) && y < static_cast<LONG>(mode.Height))
        c = static_cast<const D3DCOLOR*>(lr.pBits)[y * (lr.Pitch / 4) + x] | 0xFF000000;
      copy->UnlockRect();
    }
    copy->Release();
    return c;
  }
};

TEST_F(MultiHeadTest, GroupDeviceShowsTheSceneOnBothHeads) {
  struct Case {
    const char* name;
    bool failGroupDevice;
    UINT additionalChains;
    bool fallbackLogged;
  };
  const Case cases[] = {{"group device", false, 0, false}, {"windowed fallback", true, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    app.SetMultiHead(true);
    if (c.failGroupDevice) dmplat::D3D9FailNextCreateDevice(E_FAIL);
    ASSERT_EQ(StartApp(app), S_OK);
    ASSERT_EQ(app.NumMonitors(), 2u);
    EXPECT_TRUE(app.IsMultiHead());
    EXPECT_EQ(app.NumAdditionalSwapChains(), c.additionalChains);
    HWND second = app.Monitor(1).hWnd;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, app.GetMainWindow());
    RECT r{};
    GetWindowRect(second, &r);
    EXPECT_EQ(r.left, 400);
    std::string log = NewLogText();
    EXPECT_EQ(log.find("ERROR: Failed to create multihead device") != std::string::npos, c.fallbackLogged)
        << log;

    ASSERT_EQ(app.DrawFrame(), S_OK);
    ASSERT_EQ(app.PresentFrame(), S_OK);
    IDirect3DDevice9* device = app.GetDevice();
    IDirect3DSwapChain9* main = nullptr;
    ASSERT_EQ(device->GetSwapChain(0, &main), D3D_OK);
    EXPECT_EQ(FrontCentre(device, main), kClearColor);
    main->Release();
    // The other head: the group's second implicit chain, or the extra chain of the fallback.
    IDirect3DSwapChain9* other = nullptr;
    if (c.additionalChains == 0) {
      ASSERT_EQ(device->GetNumberOfSwapChains(), 2u);
      ASSERT_EQ(device->GetSwapChain(1, &other), D3D_OK);
    } else {
      ASSERT_EQ(device->GetNumberOfSwapChains(), 1u);
      other = app.AdditionalSwapChain(0);
      ASSERT_NE(other, nullptr);
      other->AddRef();
    }
    D3DPRESENT_PARAMETERS pp{};
    other->GetPresentParameters(&pp);
    EXPECT_EQ(pp.hDeviceWindow, second);
    EXPECT_EQ(FrontCentre(device, other), kClearColor) << "the second head does not show the frame";
    other->Release();
    SendMessageA(app.GetMainWindow(), WM_CLOSE, 0, 0);
    EXPECT_EQ(app.NumAdditionalSwapChains(), 0u);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
}

}  // namespace
