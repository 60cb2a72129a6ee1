// Power management of the framework: the idle policy read at start (AC and battery, logind's idle action,
// the monitor time-out, the disable switch), the suspend count-down and its fallbacks, the outside
// manager's events, logind's sleep signals, and the wallpaper run following the monitor's power.
#include <Engine/D3DApplication/Analytics.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>
#include <platform/PowerTest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestSupport.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// Every call that would put this machine to sleep lands here instead.
std::vector<bool> g_suspendCalls;
// The answer of the suspend handler below. With FALSE the handler also sets ERROR_ACCESS_DENIED,
// which is the error code 5 that the suspend test looks for in the log.
BOOL g_suspendResult = FALSE;

// The host's power files are never read by these tests and its bus is never asked; analytics stays off
// except where a test turns it on.
class PowerEnvironment : public testing::Environment {
 public:
  // Runs once before the first test of the whole program, so the other suites also get the
  // redirected paths, the suspend handler and the disabled analytics.
  void SetUp() override {
    root = dmtest::MakeTempDir("power");
    dmplat::PowerTestSetPaths({root + "/supply", root + "/systemd", root + "/state"});
    dmplat::PowerTestSetSuspendHandler([](bool hibernate) {
      g_suspendCalls.push_back(hibernate);
      if (!g_suspendResult) SetLastError(ERROR_ACCESS_DENIED);
      return g_suspendResult;
    });
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "DisableAnalytics", "1", Is64BitWindows());
  }
  // Empty until SetUp() has run, so it may be read from tests and fixtures but not from static
  // initialisers. The tests delete and rebuild the directory, but its path stays the same.
  std::string root;
};
// Registered during static initialisation, before the tests are run. GoogleTest owns the object
// and deletes it, so this pointer must not be deleted.
PowerEnvironment* const g_power =
    static_cast<PowerEnvironment*>(testing::AddGlobalTestEnvironment(new PowerEnvironment));

// Creates the parent directories first, because the tests remove the whole tree. A failed ASSERT
// leaves this function but not its caller, so the test goes on with the failure recorded.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(dmtest::WriteFile(path, text)) << path;
}

// One power supply as the files of its directory. An empty online or status means that the file is
// not written at all.
struct Supply {
  std::string name, type, online, status;
};

class PowerTest : public testing::Test {
 protected:
  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    // Afterwards there is neither a logind.conf nor a state file, so a test that writes none
    // starts without an idle action.
    fs::remove_all(g_power->root);
    fs::create_directories(g_power->root + "/supply");
    // The time-out is a system setting that outlives a test, so it is zeroed here and again in
    // TearDown().
    SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 0, nullptr, 0);
    g_suspendCalls.clear();
    g_suspendResult = FALSE;
    NewLogText();
  }
  void TearDown() override {
    SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 0, nullptr, 0);
    EXPECT_EQ(dmplat::D3D9LiveDevices(), 0);
  }
  // Adds to the supplies already there and must run before StartApp(), which reads them. A battery
  // also gets a fixed capacity.
  void Supplies(const std::vector<Supply>& list) {
    for (const Supply& s : list) {
      std::string dir = g_power->root + "/supply/" + s.name + "/";
      Write(dir + "type", s.type + "\n");
      if (!s.online.empty()) Write(dir + "online", s.online + "\n");
      if (!s.status.empty()) Write(dir + "status", s.status + "\n");
      if (s.type == "Battery") Write(dir + "capacity", "57\n");
    }
  }
  // Replaces the main file and, when given, a drop-in beside it. The main file is written even if
  // its text is empty, but an empty drop-in leaves an existing one in place.
  void Logind(const std::string& main, const std::string& dropIn = std::string()) {
    Write(g_power->root + "/systemd/logind.conf", main);
    if (!dropIn.empty()) Write(g_power->root + "/systemd/logind.conf.d/50-idle.conf", dropIn);
  }
  // Ends an application whose Run() was not called. Draining the queue takes out what closing
  // posted, WM_QUIT included, which would otherwise meet the next TestApp on this thread.
  static void Close(TestApp& app) {
    if (app.GetMainWindow()) SendMessageA(app.GetMainWindow(), WM_CLOSE, 0, 0);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
};

