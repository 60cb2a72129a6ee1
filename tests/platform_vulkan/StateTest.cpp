// Pipeline states on the Vulkan back end: depth, stencil, blending, alpha test, culling, write masks, clip
// planes, primitive types and constants, each drawn and read back.
#include <cmath>
#include <cstring>
#include <string>

#include "VulkanFixture.h"

namespace {

using States = VulkanTest;

// Float-valued render states travel through the DWORD argument of SetRenderState() as raw bits. An
// ordinary conversion would turn -0.01f into 0, so the four bytes are copied instead.
DWORD Dword(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// The near quad is drawn first, so drawing order alone would leave the overlap green. Only a
// working depth comparison keeps it red.
TEST_F(States, DepthTestKeepsTheNearerQuad) {
  UsePassThrough();
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  // Both quads go into one draw, so the test also holds between triangles of the same call: at
  // pixel (5, 5) the stored depth is 0.3 and the later 0.6 fails.
  std::vector<Vertex> v = Quad(0, 0, 8, 8, 0.3f, 0xFFFF0000);
  std::vector<Vertex> far = Quad(4, 4, 12, 12, 0.6f, 0xFF00FF00);
  v.insert(v.end(), far.begin(), far.end());
  DrawTriangles(v);
  // With GREATER a fragment must lie farther away than the stored depth. The blue quad covers
  // pixels neither earlier quad touched, where the clear left 1.0, and 0.9 > 1.0 is false.
  dev_->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  DrawTriangles(Quad(0, 8, 4, 12, 0.9f, 0xFF0000FF));  // nothing there yet is nearer than 1.0: fails
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_EQ(At(px, 5, 5), 0xFFFF0000u);  // the nearer red quad wins where they overlap
  EXPECT_EQ(At(px, 10, 10), 0xFF00FF00u);
  EXPECT_EQ(At(px, 1, 9), 0xFF000000u);
}

// The clear depth of 0.5 is itself under test: 0.4 and 0.45 pass against it and 0.6 does not.
TEST_F(States, DepthClearAndWriteMaskAreHonoured) {
  UsePassThrough();
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.5f, 0), D3D_OK);
  // If the red quad wrote its 0.4, the green one at 0.45 would fail behind it and pixel (2, 2)
  // would stay red.
  dev_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  DrawTriangles(Quad(0, 0, 16, 16, 0.4f, 0xFFFF0000));  // passes, writes no depth
  DrawTriangles(Quad(0, 0, 8, 16, 0.45f, 0xFF00FF00));  // passes too: the depth is still 0.5
  DrawTriangles(Quad(8, 0, 16, 16, 0.6f, 0xFF0000FF));  // fails
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_EQ(At(px, 2, 2), 0xFF00FF00u);
  EXPECT_EQ(At(px, 12, 2), 0xFFFF0000u);
}

