// A helper program crashes in a child process; the minidump it leaves is read back stream by stream.
#include <dbghelp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Engine/D3DApplication/CrashHandler.h"
#include "MinidumpReader.h"
#include "TestSupport.h"

extern char** environ;

namespace {

// Runs the helper with the arguments and extra environment; the wait status, or -1.
int RunHelper(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all{CRASH_HELPER};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.push_back(*e);
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, CRASH_HELPER, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

std::string DumpPath() {
  return GetCrashMiniDumpPath();
}

struct CrashCase {
  const char* mode;
  DWORD code;
  const char* module;  // the module the faulting instruction lies in
};

class CrashDump : public testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override { std::remove(DumpPath().c_str()); }
};

TEST_P(CrashDump, ChildLeavesADumpOfItsFault) {
  const CrashCase& c = GetParam();
  int status = RunHelper({c.mode});
  // The filter wrote the dump and asked for the handler: the process ended with the code's low byte.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.code & 0xFF));

  dmtest::MinidumpReader dump;
  std::string error;
  ASSERT_TRUE(dump.Parse(dmtest::ReadFile(DumpPath()), &error)) << error;
  EXPECT_EQ(dump.Header().NumberOfStreams, 5u);
  for (ULONG32 s : {SystemInfoStream, ThreadListStream, ModuleListStream, MemoryListStream, ExceptionStream})
    EXPECT_TRUE(dump.Has(s)) << "stream " << s;

  MINIDUMP_EXCEPTION_STREAM ex;
  ASSERT_TRUE(dump.Stream(ExceptionStream, &ex));
  EXPECT_EQ(ex.ExceptionRecord.ExceptionCode, c.code);
  CONTEXT context;
  ASSERT_EQ(ex.ThreadContext.DataSize, sizeof(CONTEXT));
  ASSERT_TRUE(dump.Read(ex.ThreadContext.Rva, &context));
  EXPECT_EQ(ex.ExceptionRecord.ExceptionAddress, context.Rip);
  EXPECT_EQ(context.ContextFlags & CONTEXT_CONTROL, static_cast<DWORD>(CONTEXT_CONTROL));
  // The faulting address lies in the module that faulted: the helper's code, or the C library for abort.
  std::vector<MINIDUMP_MODULE> modules;
  ASSERT_TRUE(dump.List(ModuleListStream, &modules));
  std::string faulting;
  for (const MINIDUMP_MODULE& m : modules) {
    std::string name;
    ASSERT_TRUE(dump.String(m.ModuleNameRva, &name));
    if (context.Rip >= m.BaseOfImage && context.Rip < m.BaseOfImage + m.SizeOfImage) faulting = name;
  }
  EXPECT_NE(faulting.find(c.module), std::string::npos) << "the fault lies in " << faulting;

  std::vector<MINIDUMP_THREAD> threads;
  ASSERT_TRUE(dump.List(ThreadListStream, &threads));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].ThreadId, ex.ThreadId);
  EXPECT_EQ(threads[0].ThreadContext.Rva, ex.ThreadContext.Rva);
  // The stack memory starts below the stack pointer and holds it.
  EXPECT_LE(threads[0].Stack.StartOfMemoryRange, context.Rsp);
  EXPECT_GT(threads[0].Stack.StartOfMemoryRange + threads[0].Stack.Memory.DataSize, context.Rsp);

  MINIDUMP_SYSTEM_INFO si;
  ASSERT_TRUE(dump.Stream(SystemInfoStream, &si));
  EXPECT_EQ(si.ProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_GE(si.NumberOfProcessors, 1);
  EXPECT_EQ(si.MajorVersion, 10u);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashDump,
                         testing::Values(CrashCase{"segv", EXCEPTION_ACCESS_VIOLATION, "crash_helper"},
                                         CrashCase{"fpe", EXCEPTION_INT_DIVIDE_BY_ZERO, "crash_helper"},
                                         CrashCase{"ill", EXCEPTION_ILLEGAL_INSTRUCTION, "crash_helper"},
                                         CrashCase{"abort", STATUS_FATAL_APP_EXIT, "libc"}),
                         [](const testing::TestParamInfo<CrashCase>& i) {
                           return std::string(i.param.mode);
                         });

