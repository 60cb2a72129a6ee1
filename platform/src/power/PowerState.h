// Shared state of power management: where the host's power files are, and the bus stand-in of tests.
#pragma once

#include <windows.h>

#include <powrprof.h>

#include <functional>
#include <mutex>
#include <string>

#include "platform/PowerTest.h"

namespace dmplat::power {

struct PowerState {
  std::mutex m;
  PowerTestPaths paths;
  std::function<BOOL(bool)> suspendHandler;
};
PowerState& State();

// The paths in use, with the host's defaults for those not set.
std::string PowerSupplyDir();
std::string LogindConfigDir();
std::string PowerStateFile();

// logind's idle action as a power action and its time-out in seconds (0 when it does not sleep).
struct IdlePolicy {
  int action = 0;  // POWER_ACTION
  unsigned long seconds = 0;
};
IdlePolicy ReadLogindIdlePolicy(const std::string& configDir);

// Parses a systemd time span ("90", "30s", "20min", "1h 30min"); false when it is not one.
bool ParseTimeSpan(const std::string& text, unsigned long* seconds);

// Asks logind to sleep or hibernate; the last error is set on failure.
BOOL LogindSleep(bool hibernate);

// Watches logind's PrepareForSleep on the system bus in a thread of its own, calling `onSignal` with its
// argument; does nothing when there is no bus.
void WatchPrepareForSleep(void (*onSignal)(bool starting));

}  // namespace dmplat::power
