// Clock frequencies of the host's processors, as CallNtPowerInformation reports them.
#pragma once

#include <powrprof.h>

#include <string>
#include <vector>

namespace dmplat::power {

// The processors GetSystemInfo counts (this process's affinity, at most 64), as host cpu numbers.
std::vector<int> ProcessorNumbers();

// One record per entry of `cpus` (Number is the position): the current, maximum and limit frequencies from
// `<cpuRoot>/cpu<N>/cpufreq/` (scaling_cur_freq, cpuinfo_max_freq, scaling_max_freq, in kHz), else the
// "cpu MHz" line of that processor in `cpuinfo` (current, maximum and limit alike). A processor without
// either reads 0. `anyKnown` tells whether any processor had a figure.
std::vector<PROCESSOR_POWER_INFORMATION> ReadProcessorPower(const std::vector<int>& cpus,
                                                            const std::string& cpuRoot,
                                                            const std::string& cpuinfo, bool* anyKnown);

}  // namespace dmplat::power
