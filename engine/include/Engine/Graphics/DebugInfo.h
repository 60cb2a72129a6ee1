// The process-wide collector of debug drawing: 3D lines, triangles and composite shapes, and screen text
// queued for the frame or drawn at once.
#pragma once

#include <Engine/Graphics/CachedText.h>
#include <Engine/Graphics/Font.h>
#include <d3dx9.h>

#include <cstdint>
#include <vector>

class CRenderManager;

struct DebugLineVertex {
  DebugLineVertex() = default;
  DebugLineVertex(const D3DXVECTOR3& position, const D3DXCOLOR& color)
      : position(position), color(ConvertToD3DColor(color)) {}
  D3DXVECTOR3 position;
  D3DCOLOR color = 0;
};
static_assert(sizeof(DebugLineVertex) == 16, "debug vertex is 16 bytes");

class CDebugInfo {
 public:
  // Constructed on first call: the font from "SmallFont.fnt", else "NewFont.fnt"; lives until the process
  // ends (or DestroyInstance).
  static CDebugInfo* GetInstance();
  static void DestroyInstance();

  void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color);
  void AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXCOLOR& color);
  // 40 lines around the centre in the plane of the normal.
  void AddCircle(float radius, const D3DXVECTOR3& center, const D3DXVECTOR3& normal, const D3DXCOLOR& color);
  // Three circles with the normals X, Y and Z.
  void AddSphere(float radius, const D3DXVECTOR3& center, const D3DXCOLOR& color);
  // A diamond marker of 12 lines.
  void AddBox(float size, const D3DXVECTOR3& center, const D3DXCOLOR& color);
  // Six triangles: the head beyond `to` and two crossed strips for the shaft.
  void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color);

  int OutputText(unsigned x, unsigned y, const char* text, const D3DXCOLOR& color, bool immediate);
  int OutputTextAligned(unsigned x, unsigned y, const char* text, float alignX, float alignY,
                        const D3DXCOLOR& color, bool immediate);
  int GetTextWidth(const char* text);

  void SetConsoleLayout(int x, int y, int lineHeight);
  // Empties the lines, triangles and frame text and puts the console row back to its top.
  void BeginFrame();

  const std::vector<DebugLineVertex>& GetLineVertices() const { return m_LineVertices; }
  const std::vector<std::uint32_t>& GetLineIndices() const { return m_LineIndices; }
  const std::vector<DebugLineVertex>& GetTriangleVertices() const { return m_TriangleVertices; }
  const std::vector<std::uint32_t>& GetTriangleIndices() const { return m_TriangleIndices; }
  const Font& GetFont() const { return m_Font; }
  const CachedText& GetFrameText() const { return m_FrameText; }
  const CachedText& GetImmediateText() const { return m_ImmediateText; }
  int GetConsoleX() const { return m_iConsoleX; }
  int GetConsoleY() const { return m_iConsoleY; }
  int GetConsoleLineHeight() const { return m_iConsoleLineHeight; }
  int GetConsoleRow() const { return m_iConsoleRow; }

 private:
  CDebugInfo();
  ~CDebugInfo() = default;
  CDebugInfo(const CDebugInfo&) = delete;
  CDebugInfo& operator=(const CDebugInfo&) = delete;

  void DrawImmediate();

  CRenderManager* m_pRenderManager;
  std::vector<DebugLineVertex> m_LineVertices;
  std::vector<std::uint32_t> m_LineIndices;
  std::vector<DebugLineVertex> m_TriangleVertices;
  std::vector<std::uint32_t> m_TriangleIndices;
  Font m_Font;
  CachedText m_FrameText;
  CachedText m_ImmediateText;
  int m_iConsoleX = 0;
  int m_iConsoleY = 0;
  int m_iConsoleLineHeight = 0;
  int m_iConsoleRow = 0;

  static CDebugInfo* s_pInstance;
};
