// Processes and named objects shared between processes, with this program as the second process.
#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <windows.h>

#include <platform/CommandLine.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kerneltest;

// Runs this test program a second time as a child and checks what two processes see of each other.
// StartChild passes a command word with its arguments, named events and mutexes keep the two in
// step, and the child's verdict comes back as the exit code from FinishChild. Parents wait for a
// ready event before relying on the child's objects, with time limits so that a stuck child cannot
// hang the run. The last tests need no child and check how command lines are split and quoted.
TEST(CrossProcess, SecondInstanceSeesTheMutexAndTheObjectEndsWithItsHolders) {
  std::string name = UniqueName("instance mutex");
  HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  // Success, not ERROR_ALREADY_EXISTS, shows that this call created the mutex. The handle stays
  // open until the child has finished, since the object would otherwise vanish with its last
  // holder.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The name contains a space, so it is quoted to reach the child as one argument.
  PROCESS_INFORMATION pi = StartChild("mutex-exists \"" + name + "\"");
  EXPECT_EQ(FinishChild(pi), 0u);
  ASSERT_TRUE(ReleaseMutex(m));
  ASSERT_TRUE(CloseHandle(m));

  // Nobody holds it any more: a new start creates it afresh.
  HANDLE again = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Opening does not create, and a name that merely begins the same is a different object.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, (name + " other").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ReleaseMutex(again);
  CloseHandle(again);
}

