// The main loop against a clock the test moves: frame times under the frame-rate limit, pausing while the
// monitor is off and resuming on input, and the messages that end the run.
#include "TestApp.h"

#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace apptest;

namespace {

class LoopTest : public testing::Test {
 protected:
  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    NewLogText();
  }
  void TearDown() override { EXPECT_EQ(dmplat::D3D9LiveDevices(), 0); }
  // Starts the application with the test's clock behind its pacing and its sleeps.
  void StartPaced(TestApp& app) {
    app.clock = &clock_;
    ASSERT_EQ(StartApp(app), S_OK);
    app.SetPacingClock(&clock_);
  }
  ManualClock clock_;
};

TEST(FramePacing, IntervalsCarryTheirRemainder) {
  TestApp app;
  ManualClock clock;
  app.SetPacingClock(&clock);
  app.SetFrameRateLimit(25.0f);
  struct Step {
    double now;
    bool due;
  };
  // 40 ms interval: 50 ms passes present every time, the 10 ms surplus is carried and never made up twice.
  const Step steps[] = {{0.0, false},  {0.039, false}, {0.040, true},  {0.050, false},
                        {0.090, true}, {0.120, true},  {0.159, false}, {0.161, true}};
  for (const Step& s : steps) {
    clock.now = s.now;
    EXPECT_EQ(app.IsFrameDue(), s.due) << "at " << s.now;
  }
  // A long stall yields one frame, not a burst, and leaves less than one interval behind.
  clock.now = 1.0;
  EXPECT_TRUE(app.IsFrameDue());
  EXPECT_FALSE(app.IsFrameDue());
  EXPECT_LT(clock.GetTime(), 0.04);
}

TEST_F(LoopTest, RunPresentsAtTheFrameCap) {
  TestApp app;
  StartPaced(app);
  ASSERT_EQ(app.GetFrameRateLimit(), 30.0f);
  IDirect3DDevice9* device = app.GetDevice();
  app.onFrame = [](TestApp& a) {
    if (a.renders == 31) PostMessageA(a.GetMainWindow(), WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.finalCleanups, 1);
  EXPECT_EQ(app.GetDevice(), nullptr);
  (void)device;
  ASSERT_EQ(app.frameTimes.size(), 31u);
  // Each frame is drawn after the previous one was presented, one interval (1/30 s) apart.
  for (size_t i = 1; i < app.frameTimes.size(); ++i) {
    double dt = app.frameTimes[i] - app.frameTimes[i - 1];
    EXPECT_NEAR(dt, 1.0 / 30.0, 0.0015) << "frame " << i;
  }
  // While waiting the loop sleeps 1 ms a pass.
  for (DWORD s : app.sleeps) EXPECT_EQ(s, 1u);
}

TEST_F(LoopTest, NoLimitPresentsEveryPassWithoutSleeping) {
  TestApp app;
  StartPaced(app);
  ManualClock& clock = clock_;
  app.SetFrameRateLimit(100000.0f);
  clock.now = 1.0;
  app.onFrame = [&clock](TestApp& a) {
    clock.now += 0.001;
    if (a.renders == 20) PostMessageA(a.GetMainWindow(), WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.renders, 20);
  EXPECT_TRUE(app.sleeps.empty());
}

TEST_F(LoopTest, MonitorOffPausesAndInputResumes) {
  TestApp app;
  StartPaced(app);
  app.SetPowerOffTimeout(600);
  HWND hwnd = app.GetMainWindow();
  int rendersWhileOff = -1;
  int offSleeps = 0;
  app.onFrame = [&](TestApp& a) {
    if (a.renders == 5) SendMessageA(hwnd, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    if (a.renders == 9) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  };
  app.onSleep = [&](TestApp& a, DWORD ms) {
    if (ms != 500) return;
    EXPECT_FALSE(a.IsActive());
    if (rendersWhileOff < 0) rendersWhileOff = a.renders;
    EXPECT_EQ(a.renders, rendersWhileOff) << "a frame was drawn while the monitors were off";
    // Some passes later the user presses a key.
    if (++offSleeps == 3) PostMessageA(hwnd, WM_KEYDOWN, 'A', 0);
  };
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(rendersWhileOff, 5);
  EXPECT_EQ(offSleeps, 3);
  EXPECT_EQ(app.renders, 9);
  ASSERT_EQ(app.monitorPower.size(), 1u);
  EXPECT_FALSE(app.monitorPower[0]);
  std::string log = NewLogText();
  EXPECT_NE(log.find("SC_MONITORPOWER received."), std::string::npos);
  EXPECT_NE(log.find("PM: sending SC_MONITORPOWER"), std::string::npos);
  EXPECT_NE(log.find("PM: monitor power on"), std::string::npos);
}

TEST_F(LoopTest, PowerSettingChangesStopAndStartDrawing) {
  TestApp app;
  ASSERT_EQ(StartApp(app), S_OK);
  HWND hwnd = app.GetMainWindow();
  POWERBROADCAST_SETTING s;
  std::memset(&s, 0, sizeof(s));
  s.PowerSetting = {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}};
  s.DataLength = 1;
  s.Data[0] = 0;
  SendMessageA(hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&s));
  EXPECT_FALSE(app.IsActive());
  // A second "off" changes nothing.
  SendMessageA(hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&s));
  s.Data[0] = 1;
  SendMessageA(hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&s));
  EXPECT_TRUE(app.IsActive());
  EXPECT_EQ(app.monitorPower, (std::vector<bool>{false, true}));
  EXPECT_EQ(SendMessageA(hwnd, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), 1);
  std::string log = NewLogText();
  EXPECT_NE(log.find("PBT_POWERSETTINGCHANGE received: Monitor Off"), std::string::npos);
  EXPECT_NE(log.find("PBT_POWERSETTINGCHANGE received: Monitor On"), std::string::npos);
  // Closing cleans up and leaves the screensaver-running flag cleared.
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.GetDevice(), nullptr);
  BOOL running = TRUE;
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
  EXPECT_FALSE(running);
  MSG m;
  bool quit = false;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) quit = quit || m.message == WM_QUIT;
  EXPECT_TRUE(quit);
}

TEST_F(LoopTest, FailingFrameClosesTheRun) {
  TestApp app;
  StartPaced(app);
  app.onFrame = [](TestApp& a) {
    if (a.renders == 3) a.failRender = true;
  };
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.renders, 4);
  EXPECT_EQ(app.finalCleanups, 1);
}

}  // namespace
