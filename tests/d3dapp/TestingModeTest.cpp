// The fixed-step testing run on the Xvfb: its screenshots (looked at pixel by pixel), its scene times and
// its exit codes.
#include "TestApp.h"

#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <TestSupport.h>
#include <d3dx9tex.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstdlib>

using namespace apptest;

namespace {

// Runs each test on the null backend with its own debug clock as the global timer and a temporary
// folder named after the test. The applications are locals of the test bodies, so they are gone
// before TearDown counts the live devices.
class TestingModeTest : public testing::Test {
 protected:
  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    SetGlobalTimer(&clock_);
    dir_ = dmtest::MakeTempDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    NewLogText();
  }
  void TearDown() override {
    // The global timer points at a member of this fixture, so it has to be detached before the
    // fixture is destroyed.
    SetGlobalTimer(nullptr);
    TimerMode = 0;
    EXPECT_EQ(dmplat::D3D9LiveDevices(), 0);
  }
  // The colour in the middle of a written shot, read back through a device of its own.
  D3DCOLOR CentreOf(const std::string& file) {
    std::string data = dmtest::ReadFile(file);
    EXPECT_FALSE(data.empty()) << file;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.BackBufferWidth = 4;
    pp.BackBufferHeight = 4;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = nullptr;
    D3DCOLOR c = 0;
    // If the device or the load fails, the colour stays 0, which is not near kClearColor, so the
    // caller's check fails too.
    if (SUCCEEDED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                    &device))) {
      IDirect3DSurface9* s = nullptr;
      D3DXIMAGE_INFO info;
      device->CreateOffscreenPlainSurface(400, 300, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr);
      if (s && SUCCEEDED(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, data.data(),
                                                         static_cast<UINT>(data.size()), nullptr,
                                                         D3DX_FILTER_NONE, 0, &info))) {
        // The info describes the file rather than the surface, so a shot of another size is
        // noticed here.
        EXPECT_EQ(info.Width, 400u);
        EXPECT_EQ(info.Height, 300u);
        D3DLOCKED_RECT r;
        if (SUCCEEDED(s->LockRect(&r, nullptr, D3DLOCK_READONLY))) {
          // Pitch is in bytes and the pixels are 4 bytes wide, hence the division. Row 150, column
          // 200 is the middle of 400 by 300; with a pitch of 1600 the index is 150 * 400 + 200 =
          // 60200.
          c = static_cast<const DWORD*>(r.pBits)[150 * (r.Pitch / 4) + 200];
          s->UnlockRect();
        }
      }
      if (s) s->Release();
      device->Release();
    }
    d3d->Release();
    return c;
  }
  static bool Near(D3DCOLOR a, D3DCOLOR b) {
    // Blue, green and red are compared at shifts 0, 8 and 16, while alpha is left out. Each may
    // differ by up to 6, because JPEG does not keep colours exactly.
    for (int shift = 0; shift < 24; shift += 8) {
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6)
        return false;
    }
    return true;
  }

  CGlobalDebugTimer clock_;
  std::string dir_;
};

TEST_F(TestingModeTest, WritesNumberedShotsAtFixedSceneTimes) {
  TestApp app("/TESTINGMODE=2,1,1");
  app.product = dir_ + "/shot";
  ASSERT_EQ(StartApp(app), S_OK);
  std::vector<double> sceneTimes;
  app.onFrame = [&](TestApp&) { sceneTimes.push_back(clock_.GetTime()); };
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.renders, 50);
  ASSERT_EQ(sceneTimes.size(), 50u);
  // Fifty frames over two seconds make 0.04 s a frame. Index 24 is the 25th frame, so its time is
  // 25 * 0.04 = 1.0, and index 49 gives 2.0.
  EXPECT_NEAR(sceneTimes[24], 1.0, 1e-4);
  EXPECT_NEAR(sceneTimes[49], 2.0, 1e-4);
  EXPECT_EQ(app.finalCleanups, 1);
  EXPECT_TRUE(Near(CentreOf(dir_ + "/shot01.jpg"), kClearColor));
  EXPECT_TRUE(Near(CentreOf(dir_ + "/shot02.jpg"), kClearColor));
  // An empty read stands for no file here: the run must stop after its two shots.
  EXPECT_TRUE(dmtest::ReadFile(dir_ + "/shot03.jpg").empty());
}

TEST_F(TestingModeTest, ExistingShotIsKeptAndTheNewOneNamedApart) {
  ASSERT_TRUE(dmtest::WriteFile(dir_ + "/shot01.jpg", "earlier run"));
  TestApp app("/TESTINGMODE=1,0,0");
  app.product = dir_ + "/shot";
  ASSERT_EQ(StartApp(app), S_OK);
  EXPECT_EQ(app.Run(), 0);
  // No frame is drawn before a shot taken after 0 seconds.
  EXPECT_EQ(app.renders, 0);
  EXPECT_EQ(dmtest::ReadFile(dir_ + "/shot01.jpg"), "earlier run");
  EXPECT_FALSE(dmtest::ReadFile(dir_ + "/shot01-1.jpg").empty());
  EXPECT_NE(NewLogText().find("exists, writing"), std::string::npos);
}

TEST_F(TestingModeTest, FailingFramesAndShotsSetTheExitCode) {
  {
    TestApp app("/TESTINGMODE=1,1,0");
    app.product = dir_ + "/fail";
    ASSERT_EQ(StartApp(app), S_OK);
    app.onFrame = [](TestApp& a) {
      // The flag is set after the tenth frame has been drawn, so frames 11 to 25 of this
      // one-second run fail, which gives the 15 counted below.
      if (a.renders == 10) a.failRender = true;
    };
    EXPECT_EQ(app.Run(), 2);
    EXPECT_EQ(app.TestingFailedFrames(), 15u);
  }
  {
    TestApp app("/TESTINGMODE=1,0,0");
    // The folder is never created, so the shot cannot be written. No frame fails in this run, so
    // the exit code 2 comes from the shot alone.
    app.product = dir_ + "/missing-folder/shot";
    ASSERT_EQ(StartApp(app), S_OK);
    EXPECT_EQ(app.Run(), 2);
    EXPECT_NE(NewLogText().find("FAILED"), std::string::npos);
  }
}

TEST_F(TestingModeTest, CloseDuringTheRunEndsWithOne) {
  TestApp app("/TESTINGMODE=3,2,1");
  app.product = dir_ + "/shot";
  ASSERT_EQ(StartApp(app), S_OK);
  app.onFrame = [](TestApp& a) {
    // The message is posted, not sent, so it waits in the queue until the loop takes it. No eighth
    // frame may be drawn, and the exit code 1 tells a closed run from a finished one (0) and a
    // failed one (2).
    if (a.renders == 7) PostMessageA(a.GetMainWindow(), WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(app.Run(), 1);
  EXPECT_EQ(app.renders, 7);
  EXPECT_EQ(app.finalCleanups, 1);
  EXPECT_TRUE(dmtest::ReadFile(dir_ + "/shot01.jpg").empty());
}

}  // namespace
