// The water mesh copied once into world space: vertex and index bytes in the shared pools.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/WaterSurfaceObject.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>

#include <algorithm>
#include <cstring>

// Copies the first mesh of a water object into a vertex and an index buffer, moves the positions
// into world space, and draws them as one triangle list. Create fills the buffers' memory through
// Lock; Draw calls Update on both before it reads their device buffer and offset. Create returns
// S_OK even when a buffer was not made, and Draw then does nothing. A later move of the water
// object has no effect until Create runs again.
HRESULT WaterSurfaceObject::Create(GeomObject* water) {
  if (!water) return E_FAIL;
  m_vPosition = *water->GetPosition();
  if (!m_pRenderManager) m_pRenderManager = CRenderManager::GetInstance();
  if (!m_pDevice) m_pDevice = m_pRenderManager->m_pDevice;
  if (!m_pDevice) return E_FAIL;
  if (water->m_Meshes.empty() || !water->m_Meshes[0]) return E_FAIL;
  const Mesh* mesh = water->m_Meshes[0];

  m_uVertexCount = static_cast<WORD>(mesh->GetVertexCount());
  m_uStride = mesh->GetStride();
  m_uTriangleCount = mesh->GetFaceCount();
  m_dwFVF = mesh->GetFVF();

  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
  CVertexBufferManager::GetInstance()->CreateBuffer(m_pVertexBuffer, m_uStride * m_uVertexCount, m_dwFVF,
                                                    D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                    "WaterSurfaceObject_Vertices");
  // Six bytes per triangle: three 16-bit indices.
  CIndexBufferManager::GetInstance()->CreateBuffer(m_pIndexBuffer, m_uTriangleCount * 6, D3DFMT_INDEX16,
                                                   D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                   "WaterSurfaceObject_Indices");
  const D3DXMATRIX world = water->m_WorldMatrix;

  if (m_pVertexBuffer) {
    BYTE* data = m_pVertexBuffer->Lock(true);
    const std::vector<BYTE>& source = mesh->GetVertexData();
    // Limited by both sizes, so neither the mesh data nor the buffer is overrun.
    const size_t bytes = std::min<size_t>(source.size(), m_pVertexBuffer->m_Data.size());
    if (bytes) std::memcpy(data, source.data(), bytes);
    // A stride below one position would make the transform write past the vertex.
    if (m_uStride >= sizeof(D3DXVECTOR3))
      for (UINT i = 0; i < m_uVertexCount; ++i) {
        // The position is taken to be the first three floats of each vertex; whatever follows it
        // in the stride keeps its mesh-space value.
        D3DXVECTOR3* position = reinterpret_cast<D3DXVECTOR3*>(data + static_cast<size_t>(i) * m_uStride);
        D3DXVECTOR3 p;
        std::memcpy(&p, position, sizeof(p));
        D3DXVec3TransformCoord(&p, &p, &world);
        std::memcpy(position, &p, sizeof(p));
      }
  }
  if (m_pIndexBuffer) {
    BYTE* data = m_pIndexBuffer->Lock(true);
    const std::vector<WORD>& source = mesh->GetIndexData();
    size_t bytes = std::min<size_t>(source.size() * sizeof(WORD), m_pIndexBuffer->m_Data.size());
    // Clears the lowest bit so that only whole indices are copied: 7 bytes become 6.
    bytes &= ~static_cast<size_t>(1);
    if (bytes) std::memcpy(data, source.data(), bytes);
  }
  return S_OK;
}

void WaterSurfaceObject::Draw() {
  if (!m_pRenderManager) m_pRenderManager = CRenderManager::GetInstance();
  if (!m_pDevice) m_pDevice = m_pRenderManager->m_pDevice;
  if (!m_pDevice) return;
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  m_pVertexBuffer->Update();
  m_pIndexBuffer->Update();
  if (!m_pVertexBuffer->m_pBuffer || !m_pIndexBuffer->m_pBuffer || m_uTriangleCount == 0) return;
  m_pDevice->SetStreamSource(0, m_pVertexBuffer->m_pBuffer, m_pVertexBuffer->m_uOffset, m_uStride);
  m_pDevice->SetIndices(m_pIndexBuffer->m_pBuffer);
  // m_uOffset is in bytes but the start index counts 16-bit indices, so offset 600 means index
  // 300. The vertex offset already went into SetStreamSource, hence base vertex 0.
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uVertexCount, m_pIndexBuffer->m_uOffset / 2,
                                  m_uTriangleCount);
}
