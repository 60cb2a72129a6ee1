// Resizing with the D3DX filters, done separably: rows first, then columns.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "d3dx9/image/Image.h"

namespace dmimage {
namespace {

// Bits 16 to 22, the flags allowed above the type. Resize acts only on the two mirror bits; the
// others pass validation and change nothing here.
constexpr std::uint32_t kKnownFlags = 0x70000 | 0x80000 | 0x100000 | 0x600000;

struct Tap {
  std::uint32_t index;
  float weight;
};

// For each destination coordinate, its source taps; `first[x]`..`first[x + 1]` index `taps`.
struct Axis {
  // Has one entry more than there are destination coordinates, so first[x + 1] is valid for the
  // last x too.
  std::vector<std::uint32_t> first;
  std::vector<Tap> taps;
};

// Folds any index into 0..n-1; n must not be 0. With n = 4, wrapping sends -1 to 3 and 4 to 0,
// while mirroring sends -1 to 0 and 4 to 3, repeating the edge texel. The remainder of a negative
// number is negative, hence the corrections.
std::uint32_t Address(long i, std::uint32_t n, bool mirror) {
  const long size = static_cast<long>(n);
  if (mirror) {
    const long period = 2 * size;
    long m = i % period;
    if (m < 0) m += period;
    return static_cast<std::uint32_t>(m < size ? m : period - 1 - m);
  }
  long m = i % size;
  if (m < 0) m += size;
  return static_cast<std::uint32_t>(m);
}

Axis MakeAxis(std::uint32_t src, std::uint32_t dst, std::uint32_t type, bool mirror) {
  Axis axis;
  axis.first.reserve(dst + 1);
  const double ratio = static_cast<double>(src) / dst;
  for (std::uint32_t x = 0; x < dst; ++x) {
    axis.first.push_back(static_cast<std::uint32_t>(axis.taps.size()));
    // Texel centres lie at half coordinates. Shrinking 4 to 2 puts the centres at 1.0 and 3.0, so
    // the point filter picks texels 1 and 3.
    const double centre = (x + 0.5) * ratio;
    const std::size_t begin = axis.taps.size();
    if (type == kFilterPoint) {
      axis.taps.push_back({Address(static_cast<long>(std::floor(centre)), src, mirror), 1.0f});
    } else if (type == kFilterBox) {
      // Each source texel weighs as much as its overlap with the footprint. For 3 to 2, x = 0
      // covers 0 to 1.5, giving weights 1 and 0.5, or 2/3 and 1/3 once normalised.
      const double lo = x * ratio, hi = (x + 1) * ratio;
      for (long i = static_cast<long>(std::floor(lo)); i < static_cast<long>(std::ceil(hi)); ++i) {
        const double w = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
        if (w > 1e-9) axis.taps.push_back({Address(i, src, mirror), static_cast<float>(w)});
      }
    } else {
      // Linear is a tent one texel wide; the triangle filter widens it to the footprint.
      const double s = type == kFilterTriangle ? std::max(1.0, ratio) : 1.0;
      // The bounds are generous and the weight test drops texels outside the tent. Enlarging 2 to
      // 4 linearly, x = 0 has centre 0.25: texel 0 gets 0.75 and index -1 gets 0.25, which Address
      // wraps to texel 1 or mirrors to texel 0.
      for (long i = static_cast<long>(std::floor(centre - s - 0.5));
           i <= static_cast<long>(std::ceil(centre + s)); ++i) {
        const double w = 1.0 - std::fabs(i + 0.5 - centre) / s;
        if (w > 1e-9) axis.taps.push_back({Address(i, src, mirror), static_cast<float>(w)});
      }
    }
    // Scaling the weights to a sum of 1 keeps a flat colour unchanged, however many taps there
    // are.
    float sum = 0.0f;
    for (std::size_t t = begin; t < axis.taps.size(); ++t) sum += axis.taps[t].weight;
    if (sum > 0.0f)
      for (std::size_t t = begin; t < axis.taps.size(); ++t) axis.taps[t].weight /= sum;
  }
  axis.first.push_back(static_cast<std::uint32_t>(axis.taps.size()));
  return axis;
}

}  // namespace

// Type 0 is refused, so callers must substitute a real filter for any default beforehand.
bool FilterValid(std::uint32_t filter) {
  const std::uint32_t type = filter & 0xFFFF;
  return type >= kFilterNone && type <= kFilterBox && (filter & ~0xFFFFu & ~kKnownFlags) == 0;
}

Status Resize(const Image& src, std::uint32_t width, std::uint32_t height, std::uint32_t filter, Image* out) {
  if (!FilterValid(filter) || src.width == 0 || src.height == 0) return Status::kInvalidCall;
  // Allocation rewrites out before src is read, so the two must be different images.
  if (!out->Allocate(width, height)) return Status::kOutOfMemory;
  const std::uint32_t type = filter & 0xFFFF;
  // At equal size every filter would reduce to one tap of weight 1, so a plain copy gives the same
  // result.
  if (width == src.width && height == src.height) {
    out->rgba = src.rgba;
    return Status::kOk;
  }
  if (type == kFilterNone) {
    // No scaling: the overlapping corner is copied, the rest stays transparent black.
    const std::uint32_t w = std::min(width, src.width), h = std::min(height, src.height);
    for (std::uint32_t y = 0; y < h; ++y)
      std::memcpy(out->Row(y), src.Row(y), static_cast<std::size_t>(w) * 4);
    return Status::kOk;
  }
  try {
    const Axis ax = MakeAxis(src.width, width, type, (filter & kFilterMirrorU) != 0);
    const Axis ay = MakeAxis(src.height, height, type, (filter & kFilterMirrorV) != 0);
    // Rows first, into floats of width x src.height.
    std::vector<float> mid(static_cast<std::size_t>(width) * src.height * 4);
    // Intermediate values stay in float so that rounding happens once, after the column pass. The
    // four channels are filtered independently; colour is not weighted by alpha.
    for (std::uint32_t y = 0; y < src.height; ++y) {
      const std::uint8_t* row = src.Row(y);
      float* m = mid.data() + static_cast<std::size_t>(y) * width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        float acc[4] = {0, 0, 0, 0};
        for (std::uint32_t t = ax.first[x]; t < ax.first[x + 1]; ++t) {
          const std::uint8_t* p = row + static_cast<std::size_t>(ax.taps[t].index) * 4;
          for (int c = 0; c < 4; ++c) acc[c] += p[c] * ax.taps[t].weight;
        }
        std::memcpy(m + x * 4, acc, sizeof acc);
      }
    }
    std::vector<float> acc(static_cast<std::size_t>(width) * 4);
    // Adds whole weighted rows instead of walking down single columns, which keeps memory access
    // sequential.
    for (std::uint32_t y = 0; y < height; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::uint32_t t = ay.first[y]; t < ay.first[y + 1]; ++t) {
        const float* m = mid.data() + static_cast<std::size_t>(ay.taps[t].index) * width * 4;
        const float w = ay.taps[t].weight;
        for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += m[i] * w;
      }
      std::uint8_t* o = out->Row(y);
      // Adding 0.5 before truncation rounds to nearest: 127.5 becomes 128. The clamp absorbs small
      // float errors in the weights.
      for (std::size_t i = 0; i < acc.size(); ++i)
        o[i] = static_cast<std::uint8_t>(std::max(0.0f, std::min(255.0f, acc[i] + 0.5f)));
    }
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
  return Status::kOk;
}

// Odd edges round down, so 5 becomes 2. A 1 x 1 image yields another 1 x 1 image, so the caller
// has to decide when the chain ends.
Status NextMip(const Image& src, std::uint32_t filter, Image* out) {
  return Resize(src, std::max(1u, src.width / 2), std::max(1u, src.height / 2), filter, out);
}

}  // namespace dmimage
