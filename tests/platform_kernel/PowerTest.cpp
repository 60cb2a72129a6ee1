// CallNtPowerInformation(ProcessorInformation): record count and sizes on this host, and the frequency
// sources (cpufreq, /proc/cpuinfo) over a made-up processor tree.
#include <gtest/gtest.h>
#include <powrprof.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "power/ProcessorPower.h"

namespace {

// Checks processor frequency records from two sides. On the real host the figures are unknown, so
// those tests check counts, sizes, status codes and relations between fields, taking the record
// count from GetSystemInfo. Over a small fake tree of frequency files, ReadProcessorPower has
// known input, so the exact MHz values and the order of the sources can be checked.
DWORD ProcessorCount() {
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors;
}

TEST(ProcessorPower, OneRecordPerProcessorOfGetSystemInfo) {
  const DWORD count = ProcessorCount();
  ASSERT_GT(count, 0u);
  const ULONG needed = static_cast<ULONG>(count * sizeof(PROCESSOR_POWER_INFORMATION));
  // One record more than the call is told about. With 8 processors and 24-byte records, 192 bytes
  // are offered and 216 allocated; the 0xCD fill makes a write into the spare record visible.
  std::vector<PROCESSOR_POWER_INFORMATION> records(count + 1);
  std::memset(records.data(), 0xCD, records.size() * sizeof records[0]);
  NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), needed);
  // A host may offer no frequency at all, so this comes before the success check and skips the
  // test.
  if (status == STATUS_NOT_SUPPORTED) GTEST_SKIP() << "the host reports no processor frequency";
  ASSERT_EQ(status, STATUS_SUCCESS);
  for (DWORD i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].Number, i);
    EXPECT_LE(records[i].MhzLimit, records[i].MaxMhz);
    EXPECT_EQ(records[i].MaxIdleState, 0u);
    EXPECT_EQ(records[i].CurrentIdleState, 0u);
  }
  // Asked of the first processor alone; the others may report zero.
  EXPECT_GT(records[0].MaxMhz, 0u);
  EXPECT_EQ(records[count].Number, 0xCDCDCDCDu);  // nothing written beyond the records
}

TEST(ProcessorPower, ShortBufferAndOtherLevels) {
  const DWORD count = ProcessorCount();
  const ULONG needed = static_cast<ULONG>(count * sizeof(PROCESSOR_POWER_INFORMATION));
  std::vector<PROCESSOR_POWER_INFORMATION> records(count);
  std::memset(records.data(), 0xCD, needed);
  // Nothing, a fragment, one whole record, and one byte short of enough. With a single processor
  // the third length equals needed and would succeed, so the loop skips it.
  const ULONG lengths[] = {0, 1, static_cast<ULONG>(sizeof(PROCESSOR_POWER_INFORMATION)), needed - 1};
  for (ULONG length : lengths) {
    if (length >= needed) continue;
    SCOPED_TRACE(length);
    EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), length),
              static_cast<NTSTATUS>(0xC0000023L));
  }
  // A short buffer is left untouched even when it could hold the first record: the answer is all
  // or nothing.
  EXPECT_EQ(records[0].Number, 0xCDCDCDCDu);
  // The length is judged before the pointer. A null buffer of length 0 is merely too small,
  // whereas null with a sufficient length is an invalid parameter.
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, nullptr, 0), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, nullptr, needed),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CallNtPowerInformation(SystemBatteryState, nullptr, 0, records.data(), needed),
            STATUS_INVALID_PARAMETER);
  // Six 4-byte fields. Callers compute buffer lengths from this size, so it must not change.
  EXPECT_EQ(sizeof(PROCESSOR_POWER_INFORMATION), 24u);
}

// A processor tree below the test's prefix folder.
class FakeProcessors : public testing::Test {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("DM_TEST_PREFIX");
    root_ = std::string(prefix ? prefix : "/tmp") + "/fake-cpu";
    // Leftovers of an earlier test would act as extra sources, and mkdir below fails if the folder
    // still exists.
    std::string rm = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
  }
  // Called several times for one processor, so the mkdir results are ignored: the folders may
  // already be there. Values are in kHz, as in the cpufreq files of Linux.
  void Frequency(int cpu, const char* file, const char* value) {
    std::string dir = root_ + "/cpu" + std::to_string(cpu);
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/cpufreq").c_str(), 0755);
    std::ofstream(dir + "/cpufreq/" + file) << value;
  }
  void Cpuinfo(const std::string& text) { std::ofstream(root_ + "/cpuinfo") << text; }
  std::vector<PROCESSOR_POWER_INFORMATION> Read(const std::vector<int>& cpus, bool* any) {
    return dmplat::power::ReadProcessorPower(cpus, root_, root_ + "/cpuinfo", any);
  }
  std::string root_;
};

TEST_F(FakeProcessors, CpufreqFirstThenCpuinfoThenNothing) {
  // 1799600 kHz is 1799.6 MHz and must round to 1800. The 1000 MHz given for processor 0 in
  // cpuinfo must not appear, because cpufreq comes first.
  Frequency(0, "scaling_cur_freq", "1799600\n");
  Frequency(0, "cpuinfo_max_freq", "3600000\n");
  Frequency(0, "scaling_max_freq", "3000000\n");
  Frequency(3, "cpuinfo_max_freq", "2400000\n");  // no current figure: reads as the maximum
  Frequency(4, "scaling_cur_freq", "garbage");    // unreadable: falls back to cpuinfo
  Cpuinfo(
      "processor\t: 0\ncpu MHz\t\t: 1000.000\n\nprocessor\t: 4\ncpu MHz\t\t: 2245.780\n\n"
      "processor\t: 7\nmodel name\t: x\n\nprocessor\t: 9\ncpu MHz\t\t: 800.4\n");
  bool any = false;
  // Processors 0, 3, 4, 7 (nothing known) and 9 of the host, in that order.
  auto r = Read({0, 3, 4, 7, 9}, &any);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(any);
  struct Expected {
    ULONG current, max, limit;
  };
  // Cpuinfo figures are rounded too, 2245.780 to 2246 and 800.4 to 800, and serve as current,
  // maximum and limit at once. Processor 7 has no MHz line, so it keeps its place with zeros.
  const Expected expected[] = {
      {1800, 3600, 3000}, {2400, 2400, 2400}, {2246, 2246, 2246}, {0, 0, 0}, {800, 800, 800}};
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    // Number is the position in the request and not the host's number: host processor 9 becomes 4.
    EXPECT_EQ(r[i].Number, i);
    EXPECT_EQ(r[i].CurrentMhz, expected[i].current);
    EXPECT_EQ(r[i].MaxMhz, expected[i].max);
    EXPECT_EQ(r[i].MhzLimit, expected[i].limit);
  }
}

TEST_F(FakeProcessors, NoSourceAtAll) {
  // Starts as true, so the call has to clear it. The tree is empty, yet each requested processor
  // still gets a record of zeros.
  bool any = true;
  auto r = Read({0, 1}, &any);
  EXPECT_FALSE(any);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].MaxMhz, 0u);
}

TEST(ProcessorPower, NumbersFollowGetSystemInfo) {
  std::vector<int> cpus = dmplat::power::ProcessorNumbers();
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  ASSERT_EQ(cpus.size(), si.dwNumberOfProcessors);
  for (int cpu : cpus) {
    // The mask has at most 64 bits, and shifting by 64 or more is undefined, so higher processors
    // are left out.
    if (cpu < 64) {
      EXPECT_TRUE(si.dwActiveProcessorMask & (DWORD_PTR{1} << cpu)) << cpu;
    }
  }
}

}  // namespace
