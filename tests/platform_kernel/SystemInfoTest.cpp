// Version and system information, the administrator test and wsprintfA.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Compares the Windows system queries with what the Linux host says through sysconf, the CPU
// affinity and the effective user, and pins fixed answers where there is no host value to compare.
// The reported Windows version comes from an environment variable, which is shared by the whole
// process; this fixture removes it after each of its tests so that later ones see the default.
// Several tests fill their output with a wrong value first, to prove that the call really wrote
// it.
class VersionEnv : public testing::Test {
 protected:
  void TearDown() override { unsetenv("DUSKMIRE_WINDOWS_VERSION"); }
};

TEST_F(VersionEnv, DefaultIsWindows10WorkstationAndBothRecordSizesWork) {
  // The variable may already be set in the environment the test was started from.
  unsetenv("DUSKMIRE_WINDOWS_VERSION");
  OSVERSIONINFOEXA ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  std::memset(ex.szCSDVersion, 'x', sizeof ex.szCSDVersion);
  // The size field tells the call which of the two records it got, because the pointer type is
  // that of the shorter one.
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
  EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(ex.dwMajorVersion, 10u);
  EXPECT_EQ(ex.dwMinorVersion, 0u);
  EXPECT_EQ(ex.dwBuildNumber, 19045u);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_STREQ(ex.szCSDVersion, "");
  EXPECT_EQ(ex.dwOSVersionInfoSize, sizeof ex);

  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExA(&plain));
  // Major 10 and minor 0 give 10 * 100 + 0.
  EXPECT_EQ(plain.dwMajorVersion * 100 + plain.dwMinorVersion, 1000u);

  OSVERSIONINFOA wrong{};
  // Four bytes short matches neither record, so the call has to refuse it.
  wrong.dwOSVersionInfoSize = sizeof wrong - 4;
  EXPECT_FALSE(GetVersionExA(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(VersionEnv, EnvironmentChoosesTheVersionAndBadTextIsIgnored) {
  // A text counts only with three numbers and nothing after them. Otherwise the whole default
  // 10.0.19045 applies: "6.1" does not give version 6.1 with a default build.
  struct Case {
    const char* text;
    DWORD major, minor, build;
  } cases[] = {{"6.1.7601", 6, 1, 7601}, {"5.1.2600", 5, 1, 2600}, {"10.0.22631", 10, 0, 22631},
               {"6.1", 10, 0, 19045},    {"seven", 10, 0, 19045},  {"6.1.7601x", 10, 0, 19045}};
  for (const Case& c : cases) {
    setenv("DUSKMIRE_WINDOWS_VERSION", c.text, 1);
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v)) << c.text;
    EXPECT_EQ(v.dwMajorVersion, c.major) << c.text;
    EXPECT_EQ(v.dwMinorVersion, c.minor) << c.text;
    EXPECT_EQ(v.dwBuildNumber, c.build) << c.text;
  }
}

TEST(SystemInfo, ProcessorsAndPageSizeAreTheHosts) {
  SYSTEM_INFO si{}, native{};
  GetSystemInfo(&si);
  GetNativeSystemInfo(&native);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // Counts the processors this process may run on, not those installed, and stops at 64: with 80
  // allowed the answer is 64.
  EXPECT_EQ(si.dwNumberOfProcessors, static_cast<DWORD>(std::min(CPU_COUNT(&set), 64)));
  EXPECT_EQ(si.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  // Fixed at 64 KiB, whatever the page size of the host.
  EXPECT_EQ(si.dwAllocationGranularity, 65536u);
  EXPECT_NE(si.dwActiveProcessorMask, 0u);
#if defined(__x86_64__)
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#elif defined(__aarch64__)
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
#endif
  EXPECT_EQ(std::memcmp(&si, &native, sizeof si), 0);
}

TEST(SystemInfo, NativeProcessIsNotWow64) {
  BOOL wow = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
  EXPECT_FALSE(wow);
  // Cleared so that the error read below cannot be left over from an earlier call.
  SetLastError(0);
  EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ff0)), &wow));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SystemInfo, Kernel32ExportsTheLookedUpFunctions) {
  HMODULE k32 = GetModuleHandleA("kernel32");
  ASSERT_NE(k32, nullptr);
  // The step through void (*)() keeps GCC from warning about a cast between unlike function types.
  auto native = reinterpret_cast<void (*)(LPSYSTEM_INFO)>(
      reinterpret_cast<void (*)()>(GetProcAddress(k32, "GetNativeSystemInfo")));
  ASSERT_NE(native, nullptr);
  SYSTEM_INFO si{};
  native(&si);
  EXPECT_GT(si.dwNumberOfProcessors, 0u);
  EXPECT_NE(GetProcAddress(k32, "IsWow64Process"), nullptr);
  auto product = reinterpret_cast<BOOL (*)(DWORD, DWORD, DWORD, DWORD, PDWORD)>(
      reinterpret_cast<void (*)()>(GetProcAddress(k32, "GetProductInfo")));
  ASSERT_NE(product, nullptr);
  DWORD type = 0;
  EXPECT_TRUE(product(10, 0, 0, 0, &type));
  EXPECT_EQ(type, static_cast<DWORD>(PRODUCT_PROFESSIONAL));
}

