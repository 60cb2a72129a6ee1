// Power status, idle policy and sleep calls of the layer, read from files the test writes.
#include <gtest/gtest.h>
#include <platform/PowerTest.h>
#include <powrprof.h>
#include <stdlib.h>
#include <windows.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Exercises the layer's Win32 power calls against inputs the tests control. The fixture points the
// layer at a supply directory, a logind configuration directory and a sleep state file under a
// temporary root; each test writes those files, makes the call and compares the result.
// Table-driven tests delete their directory before each case, so cases stay independent. The last
// test needs no files: it registers a window for monitor changes, injects them, pumps messages and
// checks what the window procedure recorded in a global list.
void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // ASSERT_TRUE returns from this helper only, so after a failed write the calling test is marked
  // failed but still runs on.
  ASSERT_TRUE(dmtest::WriteFile(path, text)) << path;
}

class PowerStatus : public testing::Test {
 protected:
  void SetUp() override {
    root_ = dmtest::MakeTempDir("power");
    dmplat::PowerTestSetPaths({root_ + "/supply", root_ + "/systemd", root_ + "/state"});
    // Nothing here may reach the real bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/duskmire-test-bus", 1);
    dmplat::PowerTestSetSuspendHandler(nullptr);
  }
  // The paths are global to the layer, so they are cleared or later tests would still look in this
  // temporary root.
  void TearDown() override { dmplat::PowerTestSetPaths({}); }
  // "name:type:online:status:capacity" per supply.
  void Supplies(const std::vector<std::vector<std::string>>& list) {
    for (const auto& s : list) {
      std::string dir = root_ + "/supply/" + s[0] + "/";
      Write(dir + "type", s[1] + "\n");
      // An empty field leaves the file out, so the layer meets a missing attribute and not an
      // empty one.
      if (!s[2].empty()) Write(dir + "online", s[2] + "\n");
      if (!s[3].empty()) Write(dir + "status", s[3] + "\n");
      if (!s[4].empty()) Write(dir + "capacity", s[4] + "\n");
    }
  }
  std::string root_;
};

struct StatusCase {
  const char* name;
  std::vector<std::vector<std::string>> supplies;
  int ac, flag, percent;
};

TEST_F(PowerStatus, LineAndBatteryFromPowerSupplies) {
  // 255 means unknown in all three fields, and 128 means no battery. Charging at 90 gives 9, which
  // is charging (8) plus high (1); 20 percent gives low (2) and 3 percent gives critical (4). A
  // lone battery that discharges implies mains off, while a lone "Full" one leaves the line
  // unknown.
  const StatusCase cases[] = {
      {"nothing known", {}, 255, 255, 255},
      {"desktop on mains", {{"AC", "Mains", "1", "", ""}}, 1, 128, 255},
      {"laptop unplugged",
       {{"ADP1", "Mains", "0", "", ""}, {"BAT0", "Battery", "", "Discharging", "20"}},
       0,
       2,
       20},
      {"laptop charging",
       {{"ADP1", "Mains", "1", "", ""}, {"BAT0", "Battery", "", "Charging", "90"}},
       1,
       9,
       90},
      {"second mains online", {{"AC0", "Mains", "0", "", ""}, {"AC1", "Mains", "1", "", ""}}, 1, 128, 255},
      {"battery alone discharging", {{"BAT1", "Battery", "", "Discharging", "3"}}, 0, 4, 3},
      {"capacity that is no number", {{"BAT0", "Battery", "", "Full", "lots"}}, 255, 0, 255},
      {"a USB supply counts for nothing", {{"usb", "USB", "1", "", ""}}, 255, 255, 255},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, BAT0 of the laptop cases would still be there when "second mains online"
    // expects no battery.
    fs::remove_all(root_ + "/supply");
    Supplies(c.supplies);
    SYSTEM_POWER_STATUS s;
    ASSERT_TRUE(GetSystemPowerStatus(&s));
    EXPECT_EQ(s.ACLineStatus, c.ac);
    EXPECT_EQ(s.BatteryFlag, c.flag);
    EXPECT_EQ(s.BatteryLifePercent, c.percent);
  }
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
}

// An empty main or dropIn means that file is not written. The action and seconds are expected for
// mains and battery alike.
struct PolicyCase {
  const char* name;
  std::string main, dropIn;
  POWER_ACTION action;
  ULONG seconds;
};

