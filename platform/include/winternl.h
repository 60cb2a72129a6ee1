// The native version query of ntdll, found at run time with GetProcAddress.
#pragma once

#include <windef.h>

typedef LONG NTSTATUS;

typedef struct _OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
} RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

typedef NTSTATUS(WINAPI* RTLGETVERSION)(PRTL_OSVERSIONINFOW lpVersionInformation);

extern "C" {
// The version GetVersionExA answers; 0 (success), or 0xC000000D when the record's size is not its own.
NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
}