TEST(CrossProcess, ChildSignalsTheParentsQuitEvent) {
  std::string name = UniqueName("quit event");
  HANDLE quit = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(quit, nullptr);
  // Shows that the event starts unset, so the later success must come from the child's signal.
  EXPECT_EQ(WaitForSingleObject(quit, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  PROCESS_INFORMATION pi = StartChild("signal \"" + name + "\"");
  EXPECT_EQ(WaitForSingleObject(quit, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(FinishChild(pi), 0u);
  EXPECT_EQ(WaitForSingleObject(quit, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // auto reset
  CloseHandle(quit);
}

TEST(CrossProcess, ParentSignalsTheChildsEvent) {
  std::string name = UniqueName("child event"), ready = UniqueName("ready");
  // Manual reset, so the signal stays visible however late the parent starts to wait.
  HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
  ASSERT_NE(readyEvent, nullptr);
  PROCESS_INFORMATION pi = StartChild("await \"" + name + "\" \"" + ready + "\"");
  // Without this wait OpenEventA could run before the child has created its event.
  ASSERT_EQ(WaitForSingleObject(readyEvent, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  HANDLE childEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(childEvent, nullptr);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);  // the name belongs to an event
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(SetEvent(childEvent));
  EXPECT_EQ(FinishChild(pi), 0u);
  CloseHandle(childEvent);
  CloseHandle(readyEvent);
}

TEST(CrossProcess, MutexOfAKilledHolderIsAbandoned) {
  std::string name = UniqueName("held mutex"), ready = UniqueName("held ready");
  HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
  PROCESS_INFORMATION pi = StartChild("hold-mutex \"" + name + "\" \"" + ready + "\"");
  ASSERT_EQ(WaitForSingleObject(readyEvent, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Opened while the child is alive, so the mutex outlives its killed holder and can still report
  // what happened.
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  // The timeout proves that the child owns the mutex at this point.
  EXPECT_EQ(WaitForSingleObject(m, 50), static_cast<DWORD>(WAIT_TIMEOUT));

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 7));
  EXPECT_EQ(FinishChild(pi), 7u);

  // An abandoned mutex is still handed to the waiter, so it has to be released like a normal one.
  // The abandonment is reported once.
  EXPECT_EQ(WaitForSingleObject(m, 20000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // plain from now on
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
  CloseHandle(readyEvent);
}

TEST(Processes, ExitCodesWaitsAndTermination) {
  PROCESS_INFORMATION pi = StartChild("exit 42");
  EXPECT_EQ(FinishChild(pi), 42u);

  std::string go = UniqueName("go");
  HANDLE goEvent = CreateEventA(nullptr, TRUE, FALSE, go.c_str());
  pi = StartChild("wait-event \"" + go + "\" 5");
  // The child waits for an event that nobody has set, so the process handle must not be signalled
  // yet.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  SetEvent(goEvent);
  // The handle of the child's main thread becomes signalled as well when the program ends.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(FinishChild(pi), 5u);

  // Ended through a handle of OpenProcess, as one program ends another.
  ResetEvent(goEvent);
  // The event was reset, so the child cannot end by itself with 5; the 9 below has to come from
  // TerminateProcess.
  pi = StartChild("wait-event \"" + go + "\" 5");
  HANDLE other = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GetProcessId(other), pi.dwProcessId);
  EXPECT_TRUE(TerminateProcess(other, 9));
  CloseHandle(other);
  EXPECT_EQ(FinishChild(pi), 9u);
  CloseHandle(goEvent);

  // No process has this id. The error is an invalid parameter and not "not found".
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0x7ffffff0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Processes, StartFailuresGiveErrorCodes) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string missing = "\"" + dmtest::PrefixDir() + "/no such program.exe\" /c";
  // CreateProcessA takes a writable command line, so the string's own buffer is passed instead of
  // c_str().
  EXPECT_FALSE(CreateProcessA(nullptr, &missing[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The program itself is valid here, so the missing working folder is the sole reason to fail and
  // has its own code.
  std::string self = "\"" + SelfPath() + "\" --kernel-child exit 0";
  EXPECT_FALSE(CreateProcessA(nullptr, &self[0], nullptr, nullptr, FALSE, 0, nullptr,
                              (dmtest::PrefixDir() + "/missing folder").c_str(), &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Processes, WorkingFolderAndProgramWithoutExeSuffix) {
  std::string folder = dmtest::MakeTempDir("cwd");
  // The program file has no ".exe" ending, so the start must find it without the suffix. The
  // folder is given both as the working folder and as an argument, so the child can compare the
  // two.
  std::string line = "\"" + SelfPath() + ".exe\" --kernel-child cwd \"" + folder + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(
      CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi));
  EXPECT_EQ(FinishChild(pi), 0u);
}

TEST(Processes, ChildGetsTheExactCommandLine) {
  std::string file = dmtest::MakeTempDir("echo") + "/echo.txt";
  // The child inherits the environment, so the variable must be set before the start. It is
  // removed afterwards so that later children do not see it.
  setenv("DM_ECHO_FILE", file.c_str(), 1);
  // As plain text the third argument is a\\\"b: three backslashes before a quote give one
  // backslash and a literal quote. The two spaces after the program name below must also survive,
  // as the raw line is compared.
  std::string tail = "--kernel-child echo plain \"two words\" a\\\\\\\"b \"\" x\"y z\"w";
  std::string line = "\"" + SelfPath() + "\"  " + tail;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(FinishChild(pi), 0u);
  unsetenv("DM_ECHO_FILE");
  std::istringstream echoed(dmtest::ReadFile(file));
  std::string got;
  // The first line of the file is the raw command line; the lines after it are the split
  // arguments, one each.
  std::getline(echoed, got);
  EXPECT_EQ(got, line);
  std::vector<std::string> args;
  for (std::string s; std::getline(echoed, s);) args.push_back(s);
  EXPECT_EQ(args, (std::vector<std::string>{"plain", "two words", "a\\\"b", "", "xy zw"}));
}

TEST(Processes, SnapshotListsTheChildWithItsParentAndName) {
  std::string go = UniqueName("snapshot go");
  HANDLE goEvent = CreateEventA(nullptr, TRUE, FALSE, go.c_str());
  PROCESS_INFORMATION pi = StartChild("wait-event \"" + go + "\" 0");
  // The child is found once it runs this program (right after the start it may still be starting).
  bool found = false;
  PROCESSENTRY32 entry{};
  // Up to 200 tries, 10 ms apart, so about two seconds. Each try takes a new snapshot because an
  // existing one does not change.
  for (int attempt = 0; attempt < 200 && !found; ++attempt) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    // The size must be filled in before the first call, which rejects an entry that is too small,
    // as the end of this test shows.
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32First(snap, &entry); ok; ok = Process32Next(snap, &entry)) {
      if (entry.th32ProcessID == pi.dwProcessId &&
          std::string(entry.szExeFile) == "test_platform_kernel.exe") {
        found = true;
        // Leaving at once keeps the child's data in entry for the parent check after the loop.
        break;
      }
    }
    if (!found) {
      // Read before CloseHandle, which could replace the code. It shows that the list was walked
      // to its end.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
    CloseHandle(snap);
    if (!found) Sleep(10);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
  SetEvent(goEvent);
  EXPECT_EQ(FinishChild(pi), 0u);
  CloseHandle(goEvent);

  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 small{};
  small.dwSize = 8;
  EXPECT_FALSE(Process32First(snap, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  CloseHandle(snap);
}

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

// Backslashes count only before a quote: an even number is halved and the quote opens or closes,
// an odd number is halved and the quote is literal. So a\\"b c" gives a\b c, while a\\b stays as
// it is. Inside quotes, a doubled quote gives one quote. A missing closing quote is accepted, and
// quotes in the middle of the program name just join its parts.
TEST(CommandLine, SplitsAsWindowsProgramsDo) {
  const SplitCase cases[] = {
      {"prog", {"prog"}},
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" /c", {"C:\\Program Files\\x.exe", "/c"}},
      {"C:\\dir\\p.scr /p 1234", {"C:\\dir\\p.scr", "/p", "1234"}},
      {"p \"a b\"  c\t d", {"p", "a b", "c", "d"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"\"", {"p", ""}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p x\"y z\"w", {"p", "xy zw"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"p trailing\\", {"p", "trailing\\"}},
      {"p \"/TESTINGMODE=1,2,3\"", {"p", "/TESTINGMODE=1,2,3"}},
      {"pro\"g na\"me arg", {"prog name", "arg"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dmplat::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  // Each value needs different care. An empty argument would vanish without quotes, and "ends with
  // \" needs quotes for its spaces, so its last backslash must be doubled or it would escape the
  // closing quote.
  const std::vector<std::string> args = {"plain",         "two words", "",          "quote\"inside",
                                         "back\\slash\\", "\\\"",      "tab\there", "ends with \\"};
  // The program name has its own quoting function, since Windows splits the first item by simpler
  // rules in which backslashes are plain characters.
  std::string line = dmplat::QuoteProgramName("C:\\Program Files\\p.exe");
  for (const auto& a : args) line += " " + dmplat::QuoteArgument(a);
  std::vector<std::string> expected = {"C:\\Program Files\\p.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(dmplat::SplitCommandLine(line), expected);
}

TEST(CommandLine, OwnCommandLineDescribesOurArguments) {
  std::vector<std::string> split = dmplat::SplitCommandLine(GetCommandLineA());
  ASSERT_FALSE(split.empty());
  const std::string suffix = "test_platform_kernel";
  // The sizes are unsigned, so a shorter name would make the subtraction below wrap around. Just
  // the end of the name is compared, because the folder part depends on how the tests were
  // started.
  ASSERT_GE(split[0].size(), suffix.size());
  EXPECT_EQ(split[0].substr(split[0].size() - suffix.size()), suffix);
}
