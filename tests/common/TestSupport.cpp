/*
 * Gives test programs their files, folders and helper processes. PrefixDir decides on one folder,
 * which ResetPrefix empties and exports as DUSKMIRE_PREFIX and below which MakeTempDir builds.
 * StartSelf runs this same executable again with other arguments, and FinishProcess takes the
 * result, waits and closes its handles.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace dmtest {

std::string PrefixDir() {
  const char* dir = std::getenv("DM_TEST_PREFIX");
  if (dir && *dir) return dir;
  return (fs::temp_directory_path() / "duskmire-test-prefix").string();
}

std::string ResetPrefix() {
  std::string dir = PrefixDir();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  setenv("DUSKMIRE_PREFIX", dir.c_str(), 1);
  return dir;
}

std::string MakeTempDir(const std::string& name) {
  fs::path dir = fs::path(PrefixDir()) / "tmp" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // The kernel ends each argument with a NUL, so the bytes "a", NUL, "b", NUL give "a" and then
  // "b". An empty argument is kept as an empty string.
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string SelfPath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

PROCESS_INFORMATION StartSelf(const std::string& tail) {
  // The quotes keep a program path with spaces in one piece. The tail goes in unchanged, so the
  // caller quotes its own arguments. CreateProcessA takes a writable command line, hence the local
  // string.
  std::string line = "\"" + SelfPath() + "\" " + tail;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << "error " << GetLastError();
  return pi;
}

DWORD FinishProcess(PROCESS_INFORMATION& pi, DWORD timeoutMs) {
  if (!pi.hProcess) return 1001;
  // This value stays when the wait does not end with the process; the process is not terminated
  // then, only its handles are closed. Clearing pi below makes a second call return 1001 instead
  // of closing the handles twice.
  DWORD code = 1000;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  pi = PROCESS_INFORMATION{};
  return code;
}

}  // namespace dmtest
