/*
 * Checks how log text is stamped, held back by a write budget, copied to a file and written from
 * several threads, and how formatting handles long text. The fixture replaces the clock shared by
 * the logs with a fixed time, so whole texts can be compared, and resets it after each test.
 * CLog::Printf adds the stamps while Write stores text as it is, which is why the tests that use
 * Write expect none.
 */
#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

CLogTime FixedTime() {
  return CLogTime{9, 5, 3, 42};
}

// Must agree with FixedTime: 9, 5, 3, 42 are padded to 2, 2, 2 and 4 digits. The stamp is 16
// characters long, which ThreadsWriteWholeLines relies on.
const char kStamp[] = "09:05:03:0042 - ";

class LogTest : public testing::Test {
 protected:
  void SetUp() override { CLog::SetTimeSource(&FixedTime); }
  void TearDown() override { CLog::SetTimeSource(nullptr); }
};

// A stamp belongs to the start of a line, not to a call: "a" followed by "b\n" gets one, "\n\n"
// gets two, and an empty text in an empty log still gets one.
TEST_F(LogTest, StampsLinesAcrossCalls) {
  struct Case {
    std::vector<const char*> parts;
    std::string expected;
  };
  const std::string s = kStamp;
  const Case cases[] = {
      {{"a", "b\n"}, s + "ab\n"},
      {{"x\ny\n"}, s + "x\n" + s + "y\n"},
      {{"x\n", "y"}, s + "x\n" + s + "y"},
      {{"\n\n"}, s + "\n" + s + "\n"},
      {{""}, s},
  };
  for (const Case& c : cases) {
    CLogFile log;
    for (const char* part : c.parts) CLog::Printf(&log, "%s", part);
    EXPECT_EQ(log.GetText(), c.expected);
  }
}

// With false the start of the text gets no stamp, only lines begun inside it. The result tells
// whether the text ended in a newline, so the next text needs a stamp.
TEST_F(LogTest, AddTimestampsReportsFinalNewline) {
  std::string text = "abc";
  EXPECT_FALSE(CLog::AddTimestamps(text, false));
  EXPECT_EQ(text, "abc");
  text = "a\nb\n";
  EXPECT_TRUE(CLog::AddTimestamps(text, false));
  EXPECT_EQ(text, std::string("a\n") + kStamp + "b\n");
}

// The warning appears as soon as the second write uses up the budget. The third is held back, and
// -1 lifts the limit and releases it.
TEST_F(LogTest, BudgetSuspendsAndReleasesPendingLines) {
  CLogFile log;
  log.SetLinesLimit(2);
  log.Write("1\n");
  log.Write("2\n");
  log.Write("3\n");
  EXPECT_EQ(log.GetText(), std::string("1\n2\n") + CLogFile::kLimitWarning);
  log.SetLinesLimit(-1);
  EXPECT_EQ(log.GetText(), std::string("1\n2\n") + CLogFile::kLimitWarning + "3\n");
  EXPECT_EQ(std::string(CLogFile::kLimitWarning).size(), 65u);
}

TEST_F(LogTest, BudgetCountsWritesNotLines) {
  CLogFile log;
  log.SetLinesLimit(1);
  CLog::Printf(&log, "a\nb\nc\n");
  const std::string s = kStamp;
  EXPECT_EQ(log.GetText(), s + "a\n" + s + "b\n" + s + "c\n" + CLogFile::kLimitWarning);
}

// Of the writes 0 to 11 the two oldest are dropped, leaving 2 to 11 run together.
TEST_F(LogTest, SuspendedLogKeepsLastTenWrites) {
  CLogFile log;
  log.SetLinesLimit(0);
  for (int i = 0; i < 12; ++i) log.Write(std::to_string(i).c_str());
  EXPECT_EQ(log.GetText(), "");
  log.SetLinesLimit(-1);
  EXPECT_EQ(log.GetText(), "234567891011");
  log.Write("z");
  EXPECT_EQ(log.GetText(), "234567891011z");
}

TEST_F(LogTest, FileGetsOnlyTextAfterOpenAndIsFlushed) {
  std::string dir = dmtest::MakeTempDir("logfile");
  std::string path = dir + "/app.log";
  dmtest::WriteFile(path, "old contents");
  CLogFile log;
  CLog::Printf(&log, "before\n");
  ASSERT_TRUE(log.Open(path.c_str()));
  EXPECT_EQ(log.GetFileName(), path);
  CLog::Printf(&log, "after %d\n", 7);
  // Read while the log is still open, so the text must already have been flushed.
  EXPECT_EQ(dmtest::ReadFile(path), std::string(kStamp) + "after 7\n");
  EXPECT_EQ(log.GetText(), std::string(kStamp) + "before\n" + kStamp + "after 7\n");
  EXPECT_TRUE(log.Close());
  CLog::Printf(&log, "closed\n");
  EXPECT_EQ(dmtest::ReadFile(path), std::string(kStamp) + "after 7\n");
}

TEST_F(LogTest, OpenFailsInMissingFolder) {
  CLogFile log;
  EXPECT_FALSE(log.Open((dmtest::PrefixDir() + "/no/such/folder/x.log").c_str()));
  EXPECT_EQ(log.GetFileName(), "");
  EXPECT_TRUE(log.Write("memory only\n"));
  EXPECT_EQ(log.GetText(), "memory only\n");
}

TEST_F(LogTest, LongTextIsCutToBuffer) {
  CLogFile log;
  std::string big(20000, 'q');
  CLog::Printf(&log, "%s", big.c_str());
  // The buffer keeps one character for the closing zero, and the stamp is added after the cut.
  EXPECT_EQ(log.GetText().size(), std::string(kStamp).size() + CLog::kFormatBufferSize - 1);
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
  CLogFile log;
  const int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) CLog::Printf(&log, "thread %d line %d\n", t, i);
    });
  for (auto& th : threads) th.join();
  std::string text = log.GetText();
  size_t lines = 0, pos = 0;
  while ((pos = text.find('\n', pos)) != std::string::npos) ++lines, ++pos;
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
  // Every line is one stamp followed by one whole message.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.rfind(kStamp, 0), 0u) << line;
    // Searches behind the line's own stamp; another " - " would mean two messages had run
    // together.
    ASSERT_EQ(line.find(" - ", 16), std::string::npos) << line;
    start = end + 1;
  }
}

TEST(MainLogTest, ExternLogRefersToTheMainLog) {
  EXPECT_EQ(g_ExternLog.m_pOther, &g_Log);
  EXPECT_NE(static_cast<CLog*>(&g_ExternLog), static_cast<CLog*>(&g_Log));
}

TEST(FormatStringTest, LimitsAndErrors) {
  EXPECT_EQ(FormatString("%s-%d", "a", 5), "a-5");
  EXPECT_EQ(FormatString(std::string("%03d"), 7), "007");
  EXPECT_EQ(FormatString("%s", std::string(4090, 'x').c_str()).size(), 4090u);
  // One character over the limit gives an empty string, not a shortened one as in the log.
  EXPECT_EQ(FormatString("%s", std::string(4091, 'x').c_str()), "");
  EXPECT_EQ(FormatString("%s", ""), "");
}

}  // namespace
