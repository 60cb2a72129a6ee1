// One draw as it reaches the back end: what to draw; the rest is in DeviceState.
#pragma once

#include <d3d9.h>

namespace dmplat::d3d9 {

struct DrawCall {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
  UINT vertexCount;  // vertices the primitives use
  bool indexed;
  INT baseVertex;
  UINT minIndex;
  UINT numVertices;
  UINT startVertex;          // non-indexed
  UINT startIndex;           // indexed
  const BYTE* userVertices;  // the UP variants
  UINT userStride;
  const void* userIndices;
  D3DFORMAT userIndexFormat;
};

}  // namespace dmplat::d3d9
