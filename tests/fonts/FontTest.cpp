// Font loading, glyph layout, kerning, measuring and the draw calls of text batches and rectangles.
#include <Engine/Graphics/CachedText.h>
#include <Engine/Graphics/Font.h>
#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "FontTestSupport.h"

namespace {

struct TextVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

class FontTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    const std::vector<unsigned char> data = MakeSampleFont();
    ASSERT_TRUE(m_Font.LoadFromMemory(data.data(), static_cast<UINT>(data.size())));
    m_Text.SetFont(&m_Font);
  }
  void ReleaseDeviceUsers() override {
    m_Text.Clear();
    m_Font.LoadFromMemory(nullptr, 0);
  }

  // Vertices of the quads the last build wrote.
  std::vector<TextVertex> Quads() const {
    std::vector<TextVertex> out;
    const auto& buffer = m_Text.GetVertexBuffer();
    if (!buffer) return out;
    out.resize(4 * static_cast<size_t>(m_Text.GetQuadCount()));
    if (!out.empty()) std::memcpy(out.data(), buffer->m_Data.data(), out.size() * sizeof(TextVertex));
    return out;
  }

  Font m_Font;
  CachedText m_Text;
};

TEST_F(FontTest, LoadsGlyphTableAndAtlas) {
  ASSERT_EQ(m_Font.GetGlyphs().size(), 256u);
  EXPECT_EQ(m_Font.GetLineHeight(), 20);
  EXPECT_NE(m_Font.GetAtlas(), nullptr);
  const Font::Glyph* v = m_Font.GetGlyph('V');
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v->width, 9.0f);
  EXPECT_FLOAT_EQ(v->textureWidth, 9.0f / 64.0f);
  ASSERT_EQ(v->corners.size(), 4u);
  EXPECT_FLOAT_EQ(v->corners[0].x, 10.0f / 64.0f);
  EXPECT_FLOAT_EQ(v->corners[2].x, 19.0f / 64.0f);
  EXPECT_FLOAT_EQ(v->corners[2].y, 11.0f / 64.0f);
  EXPECT_EQ(m_Font.GetGlyph('B'), nullptr);
  EXPECT_EQ(m_Font.GetGlyph('A')->kerning.at('V'), -2);
  EXPECT_EQ(m_Font.GetKerningRecords().size(), 1u);
}

// Pen positions of drawn glyphs, and widths, for strings with kerning, undefined characters and scales.
TEST_F(FontTest, LayoutAndKerningOfKnownStrings) {
  struct Case {
    const char* text;
    float scale;
    std::vector<float> left;  // x of each quad's top-left corner, relative to the entry
    float width;
  } cases[] = {
      {"AV", 1.0f, {1.0f, 11.0f - 2.0f - 1.0f}, 11.0f - 2.0f + 10.0f},
      {"AV", 2.0f, {2.0f, 2.0f * (11.0f - 2.0f - 1.0f)}, 2.0f * (11.0f - 2.0f + 10.0f)},
      {"VA", 1.0f, {-1.0f, 11.0f}, 21.0f},
      // The undefined B keeps the pair A V in drawing; measuring looks only at the next character.
      {"ABV", 1.0f, {1.0f, 8.0f}, 21.0f},
      // A line break is no glyph of the font: it draws nothing and moves nothing.
      {"A\nW", 1.0f, {1.0f, 11.0f}, 25.0f},
      // A defined glyph of no size still takes its quad.
      {"A W", 1.0f, {1.0f, 11.0f, 16.0f}, 30.0f},
      {"BBB", 1.0f, {}, 0.0f},
      {"", 1.0f, {}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    m_Text.Clear();
    const int width = m_Text.AddText(c.text, D3DXVECTOR2(100.0f, 50.0f), D3DXCOLOR(1, 1, 1, 1), c.scale);
    EXPECT_EQ(width, static_cast<int>(c.width));
    EXPECT_FLOAT_EQ(m_Text.GetTextWidth(c.text, c.scale), c.width);
    m_Text.Build();
    std::vector<TextVertex> quads = Quads();
    ASSERT_EQ(quads.size(), 4 * c.left.size());
    for (size_t i = 0; i < c.left.size(); ++i) EXPECT_FLOAT_EQ(quads[4 * i].x - 100.5f, c.left[i]) << i;
  }
}

// The caller's scale may take a width past the int range: the result stops at its end.
TEST_F(FontTest, WidthBeyondTheIntRangeSaturates) {
  EXPECT_EQ(m_Text.AddText("AVW", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1e30f), INT_MAX);
  EXPECT_EQ(m_Text.AddText("AVW", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), -1e30f), INT_MIN);
}

TEST_F(FontTest, QuadCornersColourAndTextureCoordinates) {
  m_Text.AddText("V", D3DXVECTOR2(10.7f, 20.2f), D3DXCOLOR(1.0f, 0.5f, 0.0f, 2.0f), 2.0f);
  ASSERT_EQ(m_Text.GetEntries().size(), 1u);
  EXPECT_FLOAT_EQ(m_Text.GetEntries()[0].x, 10.5f);
  EXPECT_FLOAT_EQ(m_Text.GetEntries()[0].y, 20.5f);
  m_Text.Render();
  const std::vector<TextVertex> q = Quads();
  ASSERT_EQ(q.size(), 4u);
  const float x0 = 10.5f - 2.0f, y0 = 20.5f + 6.0f;
  const float xs[4] = {x0, x0 + 18.0f, x0 + 18.0f, x0};
  const float ys[4] = {y0, y0, y0 + 22.0f, y0 + 22.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(q[k].x, xs[k]);
    EXPECT_FLOAT_EQ(q[k].y, ys[k]);
    EXPECT_FLOAT_EQ(q[k].u, m_Font.GetGlyph('V')->corners[k].x);
    EXPECT_FLOAT_EQ(q[k].v, m_Font.GetGlyph('V')->corners[k].y);
    EXPECT_EQ(q[k].color, 0xFFFF8000u);  // 0.5 rounds to 128, alpha above 1 clamps
  }
}

