// Version and system information from the host, and the security identifiers of the administrator test.
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>

#include <errhandlingapi.h>
#include <platform/ResourceTable.h>

#include "kernel/Objects.h"
#include "kernel/SystemExports.h"

namespace {

// Answers Win32 questions about version, processor, memory and group membership from what the host
// reports through the environment, uname, sysconf, the scheduler and /proc. GetSystemInfo and
// GetNativeSystemInfo share FillSystemInfo, which reads the processor identity once but asks for
// page size and allowed processors on each call. The identifier functions work on heap blocks that
// AllocateAndInitializeSid makes and FreeSid deletes, and CheckTokenMembership judges them by
// fixed rules and the effective user. SystemExports lists some of these functions by name for
// lookups at run time.
struct WindowsVersion {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
};

// DUSKMIRE_WINDOWS_VERSION = "major.minor.build"; anything else keeps the default (and says so once).
WindowsVersion ReportedVersion() {
  WindowsVersion v;
  const char* text = std::getenv("DUSKMIRE_WINDOWS_VERSION");
  if (!text || !*text) return v;
  unsigned major = 0, minor = 0, build = 0;
  char tail = 0;
  // The trailing %c catches extra text: "10.0.19045" converts 3 items, "10.0.19045x" converts 4
  // and "10.0" only 2, so just the first passes. The numbers are copied to v after the range
  // checks, so a rejected text leaves the defaults whole.
  if (std::sscanf(text, "%u.%u.%u%c", &major, &minor, &build, &tail) == 3 && major >= 1 && major <= 255 &&
      minor <= 255 && build <= 0xFFFF) {
    v.major = major;
    v.minor = minor;
    v.build = build;
    return v;
  }
  static std::once_flag warned;
  std::call_once(warned, [text] {
    std::fprintf(stderr, "kernel: DUSKMIRE_WINDOWS_VERSION \"%s\" is not \"major.minor.build\"; ignored\n",
                 text);
  });
  return v;
}

struct CpuIdentity {
  WORD architecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
  DWORD type = 0;
  WORD level = 0;
  WORD revision = 0;
};

CpuIdentity HostCpu() {
  CpuIdentity cpu;
  utsname u{};
  std::string machine = uname(&u) == 0 ? u.machine : "";
  // A machine name that matches no branch, or a failed uname, leaves the architecture unknown and
  // the type 0.
  if (machine == "x86_64") {
    cpu.architecture = PROCESSOR_ARCHITECTURE_AMD64;
    cpu.type = PROCESSOR_AMD_X8664;
  } else if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) {
    // Matches i386 to i686: four characters, an 'i' first and "86" at the end.
    cpu.architecture = PROCESSOR_ARCHITECTURE_INTEL;
    cpu.type = PROCESSOR_INTEL_PENTIUM;
  } else if (machine == "aarch64" || machine == "arm64") {
    // Must be tested before the "arm" prefix below, which "arm64" would match as well.
    cpu.architecture = PROCESSOR_ARCHITECTURE_ARM64;
    cpu.type = PROCESSOR_ARM;
  } else if (machine.compare(0, 3, "arm") == 0) {
    cpu.architecture = PROCESSOR_ARCHITECTURE_ARM;
    cpu.type = PROCESSOR_ARM;
  }
  // x86: level is the family, revision the model in the high byte and the stepping in the low byte.
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  unsigned family = 0, model = 0, stepping = 0;
  // Reads the number after the colon, so "model : 158" gives 158. A line without a colon or a
  // number gives 0.
  auto number = [](const std::string& l) {
    std::size_t colon = l.find(':');
    return colon == std::string::npos
               ? 0u
               : static_cast<unsigned>(std::strtoul(l.c_str() + colon + 1, nullptr, 0));
  };
  // A blank line ends the block of the first processor, so the rest of the list is not read. If
  // the file cannot be opened, the three numbers stay 0.
  while (std::getline(info, line) && !line.empty()) {
    if (line.compare(0, 10, "cpu family") == 0) family = number(line);
    // "model name" starts with "model" too and would overwrite the number with the start of a
    // text.
    if (line.compare(0, 5, "model") == 0 && line.compare(0, 10, "model name") != 0) model = number(line);
    if (line.compare(0, 8, "stepping") == 0) stepping = number(line);
  }
  cpu.level = static_cast<WORD>(family);
  // Model 158 (0x9E) and stepping 10 (0x0A) give 0x9E0A.
  cpu.revision = static_cast<WORD>(((model & 0xFF) << 8) | (stepping & 0xFF));
  return cpu;
}

