// Power information: the processors' clock frequencies (CallNtPowerInformation).
#pragma once

#include <windef.h>

typedef LONG NTSTATUS;

#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#ifndef STATUS_INVALID_PARAMETER
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#endif
#ifndef STATUS_BUFFER_TOO_SMALL
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#endif
#ifndef STATUS_NOT_SUPPORTED
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#endif

typedef enum _POWER_INFORMATION_LEVEL {
  SystemPowerPolicyAc = 0,
  SystemPowerPolicyDc = 1,
  SystemPowerCapabilities = 4,
  SystemBatteryState = 5,
  ProcessorInformation = 11,
  SystemPowerInformation = 12,
} POWER_INFORMATION_LEVEL;

// One record per logical processor, in the order of GetSystemInfo's processors.
typedef struct _PROCESSOR_POWER_INFORMATION {
  ULONG Number;  // 0, 1, ...
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

#ifdef __cplusplus
extern "C" {
#endif

// Only ProcessorInformation is offered (other levels: STATUS_INVALID_PARAMETER). The output must hold one
// record per processor (else STATUS_BUFFER_TOO_SMALL); STATUS_NOT_SUPPORTED when the host reports no
// frequency for any processor.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);

#ifdef __cplusplus
}
#endif
