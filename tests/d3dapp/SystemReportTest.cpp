// The start-up report on this machine: each line checked against what Linux itself says.
#include "TestApp.h"

#include <Engine/D3DApplication/SystemReport.h>
#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace apptest;

namespace {

// The value of the first "key: value" line of a /proc file, or of a key=value file.
std::string FileValue(const char* path, const std::string& key, char separator) {
  // A file that cannot be opened makes the first getline fail, so a missing file and a missing key
  // both end in the empty string.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The key is compared as a prefix only, and the rest up to the separator is skipped. That lets
    // the tabs before the colon in /proc/cpuinfo pass.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string rest = line.substr(key.size());
    size_t at = rest.find(separator);
    if (at == std::string::npos) continue;
    rest = rest.substr(at + 1);
    // Blanks and double quotes are trimmed from both ends, so PRETTY_NAME="Some Linux" gives Some
    // Linux. A value made of nothing else has no first character to keep and becomes empty.
    size_t b = rest.find_first_not_of(" \t\"");
    size_t e = rest.find_last_not_of(" \t\"");
    return b == std::string::npos ? std::string() : rest.substr(b, e - b + 1);
  }
  return std::string();
}

TEST(SystemReportTest, SystemLinesMatchTheHost) {
  // The result is dropped on purpose: the call moves the read position past older text, so the
  // next one returns the report alone.
  NewLogText();
  SystemReport::LogSystemInfo();
  std::string log = NewLogText();
  EXPECT_NE(log.find("Local date/time: "), std::string::npos);
  std::string model = FileValue("/proc/cpuinfo", "model name", ':');
  if (!model.empty()) {
    EXPECT_NE(log.find("CPU: " + model + " ("), std::string::npos) << log;
  }
  std::string flags = FileValue("/proc/cpuinfo", "flags", ':');
  // The spaces on both sides keep a longer flag name that contains sse2 from matching.
  if (flags.find(" sse2 ") != std::string::npos) {
    EXPECT_NE(log.find(" features: "), std::string::npos);
    EXPECT_NE(log.find("SSE2 "), std::string::npos);
  }
  // atol stops at the unit after the number, and an empty value becomes 0, which the assertion
  // below rejects. The division drops the remainder: 16000500 kB is expected as 15625 MB.
  long totalKb = std::atol(FileValue("/proc/meminfo", "MemTotal", ':').c_str());
  ASSERT_GT(totalKb, 0);
  EXPECT_NE(log.find("Physical memory: " + std::to_string(totalKb / 1024) + " MB"), std::string::npos) << log;
  EXPECT_NE(log.find("Microsoft Windows 10 Pro (build 19045), 64-bit\n"), std::string::npos) << log;
  std::string pretty = FileValue("/etc/os-release", "PRETTY_NAME", '=');
  EXPECT_NE(log.find("Host system: " + (pretty.empty() ? std::string("unknown") : pretty) + ", kernel "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("User has administrative rights: ") + (geteuid() == 0 ? "yes" : "no")),
            std::string::npos);
  EXPECT_NE(log.find("Screensaver timeout: "), std::string::npos);
  if (dmplat::D3D9VulkanAvailable()) {
    std::string name;
    unsigned long long memory = 0;
    ASSERT_TRUE(SystemReport::QueryVulkanDevice(&name, &memory));
    EXPECT_FALSE(name.empty());
    EXPECT_NE(log.find("Vulkan device: " + name + ", device-local memory: "), std::string::npos) << log;
  }
}

TEST(SystemReportTest, WindowsVersionNames) {
  struct Case {
    const char* version;
    const char* text;
  };
  const Case cases[] = {{"10.0.19045", "Microsoft Windows 10 Pro (build 19045), 64-bit"},
                        {"10.0.22631", "Microsoft Windows 11 Pro (build 22631), 64-bit"},
                        {"6.1.7601", "Microsoft Windows 7 Professional (build 7601), 64-bit"},
                        {"4.0.1381", "Unsupported Windows version"}};
  for (const Case& c : cases) {
    setenv("DUSKMIRE_WINDOWS_VERSION", c.version, 1);
    EXPECT_EQ(SystemReport::GetWindowsVersionName(), c.text) << c.version;
  }
  // The variable belongs to the whole process, so the last case's version would otherwise reach
  // later tests.
  unsetenv("DUSKMIRE_WINDOWS_VERSION");
}

TEST(SystemReportTest, StartLogsAdapterAndCapabilities) {
  dmplat::D3D9ResetAdapters();
  dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
  NewLogText();
  TestApp app;
  ASSERT_EQ(StartApp(app), S_OK);
  std::string log = NewLogText();
  const char* ordered[] = {"Multimedia timer resolution: 1",
                           "Local date/time: ",
                           "Monitor 0 found.",
                           "Adapter description: Duskmire Headless Adapter 0",
                           "Free video memory: ",
                           "Chipset VendorId: ",
                           "Driver description: ",
                           "Build: ",
                           "Caps = ",
                           "MaxVertexW = ",
                           "GuardBand Left,Top,Right,Botton = ",
                           "VertexShaderVersion = 3.0",
                           "PixelShaderVersion = 3.0",
                           "VS20Caps.NumTemps = ",
                           "MaxPixelShader30InstructionSlots = ",
                           "Using device: "};
  size_t at = 0;
  for (const char* line : ordered) {
    // Each search starts where the previous line was found, which checks the order as well as the
    // presence. When a line is missing the position stays put, so if "Build: " is absent, "Caps =
    // " is still sought from "Driver description: " onwards.
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " after position " << at << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  app.Cleanup();
}

}  // namespace