// The first two draws use the stencil buffer as a counter, and the third uses the count as a mask.
// All three share depth 0.5, which passes under D3D9's default LESSEQUAL comparison. With LESS the
// second quad would fail on depth and never reach the STENCILPASS operation.
TEST_F(States, StencilCountsAndMasksDraws) {
  UsePassThrough();
  ASSERT_EQ(
      dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0),
      D3D_OK);
  dev_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  // INCR runs for fragments that pass both the stencil and the depth test. From the cleared 0,
  // pixels under one quad reach 1 and the shared square from 4 to 8 reaches 2.
  dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  DrawTriangles(Quad(0, 0, 8, 8, 0.5f, 0xFF101010));
  DrawTriangles(Quad(4, 4, 12, 12, 0.5f, 0xFF101010));
  // Only where both quads counted (stencil 2) does the next draw pass.
  dev_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  dev_->SetRenderState(D3DRS_STENCILREF, 2);
  // KEEP leaves the counts as they are while the full-size quad is tested against them.
  dev_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  DrawTriangles(Quad(0, 0, 16, 16, 0.5f, 0xFFFFFFFF));
  const std::vector<DWORD> px = ReadBackBuffer();
  // The three pixels stand for the counts 2, 1 and 0: white passes only at 2, the grey of the
  // counting quads stays at 1, and the clear colour stays at 0.
  EXPECT_EQ(At(px, 5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(At(px, 1, 1), 0xFF101010u);
  EXPECT_EQ(At(px, 14, 14), 0xFF000000u);
}

// One table row: the values for D3DRS_SRCBLEND, D3DRS_DESTBLEND and D3DRS_BLENDOP, with the ARGB
// result they must give.
struct BlendCase {
  DWORD src, dst, op;
  DWORD expected;  // the source 0x80FF8040 over the destination 0xFF204060 (alpha channels shown too)
};

// Results are clamped to 0..1 per channel. SUBTRACT is source minus destination, so red gives 0xFF
// - 0x20 = 0xDF and blue, 0x40 - 0x60, stops at 0. REVSUBTRACT swaps the two, so blue gives 0x20
// and red stops at 0. BOTHSRCALPHA sets both factors by itself, which is why its row matches the
// SRCALPHA / INVSRCALPHA row although its destination factor says ZERO.
TEST_F(States, EachBlendFactorAndOperation) {
  // Source colour (1.0, 0.5, 0.25) with alpha 0.5 over destination (0.125, 0.25, 0.375), alpha 1.
  const BlendCase cases[] = {
      {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80FF8040},
      {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFF204060},
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0xC0906050},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFFFFC0A0},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 0x00DF4000},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0x7F000020},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0x80204040},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0xFFFF8060},
      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80202018},
      {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, D3DBLENDOP_ADD, 0xFF204060},
      {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, 0xC0FF6058},
      {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0xC0906050},
      {D3DBLEND_BLENDFACTOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x40804020},
  };
  // The expected values include alpha, so the draws go to a target whose format stores it. The
  // back buffer reads as alpha 0xFF in these tests, even after a quad with alpha 0x40.
  IDirect3DSurface9* rt = nullptr;
  ASSERT_EQ(
      dev_->CreateRenderTarget(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr),
      D3D_OK);
  dev_->SetRenderTarget(0, rt);
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Only the BLENDFACTOR row uses this constant. It halves each source channel: 0x80FF8040 becomes
  // 0x40804020.
  dev_->SetRenderState(D3DRS_BLENDFACTOR, 0x80808080);
  for (const BlendCase& c : cases) {
    // Each case needs the same destination colour. Without a fresh clear it would blend over the
    // result of the case before.
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_SRCBLEND, c.src);
    dev_->SetRenderState(D3DRS_DESTBLEND, c.dst);
    dev_->SetRenderState(D3DRS_BLENDOP, c.op);
    DrawTriangles(Quad(0, 0, 4, 4, 0.5f, 0x80FF8040));
    const std::vector<DWORD> px = Read(rt);
    // The tolerance of 2 absorbs rounding, because 0x80 / 255 is slightly more than one half. The
    // SRCALPHA row has alpha 128 * 0.502 + 255 * 0.498 = 191, or 0xBF, against the listed 0xC0.
    EXPECT_COLOR_NEAR(At(px, 1, 1), c.expected, 2) << "src " << c.src << " dst " << c.dst << " op " << c.op;
  }
  // Separate alpha: colour added, alpha kept from the destination.
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0), D3D_OK);
  // The loop leaves the factors of its last row behind, so the colour factors are set again before
  // the alpha pair is split off.
  dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  dev_->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  dev_->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
  dev_->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
  dev_->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
  DrawTriangles(Quad(0, 0, 4, 4, 0.5f, 0x80FF8040));
  // Colour adds up to 0xFF (clamped), 0x80 + 0x40 = 0xC0 and 0x40 + 0x60 = 0xA0. Alpha is 0x80 * 0
  // + 0xFF * 1 = 0xFF.
  EXPECT_COLOR_NEAR(At(Read(rt), 1, 1), 0xFFFFC0A0, 2);
  rt->Release();
}

