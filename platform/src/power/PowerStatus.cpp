// GetSystemPowerStatus from /sys/class/power_supply, SetSystemPowerState on /sys/power/state, and
// logind's idle policy read from its configuration files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "power/PowerState.h"

namespace dmplat::power {

// Answers the power calls from small text files and logind's configuration. The paths and the
// suspend handler live in one shared PowerState, which tests can overwrite; an empty path stands
// for the host's default. The three path functions lock its mutex and return a copy, so they must
// not be called with the mutex held. GetSystemPowerStatus scans the supplies one by one,
// SetSystemPowerState writes a word to the kernel's state file, and SetSuspendState goes to the
// handler if there is one and to LogindSleep otherwise. ReadLogindIdlePolicy reads the
// configuration and has ParseTimeSpan convert the delay.
PowerState& State() {
  static PowerState s;
  return s;
}

namespace {

std::string Or(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // A file that cannot be opened leaves the line empty, the same as an empty file.
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir returns names in no set order; sorting fixes which drop-in is applied last and which
  // battery is reported.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Applies the [Login] settings of one file to the two values.
void ReadLogindFile(const std::string& path, std::string* action, std::string* seconds) {
  std::ifstream in(path);
  std::string line;
  bool login = false;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Settings count only under an exact [Login] heading; another heading switches them off
      // again.
      login = line == "[Login]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (!login || eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    // Values are overwritten only when the key appears, so an earlier file's setting survives a
    // later file that is silent on it, and the last assignment wins.
    if (key == "IdleAction") *action = value;
    if (key == "IdleActionSec") *seconds = value;
  }
}

}  // namespace

std::string PowerSupplyDir() {
  std::lock_guard<std::mutex> lock(State().m);
  return Or(State().paths.powerSupply, "/sys/class/power_supply");
}
std::string LogindConfigDir() {
  std::lock_guard<std::mutex> lock(State().m);
  return Or(State().paths.logindConfig, "/etc/systemd");
}
std::string PowerStateFile() {
  std::lock_guard<std::mutex> lock(State().m);
  return Or(State().paths.powerState, "/sys/power/state");
}

// Adds up pairs of number and unit: "1h 30min" gives 3600 + 1800 = 5400, and a bare "90" gives 90.
// On failure *seconds is left alone.
bool ParseTimeSpan(const std::string& text, unsigned long* seconds) {
  static const struct {
    const char* unit;
    unsigned long factor;
  } kUnits[] = {{"", 1},         {"s", 1},     {"sec", 1},     {"second", 1},
                {"seconds", 1},  {"m", 60},    {"min", 60},    {"minute", 60},
                {"minutes", 60}, {"h", 3600},  {"hr", 3600},   {"hour", 3600},
                {"hours", 3600}, {"d", 86400}, {"day", 86400}, {"days", 86400}};
  unsigned long long total = 0;
  std::size_t i = 0;
  bool any = false;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    unsigned long long n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      n = n * 10 + static_cast<unsigned>(text[i++] - '0');
      // Checked at each digit, which keeps n small enough that neither the next digit nor the
      // multiplication by at most 86400 can overflow 64 bits.
      if (n > 0xFFFFFFFFull) return false;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    std::string unit = text.substr(start, i - start);
    unsigned long factor = 0;
    for (const auto& u : kUnits)
      if (unit == u.unit) factor = u.factor;
    // No listed unit has factor 0, so 0 here means the unit is unknown.
    if (factor == 0) return false;
    total += n * factor;
    if (total > 0xFFFFFFFFull) return false;
    any = true;
  }
  // Empty or blank text is not a time span.
  if (!any) return false;
  *seconds = static_cast<unsigned long>(total);
  return true;
}

IdlePolicy ReadLogindIdlePolicy(const std::string& configDir) {
  // systemd's defaults, then the main file, then the drop-ins in name order.
  std::string action = "ignore", span = "30min";
  ReadLogindFile(configDir + "/logind.conf", &action, &span);
  for (const std::string& name : ListDir(configDir + "/logind.conf.d"))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
      ReadLogindFile(configDir + "/logind.conf.d/" + name, &action, &span);
  IdlePolicy p;
  if (action == "suspend")
    p.action = 2;  // PowerActionSleep
  else if (action == "hibernate" || action == "hybrid-sleep" || action == "suspend-then-hibernate")
    p.action = 3;  // PowerActionHibernate
  else
    return p;
  unsigned long seconds = 0;
  // A delay that cannot be parsed turns the policy off altogether, with action 0.
  if (!ParseTimeSpan(span, &seconds)) return IdlePolicy{};
  p.seconds = seconds;
  return p;
}

}  // namespace dmplat::power

