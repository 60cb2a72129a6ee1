// Night-frame measures: a luminance histogram and the difference of two frames.
#include "NightFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace contenttest {

// Measure turns a picture into shares of dark, bright and warm pixels, and ExpectNightPair holds
// two frames to limits on those shares and on their mean byte difference.
Histogram Measure(const dmimage::Image& img) {
  Histogram h;
  const double n = static_cast<double>(img.width) * img.height;
  for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    const double r = img.rgba[i] / 255.0, g = img.rgba[i + 1] / 255.0, b = img.rgba[i + 2] / 255.0;
    const double l = 0.299 * r + 0.587 * g + 0.114 * b;
    if (l < 0.15) h.dark += 1 / n;
    if (l > 0.6) h.bright += 1 / n;
    if (r > 0.6 && r > b + 0.3 && g > 0.35) h.warm += 1 / n;
  }
  return h;
}

// The size checks come first because the last loop indexes both buffers by the first one's length
// and then divides by it.
void ExpectNightPair(const dmimage::Image& first, const dmimage::Image& second) {
  ASSERT_EQ(first.rgba.size(), second.rgba.size());
  ASSERT_FALSE(first.rgba.empty());
  const Histogram a = Measure(first), b = Measure(second);
  for (const Histogram* h : {&a, &b}) {
    EXPECT_GT(h->dark, 0.6) << "a night frame is mostly dark";
    EXPECT_GT(h->warm, 0.001) << "lit windows";
    EXPECT_LT(h->bright, 0.05);
  }
  EXPECT_GT(a.bright, 0.001) << "the first camera sees the moon";
  double differ = 0;
  // Alpha bytes count too: colours differing by 6 on average with equal alpha give 4.5, just over
  // the limit.
  for (std::size_t i = 0; i < first.rgba.size(); ++i) differ += std::abs(first.rgba[i] - second.rgba[i]);
  EXPECT_GT(differ / static_cast<double>(first.rgba.size()), 4.0) << "the cameras show different views";
}

}  // namespace contenttest
