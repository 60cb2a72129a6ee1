// Clocks and calendar times.
#include <time.h>

#include <cstdlib>
#include <cstring>

#include <mmsystem.h>

#include "kernel/Objects.h"

namespace {

// Provides the Windows clock and calendar calls on top of the POSIX clocks. Performance counters
// and tick counts are scaled from one monotonic nanosecond reading, while wall-clock times start
// from CLOCK_REALTIME. A FILETIME is treated as a single 64-bit count of 100 ns units since 1601,
// joined and split by ToU64 and FromU64, and calendar dates pass through a day number relative to
// 1970. Apart from the last-error code, the functions keep no state between calls.
constexpr std::int64_t kTicksPerSecond = 10000000;        // FILETIME and the performance counter
constexpr std::int64_t kEpochDifference = 11644473600ll;  // seconds from 1601-01-01 to 1970-01-01

// Setting the system's date does not make this clock jump, so differences between two readings are
// usable as durations. The performance counter and the tick counts both scale this value and
// therefore share one origin.
std::int64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day comes last: January and February belong to
  // the year before. 2000-02-29 becomes year 1999 with day-of-year 365.
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe in 0..399: y = -1 gives era -1 and yoe
  // 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months run from 0 for March to 11 for February, and (153 * month + 2) / 5 is the number of
  // days before that month: April is 1, giving 155 / 5 = 31. The unsigned addition of -3 wraps
  // around to the right value.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, where leaving it out would give year 400.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of DaysFromCivil: day 30 gives 152 / 153 = 0 (March), day 31 gives
  // 157 / 153 = 1 (April).
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be known to lie in 1..12, since it indexes the table.
unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

std::uint64_t ToU64(const FILETIME* ft) {
  return (static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

void FromU64(std::uint64_t v, FILETIME* ft) {
  ft->dwLowDateTime = static_cast<DWORD>(v & 0xffffffffu);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void FromTm(const tm& t, long nanoseconds, LPSYSTEMTIME st) {
  st->wYear = static_cast<WORD>(t.tm_year + 1900);
  st->wMonth = static_cast<WORD>(t.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st->wDay = static_cast<WORD>(t.tm_mday);
  st->wHour = static_cast<WORD>(t.tm_hour);
  st->wMinute = static_cast<WORD>(t.tm_min);
  // A leap second arrives as 60 and is reported as 59, the highest second that
  // SystemTimeToFileTime accepts.
  st->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

// The local time's offset from UTC now, in seconds.
long UtcOffsetNow() {
  // The result is positive east of Greenwich and includes daylight saving if it is in force now.
  // Both local file time conversions use it whatever date they convert, so a January time
  // converted in July gets the summer offset.
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

}  // namespace

extern "C" BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // The divisor has to agree with kTicksPerSecond, which callers get from
  // QueryPerformanceFrequency: 1.5 seconds is 15000000 ticks.
  lpPerformanceCount->QuadPart = MonotonicNanoseconds() / 100;
  return TRUE;
}

extern "C" BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  lpFrequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

extern "C" ULONGLONG GetTickCount64() {
  return static_cast<ULONGLONG>(MonotonicNanoseconds() / 1000000);
}

extern "C" DWORD GetTickCount() {
  // Keeps the low 32 bits, so the count returns to zero after 2^32 ms, about 49.7 days. Unsigned
  // subtraction of two readings still gives the right interval across one wrap.
  return static_cast<DWORD>(GetTickCount64());
}

extern "C" DWORD timeGetTime() {
  return GetTickCount();
}

extern "C" MMRESULT timeBeginPeriod(UINT uPeriod) {
  // Checks the period against the range that timeGetDevCaps reports and changes no timer setting.
  return uPeriod >= 1 && uPeriod <= 1000000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

extern "C" MMRESULT timeEndPeriod(UINT uPeriod) {
  return uPeriod >= 1 && uPeriod <= 1000000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

extern "C" MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  ptc->wPeriodMin = 1;
  ptc->wPeriodMax = 1000000;
  return MMSYSERR_NOERROR;
}

extern "C" void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  gmtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, lpSystemTime);
}

extern "C" void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, lpSystemTime);
}

extern "C" void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The epoch shift is added in whole seconds before scaling to 100 ns units: 1970-01-01 00:00:00
  // becomes 116444736000000000.
  std::uint64_t v =
      static_cast<std::uint64_t>(ts.tv_sec + kEpochDifference) * kTicksPerSecond + ts.tv_nsec / 100;
  FromU64(v, lpSystemTimeAsFileTime);
}

extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // The order of the tests matters: null pointers come first, and the month is checked before
  // DaysInMonth uses it as an index. The day of the week is ignored.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The day number of 1601-01-01 is -134774, so subtracting it makes the count start at zero and
  // stay non-negative for every accepted year.
  std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - DaysFromCivil(1601, 1, 1);
  std::uint64_t seconds =
      static_cast<std::uint64_t>(days) * 86400 + st->wHour * 3600u + st->wMinute * 60u + st->wSecond;
  FromU64(seconds * kTicksPerSecond + st->wMilliseconds * 10000ull, ft);
  return TRUE;
}

extern "C" BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  // Values with the top bit set are refused, which also keeps the year small enough for a WORD.
  if (!ft || !st || ToU64(ft) >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint64_t v = ToU64(ft);
  std::uint64_t seconds = v / kTicksPerSecond;
  std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
  std::uint64_t rest = seconds % 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days + DaysFromCivil(1601, 1, 1), &y, &m, &d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // Day 0 gives 1, which is Monday when Sunday is 0.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1 January 1601 was a Monday
  st->wHour = static_cast<WORD>(rest / 3600);
  st->wMinute = static_cast<WORD>(rest / 60 % 60);
  st->wSecond = static_cast<WORD>(rest % 60);
  // Anything finer than a millisecond is cut off, not rounded: a fraction of 2345678 units gives
  // 234.
  st->wMilliseconds = static_cast<WORD>(v % kTicksPerSecond / 10000);
  return TRUE;
}

extern "C" BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The sum is signed so that a time just after the start of 1601, moved west, shows up as
  // negative and is clamped to zero instead of wrapping to a huge value.
  std::int64_t v = static_cast<std::int64_t>(ToU64(lpFileTime)) + UtcOffsetNow() * kTicksPerSecond;
  FromU64(static_cast<std::uint64_t>(v < 0 ? 0 : v), lpLocalFileTime);
  return TRUE;
}

extern "C" BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t v = static_cast<std::int64_t>(ToU64(lpLocalFileTime)) - UtcOffsetNow() * kTicksPerSecond;
  FromU64(static_cast<std::uint64_t>(v < 0 ? 0 : v), lpFileTime);
  return TRUE;
}

// Both pointers must be valid, as they are read without a check. The halves are joined first, so
// the comparison is on the full unsigned 64-bit values.
extern "C" LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  std::uint64_t x = ToU64(a), y = ToU64(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
