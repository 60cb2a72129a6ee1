// Screen text batches drawn from cached quads.
#include "Engine/Graphics/CachedText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Engine/Graphics/Font.h"
#include "Engine/Graphics/RenderManager.h"

namespace {

// Turns queued strings into textured quads that stay in a vertex buffer and can be drawn
// repeatedly without being laid out again. AddText and AddTextAligned queue entries, Build makes
// sure the buffers exist and has Rebuild lay out the glyphs, and Draw submits the quads; Render
// does the last two together. A new batch starts with Clear, which drops m_bBuilt, followed by the
// texts and then Build or Render. Draw relies on the quad count of the last Rebuild, so it should
// follow a Build that returned true.
struct TextVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
// The size serves as the stream stride and must match kTextFvf: 16 bytes of position, 4 of colour
// and 8 of texture coordinates.
static_assert(sizeof(TextVertex) == 28, "text vertex is 28 bytes");

const DWORD kTextFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
const UINT kSpareChars = 1000;

}  // namespace

CachedText::CachedText() = default;

CachedText::~CachedText() {
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

// Replaces both buffers and fills the index buffer, whose contents depend on the capacity alone.
// The vertices are left for Rebuild to write.
void CachedText::Init(UINT maxChars) {
  // Indices are 16-bit, so the cap must not exceed 16384 characters: quad 16383 already uses
  // vertices 65532 to 65535.
  if (maxChars > kMaxChars) maxChars = kMaxChars;
  m_pRenderManager = CRenderManager::GetInstance();
  m_pDevice = m_pRenderManager->m_pDevice;
  m_uVertexCount = 4 * maxChars;
  m_uIndexCount = 6 * maxChars;
  m_uCapacity = maxChars;
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
  CVertexBufferManager::GetInstance()->CreateBuffer(m_pVertexBuffer, maxChars * 4 * sizeof(TextVertex),
                                                    kTextFvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                    D3DPOOL_DEFAULT, true, "CachedText");
  CIndexBufferManager::GetInstance()->CreateBuffer(m_pIndexBuffer, m_uIndexCount * sizeof(WORD),
                                                   D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
                                                   "CachedText");
  WORD* indices = reinterpret_cast<WORD*>(m_pIndexBuffer->Lock(true));
  for (UINT k = 0; k < maxChars; ++k) {
    const WORD base = static_cast<WORD>(4 * k);
    WORD* quad = indices + 6 * k;
    // Two triangles share the diagonal of a quad; quad 2 gets 8, 9, 10 and 10, 11, 8. This expects
    // the corners in the circular order that Rebuild writes.
    quad[0] = base;
    quad[1] = static_cast<WORD>(base + 1);
    quad[2] = static_cast<WORD>(base + 2);
    quad[3] = static_cast<WORD>(base + 2);
    quad[4] = static_cast<WORD>(base + 3);
    quad[5] = base;
  }
}

int CachedText::AddText(const std::string& text, const D3DXVECTOR2& pos, const D3DXCOLOR& color,
                        float scale) {
  TextEntry entry;
  entry.text = text;
  // Snaps to a half coordinate, so 10.7 becomes 10.5. Direct3D 9 has pixel centres at whole
  // numbers, so quad edges then fall between pixels and, at scale 1 with whole glyph metrics,
  // texels map one to one.
  entry.x = std::floor(pos.x) + 0.5f;
  entry.y = std::floor(pos.y) + 0.5f;
  entry.color = color;
  entry.scale = scale;
  m_Entries.push_back(entry);
  // Counts bytes, including those without a glyph, so it is an upper bound on the quads Build has
  // to make room for.
  m_iCharCount += static_cast<int>(text.size());
  // The scale is the caller's: a width beyond the int range stops at its end.
  const float width = GetTextWidth(text.c_str(), scale);
  // True for NaN alone, which must be caught before the cast, since converting it to int is
  // undefined.
  if (!(width == width)) return 0;
  if (width >= 2147483647.0f) return INT_MAX;
  if (width <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(width);
}

int CachedText::AddTextAligned(const char* text, const D3DXVECTOR2& pos, const D3DXVECTOR2& align,
                               const D3DXCOLOR& color, float scale) {
  if (!text) text = "";
  const float width = GetTextWidth(text, scale);
  const float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) : 0.0f;
  // An alignment of 0 leaves the text starting at pos, 0.5 centres it and 1 ends it there: width
  // 80 at x 100 with 0.5 starts at 60, which AddText then snaps to 60.5.
  const D3DXVECTOR2 moved(pos.x - width * align.x, pos.y - lineHeight * scale * align.y);
  return AddText(text, moved, color, scale);
}

float CachedText::GetTextWidth(const char* text, float scale) const {
  if (!text || !m_pFont) return 0.0f;
  float width = 0.0f;
  for (const char* c = text; *c; ++c) {
    // The cast keeps bytes above 127 from becoming negative where char is signed.
    const Font::Glyph* glyph = m_pFont->GetGlyph(static_cast<unsigned char>(*c));
    if (!glyph) continue;
    float kern = 0.0f;
    if (c[1]) {
      // Kerning is stored with the left glyph under the code of the right one. An advance of 7
      // with kerning -1 at scale 2 adds 12; the last character has no successor and adds its plain
      // advance.
      auto it = glyph->kerning.find(static_cast<unsigned char>(c[1]));
      if (it != glyph->kerning.end()) kern = static_cast<float>(it->second);
    }
    width += (kern + glyph->advance) * scale;
  }
  return width;
}

// The buffers stay allocated for the next batch. m_iQuadCount also keeps its value, so it is Build
// returning false that stops an empty batch from showing the old quads.
void CachedText::Clear() {
  m_Entries.clear();
  m_iCharCount = 0;
  m_bBuilt = false;
}

// The handles are tested before being dereferenced. Expired buffer info or a different device in
// the render manager means the buffers have to be created again.
bool CachedText::BuffersAlive() const {
  return m_pVertexBuffer && m_pIndexBuffer && !m_pVertexBuffer->m_pBufferInfo.expired() &&
         !m_pIndexBuffer->m_pBufferInfo.expired() && m_pDevice == CRenderManager::GetInstance()->m_pDevice;
}

void CachedText::Rebuild() {
  TextVertex* vertices = reinterpret_cast<TextVertex*>(m_pVertexBuffer->Lock(true));
  int quads = 0;
  const int maxQuads = static_cast<int>(m_uCapacity);
  for (const TextEntry& entry : m_Entries) {
    if (!m_pFont) break;
    const D3DCOLOR color = ConvertToD3DColor(entry.color);
    float pen = 0.0f;
    unsigned char previous = 0;
    for (unsigned char c : entry.text) {
      const Font::Glyph* glyph = m_pFont->GetGlyph(c);
      if (!glyph || glyph->corners.size() < 4) continue;
      // Stops at the buffer's capacity, so text that doesn't fit is cut off rather than written
      // past the end.
      if (quads >= maxQuads) break;
      float kern = 0.0f;
      if (previous) {
        // No null test is needed: previous is set only after a character's glyph has been found
        // and drawn.
        const Font::Glyph* before = m_pFont->GetGlyph(previous);
        auto it = before->kerning.find(c);
        if (it != before->kerning.end()) kern = static_cast<float>(it->second);
      }
      // The pen runs in unscaled font units and is scaled here: pen 7, offset 1, kerning -1 and
      // scale 2 put the left edge 14 pixels from the entry's origin.
      const float x0 = entry.x + (pen + glyph->xOffset + kern) * entry.scale;
      const float y0 = entry.y + glyph->yOffset * entry.scale;
      const float x1 = x0 + glyph->width * entry.scale;
      const float y1 = y0 + glyph->height * entry.scale;
      const float xs[4] = {x0, x1, x1, x0};
      const float ys[4] = {y0, y0, y1, y1};
      TextVertex* quad = vertices + 4 * quads;
      for (int k = 0; k < 4; ++k) {
        quad[k].x = xs[k];
        quad[k].y = ys[k];
        quad[k].z = 0.0f;
        quad[k].rhw = 1.0f;
        quad[k].color = color;
        quad[k].u = glyph->corners[k].x;
        quad[k].v = glyph->corners[k].y;
      }
      ++quads;
      pen += kern + glyph->advance;
      previous = c;
    }
  }
  m_iQuadCount = quads;
}

bool CachedText::Build() {
  if (m_iCharCount == 0) return false;
  if (!m_bBuilt || !BuffersAlive()) {
    // Init caps the capacity at kMaxChars, so an uncapped need could never be met and each rebuild
    // of a longer text would recreate the buffers.
    const UINT needed = std::min(static_cast<UINT>(m_iCharCount), kMaxChars);
    // The spare room lets later batches grow without new buffers: 200 characters allocate 1200,
    // subject to the cap.
    if (!BuffersAlive() || m_uCapacity < needed) Init(static_cast<UINT>(m_iCharCount) + kSpareChars);
    Rebuild();
    m_bBuilt = true;
  }
  return true;
}

void CachedText::Draw() {
  CRenderManager* rm = m_pRenderManager;
  IDirect3DDevice9* device = m_pDevice;
  if (!rm || !device || m_iQuadCount == 0) return;
  const DWORD filter = m_bLinearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  rm->PushStates();
  // Colour and alpha are each the product of the vertex colour and the atlas, so the entry's alpha
  // fades the glyph through the source-alpha blend below.
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  rm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  rm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  rm->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
  rm->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
  rm->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
  for (DWORD stage = 1; stage < 3; ++stage) {
    rm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  rm->SetRenderState(D3DRS_LIGHTING, FALSE);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  rm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetTexture(0, m_pFont ? m_pFont->GetAtlas() : nullptr);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);
  m_pVertexBuffer->Update();
  m_pIndexBuffer->Update();
  if (m_pVertexBuffer->m_pBuffer && m_pIndexBuffer->m_pBuffer) {
    device->SetStreamSource(0, m_pVertexBuffer->m_pBuffer, m_pVertexBuffer->m_uOffset, sizeof(TextVertex));
    device->SetIndices(m_pIndexBuffer->m_pBuffer);
    device->SetFVF(kTextFvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // The index offset is in bytes and is halved to count 16-bit indices: 600 bytes start at index
    // 300. The vertex offset was already given to SetStreamSource, so the base vertex stays 0.
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * m_iQuadCount, m_pIndexBuffer->m_uOffset / 2,
                                 2 * m_iQuadCount);
  }
  rm->PopStates();
}

void CachedText::Render() {
  if (!Build()) return;
  Draw();
}
