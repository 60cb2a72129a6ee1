// ID3DXConstantTable over our constant table data.
#pragma once

#include <d3dx9shader.h>

#include "d3dx9/shader/ConstantData.h"

namespace dmx {

// A new table with one reference (null when out of memory).
ID3DXConstantTable* CreateConstantTable(const ConstantTableData& data);

// Register values of a constant from values given in HLSL order (element by element, each row by row):
// whole registers, unused components 0, at most the constant's register count. Returns the registers.
UINT LayoutRegisters(const ConstantInfo& c, const float* values, UINT count, std::vector<float>* registers);

}  // namespace dmx
