// Makes a ".fnt" bitmap font from a TrueType face: the 8-bit characters 32..255 of one code page, rendered
// with FreeType, packed into a square atlas embedded as an uncompressed 32-bit TGA (white, alpha = coverage),
// with the face's kerning pairs.
//
//   fontgen <face.ttf> <out.fnt> <pixel size> <atlas size> <code page: 1252 | 1251>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Converts a TrueType face into one binary font file, with main running the steps in a fixed
// order. Each usable byte of the code page becomes a Glyph that owns a copy of its coverage. The
// packer sorts pointers to these records, so the records themselves stay in code order for
// painting, kerning and writing. Kerning still needs the open face, so FreeType is shut down only
// after it. The output is gathered in memory and reaches its final name through a temporary file.
struct Glyph {
  unsigned code = 0;       // byte of the code page
  std::uint16_t unit = 0;  // its UTF-16 code unit
  FT_UInt index = 0;
  int width = 0, height = 0, xOffset = 0, yOffset = 0, advance = 0, x = 0, y = 0;
  std::vector<unsigned char> coverage;
};

// Writes the low byte first whatever the host's byte order. The cast to unsigned makes the shifts
// well defined for negative offsets and kerning: -2 becomes FE FF FF FF.
void Put32(std::vector<unsigned char>& out, std::int32_t v) {
  const std::uint32_t u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

// The UTF-16 code unit of one byte of the code page; false for bytes the page leaves undefined.
bool ToUnicode(iconv_t converter, unsigned char byte, std::uint16_t* unit) {
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {0, 0, 0, 0};
  char* inPtr = in;
  char* outPtr = reinterpret_cast<char*>(out);
  size_t inLeft = 1, outLeft = sizeof(out);
  // Returns the converter to its initial state, so that nothing from an earlier byte, including a
  // failed one, carries over.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return false;
  // Exactly one code unit is accepted, so two of the four output bytes must be left. In code page
  // 1251 the byte C0 gives 10 04, which is put together as 0x0410.
  if (sizeof(out) - outLeft != 2) return false;
  *unit = static_cast<std::uint16_t>(out[0] | (out[1] << 8));
  return true;
}

// Returns the exit code 1, so main can report and leave in one statement. A null detail drops the
// colon as well.
int Fail(const char* message, const char* detail) {
  std::fprintf(stderr, "fontgen: %s%s%s\n", message, detail ? ": " : "", detail ? detail : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6)
    return Fail("usage: fontgen <face.ttf> <out.fnt> <pixel size> <atlas size> <1252|1251>", nullptr);
  const char* facePath = argv[1];
  const char* outPath = argv[2];
  // Text that is not a number becomes 0 here and is turned down by the range check below.
  const int pixelSize = std::atoi(argv[3]);
  const int atlasSize = std::atoi(argv[4]);
  const std::string codePage = std::string("CP") + argv[5];
  if (pixelSize < 4 || pixelSize > 256 || atlasSize < 16 || atlasSize > 4096)
    return Fail("pixel size or atlas size out of range", nullptr);

  iconv_t converter = iconv_open("UTF-16LE", codePage.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return Fail("unknown code page", codePage.c_str());

  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library)) return Fail("FreeType does not start", nullptr);
  if (FT_New_Face(library, facePath, 0, &face)) return Fail("cannot open the face", facePath);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)))
    return Fail("size not available", argv[3]);

  // FreeType measures in 1/64 pixel; adding 63 before the shift rounds up. 1185 is about 18.5
  // pixels and gives 1248 >> 6 = 19.
  const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  const int lineHeight = static_cast<int>((face->size->metrics.height + 63) >> 6);

  std::vector<Glyph> glyphs;
  for (unsigned code = 32; code < 256; ++code) {
    Glyph glyph;
    glyph.code = code;
    if (code == 0x7F || !ToUnicode(converter, static_cast<unsigned char>(code), &glyph.unit)) continue;
    glyph.index = FT_Get_Char_Index(face, glyph.unit);
    // Index 0 means that the face has no glyph for the character. Such characters are left out,
    // except the space, which is kept regardless.
    if (glyph.index == 0 && glyph.unit != 0x20) continue;
    if (FT_Load_Glyph(face, glyph.index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) continue;
    // The slot belongs to the face and is overwritten by the next load, so everything needed later
    // is copied out in this round.
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.xOffset = slot->bitmap_left;
    // Distance from the top of the line down to the bitmap: with an ascender of 19 and a bitmap
    // top 14 above the baseline it is 5. It is negative for a glyph that rises above the ascender.
    glyph.yOffset = ascender - slot->bitmap_top;
    glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.height);
    // Rows are copied one by one because the pitch may differ from the width; the copy is tightly
    // packed.
    for (int row = 0; row < glyph.height; ++row)
      std::memcpy(glyph.coverage.data() + static_cast<size_t>(row) * glyph.width,
                  bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch,
                  static_cast<size_t>(glyph.width));
    glyphs.push_back(std::move(glyph));
  }
  iconv_close(converter);

  // Shelf packing, tallest first, one pixel apart.
  std::vector<Glyph*> order;
  // The pointers stay valid only while glyphs does not grow, so nothing may be added to it from
  // here on.
  for (Glyph& glyph : glyphs) order.push_back(&glyph);
  // The stable sort keeps glyphs of equal height in code order, so the layout is repeatable.
  std::stable_sort(order.begin(), order.end(),
                   [](const Glyph* a, const Glyph* b) { return a->height > b->height; });
  int penX = 1, penY = 1, shelf = 0;
  for (Glyph* glyph : order) {
    // The extra pixel keeps a gap at the right edge. In an atlas of 64 with the pen at 50, a width
    // of 13 just fits, while 14 starts a new shelf.
    if (penX + glyph->width + 1 > atlasSize) {
      penX = 1;
      penY += shelf + 1;
      shelf = 0;
    }
    if (penY + glyph->height + 1 > atlasSize) return Fail("the glyphs do not fit the atlas", argv[4]);
    glyph->x = penX;
    glyph->y = penY;
    penX += glyph->width + 1;
    shelf = std::max(shelf, glyph->height);
  }

  // The atlas picture: TGA type 2, 32 bits, origin at the top left.
  std::vector<unsigned char> image = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(image, static_cast<std::uint16_t>(atlasSize));
  Put16(image, static_cast<std::uint16_t>(atlasSize));
  image.push_back(32);
  // Eight alpha bits in the low half plus the top-left origin flag, 0x20.
  image.push_back(0x28);
  const size_t pixels = image.size();
  image.resize(pixels + static_cast<size_t>(atlasSize) * atlasSize * 4, 0);
  // Empty pixels are white too, with alpha 0, so filtering at a glyph's edge does not mix in a
  // dark colour.
  for (size_t i = pixels; i < image.size(); i += 4) image[i] = image[i + 1] = image[i + 2] = 255;
  // Only the alpha byte is written. In an atlas of 256, row 2 and column 4 of a glyph at (10, 3)
  // give (5 * 256 + 14) * 4 + 3 = 5179 bytes past the header.
  for (const Glyph& glyph : glyphs)
    for (int row = 0; row < glyph.height; ++row)
      for (int col = 0; col < glyph.width; ++col)
        image[pixels + (static_cast<size_t>(glyph.y + row) * atlasSize + glyph.x + col) * 4 + 3] =
            glyph.coverage[static_cast<size_t>(row) * glyph.width + col];

  // Kerning pairs in UTF-16, between characters of the font's own code page: the loader maps them back
  // through that page (a Cyrillic font is loaded with code page 1251).
  struct Pair {
    std::uint16_t first, second;
    std::int32_t amount;
  };
  std::vector<Pair> pairs;
  if (FT_HAS_KERNING(face)) {
    for (const Glyph& a : glyphs) {
      for (const Glyph& b : glyphs) {
        FT_Vector delta;
        if (FT_Get_Kerning(face, a.index, b.index, FT_KERNING_DEFAULT, &delta)) continue;
        // Rounds to whole pixels evenly on both sides of zero: 32 gives 1 and -32 gives -1,
        // whereas adding 32 to the negative value and shifting would give 0.
        const int amount = static_cast<int>(delta.x >= 0 ? (delta.x + 32) >> 6 : -((-delta.x + 32) >> 6));
        if (amount != 0) pairs.push_back({a.unit, b.unit, amount});
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  // The header is 8 bytes and six numbers, 32 bytes in all. Glyphs take 32 bytes each and pairs 8,
  // so with 200 glyphs and 10 pairs the picture starts at 32 + 6400 + 80 = 6512.
  std::vector<unsigned char> out = {'f', 'n', 't', '0', '0', 0, 0, 0};
  Put32(out, lineHeight);
  Put32(out, atlasSize);
  Put32(out, atlasSize);
  Put32(out, static_cast<std::int32_t>(image.size()));
  Put32(out, static_cast<std::int32_t>(glyphs.size()));
  Put32(out, static_cast<std::int32_t>(pairs.size()));
  for (const Glyph& glyph : glyphs) {
    Put32(out, static_cast<std::int32_t>(glyph.code));
    Put32(out, glyph.xOffset);
    Put32(out, glyph.yOffset);
    Put32(out, glyph.x);
    Put32(out, glyph.y);
    Put32(out, glyph.width);
    Put32(out, glyph.height);
    Put32(out, glyph.advance);
  }
  for (const Pair& pair : pairs) {
    Put16(out, pair.first);
    Put16(out, pair.second);
    Put32(out, pair.amount);
  }
  out.insert(out.end(), image.begin(), image.end());

  // The temporary file lies beside the target, so the rename stays within one directory and a
  // failed write leaves an existing font untouched.
  const std::string temporary = std::string(outPath) + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return Fail("cannot write", temporary.c_str());
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  // The order matters: closing comes first, since it flushes and can itself fail, and the rename
  // happens only if both the close and the write succeeded.
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), outPath) != 0) {
    std::remove(temporary.c_str());
    return Fail("cannot write", outPath);
  }
  std::printf("fontgen: %s: %zu glyphs, %zu kerning pairs, line height %d\n", outPath, glyphs.size(),
              pairs.size(), lineHeight);
  return 0;
}
