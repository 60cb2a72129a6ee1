// HLSL compilation on glslang's HLSL front end (DirectX 9 compatible mode) into our shader container:
// version token, 'CTAB' comment, 'SPRV' comments with the SPIR-V program (for Vulkan), 'RMAP' comment,
// 'SEMA' comment (where each semantic sits), end token.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

#include "d3dx9/shader/ConstantData.h"
#include "d3dx9/shader/Preprocessor.h"
#include "d3dx9/shader/SpirvInterface.h"

namespace dmx {

struct HlslRequest {
  std::string source;
  std::string name = "memory";                    // file name in messages
  const std::vector<SourcePos>* lines = nullptr;  // maps source lines to files, when preprocessed by us
  const D3DXMACRO* defines = nullptr;
  LPD3DXINCLUDE include = nullptr;
  std::string entry = "main";
  std::string profile;
  DWORD flags = 0;
  // Off for programs translated from token streams, which the device has already checked.
  bool checkModel = true;
};

struct HlslResult {
  std::vector<DWORD> tokens;
  ConstantTableData table;
  std::vector<Diagnostic> errors;
};

// The version token of a profile ("vs_2_0" ...), 0 when unknown.
DWORD ProfileVersion(const std::string& profile);

bool CompileHlsl(const HlslRequest& request, HlslResult* result);

// Builds the container from its parts.
std::vector<DWORD> BuildContainer(DWORD version, const ConstantTableData& table,
                                  const std::vector<DWORD>& spirv,
                                  const std::vector<SemanticEntry>& semantics);

}  // namespace dmx
