// logind on the system bus: the sleep request of SetSuspendState and the PrepareForSleep signal that the
// window layer turns into suspend and resume broadcasts.
#include <systemd/sd-bus.h>

#include <thread>

#include "power/PowerState.h"

namespace dmplat::power {

namespace {

const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

void (*g_onSleepSignal)(bool) = nullptr;

int OnPrepareForSleep(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  int starting = 0;
  if (sd_bus_message_read(m, "b", &starting) >= 0 && g_onSleepSignal) g_onSleepSignal(starting != 0);
  return 0;
}

void WatchLoop(sd_bus* bus) {
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  sd_bus_flush_close_unref(bus);
}

}  // namespace

BOOL LogindSleep(bool hibernate) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Not interactive: a policy that would ask for a password refuses instead.
  int r = sd_bus_call_method(bus, kService, kPath, kManager, hibernate ? "Hibernate" : "Suspend", &error,
                             &reply, "b", 0);
  BOOL ok = r >= 0;
  if (!ok) {
    bool denied = sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
                  sd_bus_error_has_name(&error, "org.freedesktop.login1.OperationInProgress") ||
                  sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED);
    SetLastError(denied ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return ok;
}

void WatchPrepareForSleep(void (*onSignal)(bool starting)) {
  g_onSleepSignal = onSignal;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  if (sd_bus_match_signal(bus, nullptr, kService, kPath, kManager, "PrepareForSleep", OnPrepareForSleep,
                          nullptr) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  std::thread(WatchLoop, bus).detach();
}

}  // namespace dmplat::power
