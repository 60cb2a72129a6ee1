// Test controls of power management: where the host's power files are read, a stand-in for the system
// bus's sleep call, and the events the layer turns into WM_POWERBROADCAST.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace dmplat {

// The folders and files power management reads and writes; an empty text keeps the host's
// (/sys/class/power_supply, /etc/systemd, /sys/power/state).
struct PowerTestPaths {
  std::string powerSupply;
  std::string logindConfig;  // the folder holding logind.conf and logind.conf.d
  std::string powerState;
};
void PowerTestSetPaths(const PowerTestPaths& paths);

// Replaces the bus call of SetSuspendState (null: the system bus again). The handler gets the hibernate
// flag; it returns the result and sets the last error itself.
void PowerTestSetSuspendHandler(std::function<BOOL(bool hibernate)> handler);

// What the layer does when logind announces a sleep (starting: PBT_APMSUSPEND to every top-level window)
// or its end (PBT_APMRESUMEAUTOMATIC, then PBT_APMRESUMESUSPEND).
void PowerTestPrepareForSleep(bool starting);

// What the layer does when the monitors' DPMS state changes: PBT_POWERSETTINGCHANGE with
// GUID_MONITOR_POWER_ON to every window registered for it.
void PowerTestMonitorPower(bool on);

}  // namespace dmplat
