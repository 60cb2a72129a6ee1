// Makes the SPIR-V of an HLSL program drivable by a Vulkan rasteriser: Direct3D 9 semantics become
// built-ins (POSITION, PSIZE, DEPTH, VPOS, VFACE) or locations chosen by usage and index, so that a vertex
// shader's outputs meet the pixel shader's inputs; the constant block and the samplers get bindings of their
// own. The table of what sits where ('SEMA' comment) lets vertex declarations find the vertex inputs.
#pragma once

#include <windef.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d3dx9/shader/ConstantData.h"

namespace dmx {

// Usage codes beyond D3DDECLUSAGE for the pixel shader's screen position and face.
constexpr BYTE kUsageVPos = 0xF0;
constexpr BYTE kUsageVFace = 0xF1;
constexpr BYTE kBuiltInLocation = 0xFF;

struct SemanticEntry {
  BYTE output;      // 1 for an output of the stage
  BYTE usage;       // D3DDECLUSAGE or one of the codes above
  BYTE usageIndex;  // the number after the semantic's name
  BYTE location;    // kBuiltInLocation for built-ins
};

// Descriptor sets and bindings: one set per stage; the constant block at binding 0, sampler sN at 1 + N.
constexpr uint32_t kVertexDescriptorSet = 0;
constexpr uint32_t kPixelDescriptorSet = 1;
constexpr uint32_t kConstantBinding = 0;
constexpr uint32_t kFirstSamplerBinding = 1;

// Splits "TEXCOORD3" into usage and index; false for a semantic Direct3D 9 does not know.
bool ParseSemantic(const std::string& semantic, BYTE* usage, BYTE* usageIndex);
// The location a value passed from the vertex to the pixel shader takes; false when it cannot pass.
bool VaryingLocation(BYTE usage, BYTE usageIndex, uint32_t* location);

// Rewrites the module in place and lists its inputs and outputs. `table` gives the samplers' registers; its
// matrices learn from the program how it stores them (programRowMajor).
bool LinkInterface(std::vector<uint32_t>* spirv, bool vertex, ConstantTableData* table,
                   std::vector<SemanticEntry>* semantics, std::string* why);

constexpr DWORD kFourCCSemantics = 0x414D4553u;  // 'SEMA'
// The 'SEMA' payload: FourCC, count, one DWORD per entry (output, usage, index, location bytes).
std::vector<DWORD> WriteSemanticTable(const std::vector<SemanticEntry>& entries);
bool ReadSemanticTable(const DWORD* data, DWORD length, std::vector<SemanticEntry>* entries);

}  // namespace dmx
