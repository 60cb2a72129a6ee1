#include "ChildProcess.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace kerneltest {

namespace {

using dmtest::OwnArguments;

HANDLE MustOpenEvent(const std::string& name) {
  HANDLE h = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
  if (!h) std::_Exit(90);
  return h;
}

// The roles of the second process. Results are exit codes: 0 is success.
int RunChild(const std::vector<std::string>& a) {
  const std::string& role = a[2];
  auto arg = [&](std::size_t i) { return i + 3 < a.size() ? a[i + 3] : std::string(); };
  if (role == "exit") return std::atoi(arg(0).c_str());
  if (role == "mutex-exists") {  // the instance check of a second program
    HANDLE m = CreateMutexA(nullptr, TRUE, arg(0).c_str());
    if (!m) return 2;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 3;
    if (WaitForSingleObject(m, 0) != WAIT_TIMEOUT) return 4;
    return 0;
  }
  if (role == "signal") {  // opens the parent's event and signals it
    HANDLE e = MustOpenEvent(arg(0));
    return SetEvent(e) ? 0 : 5;
  }
  if (role == "await") {  // creates an event, tells the parent, waits to be signalled
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, arg(0).c_str());
    if (!e || GetLastError() == ERROR_ALREADY_EXISTS) return 6;
    SetEvent(MustOpenEvent(arg(1)));
    return WaitForSingleObject(e, 20000) == WAIT_OBJECT_0 ? 0 : 7;
  }
  if (role == "hold-mutex") {  // owns a mutex until it is killed
    HANDLE m = CreateMutexA(nullptr, TRUE, arg(0).c_str());
    if (!m || GetLastError() == ERROR_ALREADY_EXISTS) return 8;
    SetEvent(MustOpenEvent(arg(1)));
    Sleep(60000);
    return 9;
  }
  if (role == "wait-event") {  // runs until the parent's event is set, then ends with the given code
    HANDLE e = MustOpenEvent(arg(0));
    if (WaitForSingleObject(e, 20000) != WAIT_OBJECT_0) return 10;
    return std::atoi(arg(1).c_str());
  }
  if (role == "echo") {  // writes its command line and arguments to the file named by DM_ECHO_FILE
    const char* file = std::getenv("DM_ECHO_FILE");
    if (!file) return 11;
    std::ofstream out(file, std::ios::binary);
    out << GetCommandLineA() << '\n';
    for (std::size_t i = 3; i < a.size(); ++i) out << a[i] << '\n';
    return out ? 0 : 12;
  }
  if (role == "cwd") {  // exits 0 when started in the folder given
    char buffer[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, buffer);
    return arg(0) == buffer ? 0 : 13;
  }
  return 99;
}

struct ChildDispatch {
  ChildDispatch() {
    std::vector<std::string> args = OwnArguments();
    if (args.size() >= 3 && args[1] == "--kernel-child") {
      int code = RunChild(args);
      std::fflush(nullptr);
      std::_Exit(code);
    }
  }
} g_dispatch;

}  // namespace

std::string SelfPath() {
  return dmtest::SelfPath();
}

PROCESS_INFORMATION StartChild(const std::string& roleAndArgs) {
  return dmtest::StartSelf("--kernel-child " + roleAndArgs);
}

DWORD FinishChild(PROCESS_INFORMATION& pi) {
  return dmtest::FinishProcess(pi, 20000);
}

std::string UniqueName(const std::string& base) {
  return "Duskmire test " + base + " " + std::to_string(GetCurrentProcessId());
}

}  // namespace kerneltest