void FillSystemInfo(LPSYSTEM_INFO si) {
  if (!si) return;
  // Initialised by the first call, and safely so with several threads, so /proc/cpuinfo is parsed
  // once per process.
  static const CpuIdentity cpu = HostCpu();
  std::memset(si, 0, sizeof *si);
  si->wProcessorArchitecture = cpu.architecture;
  long page = sysconf(_SC_PAGESIZE);
  si->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  si->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(0x10000));
  si->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(0x7FFFFFFEFFFFull));
  // The processors this process may run on, as Windows counts the processors of its group (at most 64).
  cpu_set_t set;
  DWORD count = 0;
  DWORD_PTR mask = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int i = 0; i < CPU_SETSIZE && count < 64; ++i)
      if (CPU_ISSET(i, &set)) {
        // A process allowed on processors 0, 2 and 3 gets the mask 0xD and a count of 3.
        if (i < 64) mask |= DWORD_PTR{1} << i;
        ++count;
      }
  }
  // Reached when the affinity call fails. The online processors are then taken as numbered from 0
  // without gaps, and at least one is reported.
  if (count == 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<DWORD>(online > 64 ? 64 : online) : 1;
    // Shifting a 64-bit value by 64 is undefined, so a full set is written out directly. A count
    // of 8 gives 0xFF.
    mask = count >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << count) - 1;
  }
  si->dwActiveProcessorMask = mask;
  si->dwNumberOfProcessors = count;
  si->dwProcessorType = cpu.type;
  si->dwAllocationGranularity = 65536;
  si->wProcessorLevel = cpu.level;
  si->wProcessorRevision = cpu.revision;
}

// Security identifiers: revision 1, the sub-authority count, the authority, then the sub-authorities.
struct Sid {
  BYTE revision;
  BYTE subAuthorityCount;
  SID_IDENTIFIER_AUTHORITY authority;
  // Room for the maximum is part of each block, but only the first subAuthorityCount entries have
  // meaning.
  DWORD subAuthority[SID_MAX_SUB_AUTHORITIES];
};

// Compares as many bytes as b has, so b must hold the full six bytes for a whole match and never
// more.
bool SameAuthority(const SID_IDENTIFIER_AUTHORITY& a, std::initializer_list<BYTE> b) {
  return std::equal(b.begin(), b.end(), a.Value);
}

// What this process is a member of: everyone, the built-in users, and the administrators when root.
bool IsMember(const Sid& sid) {
  // With this authority the identifier for everyone, S-1-1-0, is the one match.
  if (SameAuthority(sid.authority, {0, 0, 0, 0, 0, 1}))
    return sid.subAuthorityCount == 1 && sid.subAuthority[0] == SECURITY_WORLD_RID;
  // The built-in groups have two sub-authorities, the built-in domain and the group: S-1-5-32-545
  // for users, S-1-5-32-544 for administrators. The count is tested before the entries are read.
  if (!SameAuthority(sid.authority, {0, 0, 0, 0, 0, 5}) || sid.subAuthorityCount != 2 ||
      sid.subAuthority[0] != SECURITY_BUILTIN_DOMAIN_RID)
    return false;
  if (sid.subAuthority[1] == DOMAIN_ALIAS_RID_USERS) return true;
  // The effective user decides, so a program that gives up root stops being an administrator from
  // its next check.
  if (sid.subAuthority[1] == DOMAIN_ALIAS_RID_ADMINS) return geteuid() == 0;
  return false;
}

}  // namespace

extern "C" {

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller states by this size which of the two structures it passed. It is read before the
  // memset wipes it and put back afterwards.
  DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  WindowsVersion v = ReportedVersion();
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(OSVERSIONINFOEXA)) {
    // The extended structure begins with the same fields as the plain one, so the part filled
    // above stays valid. Its service pack fields stay zero.
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    ex->wProductType = VER_NT_WORKSTATION;
  }
  return TRUE;
}

BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, PDWORD type) {
  if (!type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *type = PRODUCT_PROFESSIONAL;
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  FillSystemInfo(info);
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  FillSystemInfo(info);
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pseudo handle of the current process is accepted as it is; another handle must lead to a
  // process id.
  if (process != GetCurrentProcess() && GetProcessId(process) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *wow64 = FALSE;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller has to set dwLength before the call, as it proves the size of the buffer.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::ifstream in("/proc/meminfo");
  std::string name;
  unsigned long long kb = 0, total = 0, available = 0, swapTotal = 0, swapFree = 0;
  std::string unit;
  // Each turn reads a name and a number, then drops the rest of the line, such as " kB". Reading
  // stops at the first line that does not have this form.
  while (in >> name >> kb) {
    std::getline(in, unit);
    if (name == "MemTotal:") total = kb;
    if (name == "MemAvailable:") available = kb;
    if (name == "SwapTotal:") swapTotal = kb;
    if (name == "SwapFree:") swapFree = kb;
  }
  // No total means the file was missing or unreadable. Leaving here also keeps the division below
  // from dividing by zero.
  if (total == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The values are unsigned, so a larger `available` would wrap the subtraction below.
  if (available > total) available = total;
  // Multiplied before dividing to keep the percentage: 16000000 kB in total with 4000000 available
  // gives 75.
  status->dwMemoryLoad = static_cast<DWORD>((total - available) * 100 / total);
  status->ullTotalPhys = total * 1024;
  status->ullAvailPhys = available * 1024;
  // The page file figures cover memory and swap together, and kB become bytes.
  status->ullTotalPageFile = (total + swapTotal) * 1024;
  status->ullAvailPageFile = (available + swapFree) * 1024;
  status->ullTotalVirtual = 0x7FFFFFFE0000ull;  // the user address space of a 64-bit process
  status->ullAvailVirtual = 0x7FFFFFFE0000ull;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* out) {
  // There are eight sub-authority arguments, so a count above 8 has no values to take, although
  // the block has room for more.
  if (!authority || !out || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* sid = new Sid{};
  sid->revision = 1;
  sid->subAuthorityCount = count;
  sid->authority = *authority;
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  // Arguments past `count` are ignored and their entries stay zero. The caller owns the block and
  // gives it back with FreeSid.
  for (BYTE i = 0; i < count; ++i) sid->subAuthority[i] = subs[i];
  *out = sid;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  // The block must come from AllocateAndInitializeSid, since it is deleted as a Sid. Null is
  // accepted.
  delete static_cast<Sid*>(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) {
  const auto* s = static_cast<const Sid*>(sid);
  return s && s->revision == 1 && s->subAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

BOOL EqualSid(PSID a, PSID b) {
  // Checking first also bounds the count, which sets the length of the last comparison below.
  if (!IsValidSid(a) || !IsValidSid(b)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* x = static_cast<const Sid*>(a);
  const auto* y = static_cast<const Sid*>(b);
  // FALSE can mean unequal or invalid; the cleared error lets the caller tell these apart.
  SetLastError(ERROR_SUCCESS);
  return x->subAuthorityCount == y->subAuthorityCount &&
         std::memcmp(&x->authority, &y->authority, sizeof x->authority) == 0 &&
         std::memcmp(x->subAuthority, y->subAuthority, x->subAuthorityCount * sizeof(DWORD)) == 0;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) {
  if (!isMember || !IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null token stands for the caller itself. On failure *isMember is left as it was.
  if (token) {  // tokens of other threads or processes are not offered
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *isMember = IsMember(*static_cast<const Sid*>(sid)) ? TRUE : FALSE;
  return TRUE;
}

}  // extern "C"

namespace dmplat::kernel {

// kernel32 entry points that programs look up by name (GetProcAddress) to learn what the system offers.
// The module list asks for them when it is made, so they are there whatever the program links.
const ModuleExport* SystemExports(std::size_t* count) {
  // The table is static, so the returned pointer stays valid for the life of the process. The
  // functions are stored under one common pointer type and must be cast back to their own before a
  // call.
  static const ModuleExport exports[] = {
      {"GetNativeSystemInfo", reinterpret_cast<void (*)()>(&GetNativeSystemInfo)},
      {"GetSystemInfo", reinterpret_cast<void (*)()>(&GetSystemInfo)},
      {"IsWow64Process", reinterpret_cast<void (*)()>(&IsWow64Process)},
      {"GetProductInfo", reinterpret_cast<void (*)()>(&GetProductInfo)},
      {"GetVersionExA", reinterpret_cast<void (*)()>(&GetVersionExA)},
      {"GlobalMemoryStatusEx", reinterpret_cast<void (*)()>(&GlobalMemoryStatusEx)},
  };
  *count = sizeof exports / sizeof exports[0];
  return exports;
}

}  // namespace dmplat::kernel
