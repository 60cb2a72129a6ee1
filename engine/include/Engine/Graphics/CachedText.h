// A batch of screen text in one bitmap font: queued strings become textured screen-space quads in a managed
// vertex buffer, rebuilt only after the batch was cleared, and drawn with one indexed draw call.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

class CRenderManager;
class Font;

class CachedText {
 public:
  struct TextEntry {
    std::string text;
    float x = 0.0f;
    float y = 0.0f;
    D3DXCOLOR color;
    float scale = 1.0f;
  };

  // 16-bit indices reach 65536 vertices: at most this many characters are drawn from one batch.
  static constexpr UINT kMaxChars = 16384;

  CachedText();
  ~CachedText();
  CachedText(const CachedText&) = delete;
  CachedText& operator=(const CachedText&) = delete;

  // Makes buffers for maxChars characters (at most kMaxChars) and writes the index pattern.
  void Init(UINT maxChars);
  // Queues a text at (floor(x) + 0.5, floor(y) + 0.5); returns its width in whole pixels.
  int AddText(const std::string& text, const D3DXVECTOR2& pos, const D3DXCOLOR& color, float scale);
  // Moves the position by (-width x align.x, -line height x scale x align.y) first.
  int AddTextAligned(const char* text, const D3DXVECTOR2& pos, const D3DXVECTOR2& align,
                     const D3DXCOLOR& color, float scale);
  float GetTextWidth(const char* text, float scale) const;
  void Clear();
  void Render();
  // Brings the buffers up to date with the entries (the first half of Render); false when there is nothing
  // to draw.
  bool Build();
  // The states and the draw call of Render, for a batch that Build made ready.
  void Draw();

  void SetFont(Font* font) { m_pFont = font; }
  Font* GetFont() const { return m_pFont; }
  void SetLinearFiltering(bool linear) { m_bLinearFiltering = linear; }
  bool GetLinearFiltering() const { return m_bLinearFiltering; }

  const std::vector<TextEntry>& GetEntries() const { return m_Entries; }
  int GetCharCount() const { return m_iCharCount; }
  bool IsBuilt() const { return m_bBuilt; }
  int GetQuadCount() const { return m_iQuadCount; }
  UINT GetCapacity() const { return m_uCapacity; }
  const CVertexBufferManager::ManagedBufferPtr& GetVertexBuffer() const { return m_pVertexBuffer; }

 private:
  bool BuffersAlive() const;
  void Rebuild();

  std::vector<TextEntry> m_Entries;
  CVertexBufferManager::ManagedBufferPtr m_pVertexBuffer;
  CIndexBufferManager::ManagedBufferPtr m_pIndexBuffer;
  IDirect3DDevice9* m_pDevice = nullptr;
  CRenderManager* m_pRenderManager = nullptr;
  UINT m_uVertexCount = 0;
  UINT m_uIndexCount = 0;
  UINT m_uCapacity = 0;
  Font* m_pFont = nullptr;
  int m_iCharCount = 0;
  bool m_bBuilt = false;
  int m_iQuadCount = 0;
  bool m_bLinearFiltering = true;
};