TEST_F(States, AlphaTestDiscardsByFunctionAndReference) {
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // The reference is on the 0..255 scale and stands on the right of the comparison: GREATER keeps
  // a fragment when its alpha is above 0x80.
  dev_->SetRenderState(D3DRS_ALPHAREF, 0x80);
  // Neither alpha equals the reference, so EQUAL drops both quads and NOTEQUAL keeps both.
  const struct {
    DWORD func;
    bool lowPasses, highPasses;  // alpha 0x40 and 0xC0 against 0x80
  } cases[] = {{D3DCMP_GREATER, false, true}, {D3DCMP_LESS, true, false},   {D3DCMP_NEVER, false, false},
               {D3DCMP_ALWAYS, true, true},   {D3DCMP_EQUAL, false, false}, {D3DCMP_NOTEQUAL, true, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    std::vector<Vertex> v = Quad(0, 0, 4, 4, 0.5f, 0x40FF0000);
    std::vector<Vertex> high = Quad(8, 0, 12, 4, 0.5f, 0xC000FF00);
    // Both quads share one draw, so the discard has to be decided per fragment and not per call.
    v.insert(v.end(), high.begin(), high.end());
    DrawTriangles(v);
    const std::vector<DWORD> px = ReadBackBuffer();
    // Blending is not enabled, so a passing quad shows its full colour. The alpha of 0x40 or 0xC0
    // does not come back, because the back buffer reads as 0xFF.
    EXPECT_EQ(At(px, 1, 1), c.lowPasses ? 0xFFFF0000u : 0xFF000000u) << "func " << c.func;
    EXPECT_EQ(At(px, 9, 1), c.highPasses ? 0xFF00FF00u : 0xFF000000u) << "func " << c.func;
  }
}

TEST_F(States, CullingFollowsDirect3DWinding) {
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // Quad() winds clockwise on the screen; the same triangles reversed wind counter-clockwise.
  std::vector<Vertex> cw = Quad(0, 0, 4, 4, 0.5f, 0xFFFF0000);
  std::vector<Vertex> ccw = Quad(8, 0, 12, 4, 0.5f, 0xFF00FF00);
  // Swapping the last two corners of each triangle turns its winding round while it still covers
  // the same pixels.
  for (size_t i = 0; i < ccw.size(); i += 3) std::swap(ccw[i + 1], ccw[i + 2]);
  std::vector<Vertex> both = cw;
  both.insert(both.end(), ccw.begin(), ccw.end());
  // A cull mode names the winding that is thrown away: D3DCULL_CCW leaves the clockwise quad and
  // D3DCULL_CW the other one.
  const struct {
    DWORD mode;
    bool cwDrawn, ccwDrawn;
  } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    dev_->SetRenderState(D3DRS_CULLMODE, c.mode);
    DrawTriangles(both);
    const std::vector<DWORD> px = ReadBackBuffer();
    EXPECT_EQ(At(px, 1, 1), c.cwDrawn ? 0xFFFF0000u : 0xFF000000u) << "cull " << c.mode;
    EXPECT_EQ(At(px, 9, 1), c.ccwDrawn ? 0xFF00FF00u : 0xFF000000u) << "cull " << c.mode;
  }
}

TEST_F(States, ColorWriteMaskAndScissorLimitTheDraw) {
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // The clear comes before the write mask and the scissor are set, so the whole buffer starts
  // black and opaque.
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  dev_->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
  // Right and bottom are exclusive: columns 0 to 7 may be written, and column 10 keeps the clear
  // colour.
  RECT scissor{0, 0, 8, 16};
  dev_->SetScissorRect(&scissor);
  dev_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  DrawTriangles(Quad(0, 0, 16, 16, 0.5f, 0xFFFFFFFF));
  const std::vector<DWORD> px = ReadBackBuffer();
  // White goes in, but green is masked off and keeps the cleared 0. Alpha is masked off too and
  // keeps the 0xFF of the clear.
  EXPECT_EQ(At(px, 2, 2), 0xFFFF00FFu);
  EXPECT_EQ(At(px, 10, 2), 0xFF000000u);
}

TEST_F(States, AClipPlaneCutsTheQuad) {
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // Keep clip-space x <= 0: the left half of the screen.
  const float plane[4] = {-1.0f, 0.0f, 0.0f, 0.0f};
  // A point is kept while the dot product of the plane with its position is at least 0, here -x >=
  // 0.
  ASSERT_EQ(dev_->SetClipPlane(0, plane), D3D_OK);
  dev_->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  DrawTriangles(Quad(0, 0, 16, 16, 0.5f, 0xFF00FF00));
  const std::vector<DWORD> px = ReadBackBuffer();
  EXPECT_EQ(At(px, 3, 8), 0xFF00FF00u);
  // Columns 7 and 9 bracket the cut. Column 8 is not checked: D3D9 puts pixel centres at whole
  // coordinates, so its clip x is 8 / 8 - 1 = 0, exactly on the plane.
  EXPECT_EQ(At(px, 7, 8), 0xFF00FF00u);
  EXPECT_EQ(At(px, 9, 8), 0xFF000000u);
  EXPECT_EQ(At(px, 12, 8), 0xFF000000u);
}

