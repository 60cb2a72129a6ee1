/*
 * Builds whole BMP, TGA, DDS, PNG and JPEG files in memory as byte vectors. BMP, TGA and DDS are
 * assembled here field by field through the little-endian helpers; PNG goes through libpng, which
 * hands its output to a callback that appends to the vector, and JPEG is passed on to dmimage. The
 * builders share no state, and options are written out as given, so the caller must choose ones
 * that fit together and fit the pixel data.
 */
#include "ImageFiles.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace imgtest {

// The channels use different multipliers and keep the low eight bits, so swapped channels or
// flipped rows change the picture. Texel (2, 1) has red 106 + 101 + 17 = 224 and green 58 + 71 +
// 200 = 329, stored as 73.
dmimage::Image Pattern(std::uint32_t width, std::uint32_t height, bool withAlpha) {
  dmimage::Image image;
  image.Allocate(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.At(x, y);
      p[0] = static_cast<std::uint8_t>(x * 53 + y * 101 + 17);
      p[1] = static_cast<std::uint8_t>(x * 29 + y * 71 + 200);
      p[2] = static_cast<std::uint8_t>(x * 151 + y * 13 + 90);
      p[3] = withAlpha ? static_cast<std::uint8_t>(x * 37 + y * 59 + 5) : 255;
    }
  }
  return image;
}

// Low byte first; bits above the sixteenth are dropped, so 0x12345 is written as 45 23.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The low half goes first, which makes the whole value little-endian: 0x0A0B0C0D becomes 0D 0C 0B
// 0A.
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

Bytes MakeBmp(const dmimage::Image& image, const BmpOptions& o) {
  const std::uint32_t w = image.width, h = image.height;
  // BMP rows are padded to a multiple of four bytes: three texels of 24 bits are 72 bits, (72 +
  // 31) / 32 = 3 words, so 12 bytes.
  const std::size_t rowBytes = ((static_cast<std::size_t>(w) * o.bpp + 31) / 32) * 4;
  // 32-bit bitfields come with a version 4 header that holds the four masks.
  const bool v4 = o.bitfields && o.bpp == 32;
  const std::uint32_t dibSize = o.coreHeader ? 12 : (v4 ? 108 : 40);
  // With 16 bits the three masks stand after the 40-byte header and must be counted in the data
  // offset; the longer header already contains its masks.
  const std::uint32_t masks = o.bitfields && !v4 ? 12 : 0;
  const std::uint32_t entry = o.coreHeader ? 3 : 4;
  // The file header takes 14 bytes. With a 40-byte header and two palette entries the texels start
  // at 14 + 40 + 2 * 4 = 62.
  const std::uint32_t offBits = 14 + dibSize + masks + static_cast<std::uint32_t>(o.palette.size()) * entry;
  Bytes b = {'B', 'M'};
  Put32(b, static_cast<std::uint32_t>(offBits + rowBytes * h));
  Put32(b, 0);
  Put32(b, offBits);
  Put32(b, dibSize);
  if (o.coreHeader) {
    Put16(b, w);
    Put16(b, h);
    Put16(b, 1);
    Put16(b, o.bpp);
  } else {
    Put32(b, w);
    // A negative height is how BMP marks rows stored from the top down.
    Put32(b, o.topDown ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
    Put16(b, 1);
    Put16(b, o.bpp);
    Put32(b, o.bitfields ? 3 : 0);
    Put32(b, static_cast<std::uint32_t>(rowBytes * h));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, static_cast<std::uint32_t>(o.palette.size()));
    Put32(b, 0);
  }
  if (o.bitfields) {
    if (o.bpp == 16) {
      Put32(b, 0xF800);
      Put32(b, 0x7E0);
      Put32(b, 0x1F);
    } else {
      Put32(b, 0xFF0000);
      Put32(b, 0xFF00);
      Put32(b, 0xFF);
      Put32(b, 0xFF000000u);
      Put32(b, 0x73524742);  // sRGB colour space
      // Fills the header to its declared size: 40 bytes, four masks, the colour space and these 48
      // bytes make 108.
      for (int i = 0; i < 12; ++i) Put32(b, 0);
    }
  }
  for (std::uint32_t c : o.palette) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c >> 16));
    // Entries after the core header have three bytes, the others a fourth reserved one, matching
    // `entry` above.
    if (!o.coreHeader) b.push_back(0);
  }
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = o.topDown ? row : h - 1 - row;
    Bytes r(rowBytes, 0);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = image.At(x, y);
      if (o.bpp <= 8) {
        const std::uint32_t bit = x * o.bpp;
        // The leftmost texel takes the highest bits: with 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0. An index that needs more than bpp bits would spill into its neighbour.
        r[bit / 8] |= static_cast<std::uint8_t>(p[0] << (8 - o.bpp - bit % 8));
      } else if (o.bpp == 16) {
        // Pure red gives 0xF800 with the 565 masks and 0x7C00 in the 555 layout.
        const std::uint32_t v = o.bitfields ? ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)
                                            : ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3);
        r[x * 2] = static_cast<std::uint8_t>(v);
        r[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        const std::uint32_t n = o.bpp / 8;
        r[x * n] = p[2];
        r[x * n + 1] = p[1];
        r[x * n + 2] = p[0];
        if (n == 4) r[x * n + 3] = p[3];
      }
    }
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

