// The render-queue part of one mesh of a geometry object: opaque parts bunch by the pool vertex buffer
// that holds their vertices and sort near to far, alpha parts sort far to near after them.
#pragma once

#include <Engine/Scene/RenderQueue.h>
#include <d3d9.h>

#include <cstddef>

class GeomObject;

// Process-wide small numbers of pool vertex buffers, given in the order buffers are first met (0, 1, 2 ...)
// and never taken back.
int GetVertexBufferNumber(IDirect3DVertexBuffer9* buffer);
std::size_t GetVertexBufferNumberCount();

class GeomObjectPart : public RenderQueueObjectPart {
 public:
  static constexpr int kOpaqueGroup = 100000;
  static constexpr int kAlphaGroup = 200000;

  GeomObjectPart(GeomObject* owner, unsigned meshIndex, bool alpha);

  // Key = distance to the current camera (0 without one or when not a number) + index x 0.0001, negated
  // for alpha. An opaque part takes its buffer group on its first update and keeps it.
  void UpdateSortKey() override;
  // Sets the blending states of its kind through the state cache, then draws the owner's mesh.
  void Render() override;

  GeomObject* m_pOwner;
  unsigned m_uMeshIndex;
  bool m_bGroupResolved = false;
  bool m_bAlpha;
};