// The first fields, up to disableMonitorSleep, set up the host and the application; the rest is
// what the start must make of them. Time-outs are in seconds, and 0 means no count-down.
struct PolicyCase {
  const char* name;
  std::vector<Supply> supplies;
  std::string logind;
  std::string dropIn;
  int powerOff;  // SPI_SETPOWEROFFTIMEOUT
  bool disableMonitorSleep;
  int monitorTimeout;
  int suspendTimeout;
  const char* acLine;  // the logged line
};

// Each row is a fresh host and a fresh start. In "drop-in wins" the main file says 30min (1800),
// but the drop-in's "1h 30min" gives 3600 + 1800 = 5400. A lock action, an unreadable span and a
// foreign section all give 0. Disabling monitor sleep turns 600 into 0 but leaves the suspend
// time-out at 1800.
TEST_F(PowerTest, PolicyOfTheHostGivesTheCountdowns) {
  const std::string suspend30 = "[Login]\nIdleAction=suspend\nIdleActionSec=30min\n";
  const PolicyCase cases[] = {
      {"on mains: no idle action",
       {{"AC", "Mains", "1", ""}},
       "",
       "",
       600,
       false,
       600,
       0,
       "PM: ACLineStatus: 1"},
      {"suspend after 30 minutes",
       {{"AC", "Mains", "1", ""}},
       suspend30,
       "",
       300,
       false,
       300,
       1800,
       "PM: ACLineStatus: 1"},
      {"on battery",
       {{"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", "Discharging"}},
       suspend30,
       "",
       120,
       false,
       120,
       1800,
       "PM: ACLineStatus: 0"},
      {"drop-in wins",
       {},
       suspend30,
       "[Login]\nIdleAction=hibernate\nIdleActionSec=1h 30min\n",
       0,
       false,
       0,
       5400,
       "PM: ACLineStatus: 255"},
      {"locking does not sleep",
       {},
       "[Login]\nIdleAction=lock\nIdleActionSec=60\n",
       "",
       0,
       false,
       0,
       0,
       "PM: ACLineStatus: 255"},
      {"a span that is none",
       {},
       "[Login]\nIdleAction=suspend\nIdleActionSec=soon\n",
       "",
       0,
       false,
       0,
       0,
       "PM: ACLineStatus: 255"},
      {"other sections are ignored",
       {},
       "[Sleep]\nIdleAction=suspend\n",
       "",
       0,
       false,
       0,
       0,
       "PM: ACLineStatus: 255"},
      {"monitor sleep disabled",
       {{"AC", "Mains", "1", ""}},
       suspend30,
       "",
       600,
       true,
       0,
       1800,
       "PM: ACLineStatus: 1"},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a drop-in of an earlier row would still override the later ones.
    fs::remove_all(g_power->root);
    fs::create_directories(g_power->root + "/supply");
    Supplies(c.supplies);
    // With both texts empty no file is written, so the first row covers a host without a
    // logind.conf.
    if (!c.logind.empty() || !c.dropIn.empty()) Logind(c.logind, c.dropIn);
    // Set before StartApp(), which takes the time-out over.
    SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, static_cast<UINT>(c.powerOff), nullptr, 0);
    TestApp app;
    app.SetDisableMonitorSleep(c.disableMonitorSleep);
    ASSERT_EQ(StartApp(app), S_OK);
    EXPECT_EQ(app.MonitorPowerOffTimeout(), c.monitorTimeout);
    EXPECT_EQ(app.SuspendTimeout(), c.suspendTimeout);
    // Count-downs start from the time-out less the time the user was already idle.
    if (c.suspendTimeout) {
      EXPECT_LE(app.SuspendCountdown(), c.suspendTimeout);
      // Leaves room for almost ten minutes of idle time on the test machine: with 1800 the
      // count-down must lie above 1200.
      EXPECT_GT(app.SuspendCountdown(), c.suspendTimeout - 600);
    } else {
      EXPECT_EQ(app.SuspendCountdown(), 0.0f);
    }
    std::string log = NewLogText();
    EXPECT_NE(log.find(c.acLine), std::string::npos) << log;
    EXPECT_NE(log.find("PM: IdleTimeoutAc: "), std::string::npos);
    // Compares two bools, so the line must appear in the row that disables monitor sleep and be
    // absent from the others.
    EXPECT_EQ(log.find("PM: Disabling monitor sleep mode") != std::string::npos, c.disableMonitorSleep);
    Close(app);
  }
}

