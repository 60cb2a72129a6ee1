// Start-up of the framework: the adapter table, the device-creation fallbacks with faults injected into the
// device layer, and the failures that end a start with a failure code.
#include "TestApp.h"

#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

using namespace apptest;

namespace {

// Each test starts from a fresh adapter table and the Null backend. Tests edit that table or
// inject a fault before StartApp(), because the adapters are read and the device is created during
// the start.
class FrameworkTest : public testing::Test {
 protected:
  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    // The return value is dropped on purpose: reading the log here keeps lines of earlier tests
    // out of the text that the test itself reads later.
    NewLogText();
  }
  void TearDown() override {
    dmplat::D3D9ResetAdapters();
    // The test body's TestApp is already destroyed at this point, so the count also covers tests
    // that end without calling Cleanup().
    EXPECT_EQ(dmplat::D3D9LiveDevices(), 0);
  }
};

TEST_F(FrameworkTest, StartsWindowedDeviceOnTheFirstMonitor) {
  TestApp app;
  ASSERT_EQ(StartApp(app), S_OK);
  EXPECT_TRUE(app.IsReady());
  EXPECT_TRUE(app.IsActive());
  ASSERT_NE(app.GetDevice(), nullptr);
  ASSERT_GE(app.NumMonitors(), 1u);
  EXPECT_NE(app.GetMainWindow(), nullptr);
  EXPECT_TRUE(app.PresentParameters().Windowed);
  // The back buffer is smaller than the 800 x 600 monitor in the log line checked below, so the
  // device was not sized from the desktop.
  EXPECT_EQ(app.PresentParameters().BackBufferWidth, 400u);
  EXPECT_EQ(app.PresentParameters().BackBufferHeight, 300u);
  // Xvfb reports 60 Hz, not a multiple of 25.
  EXPECT_EQ(app.GetFrameRateLimit(), 30.0f);
  std::string log = NewLogText();
  EXPECT_NE(log.find("Monitor 0 found. l: 0 r: 800 t: 0 b: 600"), std::string::npos) << log;
  EXPECT_NE(log.find("Using device: HAL (hw vp): "), std::string::npos) << log;
  app.Cleanup();
  EXPECT_EQ(app.GetDevice(), nullptr);
  EXPECT_EQ(app.finalCleanups, 1);
}

