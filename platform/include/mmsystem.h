// Multimedia timer: millisecond time and timer periods.
#pragma once

#include <windef.h>

typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define TIMERR_STRUCT 129

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

extern "C" {

// Milliseconds of the monotonic clock, as GetTickCount.
DWORD timeGetTime();
// Periods of 1 to 1000000 ms are accepted; the host's sleeps are already precise, so they change nothing.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
// wPeriodMin 1, wPeriodMax 1000000; TIMERR_NOCANDO for a null record or a wrong size.
MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);

}  // extern "C"
