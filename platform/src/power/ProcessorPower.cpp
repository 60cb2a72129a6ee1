// CallNtPowerInformation(ProcessorInformation): the processors' frequencies from cpufreq, or from
// /proc/cpuinfo where the host has no cpufreq (virtual machines, containers).
#include "power/ProcessorPower.h"

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace dmplat::power {
namespace {

// A frequency file in kHz as MHz (rounded), or 0 when missing or not a number.
ULONG ReadKhzAsMhz(const std::string& path) {
  // operator>> leaves the stream failed for a missing file, an empty one, or text that is no
  // number, so a single test covers them all and no error gets out.
  std::ifstream in(path);
  unsigned long long khz = 0;
  if (!(in >> khz)) return 0;
  // Adding half a unit rounds to the nearest MHz: 2399600 kHz gives 2400100 / 1000 = 2400.
  // Anything under 500 kHz becomes 0 and then counts as unknown.
  unsigned long long mhz = (khz + 500) / 1000;
  return mhz > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(mhz);
}

std::string Trim(const std::string& s) {
  // cpuinfo pads its keys with tabs before the colon, so both blanks and tabs must go before a key
  // can be compared.
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// "processor : N" followed later by "cpu MHz : F", per processor.
std::map<int, ULONG> CpuinfoMhz(const std::string& path) {
  std::map<int, ULONG> result;
  std::ifstream in(path);
  std::string line;
  // -1 means no usable processor number is in force; "cpu MHz" lines are then ignored rather than
  // booked to the wrong processor.
  int current = -1;
  while (std::getline(in, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    char* end = nullptr;
    if (key == "processor") {
      long n = std::strtol(value.c_str(), &end, 10);
      // The whole value must be a number: "3" is taken, while "3x" or an empty value resets to -1,
      // so the lines that follow are not credited to the previous processor.
      current = end != value.c_str() && *end == 0 && n >= 0 && n < 1 << 20 ? static_cast<int>(n) : -1;
    } else if (key == "cpu MHz" && current >= 0) {
      double mhz = std::strtod(value.c_str(), &end);
      // The upper bound keeps the rounded result inside a 32-bit ULONG, and a NaN fails the first
      // comparison. 2399.998 is stored as 2400.
      if (end != value.c_str() && mhz > 0 && mhz < 4e9)
        result[current] = static_cast<ULONG>(std::lround(mhz));
    }
  }
  return result;
}

}  // namespace

std::vector<int> ProcessorNumbers() {
  // As GetSystemInfo counts them.
  std::vector<int> cpus;
  cpu_set_t set;
  // The scan runs upward, so with more than 64 allowed processors the lowest-numbered 64 are kept.
  // If the call fails, nothing is added and the online count below takes over.
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < 64; ++i)
      if (CPU_ISSET(i, &set)) cpus.push_back(i);
  if (cpus.empty()) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; the result is held to 1..64, so the list is never empty and
    // callers may rely on at least one record.
    long count = online > 0 ? (online > 64 ? 64 : online) : 1;
    for (int i = 0; i < count; ++i) cpus.push_back(i);
  }
  return cpus;
}

std::vector<PROCESSOR_POWER_INFORMATION> ReadProcessorPower(const std::vector<int>& cpus,
                                                            const std::string& cpuRoot,
                                                            const std::string& cpuinfo, bool* anyKnown) {
  std::vector<PROCESSOR_POWER_INFORMATION> records(cpus.size());
  std::map<int, ULONG> fallback;
  // A flag of its own, because an empty map is also a valid outcome of reading; cpuinfo is parsed
  // at most once per call, and only if some processor lacks cpufreq.
  bool fallbackRead = false;
  *anyKnown = false;
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    PROCESSOR_POWER_INFORMATION& r = records[i];
    std::memset(&r, 0, sizeof r);
    // For cpus {2, 5} the records are numbered 0 and 1, though their files come from cpu2 and
    // cpu5.
    r.Number = static_cast<ULONG>(i);
    std::string dir = cpuRoot + "/cpu" + std::to_string(cpus[i]) + "/cpufreq/";
    r.CurrentMhz = ReadKhzAsMhz(dir + "scaling_cur_freq");
    r.MaxMhz = ReadKhzAsMhz(dir + "cpuinfo_max_freq");
    r.MhzLimit = ReadKhzAsMhz(dir + "scaling_max_freq");
    // A limit alone is not enough to count as known. With either of the other two, the gaps are
    // filled: current 1800, maximum 0 and limit 0 end as 1800 for all three.
    if (r.MaxMhz != 0 || r.CurrentMhz != 0) {
      if (r.MaxMhz == 0) r.MaxMhz = r.CurrentMhz;
      if (r.CurrentMhz == 0) r.CurrentMhz = r.MaxMhz;
      // Keeps the limit at or below the maximum.
      if (r.MhzLimit == 0 || r.MhzLimit > r.MaxMhz) r.MhzLimit = r.MaxMhz;
      *anyKnown = true;
      continue;
    }
    if (!fallbackRead) {
      fallback = CpuinfoMhz(cpuinfo);
      fallbackRead = true;
    }
    // A processor absent from the map keeps its zeros and does not set anyKnown.
    auto it = fallback.find(cpus[i]);
    if (it != fallback.end()) {
      r.CurrentMhz = r.MaxMhz = r.MhzLimit = it->second;
      *anyKnown = true;
    }
  }
  return records;
}

}  // namespace dmplat::power

extern "C" NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID /*InputBuffer*/,
                                           ULONG /*InputBufferLength*/, PVOID OutputBuffer,
                                           ULONG OutputBufferLength) {
  if (InformationLevel != ProcessorInformation) return STATUS_INVALID_PARAMETER;
  std::vector<int> cpus = dmplat::power::ProcessorNumbers();
  std::size_t needed = cpus.size() * sizeof(PROCESSOR_POWER_INFORMATION);
  // Size is checked before the pointer, so a null buffer of length 0 reports
  // STATUS_BUFFER_TOO_SMALL.
  if (OutputBufferLength < needed) return STATUS_BUFFER_TOO_SMALL;
  if (!OutputBuffer) return STATUS_INVALID_PARAMETER;
  bool anyKnown = false;
  std::vector<PROCESSOR_POWER_INFORMATION> records =
      dmplat::power::ReadProcessorPower(cpus, "/sys/devices/system/cpu", "/proc/cpuinfo", &anyKnown);
  // One known processor is enough to succeed. When none is known, the caller's buffer is left
  // untouched.
  if (!anyKnown) return STATUS_NOT_SUPPORTED;
  std::memcpy(OutputBuffer, records.data(), needed);
  return STATUS_SUCCESS;
}