// Five modes go in and three come out. 640 x 400 is dropped, and the 60 and 75 Hz entries of 800 x
// 600 X8R8G8B8 become one. The result is ordered by width and then puts the 16-bit format first,
// although R5G6B5 was listed after X8R8G8B8.
TEST_F(FrameworkTest, ModeTableDropsSmallModesAndMergesRefreshRates) {
  auto& adapters = dmplat::D3D9Adapters();
  adapters[0].modes = {{640, 400, 60, D3DFMT_X8R8G8B8},
                       {800, 600, 60, D3DFMT_X8R8G8B8},
                       {800, 600, 75, D3DFMT_X8R8G8B8},
                       {800, 600, 60, D3DFMT_R5G6B5},
                       {1024, 768, 60, D3DFMT_X8R8G8B8}};
  TestApp app;
  ASSERT_EQ(StartApp(app), S_OK);
  const D3DDeviceInfo& dev = app.Adapter(0).devices[0];
  ASSERT_EQ(dev.dwNumModes, 3u);
  EXPECT_EQ(dev.modes[0].Width, 800u);
  EXPECT_EQ(dev.modes[0].Format, D3DFMT_R5G6B5);
  EXPECT_EQ(dev.modes[1].Width, 800u);
  EXPECT_EQ(dev.modes[1].Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(dev.modes[2].Width, 1024u);
  EXPECT_EQ(dev.modes[0].DepthStencilFormat, D3DFMT_D32);
  // The current mode matches the desktop (1024 x 768 X8R8G8B8).
  EXPECT_EQ(dev.dwCurrentMode, 2u);
  app.Cleanup();
}

// Each row: what is set up, the fault of the first creation, and what the log and the device must show.
struct FallbackCase {
  const char* name;
  // This and vsync are what the application asks for; windowed and interval further down are what
  // the device must end up with. The two can differ: VSyncOnSkipsInterval asks for fullscreen and
  // must get a window.
  bool fullscreen;
  bool vsync;
  HRESULT fault;
  const char* expectedLine;
  // Text of a step that must not have been tried; null skips the check.
  const char* absentLine;
  bool windowed;
  UINT interval;
};

class FallbackTest : public FrameworkTest, public testing::WithParamInterface<FallbackCase> {};

// The injected fault hits one creation, so the next attempt succeeds and the log shows which step
// of the chain came next.
TEST_P(FallbackTest, NextAttemptFollowsTheChain) {
  const FallbackCase& c = GetParam();
  // A 16-bit desktop, so that the last fallback's back buffer may also be a window's.
  dmplat::D3D9Adapters()[0].desktopMode.Format = D3DFMT_R5G6B5;
  TestApp app;
  app.forceFullscreen = c.fullscreen;
  app.SetVSync(c.vsync);
  // Has to be set before StartApp(), which makes the creation that is meant to fail.
  dmplat::D3D9FailNextCreateDevice(c.fault);
  ASSERT_EQ(StartApp(app), S_OK);
  std::string log = NewLogText();
  EXPECT_NE(log.find(c.expectedLine), std::string::npos) << log;
  // The absent line shows where the chain went. In VSyncOff the retry with the interval succeeds,
  // so windowed mode is not tried; in WindowedGoesToSmallMode that step is passed over.
  if (c.absentLine) {
    EXPECT_EQ(log.find(c.absentLine), std::string::npos) << log;
  }
  // Windowed is a BOOL; the double negation makes it a bool that compares with the expected value.
  EXPECT_EQ(!!app.PresentParameters().Windowed, c.windowed);
  EXPECT_EQ(app.PresentParameters().PresentationInterval, c.interval);
  // Exactly one device: the refused attempt left nothing alive beside the one in use.
  EXPECT_EQ(dmplat::D3D9LiveDevices(), 1);
  app.Cleanup();
}

// The lambda turns the row's name into the last part of the test name, so names must be unique and
// free of spaces and punctuation, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Faults, FallbackTest,
    testing::Values(FallbackCase{"VSyncOff", false, false, D3DERR_NOTAVAILABLE,
                                 "Trying to create device with D3DPRESENT_INTERVAL_ONE", "windowed mode",
                                 true, D3DPRESENT_INTERVAL_ONE},
                    FallbackCase{"VSyncOnSkipsInterval", true, true, D3DERR_NOTAVAILABLE,
                                 "Trying to create device in windowed mode", "D3DPRESENT_INTERVAL_ONE", true,
                                 D3DPRESENT_INTERVAL_ONE},
                    FallbackCase{"WindowedGoesToSmallMode", false, true, D3DERR_OUTOFVIDEOMEMORY,
                                 "Trying to create device in 640x480x16 mode", "windowed mode", true,
                                 D3DPRESENT_INTERVAL_ONE}),
    [](const testing::TestParamInfo<FallbackCase>& i) { return std::string(i.param.name); });

