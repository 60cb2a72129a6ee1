// Module handles, the program's path and the layer's built-in libraries.
#include <gtest/gtest.h>
#include <platform/ResourceTable.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Checks how module handles, module paths and exported functions are looked up, taking the path
// that Linux reports for the running program as the reference. The tests move from the program's
// own handle to names that must fail, then to kernel32, and last to a library the test registers
// itself. Loading is counted, so the order of LoadLibrary, GetModuleHandle and FreeLibrary calls
// within a test matters. Where an error code is checked, the last error is set to 0 first so that
// an older code can't satisfy the check.
std::string ExePath() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned count. A failure gives
  // an empty string, which the path test refuses before comparing anything.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(Modules, FileNameIsTheProgramsRealPath) {
  const std::string exe = ExePath();
  ASSERT_FALSE(exe.empty());
  char buf[MAX_PATH * 4];
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), exe.size());
  EXPECT_EQ(std::string(buf), exe);
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buf, sizeof buf), exe.size());

  // Too small: the buffer's size comes back, truncated and terminated, with ERROR_INSUFFICIENT_BUFFER.
  char small[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_EQ(std::string(small), exe.substr(0, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  WCHAR wide[MAX_PATH * 4];
  // The wide call takes its size in characters, not bytes, so sizeof would promise four... twice
  // the room there is.
  ASSERT_EQ(GetModuleFileNameW(nullptr, wide, MAX_PATH * 4), exe.size());
  EXPECT_EQ(std::u16string(wide), std::u16string(exe.begin(), exe.end()));  // the build path is ASCII
}

TEST(Modules, ProgramHandleByNullOrOwnName) {
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), self);
  std::string exe = ExePath();
  // The file name alone, without its folder, must lead to the same handle as null.
  EXPECT_EQ(GetModuleHandleA(exe.substr(exe.rfind('/') + 1).c_str()), self);
  EXPECT_TRUE(FreeLibrary(self));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(self, "main"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST(Modules, WindowsLibrariesAreMissingSoCallersFallBack) {
  for (const char* name : {"bass.dll", "MPR.DLL", "nosuch"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  // The layer's own DirectDraw is there once loaded, not before.
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("ddraw"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  ASSERT_NE(ddraw, nullptr);
  EXPECT_EQ(GetModuleHandleA("ddraw"), ddraw);
  EXPECT_NE(GetProcAddress(ddraw, "DirectDrawCreateEx"), nullptr);
  EXPECT_NE(GetProcAddress(ddraw, "DirectDrawEnumerateExA"), nullptr);
  EXPECT_TRUE(FreeLibrary(ddraw));
  // One load and one free bring the count back to zero, and the name is unknown again.
  EXPECT_EQ(GetModuleHandleA("ddraw"), nullptr);
}

TEST(Modules, Kernel32IsAlwaysLoaded) {
  HMODULE k32 = GetModuleHandleA("kernel32");
  ASSERT_NE(k32, nullptr);
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), k32);
  EXPECT_EQ(GetModuleHandleW(u"Kernel32.dll"), k32);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(k32, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(FindResourceA(k32, "RAVEN.SSS", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

// A program that links nothing but the lookups still finds kernel32's exports, and they are the functions.
TEST(Modules, Kernel32ExportsNeedNothingElseLinked) {
  // The probe has to be a separate program: this one calls GetNativeSystemInfo directly below, so
  // here the function is linked in any case.
  FILE* pipe = popen(DM_PROC_PROBE, "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  // pclose returns the probe's exit status, so a crash after printing the right lines still fails.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out, "GetNativeSystemInfo=1\nGlobalMemoryStatusEx=1\nIsWow64Process=1\n");
  HMODULE k32 = GetModuleHandleA("kernel32");
  using Info = void(WINAPI*)(LPSYSTEM_INFO);
  // The pointer must get back its exact signature and calling convention before it is called.
  // Comparing its results with those of a direct call shows that the lookup gave the working
  // function and not just some non-null address.
  auto info =
      reinterpret_cast<Info>(reinterpret_cast<void (*)()>(GetProcAddress(k32, "GetNativeSystemInfo")));
  ASSERT_NE(info, nullptr);
  SYSTEM_INFO a{}, b{};
  info(&a);
  GetNativeSystemInfo(&b);
  EXPECT_GT(a.dwNumberOfProcessors, 0u);
  EXPECT_EQ(a.dwNumberOfProcessors, b.dwNumberOfProcessors);
  EXPECT_EQ(a.dwPageSize, b.dwPageSize);
}

int Answer() {
  return 42;
}

TEST(Modules, BuiltinLibraryLoadsByNameAndCounts) {
  const dmplat::ModuleExport exports[] = {{"Answer", reinterpret_cast<void (*)()>(&Answer)}};
  ASSERT_TRUE(dmplat::RegisterBuiltinModule("TestLib.dll", exports, 1));
  EXPECT_EQ(GetModuleHandleA("testlib.dll"), nullptr);  // known but not loaded yet

  // Case and a missing .dll suffix make no difference to the name. The second load returns the
  // same handle and raises the count to two, so two frees are needed before the name is gone, and
  // a third is refused.
  HMODULE a = LoadLibraryA("TESTLIB");
  ASSERT_NE(a, nullptr);
  HMODULE b = LoadLibraryW(u"testlib.DLL");
  EXPECT_EQ(a, b);
  FARPROC proc = GetProcAddress(a, "Answer");
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(proc))(), 42);
  EXPECT_EQ(GetProcAddress(a, "answer"), nullptr);  // export names keep their case
  char path[MAX_PATH * 4];
  ASSERT_GT(GetModuleFileNameA(a, path, sizeof path), 0u);
  // The path carries the name as it was registered, not the spelling used to load it.
  EXPECT_NE(std::string(path).find("TestLib.dll"), std::string::npos);

  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleA("testlib"), a);  // one reference left
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleA("testlib"), nullptr);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A file in a folder is a file we cannot load, even when its name is that of a built-in library.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("C:\\Program Files\\Somewhere\\TestLib.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