TEST_F(PowerStatus, IdlePolicyFromLogind) {
  // Units add up: 1h 30min 15s is 3600 + 1800 + 15 = 5415. The drop-in sets only the span, so its
  // case also shows that the action from the main file survives the merge. A span that cannot be
  // read or does not fit in a ULONG turns the whole policy off and is not cut down to a wrong
  // time-out.
  const PolicyCase cases[] = {
      {"no file: systemd's default ignores idling", "", "", PowerActionNone, 0},
      {"suspend with the default span", "[Login]\nIdleAction=suspend\n", "", PowerActionSleep, 1800},
      {"spans with units", "[Login]\nIdleAction=suspend\nIdleActionSec=1h 30min 15s\n", "", PowerActionSleep,
       5415},
      {"plain seconds", "[Login]\n IdleAction = hybrid-sleep \nIdleActionSec=45\n", "", PowerActionHibernate,
       45},
      {"drop-in overrides", "[Login]\nIdleAction=suspend\n", "[Login]\nIdleActionSec=2d\n", PowerActionSleep,
       172800},
      {"commented out", "[Login]\n#IdleAction=suspend\n", "", PowerActionNone, 0},
      {"poweroff is no sleep", "[Login]\nIdleAction=poweroff\nIdleActionSec=60\n", "", PowerActionNone, 0},
      {"unknown unit", "[Login]\nIdleAction=suspend\nIdleActionSec=5fortnights\n", "", PowerActionNone, 0},
      {"overflowing span", "[Login]\nIdleAction=suspend\nIdleActionSec=99999999999\n", "", PowerActionNone,
       0},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the drop-in, which would otherwise override the span of the cases after it.
    fs::remove_all(root_ + "/systemd");
    if (!c.main.empty()) Write(root_ + "/systemd/logind.conf", c.main);
    if (!c.dropIn.empty()) Write(root_ + "/systemd/logind.conf.d/10-test.conf", c.dropIn);
    GLOBAL_POWER_POLICY global;
    POWER_POLICY policy;
    ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
    EXPECT_EQ(policy.user.IdleAc.Action, c.action);
    EXPECT_EQ(policy.user.IdleDc.Action, c.action);
    EXPECT_EQ(policy.user.IdleTimeoutAc, c.seconds);
    EXPECT_EQ(policy.user.IdleTimeoutDc, c.seconds);
  }
  // The video time-out is the monitor power-off setting.
  SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 900, nullptr, 0);
  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  ASSERT_TRUE(GetCurrentPowerPolicies(&global, &policy));
  EXPECT_EQ(policy.user.VideoTimeoutAc, 900u);
  EXPECT_EQ(policy.user.VideoTimeoutDc, 900u);
  // This setting does not live under the temporary root, so it is put back to 0 by hand.
  SystemParametersInfoA(SPI_SETPOWEROFFTIMEOUT, 0, nullptr, 0);
  EXPECT_FALSE(GetCurrentPowerPolicies(nullptr, &policy));
}

TEST_F(PowerStatus, SleepCallsReportWhyTheyCannot) {
  // No bus: logind cannot be asked.
  SetLastError(0);
  EXPECT_FALSE(SetSuspendState(FALSE, FALSE, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // No kernel sleep file: the file is not made.
  SetLastError(0);
  EXPECT_FALSE(SetSystemPowerState(TRUE, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(fs::exists(root_ + "/state"));
  // A kernel that offers it gets the state's name.
  Write(root_ + "/state", "");
  // The first argument picks the state: TRUE writes "mem", FALSE writes "disk". The second write
  // must replace the first, or the file would read "memdisk".
  EXPECT_TRUE(SetSystemPowerState(TRUE, FALSE));
  EXPECT_EQ(dmtest::ReadFile(root_ + "/state"), "mem");
  EXPECT_TRUE(SetSystemPowerState(FALSE, FALSE));
  EXPECT_EQ(dmtest::ReadFile(root_ + "/state"), "disk");
  // A read-only one refuses (as /sys/power/state does to a user).
  fs::permissions(root_ + "/state", fs::perms::owner_read);
  // Root can write despite the permission bits, so the refusal is checked only where the file
  // really is read-only for this user.
  if (access((root_ + "/state").c_str(), W_OK) != 0) {
    SetLastError(0);
    EXPECT_FALSE(SetSystemPowerState(TRUE, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // The stand-in sees the hibernate flag.
  std::vector<bool> seen;
  // The handler holds a reference to the local vector, so it must be removed before the test ends.
  dmplat::PowerTestSetSuspendHandler([&seen](bool hibernate) {
    seen.push_back(hibernate);
    return TRUE;
  });
  EXPECT_TRUE(SetSuspendState(TRUE, FALSE, FALSE));
  EXPECT_TRUE(SetSuspendState(FALSE, FALSE, FALSE));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  dmplat::PowerTestSetSuspendHandler(nullptr);
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// A window procedure is a plain function and cannot capture, so the results go through a global.
std::vector<int> g_monitorStates;
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_POWERBROADCAST && wParam == PBT_POWERSETTINGCHANGE) {
    const auto* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
    // The length is checked before Data[0] is read; a setting with another GUID or size is
    // answered but not recorded.
    if (std::memcmp(&s->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0 && s->DataLength == 1)
      g_monitorStates.push_back(s->Data[0]);
    return 1;
  }
  // Creation messages must get the default answer, or CreateWindowExA would fail.
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(PowerNotification, MonitorChangesReachRegisteredWindowsOnly) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "DuskmirePowerRecorder";
  RegisterClassA(&wc);
  HWND hwnd =
      CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  GUID other = GUID_MONITOR_POWER_ON;
  // One flipped bit makes a valid GUID that differs from the supported one.
  other.Data1 ^= 1;
  EXPECT_EQ(RegisterPowerSettingNotification(hwnd, &other, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(RegisterPowerSettingNotification(nullptr, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE),
            nullptr);
  HPOWERNOTIFY n =
      RegisterPowerSettingNotification(hwnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(n, nullptr);
  // Drains the queue twenty times with a short sleep between, so messages that arrive a little
  // late are still dispatched.
  auto pump = [] {
    MSG m;
    for (int i = 0; i < 20; ++i) {
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      Sleep(1);
    }
  };
  pump();
  // Drops whatever registration itself may have delivered, so the list below holds just the two
  // injected changes.
  g_monitorStates.clear();
  dmplat::PowerTestMonitorPower(false);
  dmplat::PowerTestMonitorPower(true);
  pump();
  EXPECT_EQ(g_monitorStates, (std::vector<int>{0, 1}));
  EXPECT_TRUE(UnregisterPowerSettingNotification(n));
  // The first call ended the registration, so the same handle is refused, and the change injected
  // next must leave the count at 2.
  EXPECT_FALSE(UnregisterPowerSettingNotification(n));
  dmplat::PowerTestMonitorPower(false);
  pump();
  EXPECT_EQ(g_monitorStates.size(), 2u);
  DestroyWindow(hwnd);
}

}  // namespace
