// DXT1 to DXT5 blocks: 4x4 texels, colour endpoints in R5G6B5 with 2-bit indices, alpha explicit
// (DXT2/3, 4 bits a texel) or interpolated (DXT4/5, 3-bit indices). DXT2 and DXT4 hold colour
// premultiplied by alpha.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3dx9/image/Image.h"

namespace dmimage {
namespace {

// Converts single 4x4 blocks between DXT and 64 bytes of RGBA. Decoding builds a small palette
// from the stored endpoints and looks up each texel's index; encoding chooses endpoints, builds
// the palette with the same functions and stores the nearest index, so both directions agree on
// the rounding. DXT1 is 8 bytes of colour alone, while the other formats put 8 bytes of alpha in
// front of the colour. The two public functions pick the parts by format, and nothing is kept
// between calls.
void Write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248 | 7
// = 255, and 16 becomes 128 | 4 = 132.
void Expand565(std::uint16_t c, int* rgb) {
  const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// Rounds to the nearest step: 128 in five bits is 15.56, stored as 16. The clamp matters because
// endpoints on a fitted line can fall outside 0..255.
std::uint16_t Pack565(const float* rgb) {
  auto q = [](float v, int max) {
    const long r = std::lround(std::max(0.0f, std::min(255.0f, v)) * max / 255.0f);
    return static_cast<std::uint16_t>(std::max(0L, std::min<long>(max, r)));
  };
  return static_cast<std::uint16_t>((q(rgb[0], 31) << 11) | (q(rgb[1], 63) << 5) | q(rgb[2], 31));
}

// The four palette colours of a colour block; `threeColour` selects the mode with transparent black.
void ColourPalette(std::uint16_t c0, std::uint16_t c1, bool threeColour, int pal[4][4]) {
  Expand565(c0, pal[0]);
  Expand565(c1, pal[1]);
  pal[0][3] = pal[1][3] = 255;
  for (int k = 0; k < 3; ++k) {
    if (threeColour) {
      pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
      pal[3][k] = 0;
    } else {
      // The added 1 rounds to the nearest third: endpoints 255 and 0 give 170 and 85.
      pal[2][k] = (2 * pal[0][k] + pal[1][k] + 1) / 3;
      pal[3][k] = (pal[0][k] + 2 * pal[1][k] + 1) / 3;
    }
  }
  pal[2][3] = 255;
  pal[3][3] = threeColour ? 0 : 255;
}

void DecodeColour(const std::uint8_t* block, bool allowThree, std::uint8_t* out) {
  const std::uint16_t c0 = static_cast<std::uint16_t>(U16(block)),
                      c1 = static_cast<std::uint16_t>(U16(block + 2));
  int pal[4][4];
  // Endpoint order selects the mode only where the caller allows it. DXT2 to DXT5 use four colours
  // whatever the order.
  ColourPalette(c0, c1, allowThree && c0 <= c1, pal);
  const std::uint32_t idx =
      block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<std::uint32_t>(block[7]) << 24);
  // Texel 0 has the lowest two bits.
  for (int i = 0; i < 16; ++i) {
    const int* c = pal[(idx >> (2 * i)) & 3];
    for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<std::uint8_t>(c[k]);
  }
}

void AlphaPalette(int a0, int a1, int pal[8]) {
  pal[0] = a0;
  pal[1] = a1;
  // The order of the endpoints picks the mode. With 200 and 60 there are six steps between them,
  // the first (6*200 + 60 + 3) / 7 = 180; with 60 and 200 there are four, the first 88, plus fixed
  // 0 and 255.
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (int i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
}

void Unpremultiply(std::uint8_t* texels) {
  for (int i = 0; i < 16; ++i) {
    std::uint8_t* t = texels + i * 4;
    // Colour can't be recovered at zero alpha, and dividing would fail. Otherwise 64 at alpha 128
    // becomes 128; the limit of 255 catches colours that block rounding left above their alpha.
    if (t[3] == 0) continue;
    for (int k = 0; k < 3; ++k)
      t[k] = static_cast<std::uint8_t>(std::min(255, (t[k] * 255 + t[3] / 2) / t[3]));
  }
}

// Colour endpoints along the main axis of the texels that count, then the nearest palette index
// for each texel. `transparent` marks texels that take index 3 in the three-colour mode.
void EncodeColour(const std::uint8_t* rgba, const bool* transparent, bool dxt1, std::uint8_t* block) {
  float mean[3] = {0, 0, 0};
  int count = 0;
  bool anyTransparent = false;
  for (int i = 0; i < 16; ++i) {
    if (transparent[i]) {
      anyTransparent = true;
      continue;
    }
    for (int k = 0; k < 3; ++k) mean[k] += rgba[i * 4 + k];
    ++count;
  }
  const bool three = dxt1 && anyTransparent;
  std::uint16_t c0 = 0, c1 = 0;
  // With no opaque texel both endpoints stay 0, which avoids dividing by zero and still gives the
  // three-colour mode.
  if (count > 0) {
    for (float& m : mean) m /= static_cast<float>(count);
    // Upper half of the symmetric covariance matrix: RR, RG, RB, GG, GB, BB. It isn't divided by
    // the count because only its direction is used.
    float cov[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      if (transparent[i]) continue;
      const float d[3] = {rgba[i * 4] - mean[0], rgba[i * 4 + 1] - mean[1], rgba[i * 4 + 2] - mean[2]};
      cov[0] += d[0] * d[0];
      cov[1] += d[0] * d[1];
      cov[2] += d[0] * d[2];
      cov[3] += d[1] * d[1];
      cov[4] += d[1] * d[2];
      cov[5] += d[2] * d[2];
    }
    float axis[3] = {1.0f, 1.0f, 1.0f};
    // Power iteration: repeated multiplication turns the vector towards the direction of greatest
    // spread. Scaling by the largest component keeps the values in range.
    for (int it = 0; it < 8; ++it) {
      const float n[3] = {cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2],
                          cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2],
                          cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2]};
      const float len = std::max(std::fabs(n[0]), std::max(std::fabs(n[1]), std::fabs(n[2])));
      // In a flat block the matrix is zero. Keeping the last axis means `norm` below is never
      // zero, and both endpoints become the mean.
      if (len < 1e-6f) break;
      for (int k = 0; k < 3; ++k) axis[k] = n[k] / len;
    }
    float lo = 1e30f, hi = -1e30f;
    for (int i = 0; i < 16; ++i) {
      if (transparent[i]) continue;
      const float t = (rgba[i * 4] - mean[0]) * axis[0] + (rgba[i * 4 + 1] - mean[1]) * axis[1] +
                      (rgba[i * 4 + 2] - mean[2]) * axis[2];
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    // The axis isn't of unit length, so projections are divided by its squared length: an offset
    // of (10, 10, 10) on axis (1, 1, 1) projects to 30, and 30 / 3 gives 10 back.
    const float norm = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    float e0[3], e1[3];
    for (int k = 0; k < 3; ++k) {
      e0[k] = mean[k] + axis[k] * hi / norm;
      e1[k] = mean[k] + axis[k] * lo / norm;
    }
    c0 = Pack565(e0);
    c1 = Pack565(e1);
  }
  // Order the endpoints for the mode: c0 > c1 selects four colours in DXT1.
  if (dxt1 && ((three && c0 > c1) || (!three && c0 < c1))) std::swap(c0, c1);
  int pal[4][4];
  // Equal endpoints mean three-colour mode in DXT1 even for an opaque block. Limiting the search
  // to three entries then keeps opaque texels off the transparent one.
  const bool paletteThree = dxt1 && c0 <= c1;
  ColourPalette(c0, c1, paletteThree, pal);
  const int usable = paletteThree ? 3 : 4;
  std::uint32_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    if (three && transparent[i]) {
      best = 3;
    } else {
      int bestErr = 1 << 30;
      for (int p = 0; p < usable; ++p) {
        int err = 0;
        for (int k = 0; k < 3; ++k) {
          const int d = rgba[i * 4 + k] - pal[p][k];
          err += d * d;
        }
        // On a tie the lower index stays.
        if (err < bestErr) {
          bestErr = err;
          best = p;
        }
      }
    }
    idx |= static_cast<std::uint32_t>(best) << (2 * i);
  }
  Write16(block, c0);
  Write16(block + 2, c1);
  for (int k = 0; k < 4; ++k) block[4 + k] = static_cast<std::uint8_t>(idx >> (8 * k));
}

