// Bytes of one vertex of a flexible vertex format, shared by the device and D3DX.
#pragma once

#include <d3d9.h>

namespace dmplat::d3d9 {

UINT FvfVertexSize(DWORD fvf);

}  // namespace dmplat::d3d9
