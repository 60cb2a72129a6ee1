// Fixed-step testing mode: a program of its own, since the frame clock is made once per process.
#include <Engine/Utils/Timer.h>
#include <gtest/gtest.h>

namespace {

TEST(TestingModeTest, FrameClockAndBaseClocksRunOnFixedSteps) {
  // The mode must be set before the first GetGlobalTimer call, because it decides which kind of
  // clock is created and later calls return that same one.
  TimerMode = 1;
  CTimer* clock = GetGlobalTimer();
  ASSERT_NE(dynamic_cast<CGlobalDebugTimer*>(clock), nullptr);
  EXPECT_EQ(clock, GetGlobalTimer());
  CMultimediaTimer multimedia;
  CQueryPerformanceTimer counter;
  clock->SetSpeed(0.04f);
  // Each update adds the speed as a fixed step, so 50 updates of 0.04 give 2.0 seconds. The two
  // base clocks follow without updates of their own.
  for (int i = 0; i < 50; ++i) clock->Update();
  EXPECT_NEAR(clock->GetTime(), 2.0, 1e-5);
  EXPECT_NEAR(multimedia.GetTime(), 2.0, 0.002);
  EXPECT_NEAR(counter.GetTime(), 2.0, 0.002);
}

TEST(TestingModeTest, LocalTimeStartsAtTheFixedDate) {
  TimerMode = 1;
  CTimer* clock = GetGlobalTimer();
  struct Case {
    float seconds;
    WORD year, month, day, dayOfWeek, hour, minute, second;
  };
  // Time zero is Monday, 1 August 2022, 01:35:25, and the clock's seconds are added to it. 23
  // hours and 25 minutes later it is 01:00:25 on the next day; 31 days lead to Thursday, 1
  // September.
  const Case cases[] = {
      {0.0f, 2022, 8, 1, 1, 1, 35, 25},
      {86400.0f, 2022, 8, 2, 2, 1, 35, 25},
      {3600.0f * 23 + 60 * 25, 2022, 8, 2, 2, 1, 0, 25},
      {86400.0f * 31, 2022, 9, 1, 4, 1, 35, 25},
  };
  for (const Case& c : cases) {
    clock->SetTime(c.seconds);
    SYSTEMTIME t;
    GetTimerLocalTime(&t);
    EXPECT_EQ(t.wYear, c.year) << c.seconds;
    EXPECT_EQ(t.wMonth, c.month) << c.seconds;
    EXPECT_EQ(t.wDay, c.day) << c.seconds;
    EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek) << c.seconds;
    EXPECT_EQ(t.wHour, c.hour) << c.seconds;
    EXPECT_EQ(t.wMinute, c.minute) << c.seconds;
    EXPECT_EQ(t.wSecond, c.second) << c.seconds;
    EXPECT_EQ(t.wMilliseconds, 0) << c.seconds;
  }
}

TEST(TestingModeTest, ReplacedGlobalClock) {
  CGlobalDebugTimer other;
  other.SetTime(42.0f);
  SetGlobalTimer(&other);
  EXPECT_DOUBLE_EQ(GetGlobalTimer()->GetTime(), 42.0);
  // other lives on the stack, so it must be detached before the test returns.
  SetGlobalTimer(nullptr);
  EXPECT_NE(GetGlobalTimer(), &other);
}

}  // namespace
