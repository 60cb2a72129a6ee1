// Sort keys, buffer groups and drawing of geometry-object parts, and the numbering of pool vertex buffers.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/GeomObjectPart.h>
#include <Engine/Scene/Mesh.h>

#include <cmath>
#include <map>

namespace {

// Orders parts for drawing and sets the blend states each one needs. UpdateSortKey turns camera
// distance into a key and, for an opaque part, derives a group once from its mesh's vertex buffer,
// so parts sharing a buffer share a group. Those numbers come from one static map that counts up
// from 0 in order of first request and drops no entry. Render uses neither key nor group.
std::map<IDirect3DVertexBuffer9*, int>& BufferNumbers() {
  static std::map<IDirect3DVertexBuffer9*, int> numbers;
  return numbers;
}

}  // namespace

int GetVertexBufferNumber(IDirect3DVertexBuffer9* buffer) {
  std::map<IDirect3DVertexBuffer9*, int>& numbers = BufferNumbers();
  auto found = numbers.find(buffer);
  if (found != numbers.end()) return found->second;
  const int number = static_cast<int>(numbers.size());
  numbers.emplace(buffer, number);
  return number;
}

std::size_t GetVertexBufferNumberCount() {
  return BufferNumbers().size();
}

GeomObjectPart::GeomObjectPart(GeomObject* owner, unsigned meshIndex, bool alpha)
    : m_pOwner(owner), m_uMeshIndex(meshIndex), m_bAlpha(alpha) {
  m_iGroup = alpha ? kAlphaGroup : kOpaqueGroup;
}

void GeomObjectPart::UpdateSortKey() {
  float distance = 0.0f;
  if (g_pCurrentCamera) {
    const D3DXVECTOR3 offset = *m_pOwner->GetPosition() - *g_pCurrentCamera->GetPosition();
    distance = D3DXVec3Length(&offset);
    // NaN compares false with everything and would upset any ordering by key.
    if (std::isnan(distance)) distance = 0.0f;
  }
  const float key = distance + static_cast<float>(m_uMeshIndex) * 0.0001f;
  // At distance 5, mesh 3 gets 5.0003, or -5.0003 when alpha, so ascending keys run near to far
  // for opaque parts and far to near for blended ones.
  m_fSortKey = m_bAlpha ? -key : key;
  if (m_bAlpha || m_bGroupResolved) return;
  // Set ahead of the checks below, so the lookup is tried once even if it finds no buffer.
  m_bGroupResolved = true;
  if (m_uMeshIndex >= m_pOwner->m_Meshes.size()) return;
  Mesh* mesh = m_pOwner->m_Meshes[m_uMeshIndex];
  if (!mesh->m_pVertexBuffer) return;
  mesh->m_pVertexBuffer->Update();
  if (mesh->m_pVertexBuffer->m_pBuffer)
    m_iGroup = kOpaqueGroup + GetVertexBufferNumber(mesh->m_pVertexBuffer->m_pBuffer);
}

void GeomObjectPart::Render() {
  CRenderManager* manager = CRenderManager::GetInstance();
  if (m_bAlpha) {
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  } else {
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
  m_pOwner->RenderMesh(manager->m_pDevice, m_uMeshIndex);
}
