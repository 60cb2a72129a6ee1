// What a back end runs of a shader: the SPIR-V program our HLSL compiler stored in the container, its
// constant table with the register map, and where each semantic sits. Assembly shaders have none.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "d3dx9/shader/ConstantData.h"
#include "d3dx9/shader/SpirvInterface.h"

namespace dmplat::d3d9 {

struct ShaderProgram {
  bool hasSpirv = false;
  std::vector<uint32_t> spirv;
  dmx::ConstantTableData table;
  std::vector<dmx::SemanticEntry> semantics;
};

// Reads the container; a stream without the 'SPRV' pieces (an assembly shader) gives hasSpirv false.
ShaderProgram ReadShaderProgram(const std::vector<DWORD>& tokens);

}  // namespace dmplat::d3d9
