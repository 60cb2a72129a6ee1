// RtlGetVersion: the reported Windows version without the compatibility shims of GetVersionExA.
#include <windows.h>
#include <winternl.h>

#include <cstring>

#include "ntdll/NtdllExports.h"

// Fills the caller's structure with the version numbers that GetVersionExA reports, after checking
// that its size field matches, and returns 0 or a failure status.
extern "C" NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW))
    return static_cast<NTSTATUS>(0xC000000D);
  OSVERSIONINFOA reported;
  std::memset(&reported, 0, sizeof(reported));
  reported.dwOSVersionInfoSize = sizeof(reported);
  if (!GetVersionExA(&reported)) return static_cast<NTSTATUS>(0xC0000001);
  // Cleared only after the query has succeeded, so a failure leaves the caller's data as it was;
  // the fields not set below stay zero.
  std::memset(info, 0, sizeof(*info));
  info->dwOSVersionInfoSize = sizeof(*info);
  info->dwMajorVersion = reported.dwMajorVersion;
  info->dwMinorVersion = reported.dwMinorVersion;
  info->dwBuildNumber = reported.dwBuildNumber;
  info->dwPlatformId = reported.dwPlatformId;
  return 0;
}

namespace dmplat::ntdll {

const ModuleExport* NtdllExports(std::size_t* count) {
  static const ModuleExport kExports[] = {
      {"RtlGetVersion", reinterpret_cast<void (*)()>(&RtlGetVersion)},
  };
  *count = sizeof(kExports) / sizeof(kExports[0]);
  return kExports;
}

}  // namespace dmplat::ntdll