TEST(SystemInfo, MemoryStatusMatchesProcMeminfo) {
  MEMORYSTATUSEX m{};
  // The caller has to state the record size first; the length of 0 further down is refused.
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  long pages = sysconf(_SC_PHYS_PAGES);
  // Both sides are cut to whole MiB, so a smaller difference does not count.
  EXPECT_EQ(m.ullTotalPhys / 1048576, static_cast<DWORDLONG>(pages) * sysconf(_SC_PAGESIZE) / 1048576);
  EXPECT_LE(m.ullAvailPhys, m.ullTotalPhys);
  EXPECT_LE(m.dwMemoryLoad, 100u);
  m.dwLength = 0;
  EXPECT_FALSE(GlobalMemoryStatusEx(&m));
}

// Whether the caller is in the group S-1-5-32-<rid>.
int Membership(DWORD rid) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  // Two sub-authorities are used, the built-in domain and rid; the zeros only fill the unused
  // places. A failure gives -1, which keeps it apart from 0 for "not a member".
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0, &sid)) return -1;
  BOOL member = FALSE;
  // A null token asks about the caller itself. The result is kept so that the SID can be freed
  // before returning.
  BOOL ok = CheckTokenMembership(nullptr, sid, &member);
  FreeSid(sid);
  return ok ? (member ? 1 : 0) : -1;
}

TEST(Security, AdministratorsAreTheRootUser) {
  EXPECT_EQ(Membership(DOMAIN_ALIAS_RID_ADMINS), geteuid() == 0 ? 1 : 0);
  EXPECT_EQ(Membership(DOMAIN_ALIAS_RID_USERS), 1);
  EXPECT_EQ(Membership(DOMAIN_ALIAS_RID_GUESTS), 0);
  if (geteuid() == 0) {  // a child that gives up root is no administrator any more
    pid_t pid = fork();
    // _exit ends the child without running the test program's exit handlers a second time. A
    // failed setuid gives 9, which cannot be taken for a membership answer of 0 or 1.
    if (pid == 0) _exit(setuid(65534) == 0 ? Membership(DOMAIN_ALIAS_RID_ADMINS) : 9);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(Security, BadSidsAndTokensFail) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  // A SID holds at most eight sub-authorities, so nine must fail.
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                       0, 0, 0, &sid));
  PSID same = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                       0, 0, 0, &same));
  // The two SIDs were allocated separately, so equality has to come from their contents and not
  // from the address.
  EXPECT_TRUE(EqualSid(sid, same));
  BOOL member = TRUE;
  EXPECT_FALSE(CheckTokenMembership(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x40)), sid, &member));
  EXPECT_FALSE(CheckTokenMembership(nullptr, nullptr, &member));
  EXPECT_EQ(FreeSid(sid), nullptr);
  FreeSid(same);
}

TEST(Wsprintf, FormatsAsWindows) {
  char out[1100];
  const WCHAR wide[] = u"W\u00e9de";
  // The comma operator fills out and then copies it into got, and the rows are evaluated in order,
  // so one buffer serves them all. In the rows, %hd keeps 16 bits (70000 - 65536 = 4464), a width
  // is only a minimum (100 with %02i stays 100), and an unknown type such as %f loses its percent
  // sign and prints the letter.
  struct Case {
    std::string got, want;
  } cases[] = {
      {(wsprintfA(out, "%s Screenshot %02i.jpg", "C:\\Pics\\Night", 7), out),
       "C:\\Pics\\Night Screenshot 07.jpg"},
      {(wsprintfA(out, "%02i|%02i", 100, 42), out), "100|42"},
      {(wsprintfA(out, "%u %d %x %X %#x", 4000000000u, -5, 255, 255, 16), out), "4000000000 -5 ff FF 0x10"},
      {(wsprintfA(out, "[%-4d][%4s][%.2s]", 7, "ab", "xyz"), out), "[7   ][  ab][xy]"},
      {(wsprintfA(out, "%c%c %hd %I64d", 'o', 'k', 70000, -1234567890123ll), out), "ok 4464 -1234567890123"},
      {(wsprintfA(out, "%S|%ls|%s", wide, wide, static_cast<const char*>(nullptr)), out),
       "W\xe9"
       "de|W\xe9"
       "de|(null)"},
      {(wsprintfA(out, "100%% %f %q"), out), "100% f q"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  std::string big(2000, 'a');
  // Output stops at 1024 bytes with the terminator, so 1023 of the 2000 letters arrive. out is
  // larger than that, so the limit is not that of the buffer.
  EXPECT_EQ(wsprintfA(out, "%s", big.c_str()), 1023);
  EXPECT_EQ(std::strlen(out), 1023u);
}

}  // namespace