struct SuspendCase {
  const char* name;
  // What the suspend handler returns. FALSE makes the framework try its second way, the state
  // file.
  BOOL busResult;
  bool stateFile;  // the kernel's sleep file exists
  bool expectFallback;
  bool expectBothFailed;
};

// With an idle time of one second, Run() must ask for sleep once and then close by itself. The
// rows differ in who can sleep: the handler, the state file after the handler refused, or neither.
TEST_F(PowerTest, SuspendCountdownSleepsOnceAndClosesTheRun) {
  const SuspendCase cases[] = {
      {"logind sleeps", TRUE, false, false, false},
      {"logind refuses, the kernel sleeps", FALSE, true, true, false},
      {"neither can", FALSE, false, true, true},
  };
  for (const SuspendCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(g_power->root);
    Logind("[Login]\nIdleAction=suspend\nIdleActionSec=1\n");
    // Written empty: its existence is what lets the fallback succeed, and the check after the run
    // expects the fallback's text in it.
    if (c.stateFile) Write(g_power->root + "/state", "");
    g_suspendCalls.clear();
    g_suspendResult = c.busResult;
    TestApp app;
    app.SetFrameRateLimit(100000.0f);
    ASSERT_EQ(StartApp(app), S_OK);
    ASSERT_EQ(app.SuspendTimeout(), 1);
    app.onFrame = [&](TestApp& a) {
      // A run that never reaches its time-out ends here instead of hanging the suite.
      if (a.renders == 2000) PostMessageA(a.GetMainWindow(), WM_CLOSE, 0, 0);
    };
    // The count-down began at the time-out less the time the user has been idle already.
    EXPECT_LE(app.SuspendCountdown(), 1.0f);
    EXPECT_EQ(app.Run(), 0);
    // Fewer than 2000 frames means that the suspend ended the run and not the emergency exit in
    // onFrame.
    EXPECT_LT(app.renders, 2000);
    EXPECT_EQ(g_suspendCalls, std::vector<bool>{false});  // sleep, not hibernation, asked once
    std::string log = NewLogText();
    EXPECT_NE(log.find("PM: executing SetSuspendState"), std::string::npos);
    EXPECT_EQ(log.find("PM: SetSuspendState call failed! Error code: 5") != std::string::npos,
              c.expectFallback)
        << log;
    EXPECT_EQ(log.find("PM: SetSystemPowerState call failed!") != std::string::npos, c.expectBothFailed);
    if (c.stateFile) {
      EXPECT_EQ(dmtest::ReadFile(g_power->root + "/state"), "disk");
    }
    // When both ways have failed the time-out is set to 0, which turns the count-down off; after a
    // successful sleep it keeps its value.
    EXPECT_EQ(app.SuspendTimeout(), c.expectBothFailed ? 0 : 1);
    EXPECT_EQ(app.finalCleanups, 1);
  }
}

