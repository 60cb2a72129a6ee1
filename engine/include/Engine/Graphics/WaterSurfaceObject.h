// The pond's water mesh baked into world space in the shared buffer pools, so the water surface effect can
// draw it with an identity world matrix.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <d3d9.h>
#include <d3dx9math.h>

class CRenderManager;
class GeomObject;

class WaterSurfaceObject {
 public:
  WaterSurfaceObject() = default;
  WaterSurfaceObject(const WaterSurfaceObject&) = delete;
  WaterSurfaceObject& operator=(const WaterSurfaceObject&) = delete;

  // Copies the first mesh of water with its world matrix applied to every vertex position. E_FAIL without a
  // device (nothing made) or without a water object or mesh.
  HRESULT Create(GeomObject* water);
  // Draws the triangles with whatever declaration, shaders and states the caller has set.
  void Draw();

  CRenderManager* m_pRenderManager = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  CVertexBufferManager::ManagedBufferPtr m_pVertexBuffer;
  CIndexBufferManager::ManagedBufferPtr m_pIndexBuffer;
  UINT m_uStride = 0;
  UINT m_uVertexCount = 0;
  UINT m_uTriangleCount = 0;
  DWORD m_dwFVF = 0;
  D3DXVECTOR3 m_vPosition{0, 0, 0};
};
