// The player program itself on the test's own Xvfb: it starts on a fresh prefix, loads the scene behind the
// loading screen, draws frames, and a key typed through XTest ends the run with exit code 0. Without a
// display, its testing mode writes its screenshots and ends with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "XServer.h"
#include "d3dx9/image/Image.h"

namespace {

// A JPEG file decoded (before Xlib's macros: it defines Status).
bool DecodeShot(const std::string& path, dmimage::Image* out) {
  const std::string bytes = dmtest::ReadFile(path);
  dmimage::Format format;
  return dmimage::DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out,
                             &format) == dmimage::Status::kOk;
}

}  // namespace

// Xlib's macros last, after every header that could meet them.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace {

std::string LogOf(const std::string& prefix) {
  return dmtest::ReadFile(prefix + "/drive_c/Windows/System32/Duskmire.log");
}

// Starts the player with its own prefix folder and working folder.
PROCESS_INFORMATION StartPlayer(const std::string& prefix, const std::string& args, bool display) {
  std::filesystem::create_directories(prefix);
  const char* saved = std::getenv("DUSKMIRE_PREFIX");
  const std::string keep = saved ? saved : "";
  const char* savedDisplay = std::getenv("DISPLAY");
  const std::string keepDisplay = savedDisplay ? savedDisplay : "";
  setenv("DUSKMIRE_PREFIX", prefix.c_str(), 1);
  if (!display) unsetenv("DISPLAY");
  PROCESS_INFORMATION pi = {};
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  std::string line = "\"" DM_PLAYER_PATH "\" " + args;
  const bool started =
      CreateProcessA(DM_PLAYER_PATH, &line[0], nullptr, nullptr, FALSE, 0, nullptr, prefix.c_str(), &si, &pi);
  setenv("DUSKMIRE_PREFIX", keep.c_str(), 1);
  if (!keepDisplay.empty()) setenv("DISPLAY", keepDisplay.c_str(), 1);
  EXPECT_TRUE(started) << DM_PLAYER_PATH;
  return pi;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

TEST(PlayerRunTest, KeyEndsTheRunWithExitCodeZero) {
  REQUIRE_X();
  const std::string prefix = dmtest::MakeTempDir("run");
  PROCESS_INFORMATION pi = StartPlayer(prefix, "", true);
  // The first frame logs the video memory in use.
  ASSERT_TRUE(WaitFor([&] { return LogOf(prefix).find("Total video memory used") != std::string::npos; }, 90))
      << LogOf(prefix);
  const std::string log = LogOf(prefix);
  EXPECT_NE(log.find("Duskmire 3D Screensaver 1.0 ("), std::string::npos);
  EXPECT_NE(log.find("Build Hash: duskmire_1"), std::string::npos);
  EXPECT_NE(log.find("Using device:"), std::string::npos);
  EXPECT_NE(log.find("meshes drawn"), std::string::npos);

  Display* d = usertest::TestDisplay();
  // Keys typed before the player's window has the focus reach nobody: type until the run ends.
  DWORD code = STILL_ACTIVE;
  for (int i = 0; i < 50 && code == STILL_ACTIVE; ++i) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_a), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_a), False, CurrentTime);
    XSync(d, False);
    if (WaitForSingleObject(pi.hProcess, 200) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  }
  EXPECT_EQ(dmtest::FinishProcess(pi, 20000), 0u) << LogOf(prefix);
  EXPECT_NE(LogOf(prefix).find("Deleting resources completed"), std::string::npos);
}

TEST(PlayerRunTest, TestingModeWithoutDisplayWritesItsShots) {
  const std::string prefix = dmtest::MakeTempDir("testing");
  PROCESS_INFORMATION pi = StartPlayer(prefix, "/TESTINGMODE=2,5,5", false);
  EXPECT_EQ(dmtest::FinishProcess(pi, 90000), 0u) << LogOf(prefix);
  EXPECT_TRUE(std::filesystem::exists(prefix + "/Duskmire01.jpg"));
  EXPECT_TRUE(std::filesystem::exists(prefix + "/Duskmire02.jpg"));
  EXPECT_NE(LogOf(prefix).find("Screenshot Duskmire02.jpg written"), std::string::npos);

  // The night scene: a dark sky with stars above, dark green ground below, nothing left at the clear
  // colour's black across the whole frame.
  dmimage::Image shot;
  ASSERT_TRUE(DecodeShot(prefix + "/Duskmire02.jpg", &shot));
  ASSERT_GT(shot.width, 0u);
  auto mean = [&](std::uint32_t y0, std::uint32_t y1, int channel) {
    double sum = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = 0; x < shot.width; ++x) sum += shot.At(x, y)[channel];
    return sum / ((y1 - y0) * shot.width);
  };
  const std::uint32_t h = shot.height;
  int stars = 0;
  for (std::uint32_t y = 0; y < h / 5; ++y)
    for (std::uint32_t x = 0; x < shot.width; ++x) stars += shot.At(x, y)[0] > 120;
  EXPECT_GT(stars, 5) << "no stars in the sky";
  EXPECT_GT(mean(0, h / 5, 2), mean(0, h / 5, 0)) << "the sky is not blue";
  EXPECT_GT(mean(h * 3 / 4, h, 1), mean(h * 3 / 4, h, 0)) << "the ground is not green";
  EXPECT_GT(mean(h * 3 / 4, h, 1), 5.0) << "the ground is black";
  EXPECT_LT(mean(0, h, 0), 80.0) << "not a night scene";
}

// Restarted after a crash, the player asks through the report dialog; without a display the dialog closes
// at once, nothing is sent, and the run ends with the crash path's code 1 instead of a normal start.
TEST(PlayerRunTest, RestartAfterCrashOpensTheReportDialog) {
  const std::string prefix = dmtest::MakeTempDir("showexception");
  PROCESS_INFORMATION pi = StartPlayer(prefix, "/SHOWEXCEPTION", false);
  EXPECT_EQ(dmtest::FinishProcess(pi, 30000), 1u) << LogOf(prefix);
  EXPECT_EQ(LogOf(prefix).find("Screenshot"), std::string::npos);
}

}  // namespace
