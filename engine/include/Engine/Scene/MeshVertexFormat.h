// Where each element of a flexible-vertex-format record lies.
#pragma once

#include <d3d9types.h>

struct MeshVertexFormat {
  static const int kMaxTexCoordSets = 8;

  explicit MeshVertexFormat(DWORD fvf);

  DWORD fvf;
  unsigned stride;    // bytes of one record
  int positionSize;   // bytes of the position with its blend values; 0 for an unknown position type
  int normalOffset;   // -1 when absent
  int diffuseOffset;  // -1 when absent
  int texCoordSets;   // number of texture-coordinate sets
  int texCoordOffset[kMaxTexCoordSets];
  int texCoordFloats[kMaxTexCoordSets];  // 1 to 4

  // A position, a normal and the given set of two floats or more at least.
  bool HasTexCoord2(int set) const { return set >= 0 && set < texCoordSets && texCoordFloats[set] >= 2; }
};
