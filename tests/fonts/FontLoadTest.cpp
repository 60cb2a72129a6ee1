// The font loader: damaged data refused and reported, code conversion, files, resources and our fonts.
#include <Engine/Graphics/Font.h>
#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "FontTestSupport.h"

namespace {

class FontLoadTest : public DeviceTest {
 protected:
  void ReleaseDeviceUsers() override { m_Font.LoadFromMemory(nullptr, 0); }
  bool Load(const std::vector<unsigned char>& data) {
    return m_Font.LoadFromMemory(data.data(), static_cast<UINT>(data.size()));
  }
  Font m_Font;
};

std::string LogSince(size_t start) {
  return g_Log.GetText().substr(start);
}

// Each damage is refused, logged, and leaves the font unloaded.
TEST_F(FontLoadTest, DamagedFontsAreReportedAndNotUsed) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<unsigned char>&);
  } cases[] = {
      {"glyph count beyond the data",
       [](std::vector<unsigned char>& f) { HeaderOf(f)->glyphCount = 1000000; }},
      {"negative glyph count", [](std::vector<unsigned char>& f) { HeaderOf(f)->glyphCount = -1; }},
      {"kerning count beyond the data",
       [](std::vector<unsigned char>& f) { HeaderOf(f)->kerningCount = 0x7FFFFFFF; }},
      {"image size beyond the data", [](std::vector<unsigned char>& f) { HeaderOf(f)->imageSize += 1; }},
      {"truncated picture", [](std::vector<unsigned char>& f) { f.resize(f.size() - 10); }},
      {"zero atlas width", [](std::vector<unsigned char>& f) { HeaderOf(f)->atlasWidth = 0; }},
      {"negative line height", [](std::vector<unsigned char>& f) { HeaderOf(f)->lineHeight = -3; }},
      {"glyph outside the atlas",
       [](std::vector<unsigned char>& f) {
         reinterpret_cast<FntGlyphRecord*>(f.data() + sizeof(FntHeader))[1].atlasX = 60;
       }},
      {"absurd advance",
       [](std::vector<unsigned char>& f) {
         reinterpret_cast<FntGlyphRecord*>(f.data() + sizeof(FntHeader))[0].advance = 2000000000;
       }},
      {"absurd offset",
       [](std::vector<unsigned char>& f) {
         reinterpret_cast<FntGlyphRecord*>(f.data() + sizeof(FntHeader))[2].xOffset = -2000000000;
       }},
      {"absurd line height", [](std::vector<unsigned char>& f) { HeaderOf(f)->lineHeight = 2000000000; }},
      {"absurd kerning",
       [](std::vector<unsigned char>& f) {
         reinterpret_cast<FntKerningRecord*>(f.data() + sizeof(FntHeader) + 4 * sizeof(FntGlyphRecord))[0]
             .amount = -2000000000;
       }},
      {"negative glyph size",
       [](std::vector<unsigned char>& f) {
         reinterpret_cast<FntGlyphRecord*>(f.data() + sizeof(FntHeader))[0].height = -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> font = MakeSampleFont();
    c.damage(font);
    const size_t logStart = g_Log.GetText().size();
    EXPECT_FALSE(Load(font));
    EXPECT_NE(LogSince(logStart).find("Font: damaged font data"), std::string::npos);
    EXPECT_TRUE(m_Font.GetGlyphs().empty());
    EXPECT_EQ(m_Font.GetAtlas(), nullptr);
    EXPECT_EQ(m_Font.GetGlyph('A'), nullptr);
  }
}

TEST_F(FontLoadTest, ShortOrForeignDataIsNoFont) {
  std::vector<unsigned char> font = MakeSampleFont();
  EXPECT_FALSE(m_Font.LoadFromMemory(font.data(), 31));
  EXPECT_FALSE(m_Font.LoadFromMemory(nullptr, 100));
  font[0] = 'F';
  EXPECT_FALSE(Load(font));
  EXPECT_TRUE(m_Font.GetGlyphs().empty());
}

// A picture D3DX cannot read keeps the glyph table; text then measures but draws without a texture.
TEST_F(FontLoadTest, BrokenPictureKeepsTheGlyphs) {
  std::vector<unsigned char> picture(40, 0x11);
  EXPECT_FALSE(Load(MakeFont({{'A', 0, 0, 0, 0, 4, 4, 5}}, {}, 20, '0', 64, picture)));
  EXPECT_NE(m_Font.GetGlyph('A'), nullptr);
  EXPECT_EQ(m_Font.GetAtlas(), nullptr);
}

TEST_F(FontLoadTest, LoadingAgainReplacesTheFont) {
  ASSERT_TRUE(Load(MakeSampleFont()));
  ASSERT_TRUE(Load(MakeFont({{'B', 0, 0, 0, 0, 4, 4, 5}}, {}, 30)));
  EXPECT_EQ(m_Font.GetGlyph('A'), nullptr);
  EXPECT_NE(m_Font.GetGlyph('B'), nullptr);
  EXPECT_EQ(m_Font.GetLineHeight(), 30);
}

// Format 1 holds UTF-16 codes, converted to the ANSI code page (1252 here); kerning is UTF-16 always.
TEST_F(FontLoadTest, Utf16CodesGoThroughTheAnsiCodePage) {
  ASSERT_TRUE(Load(
      MakeFont({{0x00E9, 0, 0, 0, 0, 4, 4, 5}, {0x20AC, 0, 0, 4, 0, 4, 4, 6}, {0x0416, 0, 0, 8, 0, 4, 4, 7}},
               {{0x00E9, 0x20AC, 3}}, 20, '1')));
  ASSERT_NE(m_Font.GetGlyph(0xE9), nullptr);
  ASSERT_NE(m_Font.GetGlyph(0x80), nullptr);  // the euro sign
  EXPECT_FLOAT_EQ(m_Font.GetGlyph(0x80)->advance, 6.0f);
  EXPECT_EQ(m_Font.GetGlyph(0xE9)->kerning.at(0x80), 3);
  // A code without a byte in the page lands where the conversion puts it.
  ASSERT_NE(m_Font.GetGlyph('?'), nullptr);
  EXPECT_FLOAT_EQ(m_Font.GetGlyph('?')->advance, 7.0f);
  // The same record read as format 0 uses only the first byte.
  ASSERT_TRUE(Load(MakeFont({{0x0141, 0, 0, 0, 0, 4, 4, 5}}, {})));
  EXPECT_NE(m_Font.GetGlyph(0x41), nullptr);
}

// Kerning pairs go through the font's code page: a Cyrillic font loaded with 1251 keeps its Cyrillic pairs,
// and a pair the page cannot show is left out instead of landing on "?".
TEST_F(FontLoadTest, KerningFollowsTheFontsCodePage) {
  // 0xC3 and 0xE0 are Cyrillic Ghe and a in code page 1251.
  const std::vector<unsigned char> font = MakeFont({{0xC3, 0, 0, 0, 0, 4, 4, 8},
                                                    {0xE0, 0, 0, 4, 0, 4, 4, 6},
                                                    {'?', 0, 0, 8, 0, 4, 4, 5},
                                                    {'A', 0, 0, 12, 0, 4, 4, 5}},
                                                   {{0x0413, 0x0430, -3}, {'A', 0x0430, -1}, {'?', 'A', 2}});
  struct Case {
    UINT codePage;
    bool cyrillicPair;
  } cases[] = {{CP_ACP, false}, {1252, false}, {1251, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    m_Font.SetCodePage(c.codePage);
    ASSERT_TRUE(Load(font));
    EXPECT_EQ(m_Font.GetGlyph(0xC3)->kerning.count(0xE0), c.cyrillicPair ? 1u : 0u);
    EXPECT_EQ(m_Font.GetGlyph('A')->kerning.count(0xE0), c.cyrillicPair ? 1u : 0u);
    // Only the real pair of "?" is there.
    EXPECT_EQ(m_Font.GetGlyph('?')->kerning, (std::map<unsigned char, int>{{'A', 2}}));
    EXPECT_TRUE(m_Font.GetGlyph('A')->kerning.count('?') == 0);
    EXPECT_EQ(m_Font.GetKerningRecords().size(), 3u);
  }
}

TEST_F(FontLoadTest, RepeatedCodeKeepsTheLaterValues) {
  ASSERT_TRUE(Load(MakeFont({{'A', 0, 0, 0, 0, 4, 4, 5}, {'A', 1, 1, 8, 8, 6, 6, 9}}, {})));
  const Font::Glyph* a = m_Font.GetGlyph('A');
  EXPECT_FLOAT_EQ(a->advance, 9.0f);
  ASSERT_EQ(a->corners.size(), 8u);
  EXPECT_FLOAT_EQ(a->corners[0].x, 0.0f);  // the first four corners are the ones drawn
}

TEST_F(FontLoadTest, FilesAndResources) {
  const std::string path = testing::TempDir() + "font_load_test.fnt";
  const std::vector<unsigned char> data = MakeSampleFont();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
  EXPECT_TRUE(m_Font.LoadFromFile(path.c_str()));
  EXPECT_NE(m_Font.GetAtlas(), nullptr);
  std::remove(path.c_str());
  EXPECT_FALSE(m_Font.LoadFromFile(path.c_str()));

  EXPECT_FALSE(m_Font.LoadFromResource("nosuchfont.fnt"));
  // A resource with the right magic and a broken picture still counts as found.
  EXPECT_TRUE(m_Font.LoadFromResource("broken_picture.fnt"));
  EXPECT_NE(m_Font.GetGlyph('A'), nullptr);
  EXPECT_EQ(m_Font.GetAtlas(), nullptr);
}

// The fonts our generator makes for the player load completely.
TEST_F(FontLoadTest, GeneratedFontsLoad) {
  struct Case {
    const char* file;
    int lineHeight;
    unsigned char letter;  // a letter of the font's code page above ASCII
  } cases[] = {
      {DM_FONT_RESOURCE_DIR "/newfont.fnt", 43, 0xE9},
      {DM_FONT_RESOURCE_DIR "/rusfont.fnt", 43, 0xC6},
      {DM_FONT_RUNTIME_DIR "/NewFont.fnt", 43, 0xE9},
      {DM_FONT_RUNTIME_DIR "/SmallFont.fnt", 14, 0xE9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(m_Font.LoadFromFile(c.file));
    EXPECT_EQ(m_Font.GetLineHeight(), c.lineHeight);
    EXPECT_NE(m_Font.GetAtlas(), nullptr);
    EXPECT_NE(m_Font.GetGlyph('A'), nullptr);
    EXPECT_NE(m_Font.GetGlyph(c.letter), nullptr);
    EXPECT_EQ(m_Font.GetGlyph('\n'), nullptr);
    EXPECT_GT(m_Font.GetGlyph('W')->advance, m_Font.GetGlyph('i')->advance);
    EXPECT_FALSE(m_Font.GetKerningRecords().empty());
  }
}

// Each generated font's kerning pairs all find their characters through the font's own code page.
TEST_F(FontLoadTest, GeneratedFontsKeepAllTheirKerning) {
  struct Case {
    const char* file;
    UINT codePage;
  } cases[] = {
      {DM_FONT_RESOURCE_DIR "/newfont.fnt", 1252},
      {DM_FONT_RESOURCE_DIR "/rusfont.fnt", 1251},
      {DM_FONT_RUNTIME_DIR "/SmallFont.fnt", 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    m_Font.SetCodePage(c.codePage);
    ASSERT_TRUE(m_Font.LoadFromFile(c.file));
    size_t pairs = 0;
    size_t highPairs = 0;
    for (size_t code = 0; code < m_Font.GetGlyphs().size(); ++code) {
      const Font::Glyph& glyph = m_Font.GetGlyphs()[code];
      if (!glyph.kerning.empty()) {
        EXPECT_TRUE(glyph.defined) << code;
      }
      pairs += glyph.kerning.size();
      for (const auto& pair : glyph.kerning)
        if (code >= 0x80 || pair.first >= 0x80) ++highPairs;
    }
    EXPECT_EQ(pairs, m_Font.GetKerningRecords().size());
    EXPECT_GT(highPairs, 0u);  // pairs of the page's own letters above ASCII
  }
}

}  // namespace
