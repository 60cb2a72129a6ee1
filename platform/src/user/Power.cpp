// Power as windows hear of it. Suspend: logind's PrepareForSleep on the system bus gives PBT_APMSUSPEND
// before and the resume broadcasts after; without a bus, a growing gap between the monotonic clock (it
// stops while the machine sleeps) and the boot-time clock (it does not) tells of a suspend afterwards.
// Resume sends PBT_APMRESUMEAUTOMATIC and PBT_APMRESUMESUSPEND to every top-level window, once per wake.
// Monitor power: the X server's DPMS state, polled, goes to the windows registered for
// GUID_MONITOR_POWER_ON. The idle policy comes from the monitor time-out and logind's idle action.
#include <time.h>

#include <powrprof.h>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/PowerTest.h"
#include "platform/WindowTest.h"
#include "power/PowerState.h"
#include "user/Dpms.h"
#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

long long MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000LL;
}

long long GapMs() {
  timespec mono{}, boot{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  return (boot.tv_sec - mono.tv_sec) * 1000LL + (boot.tv_nsec - mono.tv_nsec) / 1000000LL;
}

// The bus and the clock gap may both see one wake; the second within a few seconds is the same one.
std::atomic<long long> g_lastAutoResume{-100000};
void AutoResume() {
  long long now = MonotonicMs();
  long long last = g_lastAutoResume.load();
  if (now - last < 5000 || !g_lastAutoResume.compare_exchange_strong(last, now)) return;
  BroadcastResume();
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> targets;
  std::lock_guard<std::mutex> lock(S().m);
  for (auto& e : S().windows)
    if (!e.second->parent && e.second->created && !e.second->destroying) targets.push_back(e.second->hwnd);
  return targets;
}

void BroadcastSuspend() {
  for (HWND h : TopLevelWindows()) SendNotifyMessageA(h, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
}

void OnSleepSignal(bool starting) {
  if (starting)
    BroadcastSuspend();
  else
    AutoResume();
}

// ---- Monitor power notifications

struct PowerRegistration {
  HWND window;
};

struct MonitorWatch {
  std::mutex m;
  std::vector<PowerRegistration*> registrations;
  bool pollStarted = false;
};
MonitorWatch& Watch() {
  static MonitorWatch w;
  return w;
}

// The messages point at one of these two for as long as the process runs, so a notification that is
// still queued never reads freed memory.
const POWERBROADCAST_SETTING& SettingFor(bool on) {
  static const POWERBROADCAST_SETTING kOff = {GUID_MONITOR_POWER_ON, 1, {0}};
  static const POWERBROADCAST_SETTING kOn = {GUID_MONITOR_POWER_ON, 1, {1}};
  return on ? kOn : kOff;
}

void Notify(HWND window, bool on) {
  SendNotifyMessageA(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                     reinterpret_cast<LPARAM>(&SettingFor(on)));
}

void DeliverMonitorPower(bool on) {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> lock(Watch().m);
    for (PowerRegistration* r : Watch().registrations) targets.push_back(r->window);
  }
  for (HWND h : targets) Notify(h, on);
}

// The DPMS state of the X server: 1 on, 0 standby, suspend or off, -1 when it cannot tell.
int DpmsState() {
  std::lock_guard<std::mutex> lock(S().m);
  ::Display* d = DisplayLocked();
  int base, error;
  if (!d || !DPMSQueryExtension(d, &base, &error) || !DPMSCapable(d)) return -1;
  CARD16 level = DPMSModeOn;
  XMD_BOOL enabled = 0;
  if (!DPMSInfo(d, &level, &enabled)) return -1;
  return !enabled || level == DPMSModeOn ? 1 : 0;
}

// Only the server's own changes are passed on: a state told by other means (the test injection) is not
// undone by the next reading.
void PollDpms(int previous) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int state = DpmsState();
    if (state < 0 || state == previous) continue;
    previous = state;
    DeliverMonitorPower(state == 1);
  }
}

void WatchClockGap() {
  long long last = GapMs();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long long now = GapMs();
    if (now - last > 1500) AutoResume();
    last = now;
  }
}

}  // namespace

void BroadcastResume() {
  for (HWND h : TopLevelWindows()) {
    SendNotifyMessageA(h, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendNotifyMessageA(h, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  }
}

void StartPowerWatchLocked() {
  static bool started = false;
  if (started) return;
  started = true;
  std::thread(WatchClockGap).detach();
  dmplat::power::WatchPrepareForSleep(OnSleepSignal);
}

}  // namespace dmplat::user

using namespace dmplat::user;

void dmplat::WindowTestSystemResumed() {
  BroadcastResume();
}

void dmplat::PowerTestPrepareForSleep(bool starting) {
  if (starting)
    BroadcastSuspend();
  else
    BroadcastResume();
}

void dmplat::PowerTestMonitorPower(bool on) {
  DeliverMonitorPower(on);
}

extern "C" HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE hRecipient, const GUID* guid, DWORD flags) {
  HWND window = static_cast<HWND>(hRecipient);
  if (!guid || flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (std::memcmp(guid, &GUID_MONITOR_POWER_ON, sizeof(GUID)) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  int state = DpmsState();
  auto* r = new PowerRegistration{window};
  bool startPoll = false;
  {
    std::lock_guard<std::mutex> lock(Watch().m);
    Watch().registrations.push_back(r);
    startPoll = state >= 0 && !Watch().pollStarted;
    if (startPoll) Watch().pollStarted = true;
  }
  if (startPoll) std::thread(PollDpms, state).detach();
  // As on Windows, the current state arrives at once when it is known.
  if (state >= 0) Notify(window, state == 1);
  return r;
}

extern "C" BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
  std::lock_guard<std::mutex> lock(Watch().m);
  auto& list = Watch().registrations;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it != handle) continue;
    delete *it;
    list.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

extern "C" BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
  if (!global || !policy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::memset(global, 0, sizeof(*global));
  std::memset(policy, 0, sizeof(*policy));
  global->Revision = 1;
  policy->user.Revision = 1;
  policy->mach.Revision = 1;
  int video = 0;
  SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &video, 0);
  if (video <= 0) {
    video = 0;
    std::lock_guard<std::mutex> lock(S().m);
    ::Display* d = DisplayLocked();
    int base, error;
    CARD16 level = 0, standby = 0, suspend = 0, off = 0;
    XMD_BOOL enabled = 0;
    if (d && DPMSQueryExtension(d, &base, &error) && DPMSCapable(d) && DPMSInfo(d, &level, &enabled) &&
        enabled && DPMSGetTimeouts(d, &standby, &suspend, &off))
      video = off;
  }
  policy->user.VideoTimeoutAc = policy->user.VideoTimeoutDc = static_cast<ULONG>(video);
  dmplat::power::IdlePolicy idle = dmplat::power::ReadLogindIdlePolicy(dmplat::power::LogindConfigDir());
  policy->user.IdleAc.Action = policy->user.IdleDc.Action = static_cast<POWER_ACTION>(idle.action);
  policy->user.IdleTimeoutAc = policy->user.IdleTimeoutDc = idle.seconds;
  return 1;
}
