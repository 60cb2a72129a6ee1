// Assembly shaders on the Vulkan back end: a Direct3D 9 token stream (vs_1_1..vs_3_0, ps_1_1..ps_3_0)
// translated into HLSL with Direct3D 9's arithmetic rules spelled out, compiled like any HLSL program, and
// the register file its constant block is laid out from.
#pragma once

#include <d3d9.h>

#include <array>
#include <string>
#include <vector>

#include "../../DeviceState.h"
#include "../../ShaderProgram.h"

namespace dmplat::d3d9 {

// The HLSL of a token stream; empty with *why set when the stream cannot be translated.
std::string TranslateAssembly(const std::vector<DWORD>& tokens, std::string* why);

// The program of a shader object's tokens, translated and compiled on first use and kept under the shader's
// serial. Null with *why set when it cannot be made.
const ShaderProgram* AssemblyProgram(UINT64 serial, const std::vector<DWORD>& tokens, std::string* why);

// The registers a translated program reads, indexed like its constant table: the float, integer and boolean
// constants of its stage and, for pixel shaders, the bump-environment states.
void AssemblyRegisters(const DeviceState& state, const ShaderProgram& program,
                       std::vector<std::array<float, 4>>* regs);

}  // namespace dmplat::d3d9
