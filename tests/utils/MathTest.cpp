/*
 * Checks the noise function against known values and against the properties its callers can build
 * on: zero on the lattice, continuity, a period of 256, bounded results and a defined answer for
 * non-finite input. The permutation table behind it and two small helpers are checked directly.
 */
#include <Engine/Utils/MathUtils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(PerlinNoiseTest, MatchesReferenceValues) {
  // Values of the published double-precision reference algorithm at these points.
  struct Case {
    float x, y, z;
    double expected;
  };
  const Case cases[] = {
      {3.14f, 42.0f, 7.0f, 0.13691995878400012},
      {-0.5f, 0.25f, 3.75f, 0.03346061706542969},
      {0.5f, 0.5f, 0.5f, -0.25},
      {12.3f, -4.56f, 7.89f, 0.2344789171194423},
      {-300.25f, 17.5f, -0.125f, 0.3353339210152626},
      {255.5f, 256.5f, -1.5f, 0.25},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(PerlinNoise3D(c.x, c.y, c.z), c.expected, 2e-5) << c.x << ", " << c.y << ", " << c.z;
}

TEST(PerlinNoiseTest, ZeroAtIntegerPoints) {
  for (int x = -3; x <= 3; ++x)
    for (int y = -2; y <= 2; ++y)
      for (int z : {-257, -1, 0, 1, 255, 256, 1000})
        EXPECT_EQ(PerlinNoise3D(float(x), float(y), float(z)), 0.0f) << x << " " << y << " " << z;
}

TEST(PerlinNoiseTest, ContinuousAcrossCellBorders) {
  for (float y : {0.3f, -2.7f, 100.1f}) {
    // The two points are 0.002 apart on either side of x = 1, so a jump at the border would exceed
    // the tolerance.
    float below = PerlinNoise3D(0.999f, y, 0.4f), above = PerlinNoise3D(1.001f, y, 0.4f);
    EXPECT_NEAR(below, above, 0.01f);
    float belowZ = PerlinNoise3D(0.4f, y, -0.001f), aboveZ = PerlinNoise3D(0.4f, y, 0.001f);
    EXPECT_NEAR(belowZ, aboveZ, 0.01f);
  }
}

TEST(PerlinNoiseTest, PeriodicOver256AndBounded) {
  // The second point is the first one moved by 256, -256 and 512, all whole periods.
  EXPECT_FLOAT_EQ(PerlinNoise3D(0.25f, 0.5f, 0.75f), PerlinNoise3D(256.25f, -255.5f, 512.75f));
  for (int i = 0; i < 2000; ++i) {
    float v = PerlinNoise3D(i * 0.37f - 300.0f, i * 0.11f, i * -0.23f);
    EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.1f) << v;
  }
  // Coordinates off the lattice give its value 0, never a non-number; huge finite ones stay bounded.
  const float odd[][3] = {{NAN, 0.5f, 0.5f},       {0.5f, NAN, 0.5f},        {0.5f, 0.5f, NAN},
                          {INFINITY, 0.5f, 0.25f}, {0.5f, -INFINITY, 0.25f}, {INFINITY, -INFINITY, 1e30f}};
  for (const auto& c : odd)
    EXPECT_EQ(PerlinNoise3D(c[0], c[1], c[2]), 0.0f) << c[0] << " " << c[1] << " " << c[2];
  for (float big : {1e30f, -1e30f, 3e38f, 16777216.5f}) {
    const float v = PerlinNoise3D(big, 0.5f, 0.25f);
    EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.1f) << big << ": " << v;
  }
}

TEST(PerlinNoiseTest, PermutationIsReferenceTableTwice) {
  const int* p = PerlinPermutation();
  std::vector<int> first(p, p + 256);
  EXPECT_EQ(first[0], 151);
  EXPECT_EQ(first[5], 15);
  // The repeated half lets an index run up to 511 without wrapping.
  EXPECT_TRUE(std::equal(p, p + 256, p + 256));
  std::sort(first.begin(), first.end());
  // Once sorted, the entries must be 0 to 255, each exactly once.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(first[i], i);
}

TEST(MathHelpersTest, LerpAndAtan2) {
  // The first argument weights the second: 0.25 * 8 + 0.75 * 4 = 5.
  EXPECT_FLOAT_EQ(Lerp(0.25f, 8.0f, 4.0f), 5.0f);
  EXPECT_FLOAT_EQ(Lerp(1.0f, 8.0f, 4.0f), 8.0f);
  EXPECT_FLOAT_EQ(Lerp(0.0f, 8.0f, 4.0f), 4.0f);
  // Takes y before x, so (1, -1) lies in the second quadrant, at three quarters of pi.
  EXPECT_NEAR(Atan2F(1.0f, -1.0f), 2.3561945f, 1e-6f);
  EXPECT_NEAR(Atan2F(-1.0f, -1.0f), -2.3561945f, 1e-6f);
  EXPECT_FLOAT_EQ(Atan2F(0.0f, 1.0f), 0.0f);
  EXPECT_NEAR(Atan2F(1.0f, 0.0f), 1.5707964f, 1e-7f);
}

}  // namespace
