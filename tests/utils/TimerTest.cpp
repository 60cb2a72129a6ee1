/*
 * Checks the clocks with exact arithmetic where possible, by replacing real time with a clock
 * moved by hand. A frame clock turns the span between two updates into elapsed time, scaled by its
 * speed, and a debug clock adds a fixed step instead. Local clocks follow a parent and need no
 * updates of their own. The stopwatch and the real base clocks run on actual time, so they are
 * only held to wide bounds.
 */
#include <Engine/Utils/Timer.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A base clock the test moves by hand.
struct ManualClock {
  // Static, because the frame clock creates its own base clock and the test has no other way to
  // reach it.
  static double now;
  double GetTime() { return now; }
};
double ManualClock::now = 0.0;

class FrameClockTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the clock is created, since its first span is measured from that moment. The
    // start at 100 also shows that the clock's own time begins at 0 whatever the base reads.
    ManualClock::now = 100.0;
    m_pClock.reset(new CGlobalRealTimer<ManualClock>());
  }
  std::unique_ptr<CGlobalRealTimer<ManualClock>> m_pClock;
};

TEST_F(FrameClockTest, UpdateAdvancesBySpanTimesSpeed) {
  ManualClock::now = 100.0;
  CGlobalRealTimer<ManualClock> clock;
  struct Step {
    double base;
    float speed;
    double elapsed, time;
  };
  // The elapsed time is the span since the last update times the speed at the update: 0.5 * 1,
  // then 1.0 * 2, then 0.25 * 0.5. The sums are 0.5, 2.5 and 2.625.
  const Step steps[] = {{100.5, 1.0f, 0.5, 0.5}, {101.5, 2.0f, 2.0, 2.5}, {101.75, 0.5f, 0.125, 2.625}};
  for (const Step& s : steps) {
    ManualClock::now = s.base;
    clock.SetSpeed(s.speed);
    clock.Update();
    EXPECT_DOUBLE_EQ(clock.GetElapsedTime(), s.elapsed);
    EXPECT_DOUBLE_EQ(clock.GetTime(), s.time);
  }
  EXPECT_FLOAT_EQ(clock.GetSpeed(), 0.5f);
}

// Stopping sets the elapsed time to 0, and updates do not advance a stopped clock. Start measures
// from the present moment, so the 50 seconds that passed are not made up later: after 0.25 more
// the time is 1.25.
TEST_F(FrameClockTest, StoppedClockKeepsItsTimeAndSkipsTheStoppedSpan) {
  ManualClock::now = 101.0;
  m_pClock->Update();
  EXPECT_DOUBLE_EQ(m_pClock->GetTime(), 1.0);
  m_pClock->Stop();
  EXPECT_DOUBLE_EQ(m_pClock->GetElapsedTime(), 0.0);
  for (int i = 0; i < 5; ++i) {
    ManualClock::now += 10.0;
    m_pClock->Update();
    EXPECT_DOUBLE_EQ(m_pClock->GetTime(), 1.0);
  }
  m_pClock->Start();
  ManualClock::now += 0.25;
  m_pClock->Update();
  EXPECT_DOUBLE_EQ(m_pClock->GetElapsedTime(), 0.25);
  EXPECT_DOUBLE_EQ(m_pClock->GetTime(), 1.25);
  // A second Start on a running clock loses nothing.
  ManualClock::now += 0.5;
  // The 0.5 seconds before this call are still unread; a restart that moved the base would drop
  // them and leave the time at 1.25.
  m_pClock->Start();
  m_pClock->Update();
  EXPECT_DOUBLE_EQ(m_pClock->GetTime(), 1.75);
}

// SetTime also restarts the span, so the jump of the base from 100 to 200 never shows up as
// elapsed time. Four updates of 0.5 then lead from 5.0 to 7.0 with an average of 0.5. Before any
// update the average is 0 rather than a division by zero.
TEST_F(FrameClockTest, SetTimeRebasesAndAverages) {
  EXPECT_DOUBLE_EQ(m_pClock->GetAverageElapsedTime(), 0.0);
  ManualClock::now = 200.0;
  m_pClock->SetTime(5.0f);
  EXPECT_DOUBLE_EQ(m_pClock->GetTime(), 5.0);
  EXPECT_DOUBLE_EQ(m_pClock->GetElapsedTime(), 0.0);
  for (int i = 0; i < 4; ++i) {
    ManualClock::now += 0.5;
    m_pClock->Update();
  }
  EXPECT_DOUBLE_EQ(m_pClock->GetTime(), 7.0);
  EXPECT_DOUBLE_EQ(m_pClock->GetAverageElapsedTime(), 0.5);
  m_pClock->SetElapsedTime(3.0f);
  EXPECT_DOUBLE_EQ(m_pClock->GetElapsedTime(), 3.0);
}

