// The effect-file syntax: parameters with semantics, annotations and initial values, samplers with
// sampler_state blocks, techniques and passes with their state assignments. Everything else (structs,
// functions, static values) is HLSL and stays in the text handed to the compiler.
#pragma once

#include <d3dx9effect.h>

#include <string>
#include <vector>

#include "d3dx9/shader/Preprocessor.h"

namespace dmx {

struct FxValue {
  std::string name;
  std::string semantic;
  D3DXPARAMETER_CLASS parameterClass = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  UINT rows = 1;
  UINT columns = 1;
  UINT elements = 0;          // 0: not an array
  std::vector<float> values;  // initial values in HLSL order
  std::string text;           // strings
};

// One state assignment of a pass or sampler_state block.
struct FxState {
  enum Kind { kRender, kSampler, kTexture, kVertexShader, kPixelShader } kind = kRender;
  DWORD state = 0;  // D3DRS_ or D3DSAMP_ value
  UINT index = 0;   // sampler stage of "MinFilter[1]" and "Texture[1]" in a pass
  DWORD value = 0;
  bool floatValue = false;  // the state takes a float's bits (FogStart, DepthBias, MipMapLodBias, ...)
  std::string parameter;    // value taken from this parameter ("<Name>" or "(Name)")
  std::string profile;      // shaders: "compile profile entry()", or empty for NULL
  std::string entry;
  SourcePos where;
};

struct FxParameter {
  FxValue value;
  std::vector<FxValue> annotations;
  std::vector<FxState> samplerStates;  // sampler_state contents, Texture as kTexture with parameter
};

struct FxPass {
  std::string name;
  std::vector<FxValue> annotations;
  std::vector<FxState> states;
};

struct FxTechnique {
  std::string name;
  std::vector<FxValue> annotations;
  std::vector<FxPass> passes;
};

struct FxFile {
  std::vector<FxParameter> parameters;
  std::vector<FxTechnique> techniques;
  std::string hlsl;  // the source with effect-only syntax removed, on the same lines
};

bool ParseEffect(const PreprocessOutput& source, FxFile* file, std::vector<Diagnostic>* errors);

}  // namespace dmx
