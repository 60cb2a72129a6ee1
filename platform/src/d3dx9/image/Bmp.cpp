// Windows bitmaps: 1, 4, 8, 16, 24 and 32 bits a pixel, BI_RGB and BI_BITFIELDS, bottom-up or
// top-down; and the BMP writer.
#include <cstring>
#include <new>

#include "d3dx9/image/Image.h"

namespace dmimage {
namespace {

// Converts BMP files to and from four-byte red, green, blue, alpha texels. Decoding validates the
// header, derives either a palette or channel masks from it, checks that the pixel data is
// present, and only then allocates and fills the image. Channel expands masked 16- and 32-bit
// fields to eight bits; palette and 24-bit texels bypass it. Writing builds a complete file in
// memory with a 40-byte info header and uncompressed bottom-up rows.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

struct Channel {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;
  std::uint32_t max = 0;

  // Shifting out the trailing zeros leaves the field's largest value: 0x7E0 gives shift 5 and max
  // 63. A zero mask leaves max at 0, which Get takes as an absent channel.
  void Set(std::uint32_t m) {
    mask = m;
    shift = 0;
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift;
    }
    max = m;
  }
  std::uint8_t Get(std::uint32_t v, std::uint8_t missing) const {
    if (!max) return missing;
    // 64 bits, because a wide mask's value times 255 can overflow 32 bits. Adding max / 2 rounds
    // to nearest: 16 in a five-bit field gives (4080 + 15) / 31 = 132.
    const std::uint64_t c = (v & mask) >> shift;
    return static_cast<std::uint8_t>((c * 255 + max / 2) / max);
  }
};

}  // namespace

// Format is set before the pixel data is checked, and a bad palette index is found only while rows
// are being filled, so both outputs may have changed when this fails.
Status DecodeBmp(const std::uint8_t* data, std::size_t size, Image* out, Format* format) {
  // 18 bytes cover the two fields read next, the pixel offset and the header size.
  if (!data || size < 18 || data[0] != 'B' || data[1] != 'M') return Status::kInvalidData;
  const std::uint32_t offBits = U32(data + 10);
  const std::uint32_t dibSize = U32(data + 14);
  // Subtracting from size avoids overflow in 14 + dibSize, and guarantees that the fixed fields of
  // either header form can be read.
  if (dibSize < 12 || dibSize > size - 14) return Status::kInvalidData;
  // Signed 64-bit, so that negating the most negative 32-bit height is still defined.
  std::int64_t width, height;
  std::uint32_t bpp, compression = kBiRgb, colours = 0;
  std::size_t paletteAt = 14 + dibSize, entryBytes = 4;
  Channel r, g, b, a;
  bool masksGiven = false;
  if (dibSize == 12) {
    width = U16(data + 18);
    height = U16(data + 20);
    bpp = U16(data + 24);
    entryBytes = 3;
  } else if (dibSize >= 40) {
    width = static_cast<std::int32_t>(U32(data + 18));
    height = static_cast<std::int32_t>(U32(data + 22));
    bpp = U16(data + 28);
    compression = U32(data + 30);
    colours = U32(data + 46);
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
      // The fourth mask, alpha, is read only if the header is long enough to hold it or the
      // compression value calls for it.
      const std::size_t count = dibSize >= 56 || compression == kBiAlphaBitfields ? 4 : 3;
      if (size < 54 + count * 4) return Status::kInvalidData;
      r.Set(U32(data + 54));
      g.Set(U32(data + 58));
      b.Set(U32(data + 62));
      if (count == 4) a.Set(U32(data + 66));
      if (dibSize == 40) paletteAt += count * 4;
      masksGiven = true;
    }
  } else {
    return Status::kInvalidData;
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (!SizeAcceptable(static_cast<std::uint64_t>(width < 0 ? 0 : width), static_cast<std::uint64_t>(height)))
    return Status::kInvalidData;
  if (compression != kBiRgb && !(masksGiven && (bpp == 16 || bpp == 32))) return Status::kInvalidData;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return Status::kInvalidData;

  const std::uint32_t w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  std::uint8_t palette[256][4] = {};
  if (bpp <= 8) {
    // Zero means a full palette, so 4 bits a pixel gives 16 entries.
    if (colours == 0) colours = 1u << bpp;
    if (colours > 256) return Status::kInvalidData;
    if (paletteAt > size || (size - paletteAt) / entryBytes < colours) return Status::kInvalidData;
    for (std::uint32_t i = 0; i < colours; ++i) {
      const std::uint8_t* e = data + paletteAt + i * entryBytes;
      palette[i][0] = e[2];
      palette[i][1] = e[1];
      palette[i][2] = e[0];
      palette[i][3] = 255;
    }
    *format = fmt::kP8;
  } else if (bpp == 16) {
    if (!masksGiven) {
      r.Set(0x7C00);
      g.Set(0x3E0);
      b.Set(0x1F);
    }
    *format = g.mask == 0x7E0 ? fmt::kR5G6B5 : (a.mask ? fmt::kA1R5G5B5 : fmt::kX1R5G5B5);
  } else if (bpp == 24) {
    *format = fmt::kR8G8B8;
  } else {
    if (!masksGiven) {
      r.Set(0xFF0000);
      g.Set(0xFF00);
      b.Set(0xFF);
    }
    *format = a.mask ? fmt::kA8R8G8B8 : fmt::kX8R8G8B8;
  }

  // Rows are padded to four bytes: 5 texels at 24 bits use 15 bytes and occupy 16.
  const std::size_t rowBytes = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
  const std::size_t usedBytes = (static_cast<std::size_t>(w) * bpp + 7) / 8;
  // The last row may lack its padding; every texel must be there.
  if (offBits > size || (size - offBits) < rowBytes * (h - 1) + usedBytes) return Status::kInvalidData;
  if (!out->Allocate(w, h)) return Status::kOutOfMemory;

  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = data + offBits + rowBytes * y;
    std::uint8_t* o = out->Row(topDown ? y : h - 1 - y);
    for (std::uint32_t x = 0; x < w; ++x, o += 4) {
      if (bpp <= 8) {
        const std::uint32_t bit = x * bpp;
        // The leftmost texel sits in the highest bits. At 4 bits, x = 3 gives bit 12, so byte 1 is
        // shifted by 0 and its low nibble taken.
        const std::uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // A palette may be shorter than the index range, so each index is checked against the
        // entries actually read.
        if (index >= colours) return Status::kInvalidData;
        std::memcpy(o, palette[index], 4);
      } else if (bpp == 24) {
        o[0] = row[x * 3 + 2];
        o[1] = row[x * 3 + 1];
        o[2] = row[x * 3];
        o[3] = 255;
      } else {
        const std::uint32_t v = bpp == 16 ? U16(row + x * 2) : U32(row + x * 4);
        o[0] = r.Get(v, 0);
        o[1] = g.Get(v, 0);
        o[2] = b.Get(v, 0);
        // Without an alpha mask the texel is opaque.
        o[3] = a.Get(v, 255);
      }
    }
  }
  return Status::kOk;
}