void EncodeInterpolatedAlpha(const std::uint8_t* rgba, std::uint8_t* block) {
  int lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    lo = std::min<int>(lo, rgba[i * 4 + 3]);
    hi = std::max<int>(hi, rgba[i * 4 + 3]);
  }
  // Eight-value mode needs a0 > a1; a flat block uses index 0 only.
  const int a0 = hi, a1 = lo;
  int pal[8];
  // A flat block falls into the six-value mode, but entry 0 is still its exact alpha and is found
  // first.
  AlphaPalette(a0, a1, pal);
  std::uint64_t idx = 0;
  for (int i = 0; i < 16; ++i) {
    const int a = rgba[i * 4 + 3];
    int best = 0, bestErr = 1 << 30;
    for (int p = 0; p < 8; ++p) {
      const int err = std::abs(a - pal[p]);
      if (err < bestErr) {
        bestErr = err;
        best = p;
      }
    }
    // Sixteen 3-bit indices fill 48 bits, hence the 64-bit accumulator.
    idx |= static_cast<std::uint64_t>(best) << (3 * i);
  }
  block[0] = static_cast<std::uint8_t>(a0);
  block[1] = static_cast<std::uint8_t>(a1);
  for (int k = 0; k < 6; ++k) block[2 + k] = static_cast<std::uint8_t>(idx >> (8 * k));
}

}  // namespace

