// What a frame of the night scene must look like, for the software picture and the drawn frame alike.
#pragma once

#include "d3dx9/image/Image.h"

namespace contenttest {

struct Histogram {
  double dark = 0;    // share of pixels with luminance below 0.15
  double bright = 0;  // share above 0.6
  double warm = 0;    // share of lamp-lit window colours: red well above blue
};

Histogram Measure(const dmimage::Image& frame);

// Both frames mostly dark with warm windows and few bright pixels, the first (facing the moon) with the
// moon, and the two clearly different.
void ExpectNightPair(const dmimage::Image& first, const dmimage::Image& second);

}  // namespace contenttest
