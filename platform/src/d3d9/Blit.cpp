// Copies, scaled copies, fills and conversions on surface memory.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Blit.h"
#include "Formats.h"

namespace dmplat::d3d9 {

// Works on surface memory directly, addressing pixels through Surface::At. Rectangles are half
// open: right and bottom lie just outside. The copies and fills do not check bounds, so their
// rectangles must already fit the surfaces; RectInside is such a test, and it also turns down
// empty rectangles. StretchCopy hands an unscaled copy within one format to CopyRect; scaling with
// a filter and changes of format go through float RGBA by DecodeColor and EncodeColor.
bool RectInside(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
         static_cast<UINT>(r.right) <= width && static_cast<UINT>(r.bottom) <= height;
}

// Sizes come from the source format alone, so the destination must have the same format and room
// for the rectangle at (dstX, dstY).
void CopyRect(const Surface& src, const RECT& r, Surface& dst, UINT dstX, UINT dstY) {
  const FormatInfo& info = GetFormatInfo(src.format());
  auto& s = const_cast<Surface&>(src);
  if (info.block) {
    // Rounds up to whole 4x4 blocks: a 10 x 6 rectangle is 3 blocks wide and 2 high, so with
    // 8-byte blocks two rows of 24 bytes move. Rows step by 4 because At takes pixel coordinates.
    const UINT bw = (static_cast<UINT>(r.right - r.left) + 3) / 4,
               bh = (static_cast<UINT>(r.bottom - r.top) + 3) / 4;
    const UINT rowBytes = bw * BlockBytes(src.format());
    for (UINT by = 0; by < bh; ++by)
      std::memmove(dst.At(dstX, dstY + by * 4),
                   s.At(static_cast<UINT>(r.left), static_cast<UINT>(r.top) + by * 4), rowBytes);
    return;
  }
  const UINT bpp = info.bits / 8;
  const UINT rowBytes = static_cast<UINT>(r.right - r.left) * bpp;
  for (LONG y = r.top; y < r.bottom; ++y)
    std::memmove(dst.At(dstX, dstY + static_cast<UINT>(y - r.top)),
                 s.At(static_cast<UINT>(r.left), static_cast<UINT>(y)), rowBytes);
}

void StretchCopy(const Surface& src, const RECT& sr, Surface& dst, const RECT& dr, bool linear) {
  auto& s = const_cast<Surface&>(src);
  const UINT bpp = GetFormatInfo(src.format()).bits / 8;
  const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
  const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  const bool convert = src.format() != dst.format();
  if (sw == dw && sh == dh && !convert) {
    CopyRect(src, sr, dst, static_cast<UINT>(dr.left), static_cast<UINT>(dr.top));
    return;
  }
  float probe[4];
  // Decodes one pixel just to learn whether the format can be decoded; the colour is dropped. A
  // conversion that cannot decode leaves the destination untouched, and an unscaled format match
  // that cannot decode falls back to copying the nearest pixel's bytes, even when linear is asked
  // for.
  const bool decodable = DecodeColor(src.format(), s.At(0, 0), probe);
  if (convert && !decodable) return;
  // Source sample positions are taken at the pixel centres of the destination.
  for (LONG y = 0; y < dh; ++y) {
    // Shrinking 4 rows to 2 samples at 0.5 and 2.5. Enlarging 2 rows to 4 starts at -0.25, outside
    // the source, hence the clamps below.
    const float fy = (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) / static_cast<float>(dh) - 0.5f;
    for (LONG x = 0; x < dw; ++x) {
      const float fx =
          (static_cast<float>(x) + 0.5f) * static_cast<float>(sw) / static_cast<float>(dw) - 0.5f;
      BYTE* out = dst.At(static_cast<UINT>(dr.left + x), static_cast<UINT>(dr.top + y));
      if (!linear || !decodable) {
        // Rounds to the nearest pixel: 0.5 gives 1 and 2.5 gives 3. The clamp keeps float rounding
        // from stepping past the edge.
        LONG px = std::clamp(static_cast<LONG>(std::floor(fx + 0.5f)), static_cast<LONG>(0),
                             static_cast<LONG>(sw - 1));
        LONG py = std::clamp(static_cast<LONG>(std::floor(fy + 0.5f)), static_cast<LONG>(0),
                             static_cast<LONG>(sh - 1));
        const BYTE* in = s.At(static_cast<UINT>(sr.left + px), static_cast<UINT>(sr.top + py));
        if (convert) {
          float c[4];
          DecodeColor(src.format(), in, c);
          EncodeColor(dst.format(), c, out);
        } else {
          std::memcpy(out, in, bpp);
        }
        continue;
      }
      // Clamping before the split keeps the weights from going negative at the edges. A position
      // of 2.5 gives x0 = 2, x1 = 3 and tx = 0.5; on the last column x1 equals x0.
      const float cx = std::clamp(fx, 0.0f, static_cast<float>(sw - 1));
      const float cy = std::clamp(fy, 0.0f, static_cast<float>(sh - 1));
      const LONG x0 = static_cast<LONG>(cx), y0 = static_cast<LONG>(cy);
      const LONG x1 = std::min(x0 + 1, static_cast<LONG>(sw - 1)),
                 y1 = std::min(y0 + 1, static_cast<LONG>(sh - 1));
      const float tx = cx - static_cast<float>(x0), ty = cy - static_cast<float>(y0);
      float c00[4], c10[4], c01[4], c11[4], c[4];
      DecodeColor(src.format(), s.At(static_cast<UINT>(sr.left + x0), static_cast<UINT>(sr.top + y0)), c00);
      DecodeColor(src.format(), s.At(static_cast<UINT>(sr.left + x1), static_cast<UINT>(sr.top + y0)), c10);
      DecodeColor(src.format(), s.At(static_cast<UINT>(sr.left + x0), static_cast<UINT>(sr.top + y1)), c01);
      DecodeColor(src.format(), s.At(static_cast<UINT>(sr.left + x1), static_cast<UINT>(sr.top + y1)), c11);
      for (int i = 0; i < 4; ++i) {
        const float top = c00[i] + (c10[i] - c00[i]) * tx;
        const float bottom = c01[i] + (c11[i] - c01[i]) * tx;
        c[i] = top + (bottom - top) * ty;
      }
      EncodeColor(dst.format(), c, out);
    }
  }
}

// Encodes the colour once and stamps the bytes. Returns false before writing if the format has no
// colour encoding. The ARGB value is reordered to RGBA: 0xFF804020 becomes about 0.502, 0.251,
// 0.125, 1.0.
bool FillRect(Surface& dst, const RECT& r, D3DCOLOR color) {
  const float c[4] = {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                      static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                      static_cast<float>(color & 0xFF) / 255.0f, static_cast<float>(color >> 24) / 255.0f};
  // Room for the widest colour pixel, four 32-bit floats.
  BYTE pixel[16];
  if (!EncodeColor(dst.format(), c, pixel)) return false;
  const UINT bpp = GetFormatInfo(dst.format()).bits / 8;
  for (LONG y = r.top; y < r.bottom; ++y) {
    BYTE* row = dst.At(static_cast<UINT>(r.left), static_cast<UINT>(y));
    for (LONG x = r.left; x < r.right; ++x, row += bpp) std::memcpy(row, pixel, bpp);
  }
  return true;
}

// Converts the whole surface into caller memory, which must hold height rows spaced dstPitch bytes
// apart.
void Convert(const Surface& src, D3DFORMAT dstFormat, UINT dstPitch, BYTE* dst) {
  auto& s = const_cast<Surface&>(src);
  const UINT dbpp = GetFormatInfo(dstFormat).bits / 8;
  const bool same = src.format() == dstFormat;
  for (UINT y = 0; y < src.height(); ++y) {
    BYTE* out = dst + static_cast<size_t>(y) * dstPitch;
    if (same) {
      // Copies the pixels of a row without its padding, since the two pitches may differ.
      std::memcpy(out, s.At(0, y), static_cast<size_t>(src.width()) * dbpp);
      continue;
    }
    for (UINT x = 0; x < src.width(); ++x) {
      float c[4];
      // Pixels that cannot be decoded come out opaque black.
      if (!DecodeColor(src.format(), s.At(x, y), c)) c[0] = c[1] = c[2] = 0.0f, c[3] = 1.0f;
      EncodeColor(dstFormat, c, out + x * dbpp);
    }
  }
}

}  // namespace dmplat::d3d9