TEST_F(States, DepthBiasMovesTheSecondQuadInFront) {
  UsePassThrough();
  ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  DrawTriangles(Quad(0, 0, 8, 8, 0.5f, 0xFFFF0000));
  // The bias is in depth units and is added to the second quad only: 0.505 - 0.01 = 0.495, nearer
  // than the stored 0.5. Without it 0.505 would fail and the pixel would stay red.
  dev_->SetRenderState(D3DRS_DEPTHBIAS, Dword(-0.01f));
  DrawTriangles(Quad(0, 0, 8, 8, 0.505f, 0xFF00FF00));
  EXPECT_EQ(At(ReadBackBuffer(), 3, 3), 0xFF00FF00u);
}

TEST_F(States, EveryPrimitiveTypeDraws) {
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Positions are used as given, with no half-pixel shift. The point at (5, 5) falls on a pixel
  // centre, while the strip and fan corners carry a .5 so that their edges run between centres.
  auto v = [](float x, float y) { return Vertex{ClipX(x), ClipY(y), 0.5f, 1.0f, 0xFFFFFFFF}; };
  struct Case {
    D3DPRIMITIVETYPE type;
    std::vector<Vertex> vertices;
    UINT primitives;
    UINT x, y;  // a pixel the draw covers
  };
  // The third column counts primitives, not vertices: a line strip has one fewer than its
  // vertices, a triangle strip or fan two fewer. Where a case has several primitives, the checked
  // pixel lies past the first one. Pixel (4, 4), for example, is in the second triangle of the
  // strip, so a draw cut short would fail.
  const Case cases[] = {
      {D3DPT_POINTLIST, {v(5, 5)}, 1, 5, 5},
      {D3DPT_LINELIST, {v(0.5f, 5), v(10.5f, 5)}, 1, 4, 5},
      {D3DPT_LINESTRIP, {v(0.5f, 5), v(8, 5), v(8, 12)}, 2, 8, 10},
      {D3DPT_TRIANGLESTRIP, {v(-0.5f, -0.5f), v(5.5f, -0.5f), v(-0.5f, 5.5f), v(5.5f, 5.5f)}, 2, 4, 4},
      {D3DPT_TRIANGLEFAN,
       {v(7.5f, 7.5f), v(3.5f, 3.5f), v(11.5f, 3.5f), v(11.5f, 11.5f), v(3.5f, 11.5f)},
       3,
       10,
       8},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    EXPECT_EQ(dev_->DrawPrimitiveUP(c.type, c.primitives, c.vertices.data(), sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    const std::vector<DWORD> px = ReadBackBuffer();
    EXPECT_EQ(At(px, c.x, c.y), 0xFFFFFFFFu) << "type " << c.type;
    // No case reaches pixel (14, 1), so a shape stretched across the target by misread vertices
    // can show up here.
    EXPECT_EQ(At(px, 14, 1), 0xFF000000u) << "type " << c.type;
    if (c.type == D3DPT_TRIANGLEFAN) {
      // Five vertices make three triangles round the centre: top, right and bottom. No triangle
      // joins the last corner back to the first.
      EXPECT_EQ(At(px, 4, 8), 0xFF000000u);  // the fan leaves its left side open
    }
  }
}

TEST_F(States, IndexedDrawsReadBuffersWithBaseVertex) {
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  std::vector<Vertex> quad = Quad(2, 2, 6, 6, 0.5f, 0xFF0000FF);
  // The padding vertices all sit at one point. If the base vertex were ignored, indices 0 to 3
  // would give triangles without area and nothing would be drawn.
  std::vector<Vertex> verts(10, Vertex{0, 0, 0, 1, 0});  // padding before the base vertex
  // The four corners of the quad at 10..13.
  verts.push_back(quad[0]);
  verts.push_back(quad[1]);
  verts.push_back(quad[2]);
  // The quad's six vertices repeat two corners for its second triangle, so the fourth distinct
  // corner is element 4, not 3.
  verts.push_back(quad[4]);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(static_cast<UINT>(verts.size() * sizeof(Vertex)), 0, 0, D3DPOOL_MANAGED,
                                     &vb, nullptr),
            D3D_OK);
  void* p;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, verts.data(), verts.size() * sizeof(Vertex));
  vb->Unlock();
  for (D3DFORMAT format : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
    const UINT size = format == D3DFMT_INDEX16 ? 2 : 4;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(dev_->CreateIndexBuffer(6 * size, 0, format, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    const DWORD idx[6] = {0, 1, 2, 1, 3, 2};
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
    // Copies the low 2 or 4 bytes of each DWORD. On a little-endian machine these hold the index
    // value, so one table serves both formats.
    for (int i = 0; i < 6; ++i) std::memcpy(static_cast<BYTE*>(p) + i * size, &idx[i], size);
    ib->Unlock();
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    dev_->SetStreamSource(0, vb, 0, sizeof(Vertex));
    dev_->SetIndices(ib);
    ASSERT_EQ(dev_->BeginScene(), D3D_OK);
    // Base vertex 10 is added to each index after it is read, so the vertex range given as 0 and 4
    // counts from the base: indices 0..3 fetch vertices 10..13.
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 10, 0, 4, 0, 2), D3D_OK);
    ASSERT_EQ(dev_->EndScene(), D3D_OK);
    const std::vector<DWORD> px = ReadBackBuffer();
    EXPECT_EQ(At(px, 2, 2), 0xFF0000FFu) << size;
    EXPECT_EQ(At(px, 5, 5), 0xFF0000FFu) << size;
    EXPECT_EQ(At(px, 6, 6), 0xFF000000u) << size;
    // The buffer is unbound before the test drops its reference, so the device does not keep it
    // bound into the next pass.
    dev_->SetIndices(nullptr);
    ib->Release();
  }
  dev_->SetStreamSource(0, nullptr, 0, 0);
  vb->Release();
}

