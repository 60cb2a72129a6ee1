// Clocks and calendar conversions.
#include <gtest/gtest.h>
#include <windows.h>

// Converts calendar times to 100 ns ticks since 1601 and back, then compares the clocks with each
// other around a short sleep. FILETIME holds the ticks in two 32-bit halves, so the test joins
// them in a ULARGE_INTEGER to do arithmetic and splits them again.
TEST(Time, SystemTimeAndFileTimeConvertBothWays) {
  SYSTEMTIME epoch{1970, 1, 0, 1, 0, 0, 0, 0};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  // 11644473600 seconds lie between 1601 and 1970, times 10000000 ticks.
  EXPECT_EQ(v.QuadPart, 116444736000000000ull);

  // 1 August 2022, 01:35:25.000 (a Monday) plus 100000.5 s.
  SYSTEMTIME start{2022, 8, 0, 1, 1, 35, 25, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&start, &ft));
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  // The weekday went in as 0 and comes back as 1: it is ignored on input and worked out from the
  // date.
  EXPECT_EQ(back.wDayOfWeek, 1);
  EXPECT_EQ(back.wHour, 1);
  // 100000 s are 1 day, 3:46:40, so 01:35:25 becomes 05:22:05 on the next day.
  v.QuadPart += 1000005000000ull;
  ft.dwLowDateTime = v.LowPart;
  ft.dwHighDateTime = v.HighPart;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2022);
  EXPECT_EQ(back.wMonth, 8);
  EXPECT_EQ(back.wDay, 2);
  EXPECT_EQ(back.wDayOfWeek, 2);
  EXPECT_EQ(back.wHour, 5);
  EXPECT_EQ(back.wMinute, 22);
  EXPECT_EQ(back.wSecond, 5);
  EXPECT_EQ(back.wMilliseconds, 500);

  SYSTEMTIME leap{2024, 2, 0, 29, 23, 59, 59, 999};
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The top bit is set, which makes the value negative as a signed 64-bit number.
  FILETIME huge{0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &back));
}

TEST(Time, ClocksAgree) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  QueryPerformanceCounter(&a);
  DWORD t0 = timeGetTime(), k0 = GetTickCount();
  Sleep(30);
  QueryPerformanceCounter(&b);
  // 30 ms at 10000 ticks each.
  EXPECT_GE(b.QuadPart - a.QuadPart, 30 * 10000);
  // Whole milliseconds can show one less than really passed, hence 29.
  EXPECT_GE(timeGetTime() - t0, 29u);
  EXPECT_GE(GetTickCount() - k0, 29u);

  TIMECAPS caps{};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(timeGetDevCaps(&caps, 4), static_cast<MMRESULT>(TIMERR_NOCANDO));
  EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));

  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_GE(utc.wYear, 2024);
  EXPECT_LE(utc.wMilliseconds, 999);
  FILETIME now, fromSystem;
  GetSystemTimeAsFileTime(&now);
  SystemTimeToFileTime(&utc, &fromSystem);
  // utc was read first and cut to milliseconds, so it cannot be later than now.
  EXPECT_LE(CompareFileTime(&fromSystem, &now), 0);
}