TEST_F(FontTest, AlignedTextEndsAtThePosition) {
  const int width = m_Text.AddTextAligned("AV", D3DXVECTOR2(200.0f, 100.0f), D3DXVECTOR2(1.0f, 0.0f),
                                          D3DXCOLOR(1, 1, 1, 1), 1.0f);
  EXPECT_EQ(width, 19);
  EXPECT_FLOAT_EQ(m_Text.GetEntries()[0].x, 181.5f);
  m_Text.AddTextAligned("A", D3DXVECTOR2(0.0f, 100.0f), D3DXVECTOR2(0.0f, 1.0f), D3DXCOLOR(1, 1, 1, 1), 2.0f);
  EXPECT_FLOAT_EQ(m_Text.GetEntries()[1].y, 100.0f - 40.0f + 0.5f);
}

TEST_F(FontTest, OneDrawCallPerBatchAndStatesRestored) {
  CRenderManager* rm = CRenderManager::GetInstance();
  const DWORD blendBefore = rm->GetRenderState(D3DRS_ALPHABLENDENABLE);
  m_Text.AddText("AV", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  m_Text.AddText("W", D3DXVECTOR2(0, 30), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  ClearCalls();
  m_Text.Render();
  ASSERT_EQ(Calls("DrawIndexedPrimitive"), 1u);
  const dmplat::D3D9Call* draw = LastCall("DrawIndexedPrimitive");
  EXPECT_EQ(draw->args[3], 12.0);  // 4 x 3 quads
  EXPECT_EQ(draw->args[5], 6.0);   // 2 x 3 quads
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  EXPECT_EQ(rm->GetLevel(), 0);
  EXPECT_EQ(rm->GetRenderState(D3DRS_ALPHABLENDENABLE), blendBefore);
  EXPECT_EQ(m_Text.GetCapacity(), 1003u);

  // Drawn again without a rebuild; text added after a draw waits for the owner's Clear.
  m_Text.AddText("AAAA", D3DXVECTOR2(0, 60), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  ClearCalls();
  m_Text.Render();
  EXPECT_EQ(LastCall("DrawIndexedPrimitive")->args[5], 6.0);
  EXPECT_EQ(Calls("Lock"), 0u);
}

TEST_F(FontTest, NothingDrawnForUndefinedOrEmptyText) {
  ClearCalls();
  m_Text.Render();
  m_Text.AddText("BBB", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  m_Text.Render();
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
}

TEST_F(FontTest, PointFilteringWhenLinearIsOff) {
  CRenderManager::GetInstance()->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  ClearCalls();
  m_Text.SetLinearFiltering(false);
  m_Text.AddText("A", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  m_Text.Render();
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetSamplerState", {0, D3DSAMP_MAGFILTER, D3DTEXF_POINT}));
}

// A batch larger than 16-bit indices can address is cut at the last quad they reach.
TEST_F(FontTest, VeryLongTextIsClippedToTheIndexRange) {
  m_Text.AddText(std::string(20000, 'A'), D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  m_Text.Render();
  EXPECT_EQ(m_Text.GetQuadCount(), static_cast<int>(CachedText::kMaxChars));
  EXPECT_EQ(LastCall("DrawIndexedPrimitive")->args[3], 4.0 * CachedText::kMaxChars);
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  // Drawing it again does not make the buffers anew.
  m_Text.Clear();
  m_Text.AddText(std::string(20000, 'A'), D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  const void* before = m_Text.GetVertexBuffer().get();
  m_Text.Render();
  EXPECT_EQ(m_Text.GetVertexBuffer().get(), before);
}

// The batch survives the pools' destruction (the application destroys them with the device).
TEST_F(FontTest, BatchRebuildsAfterThePoolsWentAway) {
  m_Text.AddText("AV", D3DXVECTOR2(0, 0), D3DXCOLOR(1, 1, 1, 1), 1.0f);
  m_Text.Render();
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  ClearCalls();
  m_Text.Render();
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
}

TEST_F(FontTest, DrawRectFillsOneRectangleAndRestoresStates) {
  const DWORD zBefore = CRenderManager::GetInstance()->GetRenderState(D3DRS_ZENABLE);
  ClearCalls();
  Font::DrawRect(10, 20, 110, 60, 0.0f, 0.0f, 1.0f, 0.5f);
  Font::DrawRect(0, 0, 5, 5, 1.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 2u);
  EXPECT_EQ(LastCall("DrawIndexedPrimitive")->args[5], 2.0);
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  EXPECT_EQ(CRenderManager::GetInstance()->GetLevel(), 0);
  EXPECT_EQ(CRenderManager::GetInstance()->GetRenderState(D3DRS_ZENABLE), zBefore);
}

}  // namespace
