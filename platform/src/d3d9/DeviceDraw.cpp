// The device: scenes, clears and draws.
#include "Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Adapter.h"
#include "Blit.h"
#include "Direct3D.h"
#include "Formats.h"
#include "RecordArgs.h"
#include "VertexSize.h"
#include "backend/null/NullBackend.h"

namespace dmplat::d3d9 {

namespace {

// Turns a primitive count into the number of vertices, or indices, the draw reads: 4 primitives
// need 12 in a triangle list, 6 in a strip and 8 in a line list. A count of 0 still gives 2 for a
// strip, so SubmitDraw refuses zero primitives separately.
UINT VerticesFor(D3DPRIMITIVETYPE type, UINT count, bool* ok) {
  *ok = true;
  switch (type) {
    case D3DPT_POINTLIST:
      return count;
    case D3DPT_LINELIST:
      return count * 2;
    case D3DPT_LINESTRIP:
      return count + 1;
    case D3DPT_TRIANGLELIST:
      return count * 3;
    // The first triangle takes three vertices and each further one adds a single vertex, in strips
    // and fans alike.
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return count + 2;
    // An unknown type is reported through ok, because 0 is also what an empty list gives.
    default:
      *ok = false;
      return 0;
  }
}

}  // namespace

// ---- Scenes and clearing ----

HRESULT Device::BeginScene() {
  Record("BeginScene", {});
  // coop_ plays no part here: a lost device still opens and closes scenes, so a frame loop runs on
  // while its draws are dropped.
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  Record("EndScene", {});
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  // Counts completed scenes, so a refused EndScene adds nothing.
  ++stats_.scenes;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                      DWORD Stencil) {
  Record("Clear", {Arg(Count), Arg(Flags), Arg(Color), static_cast<double>(Z), Arg(Stencil)});
  // Count and pRects must agree: a count without rectangles is refused, and so is a pointer with a
  // count of 0.
  if ((Count > 0) != (pRects != nullptr)) return D3DERR_INVALIDCALL;
  if (!(Flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  Surface* ds = state_.depthStencil;
  // Must come before the format test below, which reads ds.
  if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds) return D3DERR_INVALIDCALL;
  if ((Flags & D3DCLEAR_STENCIL) && !GetFormatInfo(ds->format()).stencil) return D3DERR_INVALIDCALL;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // Z is ignored when the depth buffer is not being cleared.
  if ((Flags & D3DCLEAR_ZBUFFER) && !(Z >= 0.0f && Z <= 1.0f)) return D3DERR_INVALIDCALL;
  if (coop_ != Coop::Ok) return D3D_OK;  // a lost device accepts and drops the work
  // The area: the viewport, narrowed by the scissor rectangle when the test is on, and by the rectangles.
  const D3DVIEWPORT9& vp = state_.viewport;
  RECT area = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
               static_cast<LONG>(vp.Y + vp.Height)};
  // Intersects by taking the larger left and top and the smaller right and bottom: a viewport of
  // 0..640 with a scissor of 100..800 leaves 100..640.
  if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
    area.left = std::max(area.left, state_.scissor.left);
    area.top = std::max(area.top, state_.scissor.top);
    area.right = std::min(area.right, state_.scissor.right);
    area.bottom = std::min(area.bottom, state_.scissor.bottom);
  }
  std::vector<RECT> rects;
  if (Count == 0) {
    rects.push_back(area);
  } else {
    for (DWORD i = 0; i < Count; ++i) {
      // Each caller rectangle is cut to the area on its own, and one that lies outside still gets
      // an entry, with right not above left or bottom not above top. A back end must treat those
      // as empty.
      RECT r = {std::max(area.left, pRects[i].x1), std::max(area.top, pRects[i].y1),
                std::min(area.right, pRects[i].x2), std::min(area.bottom, pRects[i].y2)};
      rects.push_back(r);
    }
  }
  ClearCall clear{std::move(rects), Flags, Color, Z, Stencil};
  // A device the back end lost accepts and drops the work, as a lost device does.
  const HRESULT hr = Checked(backend_->Clear(state_, clear));
  // Checked answers with success, a memory error or D3DERR_DEVICELOST, so at this point a memory
  // error is the one failure the caller can see.
  return hr == D3DERR_DEVICELOST ? D3D_OK : hr;
}

