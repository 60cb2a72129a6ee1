// Per-vertex tangent frames of an indexed triangle list, splitting vertices whose faces disagree.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

// One vertex as the generator reads and writes it (60 bytes).
struct TangentVertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal;
  float u, v;
  D3DXVECTOR3 tangent;   // along increasing u
  D3DXVECTOR3 binormal;  // along increasing v
  float handedness;      // +1 when (normal x tangent) points along the binormal, else -1
};

struct TangentFrameOptions {
  // Faces meeting at a vertex share one frame while the cosine between their tangents, and between their
  // binormals, is at least this; otherwise the vertex is split.
  float tangentCreaseCos = 0.0f;
  float binormalCreaseCos = 0.0f;
  // Faces add to a vertex's frame in proportion to their area when set, else equally.
  bool weightByArea = true;
};

// Fills tangent, binormal and handedness of every vertex. The normals stay as given (a zero normal is taken
// as the face normal's direction for orthogonalising). Vertices used by faces whose frames disagree are
// split: the copies are appended after the input vertices, and triangles are rewritten to use them.
// newToOld receives, for every output vertex, the input vertex it was made from. Triangles must index
// inside vertices (three indices a face); false, with nothing changed, otherwise.
bool GenerateTangentFrames(std::vector<TangentVertex>* vertices, std::vector<std::uint32_t>* triangles,
                           std::vector<int>* newToOld, const TangentFrameOptions& options = {});
