// Vertex frames: the per-frame copies of positions and normals, the blend between two of them into a mesh's
// vertex buffer, and the switch of a mesh's buffers to another usage.
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/SoftwareMesh.h>
#include <Engine/Utils/Log.h>
#include <Scene.pb.h>

#include <cstring>

// Keeps the first 24 bytes of each packed vertex, taken as position then normal, and drops the
// rest of the stride. When the message is refused m_Vertices stays empty, so a caller learns of
// the failure from the vertex count and the log, not from an exception.
SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& message) {
  const DWORD fvf = static_cast<DWORD>(message.vertexformat());
  const UINT stride = D3DXGetFVFVertexSize(fvf);
  // The 24-byte copy needs a plain XYZ position (12 bytes) with the normal (12 bytes) right behind
  // it. Formats with blend weights or a transformed position put other data in between and are
  // turned away here.
  const bool layout =
      (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ && (fvf & D3DFVF_NORMAL) && !(fvf & D3DFVF_LASTBETA_UBYTE4);
  const int count = message.numvertices();
  // The size must match exactly: position, normal and one 2D texture coordinate make a stride of
  // 32, so 100 vertices need 3200 bytes. The sign test stands before the cast, which would turn a
  // negative count into a huge one.
  if (!layout || count < 0 || message.vertices().size() != static_cast<size_t>(count) * stride) {
    CLog::Printf(&g_Log,
                 "ERROR: vertex frame: %zu vertex bytes of format 0x%X do not hold %d positions and "
                 "normals\n",
                 message.vertices().size(), static_cast<unsigned>(fvf), count);
    return;
  }
  m_Vertices.resize(static_cast<size_t>(count));
  const char* data = message.vertices().data();
  for (int k = 0; k < count; ++k) std::memcpy(&m_Vertices[k], data + static_cast<size_t>(k) * stride, 24);
}

// With t = 0.25, x values of 2 and 6 blend to 2 * 0.75 + 6 * 0.25 = 3. The factor is used as
// given, so values outside 0 to 1 extrapolate.
void Mesh::BlendFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b) {
  if (!m_pVertexBuffer || m_uVertexCount == 0) return;
  // Vertices rebuilt around tangent frames come from the vertex of the load that m_NewToOld names.
  const bool rebuilt = !m_NewToOld.empty();
  unsigned needed = m_uVertexCount;
  if (rebuilt) {
    // The frames must reach the highest source index, not the buffer's own count: for m_NewToOld
    // {0, 1, 2, 1} the mesh has four vertices but three per frame are enough.
    needed = 0;
    for (int source : m_NewToOld)
      if (static_cast<unsigned>(source) + 1 > needed) needed = static_cast<unsigned>(source) + 1;
  }
  if (a.GetVertexCount() < needed || b.GetVertexCount() < needed) {
    CLog::Printf(&g_Log,
                 "ERROR: Object %s[%u]: vertex frame of %u and %u vertices for a mesh of %u; not blended\n",
                 m_pOwner ? m_pOwner->GetName().c_str() : "", m_uIndex, a.GetVertexCount(),
                 b.GetVertexCount(), needed);
    return;
  }
  BYTE* out = m_pVertexBuffer->Lock(true);
  // Bounds the loop by the bytes the buffer really holds; a zero stride gives capacity 0 instead
  // of a division by zero.
  const size_t capacity = m_uStride ? m_pVertexBuffer->m_Data.size() / m_uStride : 0;
  const float s = 1.0f - t;
  for (unsigned k = 0; k < m_uVertexCount && k < capacity; ++k) {
    const unsigned source = rebuilt ? static_cast<unsigned>(m_NewToOld[k]) : k;
    const SoftwareMesh::Vertex& va = a.m_Vertices[source];
    const SoftwareMesh::Vertex& vb = b.m_Vertices[source];
    SoftwareMesh::Vertex blended;
    blended.position = va.position * s + vb.position * t;
    blended.normal = va.normal * s + vb.normal * t;
    // Position and normal lead the vertex, so this leaves the bytes behind them, up to the stride,
    // as they were.
    std::memcpy(out + static_cast<size_t>(k) * m_uStride, &blended, sizeof(blended));
  }
}

void Mesh::SetVertexBufferUsage(DWORD usage) {
  auto swap = [&](CVertexBufferManager::ManagedBufferPtr& buffer) {
    if (!buffer || buffer->m_dwUsage == usage) return;
    CVertexBufferManager::ManagedBufferPtr replacement;
    CVertexBufferManager::GetInstance()->CreateBuffer(replacement, static_cast<UINT>(buffer->m_Data.size()),
                                                      buffer->m_Format, usage, buffer->m_Pool,
                                                      buffer->m_bSeparate, BufferOwnerName().c_str());
    // The contents must be copied before the pointer is reassigned, since the old buffer's m_Data
    // is the source.
    BYTE* out = replacement->Lock(true);
    if (!buffer->m_Data.empty()) std::memcpy(out, buffer->m_Data.data(), buffer->m_Data.size());
    buffer = replacement;
  };
  swap(m_pVertexBuffer);
  swap(m_pTangentBuffers[m_bVariantWritten ? 1 : 0]);
  m_bCustomUsage = true;
  m_dwCustomUsage = usage;
}
