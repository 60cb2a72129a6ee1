// Loading ".fnt" bitmap fonts and filling screen rectangles.
#include "Engine/Graphics/Font.h"

#include <mscrtio.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Graphics/RenderManager.h"
#include "Engine/Utils/Log.h"

namespace {

const int kGlyphTableSize = 256;
// Larger than any real glyph, line or kerning: beyond it a font is damaged, and text widths summed over a
// long line stay far inside an int.
const std::int64_t kMaxMetric = 1 << 15;

bool MetricFits(std::int64_t value) {
  return value >= -kMaxMetric && value <= kMaxMetric;
}

// Copies the record out because the bytes may not be aligned for T. The caller must have checked
// that sizeof(T) bytes are there.
template <class T>
T ReadRecord(const unsigned char* data) {
  T record;
  std::memcpy(&record, data, sizeof(T));
  return record;
}

// One UTF-16 code unit to one byte of the code page; false when the conversion gives nothing. *exact tells
// whether the page has the character (else the byte is the page's default character).
bool ConvertCodeUnit(std::uint16_t unit, UINT codePage, unsigned char* out, bool* exact = nullptr) {
  const WCHAR wide = static_cast<WCHAR>(unit);
  char narrow = 0;
  BOOL usedDefault = FALSE;
  // The output has room for one byte, so a character that takes two bytes in the page fails here
  // and *out stays untouched.
  if (WideCharToMultiByte(codePage, 0, &wide, 1, &narrow, 1, nullptr, &usedDefault) != 1) return false;
  *out = static_cast<unsigned char>(narrow);
  if (exact) *exact = !usedDefault;
  return true;
}

// Returns false in every case, so a check can log and leave LoadFromMemory in one statement.
bool Damaged(const char* what) {
  CLog::Printf(&g_Log, "Font: damaged font data (%s); the font is not used\n", what);
  return false;
}

}  // namespace

// Clamps each channel and rounds it to the nearest step: 0.5 gives 127.5 + 0.5, cut to 128. Red 1,
// green 0.5, blue 0 and alpha 1 pack to 0xFFFF8000.
D3DCOLOR ConvertToD3DColor(const D3DXCOLOR& color) {
  auto channel = [](float c) -> DWORD {
    if (c >= 1.0f) return 255;
    // The negated test also catches NaN, which fails every comparison and would otherwise reach
    // the cast.
    if (!(c > 0.0f)) return 0;
    return static_cast<DWORD>(c * 255.0f + 0.5f);
  };
  return (channel(color.a) << 24) | (channel(color.r) << 16) | (channel(color.g) << 8) | channel(color.b);
}

Font::~Font() {
  Unload();
}

// Runs at the start of each load as well as at destruction, so it must work on an empty font.
// Nulling the pointer keeps a second call from releasing the atlas twice.
void Font::Unload() {
  if (m_pAtlas) m_pAtlas->Release();
  m_pAtlas = nullptr;
  m_Glyphs.clear();
  m_KerningRecords.clear();
  m_iLineHeight = 0;
}