TEST_F(States, ConstantsReachTheShadersThroughTheRegisterMap) {
  // A transform that moves x by +0.5 (4 pixels) through its last row, as the row-vector convention has it,
  // in both packings: column-major registers hold its columns, row-major registers its rows.
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
  float columns[16];
  // Transposes m. The 0.5 moves from m[12] to columns[3], so the first register becomes (1, 0, 0,
  // 0.5), and its dot product with a position whose w is 1 gives x + 0.5.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) columns[c * 4 + r] = m[r * 4 + c];
  // An empty packing word leaves HLSL's default, column-major. Both cases must give the same
  // picture, since only the layout of the registers differs.
  const struct {
    const char* packing;
    const float* registers;
  } cases[] = {{"", columns}, {"row_major", m}};
  IDirect3DPixelShader9* ps = PixelShader(R"(
float4 tint : register(c3);
float4 main(float4 color : COLOR0) : COLOR0 { return color * tint; }
)");
  ASSERT_TRUE(ps);
  UsePassThrough();
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  for (const auto& c : cases) {
    // The matrix has no register clause, so the upload to register 0 relies on the compiler
    // placing it at c0..c3. The offset is pinned to c10, which leaves a gap that the register map
    // has to respect.
    const std::string source = std::string(c.packing) + R"( float4x4 transform;
float4 offset : register(c10);
struct Out { float4 pos : POSITION; float4 color : COLOR0; };
Out main(float4 pos : POSITION, float4 color : COLOR0) {
  Out o; o.pos = mul(pos, transform) + offset; o.color = color; return o; }
)";
    IDirect3DVertexShader9* vs = VertexShader(source.c_str());
    ASSERT_TRUE(vs);
    dev_->SetVertexShader(vs);
    dev_->SetPixelShader(ps);
    ASSERT_EQ(dev_->SetVertexShaderConstantF(0, c.registers, 4), D3D_OK);
    // Clip-space y points up, so a negative offset moves the quad down: 0.25 * 8 = 2 pixels.
    const float offset[4] = {0, -0.25f, 0, 0};  // and down 2 pixels
    ASSERT_EQ(dev_->SetVertexShaderConstantF(10, offset, 1), D3D_OK);
    const float tint[4] = {0.5f, 1.0f, 0.0f, 1.0f};
    ASSERT_EQ(dev_->SetPixelShaderConstantF(3, tint, 1), D3D_OK);
    ASSERT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    DrawTriangles(Quad(0, 0, 2, 2, 0.5f, 0xFFFFFFFF));
    const std::vector<DWORD> px = ReadBackBuffer();
    // The quad at 0..2 lands on columns 4 and 5, rows 2 and 3. White times the tint is (0.5, 1,
    // 0), and 0.5 * 255 = 127.5 may round either way, hence the tolerance of 1.
    EXPECT_COLOR_NEAR(At(px, 4, 2), 0xFF80FF00, 1) << c.packing;
    EXPECT_COLOR_NEAR(At(px, 5, 3), 0xFF80FF00, 1) << c.packing;
    EXPECT_EQ(At(px, 0, 0), 0xFF000000u) << c.packing;
    EXPECT_EQ(At(px, 6, 2), 0xFF000000u) << c.packing;
    dev_->SetVertexShader(nullptr);
    vs->Release();
  }
  ps->Release();
}

}  // namespace
