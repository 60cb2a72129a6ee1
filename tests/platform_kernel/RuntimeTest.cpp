// Names of the Windows C runtime: rand, _vsnprintf, case-blind comparisons, number texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Pins down runtime results that code may rely on to the digit: the random sequence, what happens
// to a text that does not fit, and case-blind comparison. Format turns plain arguments into the
// va_list that _vsnprintf takes. The generator state belongs to the thread, so the order of srand
// and rand calls inside the Rand test matters.
int Format(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return r;
}

}  // namespace

TEST(Rand, FifteenBitGeneratorOfTheWindowsRuntime) {
  static_assert(RAND_MAX == 0x7fff, "RAND_MAX");
  srand(1);
  std::vector<int> values;
  for (int i = 0; i < 5; ++i) values.push_back(rand());
  EXPECT_EQ(values, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  // Seeding again restarts the sequence, so the next number is the first of the list above.
  srand(1);
  EXPECT_EQ(std::rand(), 41);  // std::rand is the same function
  int biggest = 0;
  for (int i = 0; i < 100000; ++i) biggest = std::max(biggest, rand());
  EXPECT_LE(biggest, RAND_MAX);
  EXPECT_GT(biggest, 32000);
  // A new thread starts as after srand(1).
  int first = 0;
  std::thread([&] { first = rand(); }).join();
  EXPECT_EQ(first, 41);
}

TEST(Vsnprintf, MinusOneWhenTheTextDoesNotFit) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Format(buffer, 8, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Format(buffer, 5, "%d-%s", 12, "ab"), 5);  // exactly fits: no terminator
  // Six bytes are compared because no terminator was written; the '#' at index 5 shows that the
  // call stopped at its count of 5.
  EXPECT_EQ(std::string(buffer, 6), "12-ab#");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Format(buffer, 4, "%d-%s", 12, "ab"), -1);
  EXPECT_EQ(std::string(buffer, 5), "12-a#");
  EXPECT_EQ(_snprintf(buffer, 8, "%s", "too long text"), -1);
  EXPECT_EQ(_snprintf(buffer, 8, "%u", 7u), 1);
  EXPECT_STREQ(buffer, "7");
}

TEST(CrtNames, ComparisonsAndNumbers) {
  EXPECT_EQ(_stricmp("Raven.SSS", "RAVEN.sss"), 0);
  EXPECT_LT(_stricmp("abc", "ABD"), 0);
  EXPECT_GT(stricmp("b", "A"), 0);
  // The first five letters agree without case; the sixth is '.' against 'X'.
  EXPECT_EQ(_strnicmp("Debug.Draw", "DEBUGX", 5), 0);
  EXPECT_NE(_strnicmp("Debug.Draw", "DEBUGX", 6), 0);
  char text[] = "MiXeD";
  EXPECT_STREQ(_strlwr(text), "mixed");
  EXPECT_STREQ(_strupr(text), "MIXED");
  char number[40];
  EXPECT_STREQ(_itoa(-123, number, 10), "-123");
  EXPECT_STREQ(_itoa(255, number, 16), "ff");
  // Bases other than 10 take the value as unsigned 32 bits.
  EXPECT_STREQ(_itoa(-1, number, 16), "ffffffff");
  EXPECT_EQ(_atoi64("  -9000000000x"), -9000000000LL);
}
