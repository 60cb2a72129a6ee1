// Debug lines, shapes and text.
#include "Engine/Graphics/DebugInfo.h"

#include <cmath>

#include "Engine/Graphics/RenderManager.h"
#include "Engine/Utils/Log.h"

// Collects coloured lines and triangles for debugging in indexed vertex lists, and handles text in
// two batches. Circles, spheres, boxes and arrows are broken down into AddLine and AddTriangle
// calls. Frame text accumulates like the shapes until BeginFrame empties it, while immediate text
// is drawn before the call returns. BeginFrame has to run every frame, or the lists keep growing.
CDebugInfo* CDebugInfo::s_pInstance = nullptr;

namespace {

const int kCircleSegments = 40;
// Step times segment count must equal a full turn, 40 * pi / 20 = 2 pi, so the two constants have
// to change together.
const float kCircleStep = 0.15707964f;  // pi / 20
const float kShaftHalfWidth = 0.1f;

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 out;
  D3DXVec3Cross(&out, &a, &b);
  return out;
}

D3DXVECTOR3 Normalize(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

}  // namespace

// Created on first use without a lock, so the first call must not run on two threads at once.
CDebugInfo* CDebugInfo::GetInstance() {
  if (!s_pInstance) s_pInstance = new CDebugInfo();
  return s_pInstance;
}

// Resetting the pointer lets a later GetInstance build a new object; pointers obtained earlier are
// dangling after this.
void CDebugInfo::DestroyInstance() {
  delete s_pInstance;
  s_pInstance = nullptr;
}

CDebugInfo::CDebugInfo() : m_pRenderManager(CRenderManager::GetInstance()) {
  // The second font is tried only when the first fails to load. Failing both is logged and does
  // not stop construction.
  if (!m_Font.LoadFromFile("SmallFont.fnt") && !m_Font.LoadFromFile("NewFont.fnt"))
    CLog::Printf(&g_Log, "CDebugInfo: FAILED to find any fonts\n");
  m_FrameText.SetFont(&m_Font);
  m_ImmediateText.SetFont(&m_Font);
  // Text here is drawn at scale 1 on snapped positions, where point sampling keeps the glyphs
  // sharp.
  m_FrameText.SetLinearFiltering(false);
  m_ImmediateText.SetLinearFiltering(false);
}

// Each end gets its own vertex, even where lines meet, because the colour is stored per vertex.
// The index is taken after the append, hence size - 1.
void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color) {
  m_LineVertices.emplace_back(from, color);
  m_LineIndices.push_back(static_cast<std::uint32_t>(m_LineVertices.size() - 1));
  m_LineVertices.emplace_back(to, color);
  m_LineIndices.push_back(static_cast<std::uint32_t>(m_LineVertices.size() - 1));
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                             const D3DXCOLOR& color) {
  for (const D3DXVECTOR3* corner : {&a, &b, &c}) {
    m_TriangleVertices.emplace_back(*corner, color);
    m_TriangleIndices.push_back(static_cast<std::uint32_t>(m_TriangleVertices.size() - 1));
  }
}

void CDebugInfo::AddCircle(float radius, const D3DXVECTOR3& center, const D3DXVECTOR3& normal,
                           const D3DXCOLOR& color) {
  // Both choices are perpendicular to the normal. The second shrinks to nothing as the normal
  // nears +z, so the first takes over there: (0, 0, 1) gives u = (-1, 0, 0) and v = (0, -1, 0).
  const D3DXVECTOR3 u =
      normal.z > 0.9f ? D3DXVECTOR3(-normal.z, 0.0f, normal.x) : D3DXVECTOR3(normal.y, -normal.x, 0.0f);
  const D3DXVECTOR3 v = Cross(normal, u);
  auto point = [&](float a) { return center + u * (std::cos(a) * radius) + v * (std::sin(a) * radius); };
  float a = 0.0f;
  for (int k = 0; k < kCircleSegments; ++k) {
    const float next = a + kCircleStep;
    AddLine(point(a), point(next), color);
    // Reusing the end angle as the next start makes neighbouring segments meet exactly.
    a = next;
  }
}

void CDebugInfo::AddSphere(float radius, const D3DXVECTOR3& center, const D3DXCOLOR& color) {
  AddCircle(radius, center, D3DXVECTOR3(1.0f, 0.0f, 0.0f), color);
  AddCircle(radius, center, D3DXVECTOR3(0.0f, 1.0f, 0.0f), color);
  AddCircle(radius, center, D3DXVECTOR3(0.0f, 0.0f, 1.0f), color);
}