using namespace dmplat::power;

void dmplat::PowerTestSetPaths(const PowerTestPaths& paths) {
  std::lock_guard<std::mutex> lock(State().m);
  State().paths = paths;
}

void dmplat::PowerTestSetSuspendHandler(std::function<BOOL(bool hibernate)> handler) {
  std::lock_guard<std::mutex> lock(State().m);
  State().suspendHandler = std::move(handler);
}

extern "C" BOOL GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
  if (!status) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Starts from the values for unknown, which stay for whatever the scan cannot find out.
  status->ACLineStatus = 255;
  status->BatteryFlag = 255;
  status->BatteryLifePercent = 255;
  status->SystemStatusFlag = 0;
  status->BatteryLifeTime = 0xFFFFFFFF;
  status->BatteryFullLifeTime = 0xFFFFFFFF;
  std::string root = PowerSupplyDir();
  bool mainsSeen = false, mainsOnline = false, batterySeen = false;
  for (const std::string& name : ListDir(root)) {
    std::string dir = root + "/" + name + "/";
    std::string type = ReadLine(dir + "type");
    if (type == "Mains") {
      mainsSeen = true;
      mainsOnline = mainsOnline || ReadLine(dir + "online") == "1";
    } else if (type == "Battery" && !batterySeen && ReadLine(dir + "present") != "0") {
      // Only the first battery in name order counts. One without a present file is taken as there,
      // since an empty line is not "0".
      batterySeen = true;
      std::string capacity = ReadLine(dir + "capacity");
      char* end = nullptr;
      long percent = std::strtol(capacity.c_str(), &end, 10);
      BYTE flag = 0;
      if (!capacity.empty() && *end == 0 && percent >= 0 && percent <= 100) {
        status->BatteryLifePercent = static_cast<BYTE>(percent);
        // 80 gives 1, 50 gives 0, 20 gives 2 and 3 gives 4; the test for under 5 must come before
        // the one for under 33. Charging adds 8, so 80 while charging gives 9.
        flag = percent > 66 ? 1 : percent < 5 ? 4 : percent < 33 ? 2 : 0;
      }
      std::string state = ReadLine(dir + "status");
      if (state == "Charging") flag |= 8;
      status->BatteryFlag = flag;
      // Without a mains supply of its own, a discharging battery means the line is off.
      if (!mainsSeen && state == "Discharging") status->ACLineStatus = 0;
    }
  }
  // Decided after the loop, so a mains supply overrules what the battery suggested even when it is
  // listed later.
  if (mainsSeen) status->ACLineStatus = mainsOnline ? 1 : 0;
  if (!batterySeen && mainsSeen) status->BatteryFlag = 128;
  return TRUE;
}

extern "C" BOOL SetSystemPowerState(BOOL fSuspend, BOOL /*fForce*/) {
  // The file is never created: only a kernel that offers it is asked.
  std::string path = PowerStateFile();
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED
                                                                     : ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const char* word = fSuspend ? "mem" : "disk";
  ssize_t n = write(fd, word, std::strlen(word));
  // Saved before close, which may change errno.
  int error = errno;
  close(fd);
  if (n != static_cast<ssize_t>(std::strlen(word))) {
    SetLastError(error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOLEAN SetSuspendState(BOOLEAN bHibernate, BOOLEAN /*bForce*/,
                                   BOOLEAN /*bWakeupEventsDisabled*/) {
  std::function<BOOL(bool)> handler;
  {
    std::lock_guard<std::mutex> lock(State().m);
    handler = State().suspendHandler;
  }
  // Called on a copy after the lock is released, so that a handler may itself use functions that
  // lock the mutex.
  if (handler) return handler(bHibernate != 0) ? 1 : 0;
  return LogindSleep(bHibernate != 0) ? 1 : 0;
}