// Checks header, glyphs and kerning first and fills the members only afterwards, so damaged data
// leaves an empty font, not a half-filled one. The previous font is dropped at once, even if the
// new data is then refused.
bool Font::LoadFromMemory(const void* data, UINT size) {
  Unload();
  if (!data || size < sizeof(FntHeader)) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  const FntHeader header = ReadRecord<FntHeader>(bytes);
  if (header.magic != kFntMagic) return false;

  // Everything the header claims must lie inside the data before anything is read.
  if (header.lineHeight < 0) return Damaged("negative line height");
  if (!MetricFits(header.lineHeight)) return Damaged("line height");
  if (header.atlasWidth <= 0 || header.atlasHeight <= 0) return Damaged("atlas size");
  if (header.glyphCount < 0 || header.kerningCount < 0 || header.imageSize < 0)
    return Damaged("negative count");
  // The counts are widened to 64 bits before multiplying, so a huge count cannot wrap to a small
  // size and pass the length check.
  const std::uint64_t glyphBytes = static_cast<std::uint64_t>(header.glyphCount) * sizeof(FntGlyphRecord);
  const std::uint64_t kerningBytes =
      static_cast<std::uint64_t>(header.kerningCount) * sizeof(FntKerningRecord);
  const std::uint64_t imageStart = sizeof(FntHeader) + glyphBytes + kerningBytes;
  if (imageStart + static_cast<std::uint64_t>(header.imageSize) > size)
    return Damaged("shorter than its counts");

  const int format = header.formatDigit == '1' ? 1 : 0;
  std::vector<std::pair<unsigned char, FntGlyphRecord>> records;
  records.reserve(static_cast<std::size_t>(header.glyphCount));
  const unsigned char* p = bytes + sizeof(FntHeader);
  // The pointer advances in the loop header so that a skipped glyph still moves it. After the loop
  // it stands on the first kerning record, which the code below relies on.
  for (std::int32_t i = 0; i < header.glyphCount; ++i, p += sizeof(FntGlyphRecord)) {
    const FntGlyphRecord record = ReadRecord<FntGlyphRecord>(p);
    // A glyph may touch the border: in an atlas 256 wide, x 250 with width 6 passes and width 7
    // fails. The sums are 64-bit so that two large values cannot overflow.
    if (record.width < 0 || record.height < 0 || record.atlasX < 0 || record.atlasY < 0 ||
        static_cast<std::int64_t>(record.atlasX) + record.width > header.atlasWidth ||
        static_cast<std::int64_t>(record.atlasY) + record.height > header.atlasHeight)
      return Damaged("glyph outside the atlas");
    if (!MetricFits(record.xOffset) || !MetricFits(record.yOffset) || !MetricFits(record.width) ||
        !MetricFits(record.height) || !MetricFits(record.advance))
      return Damaged("glyph metrics");
    // Outside format 1 only the low byte counts, so code 0x0141 lands on entry 0x41. In format 1
    // the low 16 bits are converted through the code page, and a glyph that cannot be converted is
    // skipped.
    unsigned char code = static_cast<unsigned char>(record.code & 0xFF);
    if (format == 1 && !ConvertCodeUnit(static_cast<std::uint16_t>(record.code & 0xFFFF), m_uCodePage, &code))
      continue;
    records.emplace_back(code, record);
  }

  for (std::int32_t i = 0; i < header.kerningCount; ++i)
    if (!MetricFits(ReadRecord<FntKerningRecord>(p + i * sizeof(FntKerningRecord)).amount))
      return Damaged("kerning amount");

  m_iLineHeight = header.lineHeight;
  // Unload emptied the table, so this makes 256 fresh entries, one for each value of an unsigned
  // char. Indexing by a converted code therefore stays in range.
  m_Glyphs.resize(kGlyphTableSize);
  const float atlasWidth = static_cast<float>(header.atlasWidth);
  const float atlasHeight = static_cast<float>(header.atlasHeight);
  for (const auto& entry : records) {
    const FntGlyphRecord& record = entry.second;
    Glyph& glyph = m_Glyphs[entry.first];
    glyph.width = static_cast<float>(record.width);
    glyph.height = static_cast<float>(record.height);
    // Texture sizes and positions are fractions of the atlas: 256 wide, a glyph at x 64 with width
    // 16 gets u 0.25, width 0.0625 and right edge 0.3125.
    glyph.textureWidth = glyph.width / atlasWidth;
    glyph.textureHeight = glyph.height / atlasHeight;
    const float u = static_cast<float>(record.atlasX) / atlasWidth;
    const float v = static_cast<float>(record.atlasY) / atlasHeight;
    // A code given twice keeps its later values; its first four corners stay the ones drawn.
    glyph.corners.push_back(D3DXVECTOR2(u, v));
    // The corners go clockwise from the top left, four for each record.
    glyph.corners.push_back(D3DXVECTOR2(u + glyph.textureWidth, v));
    glyph.corners.push_back(D3DXVECTOR2(u + glyph.textureWidth, v + glyph.textureHeight));
    glyph.corners.push_back(D3DXVECTOR2(u, v + glyph.textureHeight));
    glyph.xOffset = static_cast<float>(record.xOffset);
    glyph.yOffset = static_cast<float>(record.yOffset);
    glyph.advance = static_cast<float>(record.advance);
    glyph.defined = true;
  }

  m_KerningRecords.resize(static_cast<std::size_t>(header.kerningCount));
  if (kerningBytes) std::memcpy(m_KerningRecords.data(), p, static_cast<std::size_t>(kerningBytes));
  for (const FntKerningRecord& record : m_KerningRecords) {
    // A pair with a character the page lacks would land on the default character and give it a foreign
    // pair's kerning; it is left out.
    unsigned char first = 0;
    unsigned char second = 0;
    bool firstExact = false;
    bool secondExact = false;
    if (!ConvertCodeUnit(record.first, m_uCodePage, &first, &firstExact) ||
        !ConvertCodeUnit(record.second, m_uCodePage, &second, &secondExact) || !firstExact || !secondExact)
      continue;
    // If a pair occurs twice, the later amount replaces the earlier one.
    m_Glyphs[first].kerning[second] = record.amount;
  }

  CRenderManager* rm = CRenderManager::GetInstance();
  // A false return from here on leaves metrics and kerning filled in but no atlas, unlike the
  // damaged-data returns above.
  if (!rm->m_pDevice || header.imageSize == 0) return false;
  IDirect3DTexture9* atlas = nullptr;
  // The managed pool lets the atlas survive a device reset. D3DX may round the size up to a power
  // of two and stretch the image to fit; glyph coordinates are fractions, so they still match.
  HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      rm->m_pDevice, bytes + imageStart, static_cast<UINT>(header.imageSize), D3DX_DEFAULT, D3DX_DEFAULT, 1,
      0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0,
      nullptr, nullptr, &atlas);
  if (FAILED(hr) || !atlas) return false;
  m_pAtlas = atlas;
  const int memory = GetTextureMemorySize(atlas);
  rm->AddVideoMemory(CRenderManager::kTextureMemory, memory);
  return true;
}