TEST_F(PowerTest, InputRestartsTheSuspendCountdown) {
  Logind("[Login]\nIdleAction=suspend\nIdleActionSec=120\n");
  TestApp app;
  ASSERT_EQ(StartApp(app), S_OK);
  HWND hwnd = app.GetMainWindow();
  // The first move only records the position; a move to the same place is no input.
  SendMessageA(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  SendMessageA(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  float before = app.SuspendCountdown();
  EXPECT_LE(before, 120.0f);
  SendMessageA(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(10, 10));
  // An exact comparison works because Run() is not called here, so nothing counts down between the
  // click and the check.
  EXPECT_EQ(app.SuspendCountdown(), 120.0f);
  Close(app);
}

// The outside manager's four events, made by the test as that program would make them.
class ManagerEvents {
 public:
  // The events must exist before StartApp(), which looks them up by these names. They are
  // manual-reset and start unsignalled, so a signal stays visible until it is reset and can be
  // checked repeatedly.
  ManagerEvents() {
    stop = CreateEventA(nullptr, TRUE, FALSE, "Brindlecove Lanternbay event stop timer");
    start = CreateEventA(nullptr, TRUE, FALSE, "Brindlecove Lanternbay event start timer");
    restart = CreateEventA(nullptr, TRUE, FALSE, "Brindlecove Lanternbay event restart timer");
    off = CreateEventA(nullptr, TRUE, FALSE, "Brindlecove Lanternbay event monitor power off");
  }
  ~ManagerEvents() {
    for (HANDLE h : {stop, start, restart, off}) CloseHandle(h);
  }
  // Polls with a zero wait, so it does not block, and on a manual-reset event it does not use the
  // signal up.
  static bool Set(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
  // The application signals the first three; off goes the other way and is set by the test in the
  // manager's place.
  HANDLE stop, start, restart, off;
};

// The test plays the manager. At frame 5 the clock jumps past the player's own 600 seconds without
// effect, at frame 10 the off event is set, and the loop turns the monitors off. The first 500 ms
// sleep then clears the event and posts a key, which brings the monitors back and signals start,
// and that closes the run.
TEST_F(PowerTest, OutsideManagerDecidesWhenTheMonitorsGoOff) {
  // Declared before the application, so the handles are closed after it has been destroyed.
  ManagerEvents events;
  TestApp app;
  ManualClock clock;
  app.clock = &clock;
  ASSERT_EQ(StartApp(app), S_OK);
  app.SetPacingClock(&clock);
  app.SetPowerOffTimeout(600);
  std::string log = NewLogText();
  for (const char* line :
       {"PM: Found m_hMonitorPowerTimerStopEvent", "PM: Found m_hMonitorPowerTimerStartEvent",
        "PM: Found m_hMonitorPowerTimerRestartEvent", "PM: Found m_hMonitorPowerOffEvent"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  HWND hwnd = app.GetMainWindow();
  bool offSeen = false;
  app.onFrame = [&](TestApp& a) {
    // Far beyond the player's own time-out, the monitors stay on while the event is clear.
    if (a.renders == 5) clock.now += 1000.0;
    if (a.renders == 10) {
      EXPECT_FALSE(a.IsMonitorTurnedOff());
      EXPECT_FALSE(ManagerEvents::Set(events.stop));
      // Sent, not posted, so the key has been handled and restart is signalled by the next line.
      SendMessageA(hwnd, WM_KEYDOWN, 'A', 0);
      EXPECT_TRUE(ManagerEvents::Set(events.restart));
      EXPECT_FALSE(ManagerEvents::Set(events.start));
      SetEvent(events.off);
    }
  };
  app.onSleep = [&](TestApp& a, DWORD ms) {
    // A 500 ms sleep marks a pass with the monitors off; offSeen lets the checks and the key
    // happen once.
    if (ms != 500 || offSeen) return;
    offSeen = true;
    EXPECT_TRUE(a.IsMonitorTurnedOff());
    EXPECT_TRUE(ManagerEvents::Set(events.stop));
    // Cleared before the key is handled, so that the manager's request no longer stands when the
    // application wakes.
    ResetEvent(events.off);
    PostMessageA(hwnd, WM_KEYDOWN, 'B', 0);
  };
  // Wraps the handler above. The capture copies it before the assignment replaces it, so prev is
  // the old handler and not this one.
  app.onFrame = [prev = app.onFrame, &events, hwnd](TestApp& a) {
    prev(a);
    if (ManagerEvents::Set(events.start)) PostMessageA(hwnd, WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(offSeen);
  EXPECT_TRUE(ManagerEvents::Set(events.start));
  log = NewLogText();
  EXPECT_NE(log.find("PM: m_hMonitorPowerOffEvent is signaling"), std::string::npos);
  EXPECT_NE(log.find("PM: monitor power on"), std::string::npos);
}

// Two signals become three messages: going to sleep gives PBT_APMSUSPEND, and waking gives the
// automatic and the user resume. The application must still count one resume.
TEST_F(PowerTest, LogindSleepSignalsReachTheWindow) {
  TestApp app;
  ASSERT_EQ(StartApp(app), S_OK);
  dmplat::PowerTestPrepareForSleep(true);
  dmplat::PowerTestPrepareForSleep(false);
  MSG m;
  // Waits a bounded time, about 100 ms of sleeps, and stops as soon as three messages have
  // arrived.
  for (int i = 0; i < 50 && app.powerBroadcasts.size() < 3; ++i) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(2);
  }
  EXPECT_EQ(app.powerBroadcasts,
            (std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}));
  EXPECT_EQ(app.resumes, 1);
  Close(app);
}

TEST_F(PowerTest, WallpaperFollowsTheMonitorAndPowersNothingDown) {
  // A time-out is set on purpose, so that the 0 expected below comes from wallpaper mode and not
  // from the setting.
  SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 60, nullptr, 0);
  TestApp app;
  app.SetWallpaperMode(true);
  ASSERT_EQ(StartApp(app), S_OK);
  std::string log = NewLogText();
  EXPECT_NE(log.find("Register power setting notifications SUCCESSFUL"), std::string::npos);
  EXPECT_EQ(log.find("PM: MonitorPowerOffTimeOut"), std::string::npos);
  EXPECT_EQ(app.MonitorPowerOffTimeout(), 0);
  BOOL running = TRUE;
  SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
  EXPECT_FALSE(running);
  EXPECT_TRUE(app.CanRenderNow());
  // Handles messages until monitorPower holds n entries in total, or gives up after about 200 ms.
  // It does not fail by itself; the checks after each call do.
  auto pump = [&](size_t n) {
    MSG m;
    for (int i = 0; i < 100 && app.monitorPower.size() < n; ++i) {
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      Sleep(2);
    }
  };
  // An earlier test may have left the X server's monitor off; the server's own change back to on
  // reaches the window as well.
  pump(0);
  if (!app.IsActive()) {
    // With SC_MONITORPOWER, -1 means power on.
    DefWindowProcA(app.GetMainWindow(), WM_SYSCOMMAND, SC_MONITORPOWER, -1);
    pump(2);
    ASSERT_TRUE(app.IsActive());
  }
  // Drops changes seen so far, so that the exact lists below hold the two made here. The second
  // pump therefore waits for a total of two.
  app.monitorPower.clear();
  dmplat::PowerTestMonitorPower(false);
  pump(1);
  EXPECT_EQ(app.monitorPower, std::vector<bool>{false});
  EXPECT_FALSE(app.IsActive());
  EXPECT_FALSE(app.CanRenderNow());
  dmplat::PowerTestMonitorPower(true);
  pump(2);
  EXPECT_EQ(app.monitorPower, (std::vector<bool>{false, true}));
  EXPECT_TRUE(app.IsActive());
  // A screensaver running over the desktop holds the wallpaper back.
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  EXPECT_FALSE(app.CanRenderNow());
  // The flag is system-wide, so it has to be cleared again for the tests that follow.
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
  EXPECT_TRUE(app.CanRenderNow());
  Close(app);
}

}  // namespace