Bytes MakeTga(const dmimage::Image& image, const TgaOptions& o) {
  const std::uint32_t w = image.width, h = image.height;
  Bytes b;
  b.push_back(3);  // an id of three bytes
  b.push_back(o.type == 1 ? 1 : 0);
  b.push_back(static_cast<std::uint8_t>(o.type | (o.rle ? 8 : 0)));
  Put16(b, 0);
  Put16(b, static_cast<std::uint32_t>(o.palette.size()));
  b.push_back(o.type == 1 ? 24 : 0);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, w);
  Put16(b, h);
  b.push_back(static_cast<std::uint8_t>(o.depth));
  // The low bits hold the number of alpha bits; the two flags tell the reader the column and row
  // order used by the loops below.
  b.push_back(static_cast<std::uint8_t>(o.alphaBits | (o.rightToLeft ? 0x10 : 0) | (o.topDown ? 0x20 : 0)));
  b.insert(b.end(), {'i', 'd', '!'});
  for (std::uint32_t c : o.palette) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c >> 16));
  }
  std::vector<Bytes> values;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t y = o.topDown ? row : h - 1 - row;
    for (std::uint32_t col = 0; col < w; ++col) {
      const std::uint32_t x = o.rightToLeft ? w - 1 - col : col;
      const std::uint8_t* p = image.At(x, y);
      Bytes v;
      if (o.type == 1 || o.type == 3) {
        v.push_back(p[0]);
      } else if (o.depth == 16) {
        // Alpha shrinks to one bit here: 128 and above count as opaque.
        Put16(v, ((p[3] >= 128 ? 1u : 0u) << 15) | ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3));
      } else {
        v = {p[2], p[1], p[0]};
        if (o.depth == 32) v.push_back(p[3]);
      }
      values.push_back(v);
    }
  }
  if (!o.rle) {
    for (const Bytes& v : values) b.insert(b.end(), v.begin(), v.end());
    return b;
  }
  // Runs of equal values become run packets, the rest raw packets; packets may cross rows.
  std::size_t i = 0;
  while (i < values.size()) {
    std::size_t run = 1;
    while (i + run < values.size() && run < 128 && values[i + run] == values[i]) ++run;
    if (run > 1) {
      // The count is stored less one, so a full run of 128 fits in seven bits and gives 0xFF.
      b.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      b.insert(b.end(), values[i].begin(), values[i].end());
      i += run;
      continue;
    }
    std::size_t raw = 1;
    // A raw packet stops before the next equal pair, leaving that pair to a run packet. A B C C
    // becomes 01 A B, then 81 C.
    while (i + raw < values.size() && raw < 128 &&
           !(i + raw + 1 < values.size() && values[i + raw] == values[i + raw + 1]))
      ++raw;
    b.push_back(static_cast<std::uint8_t>(raw - 1));
    for (std::size_t k = 0; k < raw; ++k) b.insert(b.end(), values[i + k].begin(), values[i + k].end());
    i += raw;
  }
  return b;
}

// Writes the four magic bytes and a 124-byte header, then appends texels unchanged; their size
// must already match the dimensions, levels and faces.
Bytes MakeDds(const DdsOptions& o, const Bytes& texels) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put32(b, 124);
  Put32(b, 0x1 | 0x2 | 0x4 | 0x1000 | (o.mips > 1 ? 0x20000 : 0));
  Put32(b, o.height);
  Put32(b, o.width);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, o.mips);
  for (int i = 0; i < 11; ++i) Put32(b, 0);
  Put32(b, 32);
  // With a fourCC the bit count and masks are zero, so the format follows from the code alone.
  Put32(b, o.fourCC ? 0x4 : o.pfFlags);
  Put32(b, o.fourCC);
  Put32(b, o.fourCC ? 0 : o.bits);
  Put32(b, o.fourCC ? 0 : o.r);
  Put32(b, o.fourCC ? 0 : o.g);
  Put32(b, o.fourCC ? 0 : o.b);
  Put32(b, o.fourCC ? 0 : o.a);
  Put32(b, 0x1000 | (o.mips > 1 ? 0x400008 : 0) | (o.cube ? 0x8 : 0));
  Put32(b, o.cube ? 0xFE00 : 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  b.insert(b.end(), texels.begin(), texels.end());
  return b;
}

namespace {

// The pointer is the vector given to png_set_write_fn; libpng calls this repeatedly, so the bytes
// are appended.
void WriteData(png_structp png, png_bytep data, png_size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Nothing is buffered. An empty function is passed because libpng replaces a null one with its own
// flush for a FILE.
void Flush(png_structp) {}

// Returns false when libpng reports an error by jumping back to setjmp. The output may then hold
// part of a file, which MakePng clears.
bool WritePng(png_structp png, png_infop info, const PngOptions& o, const std::vector<Bytes>& rows,
              Bytes* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, WriteData, Flush);
  png_set_IHDR(png, info, o.width, o.height, o.bitDepth, o.colourType,
               o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (std::uint32_t c : o.palette)
    palette.push_back(
        {static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_color_16 key = {};
  // Grey and red share the first key sample; libpng uses the fields that belong to the colour
  // type.
  key.gray = o.key[0];
  key.red = o.key[0];
  key.green = o.key[1];
  key.blue = o.key[2];
  if (!o.paletteAlpha.empty())
    png_set_tRNS(png, info, o.paletteAlpha.data(), static_cast<int>(o.paletteAlpha.size()), nullptr);
  else if (o.greyKey)
    png_set_tRNS(png, info, nullptr, 0, &key);
  // Writes the chunks that precede the image data, so the palette and transparency must be set
  // before it.
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  // Needs one full-width row for each line of the height, also when interlaced: libpng picks the
  // texels of each pass itself.
  for (const Bytes& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// An empty result means that libpng failed; the write structures are released either way.
Bytes MakePng(const PngOptions& o, const std::vector<Bytes>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  if (!WritePng(png, info, o, rows, &out)) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes MakeJpeg(const dmimage::Image& image, int quality) {
  Bytes out;
  dmimage::WriteJpeg(image, quality, &out);
  return out;
}

}  // namespace imgtest