// ---- Draws ----

HRESULT Device::ValidateStreams(const DrawCall& call, UINT maxVertex) const {
  // maxVertex: one past the highest vertex index the draw reads.
  struct Need {
    UINT bytes = 0;  // bytes of one vertex this stream must hold
    bool used = false;
  } need[kStreams];
  // A vertex declaration takes precedence; the FVF code counts when none is set, and then
  // describes stream 0 alone.
  if (state_.declaration) {
    for (const D3DVERTEXELEMENT9& e : state_.declaration->elements()) {
      need[e.Stream].used = true;
      // The furthest end of any element, so their order does not matter: 12 bytes at offset 0 and
      // 8 bytes at offset 12 give max(12, 20) = 20.
      need[e.Stream].bytes = std::max<UINT>(need[e.Stream].bytes, e.Offset + DeclTypeSize(e.Type));
    }
  } else {
    need[0].used = true;
    need[0].bytes = FvfVertexSize(state_.fvf);
  }
  if (call.userVertices) {
    for (UINT s = 1; s < kStreams; ++s)
      if (need[s].used) return D3DERR_INVALIDCALL;  // user-pointer draws have stream 0 only
    // The length of the caller's memory is unknown, so the stride is all that can be checked here.
    if (call.userStride < need[0].bytes) return D3DERR_INVALIDCALL;
    return D3D_OK;
  }
  // Stream 0 carries the instance count in its low 30 bits beside the indexed-data flag: the flag
  // combined with 100 means 100 instances. A count of 0 is raised to 1.
  const UINT instances = (state_.streams[0].frequency & D3DSTREAMSOURCE_INDEXEDDATA)
                             ? std::max(1u, state_.streams[0].frequency & 0x3FFFFFFFu)
                             : 1;
  for (UINT s = 0; s < kStreams; ++s) {
    if (!need[s].used) continue;
    const StreamBinding& b = state_.streams[s];
    if (!b.buffer) return D3DERR_INVALIDCALL;
    // With stride 0 all vertices read the same bytes, so one vertex at the offset is enough,
    // however many the draw uses.
    if (b.stride == 0 && !(b.frequency & D3DSTREAMSOURCE_INSTANCEDATA)) {
      if (need[s].bytes + static_cast<UINT64>(b.offset) > b.buffer->length()) return D3DERR_INVALIDCALL;
      continue;
    }
    // Also catches per-instance streams with stride 0, which the branch above lets through.
    if (b.stride < need[s].bytes) return D3DERR_INVALIDCALL;
    UINT64 count = maxVertex;
    if (b.frequency & D3DSTREAMSOURCE_INSTANCEDATA) {
      const UINT divider = std::max(1u, b.frequency & 0x3FFFFFFFu);
      // Each element serves divider instances in a row, rounded up: 100 instances with a divider
      // of 3 need (100 + 2) / 3 = 34 elements.
      count = (instances + divider - 1) / divider;
    }
    // Protects count - 1 below, which would wrap to a huge value.
    if (count == 0) continue;
    // The last vertex needs its own bytes, not a full stride: offset 64, 10 vertices, stride 32
    // and 24 bytes each end at 64 + 288 + 24 = 376. The product is taken in 64 bits so that large
    // strides cannot wrap it.
    const UINT64 end = b.offset + (count - 1) * static_cast<UINT64>(b.stride) + need[s].bytes;
    if (end > b.buffer->length()) return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

// Validates first and looks at the device's state afterwards, so a bad draw fails even on a lost
// device. After the scene and count checks it works out how many vertices are read, has
// ValidateStreams compare that with the bound buffers, and then counts and submits.
HRESULT Device::SubmitDraw(const DrawCall& call) {
  // Each refusal in this method goes through here, so failedDraws stays in step with the errors
  // returned.
  auto refuse = [this]() {
    ++stats_.failedDraws;
    return D3DERR_INVALIDCALL;
  };
  if (!inScene_) return refuse();
  bool ok;
  const UINT vertices = VerticesFor(call.type, call.primitiveCount, &ok);
  if (!ok || call.primitiveCount == 0) return refuse();
  if (call.primitiveCount > Caps().MaxPrimitiveCount) return refuse();
  // Without a declaration or an FVF code there is no layout to read the vertices by.
  if (!state_.declaration && state_.fvf == 0) return refuse();
  // With neither a vertex shader nor a declaration, positions can come from the FVF code alone, so
  // it must name a position format.
  if (state_.vertexShader == nullptr && state_.declaration == nullptr &&
      (state_.fvf & D3DFVF_POSITION_MASK) == 0)
    return refuse();
  UINT maxVertex;
  if (!call.indexed) {
    maxVertex = call.startVertex + vertices;
    // Detects unsigned wrap: start 0xFFFFFFFE plus 3 vertices gives 1, which is below the start.
    if (maxVertex < call.startVertex) return refuse();
  } else {
    // Indices: from the bound buffer or the caller's memory; every one, with the base, inside the vertices.
    const BYTE* indexBytes;
    UINT indexSize;
    if (call.userIndices) {
      indexBytes = static_cast<const BYTE*>(call.userIndices);
      // Anything but INDEX32 counts as 16-bit here, so DrawIndexedPrimitiveUP has to refuse other
      // formats beforehand.
      indexSize = call.userIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
    } else {
      if (!state_.indices) return refuse();
      indexSize = state_.indices->format() == D3DFMT_INDEX32 ? 4 : 2;
      // Computed in 64 bits, since startIndex comes from the caller unchecked. Start 6 with two
      // listed triangles ends at (6 + 6) * 2 = 24 bytes for 16-bit indices.
      const UINT64 end = (static_cast<UINT64>(call.startIndex) + vertices) * indexSize;
      if (end > state_.indices->length()) return refuse();
      indexBytes = state_.indices->bytes() + static_cast<size_t>(call.startIndex) * indexSize;
    }
    INT64 highest = -1;
    for (UINT i = 0; i < vertices; ++i) {
      UINT index;
      if (indexSize == 2) {
        WORD w;
        // Copied rather than read through a WORD pointer, because the caller's index memory need
        // not be aligned.
        std::memcpy(&w, indexBytes + i * 2, 2);
        index = w;
      } else {
        std::memcpy(&index, indexBytes + static_cast<size_t>(i) * 4, 4);
      }
      // Signed 64-bit, since the base may be negative: base -4 with index 3 gives -1 and is
      // refused, while index 4 gives vertex 0.
      const INT64 v = static_cast<INT64>(call.baseVertex) + index;
      if (v < 0) return refuse();
      highest = std::max(highest, v);
    }
    const INT64 hinted = static_cast<INT64>(call.baseVertex) + call.minIndex + call.numVertices;
    if (hinted < 0 || call.numVertices == 0) return refuse();
    // Takes the larger of what the indices reach and what the caller announced: base 10 with 4
    // vertices announces 14, and a highest vertex of 12 needs 13, so the streams must hold 14.
    // Indices beyond the announced range are therefore accepted if the bound buffers hold them.
    const INT64 top = std::max(highest + 1, hinted);
    if (top > 0x7FFFFFFF) return refuse();
    maxVertex = static_cast<UINT>(top);
    // User memory has no known length, so here the announced range is binding: index 5 with
    // minIndex 0 and 4 vertices needs 6 and is refused. The base is 0 on this path.
    if (call.userVertices && static_cast<UINT>(highest + 1) > call.minIndex + call.numVertices)
      return refuse();
  }
  if (FAILED(ValidateStreams(call, maxVertex))) return refuse();
  if (coop_ != Coop::Ok) return D3D_OK;  // a lost device accepts and drops the work
  // Counted before the back end answers, so a draw that fails there is included too.
  ++stats_.drawCalls;
  ++stats_.drawCallsInFrame;
  stats_.primitives += call.primitiveCount;
  // The copy carries the vertex count worked out above, which saves the back end from deriving it
  // again.
  DrawCall counted = call;
  counted.vertexCount = vertices;
  const HRESULT hr = Checked(backend_->Draw(state_, counted));
  return hr == D3DERR_DEVICELOST ? D3D_OK : hr;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  Record("DrawPrimitive", {Arg(PrimitiveType), Arg(StartVertex), Arg(PrimitiveCount)});
  // The empty braces leave indexed false and the user pointers null, and by these SubmitDraw tells
  // the kinds of draw apart.
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = PrimitiveCount;
  c.startVertex = StartVertex;
  return SubmitDraw(c);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                     UINT NumVertices, UINT startIndex, UINT primCount) {
  Record("DrawIndexedPrimitive", {Arg(PrimitiveType), static_cast<double>(BaseVertexIndex),
                                  Arg(MinVertexIndex), Arg(NumVertices), Arg(startIndex), Arg(primCount)});
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = primCount;
  c.indexed = true;
  c.baseVertex = BaseVertexIndex;
  c.minIndex = MinVertexIndex;
  c.numVertices = NumVertices;
  c.startIndex = startIndex;
  return SubmitDraw(c);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
  Record("DrawPrimitiveUP", {Arg(PrimitiveType), Arg(PrimitiveCount), Arg(VertexStreamZeroStride)});
  // Refused before SubmitDraw, so the failure is counted here, and stream 0 keeps its buffer.
  if (!pVertexStreamZeroData || VertexStreamZeroStride == 0) {
    ++stats_.failedDraws;
    return D3DERR_INVALIDCALL;
  }
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = PrimitiveCount;
  c.userVertices = static_cast<const BYTE*>(pVertexStreamZeroData);
  c.userStride = VertexStreamZeroStride;
  // The result is kept rather than returned at once, because stream 0 has to be unset even after a
  // refused draw.
  HRESULT hr = SubmitDraw(c);
  // Drawing from user memory leaves stream 0 unset.
  VertexBuffer* old = state_.streams[0].buffer;
  // The slot is emptied before Unbind runs, so state_ does not point at the buffer while it lets
  // go.
  state_.streams[0].buffer = nullptr;
  // The stream's frequency setting is left as it is.
  state_.streams[0].offset = state_.streams[0].stride = 0;
  if (old) old->Unbind();
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                       UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                       const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
  Record("DrawIndexedPrimitiveUP", {Arg(PrimitiveType), Arg(MinVertexIndex), Arg(NumVertices),
                                    Arg(PrimitiveCount), Arg(IndexDataFormat), Arg(VertexStreamZeroStride)});
  // The format must be settled here, as SubmitDraw would read any other value as 16-bit indices.
  if (!pIndexData || !pVertexStreamZeroData || VertexStreamZeroStride == 0 ||
      (IndexDataFormat != D3DFMT_INDEX16 && IndexDataFormat != D3DFMT_INDEX32)) {
    ++stats_.failedDraws;
    return D3DERR_INVALIDCALL;
  }
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = PrimitiveCount;
  // baseVertex stays 0, so indices count directly from the start of the caller's vertex memory.
  c.indexed = true;
  c.minIndex = MinVertexIndex;
  c.numVertices = NumVertices;
  c.userVertices = static_cast<const BYTE*>(pVertexStreamZeroData);
  c.userStride = VertexStreamZeroStride;
  c.userIndices = pIndexData;
  c.userIndexFormat = IndexDataFormat;
  // Validation walks the caller's indices during this call, so both memory blocks must be valid
  // for its duration.
  HRESULT hr = SubmitDraw(c);
  // Drawing from user memory leaves stream 0 and the index buffer unset.
  VertexBuffer* old = state_.streams[0].buffer;
  state_.streams[0].buffer = nullptr;
  state_.streams[0].offset = state_.streams[0].stride = 0;
  if (old) old->Unbind();
  IndexBuffer* oldIndices = state_.indices;
  // As with stream 0, the slot is cleared first and the old buffer unbound after.
  state_.indices = nullptr;
  if (oldIndices) oldIndices->Unbind();
  return hr;
}

}  // namespace dmplat::d3d9