TEST(CrashDumpDetail, AccessViolationNamesTheWrittenAddressAndKeepsTheStack) {
  std::remove(DumpPath().c_str());
  RunHelper({"segv"});
  dmtest::MinidumpReader dump;
  std::string error;
  ASSERT_TRUE(dump.Parse(dmtest::ReadFile(DumpPath()), &error)) << error;
  MINIDUMP_EXCEPTION_STREAM ex;
  ASSERT_TRUE(dump.Stream(ExceptionStream, &ex));
  ASSERT_EQ(ex.ExceptionRecord.NumberParameters, 2u);
  EXPECT_EQ(ex.ExceptionRecord.ExceptionInformation[0], 1u);  // a write
  EXPECT_EQ(ex.ExceptionRecord.ExceptionInformation[1], 0x1234u);

  // The faulting frame's marker words are in the thread's stack memory, also listed in the memory list.
  std::vector<MINIDUMP_THREAD> threads;
  ASSERT_TRUE(dump.List(ThreadListStream, &threads));
  std::string stack;
  ASSERT_TRUE(dump.Bytes(threads[0].Stack.Memory, &stack));
  const std::uint64_t marker = 0x5EED5EED0BADF00Dull;
  EXPECT_NE(stack.find(std::string(reinterpret_cast<const char*>(&marker), 8)), std::string::npos);
  std::vector<MINIDUMP_MEMORY_DESCRIPTOR> ranges;
  ASSERT_TRUE(dump.List(MemoryListStream, &ranges));
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].StartOfMemoryRange, threads[0].Stack.StartOfMemoryRange);
}

TEST(CrashDumpDetail, DbgHelpIsFoundAtRunTimeAndDumpsTheCallerWithoutException) {
  HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
  ASSERT_NE(dbghelp, nullptr);
  auto write = reinterpret_cast<MINIDUMPWRITEDUMP>(
      reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  ASSERT_NE(write, nullptr);
  std::string path = dmtest::MakeTempDir("plain") + "/plain.dmp";
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(
      write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, nullptr, nullptr, nullptr));
  // Another process cannot be read from here.
  EXPECT_FALSE(
      write(GetCurrentProcess(), GetCurrentProcessId() + 1, file, MiniDumpNormal, nullptr, nullptr, nullptr));
  CloseHandle(file);
  FreeLibrary(dbghelp);
  dmtest::MinidumpReader dump;
  std::string error;
  ASSERT_TRUE(dump.Parse(dmtest::ReadFile(path), &error)) << error;
  EXPECT_EQ(dump.Header().NumberOfStreams, 4u);
  EXPECT_FALSE(dump.Has(ExceptionStream));
  std::vector<MINIDUMP_THREAD> threads;
  ASSERT_TRUE(dump.List(ThreadListStream, &threads));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].ThreadId, GetCurrentThreadId());
  std::vector<MINIDUMP_MODULE> modules;
  ASSERT_TRUE(dump.List(ModuleListStream, &modules));
  bool self = false;
  for (const MINIDUMP_MODULE& m : modules) {
    std::string name;
    ASSERT_TRUE(dump.String(m.ModuleNameRva, &name));
    self = self || name.find("test_crash") != std::string::npos;
  }
  EXPECT_TRUE(self);
}

// The crash action: the first crash of a day starts the player again in report mode; once a report was
// sent today, a crash ends with exit code 1 and starts nothing.
TEST(CrashRestart, FirstCrashOfTheDayRestartsInReportModeOnlyUntilAReportIsSent) {
  std::string dir = dmtest::MakeTempDir("restart");
  std::string marker = dir + "/marker.txt";
  std::string log = dir + "/Duskmire 3D Screensaver.log";
  SetCrashProductKeyName("Duskmire 3D Screensaver");
  int status = RunHelper({"restart-segv"}, {"CRASH_MARKER=" + marker, "CRASH_LOG=" + log});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string args;
  for (int i = 0; i < 200 && (args = dmtest::ReadFile(marker)).empty(); ++i) usleep(20000);
  EXPECT_EQ(args, "/SHOWEXCEPTION");
  // The log was closed before the restart, complete on disk.
  EXPECT_NE(dmtest::ReadFile(log).find("before the crash"), std::string::npos);
  EXPECT_FALSE(WasCrashReportSentToday());

  ASSERT_TRUE(StoreLastErrorReportTime());
  EXPECT_TRUE(WasCrashReportSentToday());
  std::remove(marker.c_str());
  status = RunHelper({"restart-segv"}, {"CRASH_MARKER=" + marker});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  usleep(200000);
  EXPECT_TRUE(dmtest::ReadFile(marker).empty());
  // The date lives where the user can write it.
  std::string stored;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, GetCrashRegistryKey().c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char value[16] = {};
  DWORD size = sizeof(value), type = 0;
  EXPECT_EQ(
      RegQueryValueExA(key, "LastErrorReportTime", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
      ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::string(value), GetCrashReportDate());
  EXPECT_EQ(std::string(value).size(), 6u);
}

}  // namespace
