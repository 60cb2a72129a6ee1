// One player per mode: a second start asks the first to quit, then ends the players still running, which
// are only processes of this user running the same program file (never a program whose name looks alike).
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <string>

#include "AppFixture.h"
#include "TestSupport.h"

namespace {

const char* const kMutex = "Brindlecove Test mutex";
const char* const kQuit = "Brindlecove Test event";

PROCESS_INFORMATION Start(const std::string& program, const std::string& args) {
  PROCESS_INFORMATION pi = {};
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  std::string line = "\"" + program + "\" " + args;
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    ADD_FAILURE() << "could not start " << program;
  return pi;
}

DWORD Finish(PROCESS_INFORMATION& pi, DWORD timeoutMs = 20000) {
  return dmtest::FinishProcess(pi, timeoutMs);
}

// Waits until the holder owns the mutex (a handshake of our own would take it otherwise).
void WaitForHolder() {
  for (int i = 0; i < 200; ++i) {
    HANDLE m = CreateMutexA(nullptr, FALSE, kMutex);
    const bool held = GetLastError() == ERROR_ALREADY_EXISTS;
    if (m) CloseHandle(m);
    if (held) return;
    Sleep(25);
  }
  ADD_FAILURE() << "the holder never took the mutex";
}

TEST(InstanceTest, FreeMutexIsTakenAtOnce) {
  apptest::TestScreensaver app("");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.TakeInstance(kMutex, kQuit));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  app.ReleaseInstance();
}

TEST(InstanceTest, RunningInstanceIsAskedToQuit) {
  PROCESS_INFORMATION holder =
      Start(DM_INSTANCE_HELPER, std::string("hold \"") + kMutex + "\" \"" + kQuit + "\" 1");
  WaitForHolder();
  PROCESS_INFORMATION taker =
      Start(DM_INSTANCE_HELPER, std::string("take \"") + kMutex + "\" \"" + kQuit + "\"");
  EXPECT_EQ(Finish(taker), 0u);
  EXPECT_EQ(Finish(holder), 5u);  // it ended on its own when asked
}

TEST(InstanceTest, InstanceThatStaysIsEndedButAlikeNamesAreLeftAlone) {
  // A program of another file whose name has the player's look.
  const std::string decoyDir = dmtest::MakeTempDir("decoy");
  const std::string decoy = decoyDir + "/Other 3D Screensaver.exe";
  std::filesystem::copy_file(DM_INSTANCE_HELPER, decoy);
  std::filesystem::permissions(decoy, std::filesystem::perms::owner_all);
  PROCESS_INFORMATION alike = Start(decoy, "wait");

  PROCESS_INFORMATION holder =
      Start(DM_INSTANCE_HELPER, std::string("hold \"") + kMutex + "\" \"" + kQuit + "\" 0");
  WaitForHolder();
  PROCESS_INFORMATION taker =
      Start(DM_INSTANCE_HELPER, std::string("take \"") + kMutex + "\" \"" + kQuit + "\"");
  EXPECT_EQ(Finish(taker), 0u);
  // Ended by the taker: neither its own answer (5) nor its own time-out (4).
  const DWORD holderCode = Finish(holder);
  EXPECT_NE(holderCode, 4u);
  EXPECT_NE(holderCode, 5u);
  EXPECT_NE(holderCode, 1000u);

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(alike.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  TerminateProcess(alike.hProcess, 0);
  Finish(alike);
}

TEST(InstanceTest, OtherUsersProcessesCannotBeOpened) {
  // Process 1 belongs to the system; only a privileged test run owns it.
  if (geteuid() == 0) GTEST_SKIP() << "running as the system's user";
  SetLastError(0);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(InstanceTest, ImageNameIsTheProgramFile) {
  PROCESS_INFORMATION child = Start(DM_INSTANCE_HELPER, "wait");
  char image[4096] = {};
  DWORD size = sizeof(image);
  ASSERT_TRUE(QueryFullProcessImageNameA(child.hProcess, 0, image, &size));
  EXPECT_EQ(std::filesystem::canonical(image), std::filesystem::canonical(DM_INSTANCE_HELPER));
  EXPECT_EQ(size, std::string(image).size());
  DWORD small = 4;
  EXPECT_FALSE(QueryFullProcessImageNameA(child.hProcess, 0, image, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  TerminateProcess(child.hProcess, 0);
  Finish(child);
}

}  // namespace
