// Independent checks of triangle meshes for the content tests: welded edges, winding, areas, volume.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

namespace contenttest {

struct Triangles {
  std::vector<D3DXVECTOR3> positions;
  std::vector<D3DXVECTOR3> normals;
  std::vector<std::uint32_t> indices;
};

struct MeshReport {
  std::size_t triangles = 0;
  std::size_t degenerate = 0;      // area below the tolerance
  std::size_t flipped = 0;         // corners whose normal points behind the face
  std::size_t unmatchedEdges = 0;  // directed edges without their reverse (open borders)
  std::size_t repeatedEdges = 0;   // directed edges used twice: inconsistent winding or non-manifold
  double volume = 0;               // signed, positive for outward fronts of a closed mesh
  std::string first;               // the first problem found, for the failure message
};

// `flatTolerance`: smallest allowed cosine between a corner's normal and its face's front (0 for smooth
// meshes where normals may lean, near 1 for flat-shaded ones).
MeshReport Inspect(const Triangles& mesh, double flatTolerance);

}  // namespace contenttest
