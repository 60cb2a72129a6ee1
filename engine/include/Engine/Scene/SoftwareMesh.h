// Positions and normals of one mesh in one frame of a vertex-frame animation, in system memory.
#pragma once

#include <Engine/Scene/RefCounter.h>
#include <d3dx9math.h>

#include <vector>

namespace ScenePack {
class Mesh;
}

class SoftwareMesh : public RefCounter {
 public:
  struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
  };

  // The first 24 bytes of each vertex of the message. A format that does not begin with a position and a
  // normal, or vertex bytes shorter than numVertices records, is logged and gives no records.
  explicit SoftwareMesh(const ScenePack::Mesh& message);

  unsigned GetVertexCount() const { return static_cast<unsigned>(m_Vertices.size()); }

  std::vector<Vertex> m_Vertices;
};
