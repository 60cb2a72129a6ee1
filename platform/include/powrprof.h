// Power information: the processors' clock frequencies (CallNtPowerInformation), the idle power policy
// (GetCurrentPowerPolicies) and the system sleep (SetSuspendState).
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

typedef enum {
  PowerActionNone = 0,
  PowerActionReserved = 1,
  PowerActionSleep = 2,
  PowerActionHibernate = 3,
  PowerActionShutdown = 4,
  PowerActionShutdownReset = 5,
  PowerActionShutdownOff = 6,
  PowerActionWarmEject = 7,
} POWER_ACTION;

typedef struct {
  POWER_ACTION Action;
  ULONG Flags;
  ULONG EventCode;
} POWER_ACTION_POLICY;

// The fields of the user policy this system fills; the time-outs are seconds, 0 for never.
typedef struct {
  ULONG Revision;
  POWER_ACTION_POLICY IdleAc;
  POWER_ACTION_POLICY IdleDc;
  ULONG IdleTimeoutAc;
  ULONG IdleTimeoutDc;
  UCHAR IdleSensitivityAc;
  UCHAR IdleSensitivityDc;
  UCHAR ThrottlePolicyAc;
  UCHAR ThrottlePolicyDc;
  ULONG VideoTimeoutAc;
  ULONG VideoTimeoutDc;
  ULONG SpindownTimeoutAc;
  ULONG SpindownTimeoutDc;
} USER_POWER_POLICY;

typedef struct {
  ULONG Revision;
  ULONG DozeTimeoutAc;
  ULONG DozeTimeoutDc;
} MACHINE_POWER_POLICY;

typedef struct {
  USER_POWER_POLICY user;
  MACHINE_POWER_POLICY mach;
} POWER_POLICY, *PPOWER_POLICY;

typedef struct {
  ULONG Revision;
} GLOBAL_POWER_POLICY, *PGLOBAL_POWER_POLICY;

#ifdef __cplusplus
extern "C" {
#endif

// Only ProcessorInformation is offered (other levels: STATUS_INVALID_PARAMETER). The output must hold one
// record per processor (else STATUS_BUFFER_TOO_SMALL); STATUS_NOT_SUPPORTED when the host reports no
// frequency for any processor.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);

// The idle policy as the host states it: the video time-out is the monitor power-off time-out
// (SPI_GETPOWEROFFTIMEOUT, else the X server's DPMS off time-out while DPMS is on), the idle action and
// its time-out are logind's IdleAction and IdleActionSec (only sleeping actions count; others leave 0).
// AC and DC values are the same.
BOOLEAN GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY pGlobalPowerPolicy, PPOWER_POLICY pPowerPolicy);
// Sleep or hibernation through logind (org.freedesktop.login1.Manager Suspend/Hibernate on the system
// bus). FALSE with ERROR_NOT_SUPPORTED without a bus, ERROR_ACCESS_DENIED when logind refuses.
BOOLEAN SetSuspendState(BOOLEAN bHibernate, BOOLEAN bForce, BOOLEAN bWakeupEventsDisabled);

#ifdef __cplusplus
}
#endif
