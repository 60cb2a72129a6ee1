// Triangle meshes of the scene generator: vertices with normals, up to two UV sets and skin weights,
// faces wound clockwise seen from the front (the side the device draws with counter-clockwise culling),
// and the conversion to the flexible vertex formats of a scene pack.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scenegen {

struct Vertex {
  D3DXVECTOR3 pos{0, 0, 0};
  D3DXVECTOR3 normal{0, 0, 1};
  D3DXVECTOR2 uv[2] = {{0, 0}, {0, 0}};
  float weight[3] = {0, 0, 0};                  // the fourth is 1 - the three
  std::uint8_t bone[4] = {255, 255, 255, 255};  // 255: empty influence slot
};

struct MeshData {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;  // triangle list
  int uvSets = 1;                      // 0, 1 or 2
  bool skinned = false;

  std::uint32_t AddVertex(const Vertex& v);
  // A face whose front is the side `front` points to: its corners are ordered so that
  // (b - a) x (c - a) points that way.
  void AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const D3DXVECTOR3& front);
  // A flat quad with its own four vertices (corners in order around the quad), UVs given per corner.
  void AddQuad(const D3DXVECTOR3 p[4], const D3DXVECTOR2 uv[4], const D3DXVECTOR3& normal);
  void Append(const MeshData& other);
  void Transform(const D3DXMATRIX& m);  // positions by m, normals by its inverse transpose
  // Second UV set as a copy of the first scaled into [0, 1] over the mesh (light-map layout).
  void CopyUvToSecondSet();
  void ScaleUv(int set, float su, float sv);
};

// Outward normal of a face as the device sees its front: (b - a) x (c - a).
D3DXVECTOR3 FaceNormal(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c);

// Per-vertex tangent frames (tangent along +u, binormal along +v) for bump-mapped meshes, orthonormalised
// against the vertex normal. Vertices without usable UVs get a frame built from the normal alone.
struct TangentFrame {
  D3DXVECTOR3 tangent;
  D3DXVECTOR3 binormal;
};
std::vector<TangentFrame> ComputeTangents(const MeshData& mesh, int uvSet);

// The flexible vertex format that holds the mesh: position, normal, its UV sets; skinned meshes use
// three blend weights with four byte indices behind the position.
DWORD FvfOf(const MeshData& mesh);
// The vertex records in that format (little-endian, as the pack stores them).
std::vector<std::uint8_t> PackVertices(const MeshData& mesh);

// Smooth normals: per vertex, the area-weighted sum of the faces' normals over vertices sharing a position.
void SmoothNormals(MeshData* mesh);

}  // namespace scenegen