TEST_F(FrameworkTest, SmallModeFallbackUsesCopySwapAndSixteenBits) {
  dmplat::D3D9Adapters()[0].desktopMode.Format = D3DFMT_R5G6B5;
  TestApp app;
  dmplat::D3D9FailNextCreateDevice(D3DERR_OUTOFVIDEOMEMORY);
  ASSERT_EQ(StartApp(app), S_OK);
  EXPECT_NE(NewLogText().find("ERROR: Failed to create device D3DERR_OUTOFVIDEOMEMORY"), std::string::npos);
  // 640 comes from the fallback mode; an ordinary windowed start of this application gives 400.
  EXPECT_EQ(app.PresentParameters().BackBufferWidth, 640u);
  EXPECT_EQ(app.PresentParameters().BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(app.PresentParameters().SwapEffect, D3DSWAPEFFECT_COPY);
  app.Cleanup();
}

// A lost device is not answered with a fallback. The fault covers a single creation, so a retry
// would have succeeded and StartApp() would have returned S_OK instead of the code.
TEST_F(FrameworkTest, LostDeviceAtCreationEndsTheStartWithItsCode) {
  TestApp app;
  dmplat::D3D9FailNextCreateDevice(D3DERR_DEVICELOST);
  EXPECT_EQ(StartApp(app), D3DERR_DEVICELOST);
  EXPECT_FALSE(app.IsReady());
  EXPECT_NE(NewLogText().find("Can't CreateDevice: D3DERR_DEVICELOST!"), std::string::npos);
}

TEST_F(FrameworkTest, EveryFallbackFailingIsAFailedStart) {
  // Eight samples on an adapter without multisampling: every attempt of the chain is refused.
  dmplat::D3D9Adapters()[0].maxMultiSampleType = 0;
  TestApp app;
  // Unlike an injected fault, which is used up by one creation, the adapter's limit refuses every
  // attempt, so the log must show the last fallback as well as the final failure.
  app.SetMultisampling(2, 3);
  HRESULT hr = StartApp(app);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(app.GetDevice(), nullptr);
  std::string log = NewLogText();
  EXPECT_NE(log.find("Trying to create device in 640x480x16 mode"), std::string::npos) << log;
  EXPECT_NE(log.find("Can't CreateDevice: "), std::string::npos) << log;
}

TEST_F(FrameworkTest, NoDirect3DOrNoUsableDeviceFails) {
  {
    // The switch is global, so it is turned back on before the second block, which needs Direct3D
    // to get as far as looking at adapters. The checks between are EXPECTs, so a failure there
    // does not skip that step.
    dmplat::D3D9SetDirect3DAvailable(false);
    TestApp app;
    EXPECT_EQ(StartApp(app), E_FAIL);
    EXPECT_NE(NewLogText().find("Could not initialize Direct3D."), std::string::npos);
    dmplat::D3D9SetDirect3DAvailable(true);
  }
  {
    TestApp app;
    // A minimum that no adapter in the table meets: the adapter is left out, the count is 0, and
    // the start fails with a code different from that of a missing Direct3D.
    app.SetMinPixelShaderVersion(40);
    EXPECT_EQ(StartApp(app), D3DAPPERR_NOHARDWAREDEVICE);
    EXPECT_EQ(app.NumAdapters(), 0u);
    EXPECT_NE(NewLogText().find("No hardware-accelerated Direct3D devices were found."), std::string::npos);
  }
}

// Here the device exists before the start fails. The callback's code must come back unchanged, and
// the device must be gone without the test calling Cleanup().
TEST_F(FrameworkTest, FailedDeviceObjectsReleaseTheDevice) {
  TestApp app;
  app.initObjectsResult = E_OUTOFMEMORY;
  EXPECT_EQ(StartApp(app), E_OUTOFMEMORY);
  EXPECT_EQ(app.GetDevice(), nullptr);
  std::string log = NewLogText();
  EXPECT_NE(log.find("Error: InitDeviceObjects FAILED!"), std::string::npos);
  EXPECT_NE(log.find("Not enough memory."), std::string::npos);
}

// The constructor parses the command line, so neither application is started. With two numbers
// instead of three the whole option is ignored.
TEST_F(FrameworkTest, TestingOptionNeedsAllThreeNumbers) {
  {
    TestApp app("player.scr /TESTINGMODE=3,1,2 /x");
    EXPECT_TRUE(app.IsTestingMode());
    EXPECT_EQ(app.TestingScreenshots(), 3);
    EXPECT_EQ(app.TestingFirstDelay(), 1);
    EXPECT_EQ(app.TestingInterval(), 2);
  }
  // TimerMode is global and outlives the first TestApp, so it is set back by hand before the
  // second command line is parsed.
  TimerMode = 0;
  TestApp app("player.scr /TESTINGMODE=3,1");
  EXPECT_FALSE(app.IsTestingMode());
}

}  // namespace
