// System suspend and resume as windows hear of them: the monotonic clock stops while the machine sleeps
// and the boot-time clock does not, so a growing gap between them means the system was suspended; every
// top-level window then gets WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC and PBT_APMRESUMESUSPEND.
#include <time.h>

#include <thread>

#include "platform/WindowTest.h"
#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

long long GapMs() {
  timespec mono{}, boot{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  return (boot.tv_sec - mono.tv_sec) * 1000LL + (boot.tv_nsec - mono.tv_nsec) / 1000000LL;
}

void Watch() {
  long long last = GapMs();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long long now = GapMs();
    if (now - last > 1500) BroadcastResume();
    last = now;
  }
}

}  // namespace

void BroadcastResume() {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> lock(S().m);
    for (auto& e : S().windows)
      if (!e.second->parent && e.second->created && !e.second->destroying) targets.push_back(e.second->hwnd);
  }
  for (HWND h : targets) {
    SendNotifyMessageA(h, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendNotifyMessageA(h, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  }
}

void StartPowerWatchLocked() {
  static bool started = false;
  if (started) return;
  started = true;
  std::thread(Watch).detach();
}

}  // namespace dmplat::user

void dmplat::WindowTestSystemResumed() {
  dmplat::user::BroadcastResume();
}
