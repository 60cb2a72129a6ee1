// Bytes of one vertex of a flexible vertex format, shared by the device and D3DX.
#pragma once

#include <d3d9.h>

#include <vector>

namespace dmplat::d3d9 {

UINT FvfVertexSize(DWORD fvf);
// The vertex elements (stream 0) an FVF code describes, in memory order.
std::vector<D3DVERTEXELEMENT9> FvfElements(DWORD fvf);

}  // namespace dmplat::d3d9
