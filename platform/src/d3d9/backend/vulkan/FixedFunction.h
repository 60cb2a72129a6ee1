// The fixed-function pipeline on the Vulkan back end: a compact key of the states that shape the vertex and
// pixel processing, HLSL generated from each key and compiled once, and the constant registers the generated
// programs read (transforms, lights, material, fog, texture stages) laid out from the device's state.
#pragma once

#include <d3d9.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../../DeviceState.h"
#include "../../ShaderProgram.h"

namespace dmplat::d3d9 {

constexpr UINT kFixedLights = 8;

// What the vertex processing depends on. Plain bytes: compared and hashed as such.
struct FixedVertexKey {
  uint8_t pretransformed;  // POSITIONT vertices
  uint8_t hasNormal, hasDiffuse, hasSpecular;
  uint8_t texcoordSize[8];  // components of vertex texture set n, 0 when absent
  uint8_t lighting;
  uint8_t lightCount;
  uint8_t lightType[kFixedLights];
  uint8_t localViewer, normalize, specular;
  uint8_t diffuseSource, ambientSource, specularSource, emissiveSource;  // D3DMCS_*
  uint8_t fog;      // 0 none, 1 vertex fog factor by formula, 2 specular alpha, 3 depth for table fog
  uint8_t fogMode;  // D3DFOG_* of the vertex formula
  uint8_t rangeFog;
  uint8_t flat;        // D3DSHADE_FLAT
  uint8_t stageCount;  // stages whose coordinates are produced
  uint8_t texcoordIndex[8];
  uint8_t texgen[8];     // D3DTSS_TCI_* >> 16
  uint8_t transform[8];  // D3DTTFF_COUNTn, 0 without a transform
  uint8_t blendWeights;  // D3DVBF_nWEIGHTS with weights in the vertices, else 0
};

// What the pixel processing depends on.
struct FixedPixelStage {
  uint8_t colorOp, colorArg[3];  // arg0, arg1, arg2
  uint8_t alphaOp, alphaArg[3];
  uint8_t result;     // D3DTA_CURRENT or D3DTA_TEMP
  uint8_t texture;    // 0 none, 1 2D, 2 cube, 3 volume
  uint8_t projected;  // divide by component n (1..4), 0 without
  uint8_t pad;
};

struct FixedPixelKey {
  uint8_t stageCount;
  uint8_t specular;
  uint8_t fog;      // 0 none, 1 factor from the vertex, 2 table fog from depth
  uint8_t fogMode;  // table fog mode
  uint8_t flat;
  uint8_t pad[3];
  FixedPixelStage stages[8];
};

// With a pixel shader (allStages) every stage's coordinates are produced, not only the enabled stages'.
FixedVertexKey MakeFixedVertexKey(const DeviceState& state, const std::vector<D3DVERTEXELEMENT9>& elements,
                                  bool allStages);
FixedPixelKey MakeFixedPixelKey(const DeviceState& state);

// The HLSL of a key (vs_3_0 / ps_3_0), exposed for tests and messages.
std::string FixedVertexSource(const FixedVertexKey& key);
std::string FixedPixelSource(const FixedPixelKey& key);

// The constant registers the generated programs read.
constexpr UINT kFixedVertexRegisters = 136;
constexpr UINT kFixedPixelRegisters = 32;
void FixedVertexConstants(const DeviceState& state, std::vector<std::array<float, 4>>* regs);
void FixedPixelConstants(const DeviceState& state, std::vector<std::array<float, 4>>* regs);

// A generated program, compiled on first use and kept for the process. `serial` names it for the module and
// pipeline caches (high bit set: never a shader object's serial). Null with *why set when it cannot compile.
struct FixedProgram {
  ShaderProgram program;
  UINT64 serial = 0;
};
const FixedProgram* FixedVertexProgram(const FixedVertexKey& key, std::string* why);
const FixedProgram* FixedPixelProgram(const FixedPixelKey& key, std::string* why);

}  // namespace dmplat::d3d9
