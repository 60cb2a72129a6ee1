// Bitmap fonts in the ".fnt" format: a glyph table, kerning pairs and an embedded atlas picture that becomes
// a Direct3D texture. Text is drawn by CachedText; Font::DrawRect fills plain screen rectangles.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#pragma pack(push, 1)
// 32 bytes at the start of a ".fnt" file; integers little-endian.
struct FntHeader {
  std::uint32_t magic;  // "fnt0"
  char formatDigit;     // '1': UTF-16 glyph codes; anything else: 8-bit codes
  char padding[3];
  std::int32_t lineHeight;
  std::int32_t atlasWidth;
  std::int32_t atlasHeight;
  std::int32_t imageSize;
  std::int32_t glyphCount;
  std::int32_t kerningCount;
};

struct FntGlyphRecord {
  std::uint32_t code;  // format 1: UTF-16 code unit in the low two bytes; else the code in the first byte
  std::int32_t xOffset;
  std::int32_t yOffset;
  std::int32_t atlasX;
  std::int32_t atlasY;
  std::int32_t width;
  std::int32_t height;
  std::int32_t advance;
};

struct FntKerningRecord {
  std::uint16_t first;  // UTF-16 code units in every format
  std::uint16_t second;
  std::int32_t amount;
};
#pragma pack(pop)

static_assert(sizeof(FntHeader) == 32, "FntHeader is 32 bytes");
static_assert(sizeof(FntGlyphRecord) == 32, "FntGlyphRecord is 32 bytes");
static_assert(sizeof(FntKerningRecord) == 8, "FntKerningRecord is 8 bytes");

const std::uint32_t kFntMagic = 0x30746E66;  // "fnt0"

// A D3DXCOLOR as a D3DCOLOR: each channel clamped to 0..1, then the integer part of c x 255 + 0.5.
D3DCOLOR ConvertToD3DColor(const D3DXCOLOR& color);

class Font {
 public:
  struct Glyph {
    std::map<unsigned char, int> kerning;  // following character -> amount
    bool defined = false;
    std::vector<D3DXVECTOR2> corners;  // top-left, top-right, bottom-right, bottom-left
    float width = 0.0f;
    float height = 0.0f;
    float textureWidth = 0.0f;
    float textureHeight = 0.0f;
    float xOffset = 0.0f;
    float yOffset = 0.0f;
    float advance = 0.0f;
  };

  Font() = default;
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Reads a ".fnt" image. Damaged data (sizes, counts or glyph rectangles that disagree with the data) is
  // logged and leaves the font unloaded. A picture D3DX cannot read leaves the glyph tables filled, no atlas,
  // and gives false.
  bool LoadFromMemory(const void* data, UINT size);
  // A file relative to the current directory.
  bool LoadFromFile(const char* fileName);
  // An RCDATA resource of the program; true whenever the resource exists, also when its data was rejected.
  bool LoadFromResource(std::string name);

  // The code page through which the loader turns UTF-16 glyph codes (format "1") and kerning pairs into the
  // font's 8-bit codes: the ANSI code page unless set before loading. A font of another page's characters
  // (the Cyrillic "rusfont.fnt": 1251) needs its own page, or its kerning pairs find no characters.
  void SetCodePage(UINT codePage) { m_uCodePage = codePage; }
  UINT GetCodePage() const { return m_uCodePage; }

  // A filled screen rectangle in one colour, drawn at once inside its own save level.
  static void DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a);

  IDirect3DTexture9* GetAtlas() const { return m_pAtlas; }
  int GetLineHeight() const { return m_iLineHeight; }
  // Null for characters the font does not define (and for every character of an unloaded font).
  const Glyph* GetGlyph(unsigned char c) const {
    return c < m_Glyphs.size() && m_Glyphs[c].defined ? &m_Glyphs[c] : nullptr;
  }
  const std::vector<Glyph>& GetGlyphs() const { return m_Glyphs; }
  const std::vector<FntKerningRecord>& GetKerningRecords() const { return m_KerningRecords; }

 private:
  void Unload();

  IDirect3DTexture9* m_pAtlas = nullptr;
  std::vector<Glyph> m_Glyphs;
  std::vector<FntKerningRecord> m_KerningRecords;
  int m_iLineHeight = 0;
  UINT m_uCodePage = CP_ACP;
};