void DecodeDxtBlock(Format format, const std::uint8_t* block, std::uint8_t rgba[64]) {
  if (format == fmt::kDXT1) {
    DecodeColour(block, true, rgba);
    return;
  }
  // Colour goes first because it also writes alpha 255, which the code below replaces.
  DecodeColour(block + 8, false, rgba);
  if (format == fmt::kDXT2 || format == fmt::kDXT3) {
    for (int i = 0; i < 16; ++i) {
      const int nibble = (block[i / 2] >> (4 * (i & 1))) & 0xF;
      // 17 spreads a nibble over the full byte: 15 * 17 = 255.
      rgba[i * 4 + 3] = static_cast<std::uint8_t>(nibble * 17);
    }
  } else {
    int pal[8];
    AlphaPalette(block[0], block[1], pal);
    std::uint64_t idx = 0;
    for (int k = 0; k < 6; ++k) idx |= static_cast<std::uint64_t>(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i) rgba[i * 4 + 3] = static_cast<std::uint8_t>(pal[(idx >> (3 * i)) & 7]);
  }
  // Needs the final alpha, so it comes last.
  if (format == fmt::kDXT2 || format == fmt::kDXT4) Unpremultiply(rgba);
}

void EncodeDxtBlock(Format format, const std::uint8_t rgba[64], std::uint8_t* block) {
  std::uint8_t texels[64];
  std::memcpy(texels, rgba, 64);
  // Colour is premultiplied before the endpoints are fitted, so the fit sees the values that are
  // stored: 200 at alpha 128 becomes 100.
  if (format == fmt::kDXT2 || format == fmt::kDXT4) {
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 3; ++k)
        texels[i * 4 + k] = static_cast<std::uint8_t>((texels[i * 4 + k] * texels[i * 4 + 3] + 127) / 255);
  }
  bool transparent[16];
  // Only DXT1 marks texels here, with alpha below 128 as the cut. For the other formats all texels
  // count in the colour fit.
  for (int i = 0; i < 16; ++i) transparent[i] = format == fmt::kDXT1 && texels[i * 4 + 3] < 128;
  if (format == fmt::kDXT1) {
    EncodeColour(texels, transparent, true, block);
    return;
  }
  if (format == fmt::kDXT2 || format == fmt::kDXT3) {
    for (int i = 0; i < 8; ++i) {
      // Nearest of 16 levels: alpha 128 gives 2047 / 255 = 8, which decodes to 136.
      const int lo = (texels[(2 * i) * 4 + 3] * 15 + 127) / 255;
      const int hi = (texels[(2 * i + 1) * 4 + 3] * 15 + 127) / 255;
      block[i] = static_cast<std::uint8_t>(lo | (hi << 4));
    }
  } else {
    EncodeInterpolatedAlpha(texels, block);
  }
  EncodeColour(texels, transparent, false, block + 8);
}

}  // namespace dmimage