// Draws two pyramids on a shared square rather than a cube. Size 2 gives corners 1 away from the
// centre in x and y, and tips 1.5 above and below it: 12 lines in all.
void CDebugInfo::AddBox(float size, const D3DXVECTOR3& center, const D3DXCOLOR& color) {
  const float h = size * 0.5f;
  const D3DXVECTOR3 corners[4] = {
      D3DXVECTOR3(center.x - h, center.y - h, center.z), D3DXVECTOR3(center.x - h, center.y + h, center.z),
      D3DXVECTOR3(center.x + h, center.y + h, center.z), D3DXVECTOR3(center.x + h, center.y - h, center.z)};
  const D3DXVECTOR3 top(center.x, center.y, center.z + 1.5f * h);
  const D3DXVECTOR3 bottom(center.x, center.y, center.z - 1.5f * h);
  for (int i = 0; i < 4; ++i) AddLine(corners[i], corners[(i + 1) % 4], color);
  for (const D3DXVECTOR3& corner : corners) AddLine(top, corner, color);
  for (const D3DXVECTOR3& corner : corners) AddLine(bottom, corner, color);
}

void CDebugInfo::AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color) {
  const D3DXVECTOR3 d = Normalize(to - from);
  // The cross product with the z axis vanishes as the direction nears +z, so the y axis replaces
  // it there.
  const D3DXVECTOR3 s1 = d.z < 0.99f ? Normalize(Cross(d, D3DXVECTOR3(0.0f, 0.0f, 1.0f)))
                                     : Normalize(Cross(d, D3DXVECTOR3(0.0f, 1.0f, 0.0f)));
  const D3DXVECTOR3 s2 = Normalize(Cross(d, s1));
  // The head starts at the end point and reaches one unit beyond it: an arrow from (0, 0, 0) to
  // (5, 0, 0) has its tip at (6, 0, 0).
  const D3DXVECTOR3 tip = to + d;
  AddTriangle(to - s1 * 0.5f, to + s1 * 0.5f, tip, color);
  AddTriangle(to - s2 * 0.5f, to + s2 * 0.5f, tip, color);
  // Head and shaft each consist of two flat shapes crossed at right angles, so the arrow stays
  // visible from the side. The shaft strips are 0.2 wide in total.
  for (const D3DXVECTOR3* side : {&s1, &s2}) {
    const D3DXVECTOR3 w = *side * kShaftHalfWidth;
    AddTriangle(from - w, from + w, to + w, color);
    AddTriangle(from - w, to + w, to - w, color);
  }
}

void CDebugInfo::DrawImmediate() {
  if (!m_ImmediateText.Build()) return;
  m_pRenderManager->PushStates();
  m_ImmediateText.Draw();
  m_pRenderManager->PopStates();
}

int CDebugInfo::OutputText(unsigned x, unsigned y, const char* text, const D3DXCOLOR& color, bool immediate) {
  const std::string value = text ? text : "";
  const D3DXVECTOR2 pos(static_cast<float>(x), static_cast<float>(y));
  if (!immediate) return m_FrameText.AddText(value, pos, color, 1.0f);
  // The immediate batch still holds the previous text, which would otherwise be drawn again. Frame
  // text skips this and stays queued.
  m_ImmediateText.Clear();
  const int width = m_ImmediateText.AddText(value, pos, color, 1.0f);
  DrawImmediate();
  return width;
}

int CDebugInfo::OutputTextAligned(unsigned x, unsigned y, const char* text, float alignX, float alignY,
                                  const D3DXCOLOR& color, bool immediate) {
  const D3DXVECTOR2 pos(static_cast<float>(x), static_cast<float>(y));
  const D3DXVECTOR2 align(alignX, alignY);
  // A null text can be passed on, since AddTextAligned turns it into an empty string.
  if (!immediate) return m_FrameText.AddTextAligned(text, pos, align, color, 1.0f);
  m_ImmediateText.Clear();
  const int width = m_ImmediateText.AddTextAligned(text, pos, align, color, 1.0f);
  DrawImmediate();
  return width;
}

int CDebugInfo::GetTextWidth(const char* text) {
  return static_cast<int>(m_FrameText.GetTextWidth(text, 1.0f));
}

void CDebugInfo::SetConsoleLayout(int x, int y, int lineHeight) {
  m_iConsoleX = x;
  m_iConsoleY = y;
  m_iConsoleLineHeight = lineHeight;
  // The next console row starts at the top of the new layout at once, without waiting for
  // BeginFrame.
  m_iConsoleRow = y;
}

// The immediate batch is left alone because its users clear it before adding text.
void CDebugInfo::BeginFrame() {
  m_LineVertices.clear();
  m_LineIndices.clear();
  m_TriangleVertices.clear();
  m_TriangleIndices.clear();
  m_FrameText.Clear();
  m_iConsoleRow = m_iConsoleY;
}