TEST(DebugClockTest, FixedStepPerUpdate) {
  CGlobalDebugTimer clock;
  EXPECT_FLOAT_EQ(clock.GetSpeed(), 0.01f);
  clock.SetSpeed(0.04f);
  for (int i = 0; i < 25; ++i) clock.Update();
  EXPECT_NEAR(clock.GetTime(), 1.0, 1e-6);
  // The step is the float speed widened to double, so the expected value takes the same route.
  EXPECT_DOUBLE_EQ(clock.GetElapsedTime(), static_cast<double>(0.04f));
  clock.SetTime(10.0f);
  clock.Update();
  EXPECT_NEAR(clock.GetTime(), 10.04, 1e-6);
}

// A local clock adds the parent's progress times its own speed. From 10 to 13 at speed 2 gives
// 6.0, and from 13 to 15 at 0.5 adds 1.0.
TEST(LocalClockTest, FollowsParentAtItsSpeed) {
  CGlobalDebugTimer parent;
  parent.SetTime(10.0f);
  CLocalTimer local(&parent, 1.0f, 0.0f);
  local.SetSpeed(2.0f);
  parent.SetTime(13.0f);
  EXPECT_DOUBLE_EQ(local.GetTime(), 6.0);
  // Changing the speed keeps the time reached so far.
  local.SetSpeed(0.5f);
  EXPECT_DOUBLE_EQ(local.GetTime(), 6.0);
  parent.SetTime(15.0f);
  EXPECT_DOUBLE_EQ(local.GetTime(), 7.0);
  local.SetTime(1.0f);
  parent.SetTime(17.0f);
  EXPECT_DOUBLE_EQ(local.GetTime(), 2.0);
  parent.SetSpeed(0.25f);
  // The elapsed time is the parent's step times the local speed: 0.25 * 0.5.
  EXPECT_DOUBLE_EQ(local.GetElapsedTime(), 0.125);
}

// The parent moves 4 seconds that neither clock has read yet. The adjustable clock applies the new
// speed to that span as well and shows 12, while the plain one settles it at the old speed of 1
// and shows 4.
TEST(LocalClockTest, AdjustableClockRescalesTheUnreadSpan) {
  CGlobalDebugTimer parent;
  CAdjustableLocalTimer adjustable(&parent);
  CLocalTimer plain(&parent);
  parent.SetTime(4.0f);
  adjustable.SetSpeed(3.0f);
  plain.SetSpeed(3.0f);
  EXPECT_DOUBLE_EQ(adjustable.GetTime(), 12.0);
  EXPECT_DOUBLE_EQ(plain.GetTime(), 4.0);
  EXPECT_DOUBLE_EQ(adjustable.GetAverageElapsedTime(), 0.0);
}

TEST(LocalClockTest, ChainedClocksStandStillWithTheFrameClock) {
  ManualClock::now = 0.0;
  CGlobalRealTimer<ManualClock> frame;
  CLocalTimer child(&frame);
  // The arguments after the parent are speed and start time, so one second of the frame clock
  // gives 1 * 2 + 1 = 3.
  CLocalTimer grandChild(&child, 2.0f, 1.0f);
  ManualClock::now = 1.0;
  frame.Update();
  EXPECT_DOUBLE_EQ(grandChild.GetTime(), 3.0);
  frame.Stop();
  ManualClock::now = 50.0;
  frame.Update();
  EXPECT_DOUBLE_EQ(grandChild.GetTime(), 3.0);
}

// Command 1 starts, 2 stops and 5 reads the running time; 0 and 3 return -1. The state is kept
// between calls, so the reading before the first start has to come first.
TEST(StopwatchTest, CommandsAndStoppedSpans) {
  EXPECT_FLOAT_EQ(DXUtil::Timer(3), -1.0f);
  EXPECT_FLOAT_EQ(DXUtil::Timer(0), -1.0f);
  EXPECT_FLOAT_EQ(DXUtil::Timer(5), 0.0f);  // not started yet
  EXPECT_FLOAT_EQ(DXUtil::Timer(1), 0.0f);
  float running = DXUtil::Timer(5);
  EXPECT_GE(running, 0.0f);
  EXPECT_LT(running, 5.0f);
  DXUtil::Timer(2);
  float stopped = DXUtil::Timer(5);
  EXPECT_FLOAT_EQ(DXUtil::Timer(5), stopped);
  DXUtil::Timer(1);
  DXUtil::Timer(1);  // a second start does not jump
  EXPECT_LT(DXUtil::Timer(5) - stopped, 5.0f);
}

TEST(BaseClockTest, RealClocksRunForwardAndSetTime) {
  CQueryPerformanceTimer counter;
  CMultimediaTimer multimedia;
  counter.SetTime(5.0f);
  multimedia.SetTime(5.0f);
  // The upper limits leave room for a slow machine; only a clock that ignores SetTime or runs wild
  // falls outside.
  EXPECT_GE(counter.GetTime(), 5.0);
  EXPECT_LT(counter.GetTime(), 10.0);
  EXPECT_GE(multimedia.GetTime(), 5.0);
  EXPECT_LT(multimedia.GetTime(), 10.0);
  multimedia.SetSpeed(2.0f);
  EXPECT_GE(multimedia.GetTime(), 5.0);
  EXPECT_FLOAT_EQ(multimedia.GetSpeed(), 2.0f);
}

}  // namespace