Status WriteBmp(const Image& image, bool withAlpha, std::vector<std::uint8_t>* out) {
  if (image.width == 0 || image.height == 0) return Status::kInvalidCall;
  const std::uint32_t bpp = withAlpha ? 32 : 24;
  const std::size_t rowBytes = ((static_cast<std::size_t>(image.width) * bpp + 31) / 32) * 4;
  const std::size_t headers = 14 + 40;
  const std::size_t total = headers + rowBytes * image.height;
  // The file size field has only 32 bits.
  if (total > 0xFFFFFFFFu) return Status::kInvalidCall;
  try {
    // Zero filling also supplies row padding and the header fields not written below, including
    // compression, where 0 is BI_RGB.
    out->assign(total, 0);
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  }
  std::uint8_t* p = out->data();
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  p[0] = 'B';
  p[1] = 'M';
  put32(2, static_cast<std::uint32_t>(total));
  put32(10, static_cast<std::uint32_t>(headers));
  put32(14, 40);
  put32(18, image.width);
  put32(22, image.height);  // bottom-up
  put16(26, 1);
  put16(28, bpp);
  put32(34, static_cast<std::uint32_t>(rowBytes * image.height));
  put32(38, 2835);  // 72 dpi
  put32(42, 2835);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // The file's first row is the image's last, matching the positive height.
    const std::uint8_t* src = image.Row(image.height - 1 - y);
    std::uint8_t* row = p + headers + rowBytes * y;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* d = row + x * (bpp / 8);
      d[0] = src[x * 4 + 2];
      d[1] = src[x * 4 + 1];
      d[2] = src[x * 4];
      if (withAlpha) d[3] = src[x * 4 + 3];
    }
  }
  return Status::kOk;
}

}  // namespace dmimage
