/*
 * Turns system counters into seconds for clocks that can be set, and in part sped up or slowed
 * down. A local timer advances by its parent's progress times its own speed, and GetGlobalTimer
 * supplies the shared clock, chosen once or overridden. In mode 1 the base clocks and the local
 * date follow the global timer instead of the system. TimerMode therefore has to be set before the
 * first clock is made.
 */
#include <Engine/Utils/Timer.h>

#include <mmsystem.h>

#include <cmath>

int TimerMode = 0;

namespace {

CTimer* g_pTimerOverride = nullptr;

// Frame-clock milliseconds, the base clocks' reading in mode 1.
double FrameClockMilliseconds() {
  return GetGlobalTimer()->GetTime() * 1000.0;
}

}  // namespace

CMultimediaTimer::CMultimediaTimer() : m_dwStart(0), m_uPeriod(1), m_fOffset(0.0f), m_fSpeed(1.0f) {
  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) m_uPeriod = caps.wPeriodMin;
  m_dwStart = Now();
}

DWORD CMultimediaTimer::Now() {
  // Going through a 64-bit integer lets large values wrap modulo 2^32, as timeGetTime does; a
  // direct cast of an out-of-range double is undefined.
  if (TimerMode == 1) return static_cast<DWORD>(static_cast<std::int64_t>(FrameClockMilliseconds()));
  timeBeginPeriod(m_uPeriod);
  DWORD now = timeGetTime();
  timeEndPeriod(m_uPeriod);
  return now;
}

double CMultimediaTimer::GetTime() {
  // Unsigned subtraction survives one wrap of the counter: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  DWORD span = Now() - m_dwStart;
  return span * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float time) {
  m_dwStart = Now();
  m_fOffset = time;
}

void CMultimediaTimer::SetSpeed(float speed) {
  // Read at the old speed and kept as the new offset, so the clock does not jump: 10 s at speed 1,
  // then 3 s at speed 2, read 16 s.
  double current = GetTime();
  m_fSpeed = speed;
  m_dwStart = Now();
  m_fOffset = static_cast<float>(current);
}

CQueryPerformanceTimer::CQueryPerformanceTimer()
    : m_llFrequency(1000), m_dReciprocal(0.001), m_llStart(0), m_dOffset(0.0) {
  // In mode 1 the frequency stays 1000 because Now returns milliseconds there.
  if (TimerMode != 1) {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) m_llFrequency = frequency.QuadPart;
  }
  m_dReciprocal = 1.0 / static_cast<double>(m_llFrequency);
  m_llStart = Now();
}

std::int64_t CQueryPerformanceTimer::Now() {
  if (TimerMode == 1) return static_cast<std::int64_t>(FrameClockMilliseconds());
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

double CQueryPerformanceTimer::GetTime() {
  return (Now() - m_llStart) * m_dReciprocal + m_dOffset;
}

void CQueryPerformanceTimer::SetTime(float time) {
  m_llStart = Now();
  m_dOffset = time;
}

CLocalTimer::CLocalTimer(CTimer* parent, float speed, float time)
    : m_fSpeed(speed), m_dTime(time), m_dParentTime(0.0), m_pParent(parent) {
  if (m_pParent) m_dParentTime = m_pParent->GetTime();
}

// Each read books the parent's progress since the last one: with speed 0.5, a parent going from 4
// to 6 adds 1. Without a parent the time stands still.
double CLocalTimer::GetTime() {
  if (!m_pParent) return m_dTime;
  double p = m_pParent->GetTime();
  m_dTime += (p - m_dParentTime) * m_fSpeed;
  m_dParentTime = p;
  return m_dTime;
}

void CLocalTimer::SetTime(float time) {
  m_dTime = time;
  if (m_pParent) m_dParentTime = m_pParent->GetTime();
}

void CLocalTimer::SetSpeed(float speed) {
  // Books the time passed so far at the old speed; otherwise it would be counted at the new one.
  GetTime();
  m_fSpeed = speed;
}

double CLocalTimer::GetElapsedTime() {
  return m_pParent ? m_pParent->GetElapsedTime() * m_fSpeed : 0.0;
}

double CLocalTimer::GetAverageElapsedTime() {
  return m_pParent ? m_pParent->GetAverageElapsedTime() * m_fSpeed : 0.0;
}

CTimer* GetGlobalTimer() {
  // The override is looked up on each call, so passing null to SetGlobalTimer brings the built-in
  // timer back.
  if (g_pTimerOverride) return g_pTimerOverride;
  static CTimer* timer = []() -> CTimer* {
    if (TimerMode == 1) return new CGlobalDebugTimer();
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
      return new CGlobalRealTimer<CQueryPerformanceTimer>();
    return new CGlobalRealTimer<CMultimediaTimer>();
  }();
  return timer;
}

void SetGlobalTimer(CTimer* timer) {
  g_pTimerOverride = timer;
}

void GetTimerLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  if (TimerMode != 1) {
    GetLocalTime(out);
    return;
  }
  SYSTEMTIME start = {};
  start.wYear = 2022;
  start.wMonth = 8;
  start.wDayOfWeek = 1;
  start.wDay = 1;
  start.wHour = 1;
  start.wMinute = 35;
  start.wSecond = 25;
  start.wMilliseconds = 0;
  FILETIME file;
  if (!SystemTimeToFileTime(&start, &file)) {
    *out = start;
    return;
  }
  ULARGE_INTEGER ticks;
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  double seconds = GetGlobalTimer()->GetTime();
  // FILETIME counts 100 ns units: 60 s add 600,000,000 and turn 01:35:25 into 01:36:25. Negative
  // or non-finite readings are left out, as they have no valid unsigned value.
  if (std::isfinite(seconds) && seconds > 0.0) ticks.QuadPart += static_cast<ULONGLONG>(seconds * 10000000.0);
  file.dwLowDateTime = ticks.LowPart;
  file.dwHighDateTime = ticks.HighPart;
  if (!FileTimeToSystemTime(&file, out)) *out = start;
}

namespace DXUtil {

float Timer(int command) {
  static bool initialised = false;
  static bool usePerformanceCounter = false;
  static std::int64_t frequency = 1000;
  static std::int64_t baseTime = 0;
  static std::int64_t stopTime = 0;
  static bool stopped = true;
  if (!initialised) {
    initialised = true;
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) {
      usePerformanceCounter = true;
      frequency = f.QuadPart;
    }
  }
  std::int64_t now;
  // While stopped, the clock reads the moment of the stop; only a start needs the real time, to
  // measure the pause.
  if (stopped && command != 1) {
    now = stopTime;
  } else if (usePerformanceCounter) {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    now = count.QuadPart;
  } else {
    now = static_cast<std::int64_t>(timeGetTime());
  }
  switch (command) {
    case 1:
      // Moves the base by the length of the pause. With base 100, a stop at 300 and a start at
      // 500, the base becomes 300, so a reading at 600 gives 300 ticks.
      if (stopped) baseTime += now - stopTime;
      stopTime = 0;
      stopped = false;
      return 0.0f;
    case 2:
      if (!stopped) {
        stopTime = now;
        stopped = true;
      }
      return 0.0f;
    case 5:
      return static_cast<float>(static_cast<double>(now - baseTime) / static_cast<double>(frequency));
    default:
      return -1.0f;
  }
}

}  // namespace DXUtil