// Reads the whole file before handing it on, so a file that cannot be opened or read leaves the
// current font in place.
bool Font::LoadFromFile(const char* fileName) {
  if (!fileName) return false;
  std::FILE* file = _fsopen(fileName, "rb", _SH_DENYWR);
  if (!file) return false;
  std::vector<unsigned char> data;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // ftell gives -1 on failure. The upper bound keeps the size within the later UINT cast; an empty
  // file passes here and is refused by the header size check in LoadFromMemory.
  bool ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0 && size <= 0x7FFFFFFF;
  if (ok) {
    data.resize(static_cast<std::size_t>(size));
    ok = std::fread(data.data(), 1, data.size(), file) == data.size();
  }
  std::fclose(file);
  if (!ok) return false;
  return LoadFromMemory(data.data(), static_cast<UINT>(data.size()));
}

bool Font::LoadFromResource(std::string name) {
  HRSRC info = FindResourceA(nullptr, name.c_str(), RT_RCDATA);
  if (!info) return false;
  HGLOBAL handle = LoadResource(nullptr, info);
  if (!handle) return false;
  LoadFromMemory(LockResource(handle), SizeofResource(nullptr, info));
  FreeResource(handle);
  return true;
}

namespace {

// The field order must match kRectFvf: position with rhw, then diffuse colour. Positions are
// already in screen pixels, so no transform is applied to them.
struct RectVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
// The size doubles as the stream stride, so padding would make Direct3D read every vertex after
// the first from the wrong place.
static_assert(sizeof(RectVertex) == 20, "rectangle vertex is 20 bytes");

const DWORD kRectFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// The rectangle's buffers, made once; made again when their pool has gone (the pools are destroyed
// with the device at the end of a run).
CVertexBufferManager::ManagedBufferPtr g_RectVertices;
CIndexBufferManager::ManagedBufferPtr g_RectIndices;

// A handle that is not null is not enough: these globals can outlive the pool behind them, which
// the expired test detects.
bool RectBuffersAlive() {
  return g_RectVertices && g_RectIndices && !g_RectVertices->m_pBufferInfo.expired() &&
         !g_RectIndices->m_pBufferInfo.expired();
}

}  // namespace

void Font::DrawRect(int left, int top, int right, int bottom, float r, float g, float b, float a) {
  CRenderManager* rm = CRenderManager::GetInstance();
  IDirect3DDevice9* device = rm->m_pDevice;
  if (!device) return;
  if (!RectBuffersAlive()) {
    CVertexBufferManager::GetInstance()->CreateBuffer(g_RectVertices, 4 * sizeof(RectVertex), kRectFvf,
                                                      D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                      false, "Font::DrawRect");
    CIndexBufferManager::GetInstance()->CreateBuffer(g_RectIndices, 6 * sizeof(WORD), D3DFMT_INDEX16,
                                                     D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                     "Font::DrawRect");
    // Vertices are numbered top left, top right, bottom left, bottom right; the two triangles
    // share the edge from top right to bottom left. The indices never change, so they are written
    // only when the buffers are made.
    static const WORD kIndices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(g_RectIndices->Lock(true), kIndices, sizeof(kIndices));
  }
  const D3DCOLOR color = ConvertToD3DColor(D3DXCOLOR(r, g, b, a));
  const RectVertex vertices[4] = {
      {static_cast<float>(left), static_cast<float>(top), 0.0f, 1.0f, color},
      {static_cast<float>(right), static_cast<float>(top), 0.0f, 1.0f, color},
      {static_cast<float>(left), static_cast<float>(bottom), 0.0f, 1.0f, color},
      {static_cast<float>(right), static_cast<float>(bottom), 0.0f, 1.0f, color},
  };
  std::memcpy(g_RectVertices->Lock(true), vertices, sizeof(vertices));

  // Every path from here must reach PopStates, which is why a missing buffer below skips only the
  // draw call.
  rm->PushStates();
  g_RectVertices->Update();
  g_RectIndices->Update();
  // The byte offset goes into the stream binding, so the draw call can keep base vertex 0 and
  // indices 0 to 3.
  device->SetStreamSource(0, g_RectVertices->m_pBuffer, g_RectVertices->m_uOffset, sizeof(RectVertex));
  device->SetIndices(g_RectIndices->m_pBuffer);
  device->SetVertexShader(nullptr);
  device->SetFVF(kRectFvf);
  for (DWORD stage = 0; stage < 3; ++stage) device->SetTexture(stage, nullptr);
  // Stage 0 passes the vertex colour and alpha through unchanged, and the later stages are
  // switched off.
  rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage < 3; ++stage) {
    rm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Without culling, a rectangle with left and right swapped still appears although its winding is
  // reversed.
  rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rm->SetRenderState(D3DRS_ZENABLE, FALSE);
  rm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  rm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  // SetIndices takes no offset, so the byte offset becomes a start index at 2 bytes per index:
  // offset 24 means index 12.
  const UINT firstIndex = g_RectIndices->m_uOffset / 2;
  if (g_RectVertices->m_pBuffer && g_RectIndices->m_pBuffer)
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, firstIndex, 2);
  rm->PopStates();
}
