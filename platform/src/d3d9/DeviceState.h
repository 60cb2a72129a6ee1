// Everything the device keeps that a back end needs to draw, in one place.
#pragma once

#include "Buffer.h"
#include "Shader.h"
#include "Surface.h"
#include "VertexDeclaration.h"

#include <array>
#include <map>

namespace dmplat::d3d9 {

// Holds the device's current state as plain data, which the device's setters write and its getters
// read back. The tables are indexed directly by Direct3D enum values, so each size is one more
// than the highest index accepted, and some entries stay unused. Bound objects are raw pointers,
// with null meaning an empty slot.
constexpr UINT kRenderStates = 256;
constexpr UINT kStages = 8;
constexpr UINT kStageStates = 33;
constexpr UINT kSamplerSlots = 21;  // 0-15 pixel, 16 displacement map, 17-20 vertex
constexpr UINT kSamplerStates = 14;
constexpr UINT kTransforms = 512;
constexpr UINT kStreams = 16;
constexpr UINT kRenderTargets = 4;
constexpr UINT kClipPlanes = 6;
constexpr UINT kVsFloatConsts = 256;
constexpr UINT kPsFloatConsts = 224;
constexpr UINT kIntConsts = 16;
constexpr UINT kBoolConsts = 16;

struct StreamBinding {
  VertexBuffer* buffer = nullptr;
  UINT offset = 0;
  UINT stride = 0;
  // Keeps the whole SetStreamSourceFreq value, flag bits included; 1 is the plain, non-instanced
  // setting.
  UINT frequency = 1;
};

struct LightSlot {
  D3DLIGHT9 light;
  bool enabled = false;
};

struct DeviceState {
  std::array<DWORD, kRenderStates> renderStates{};
  std::array<std::array<DWORD, kStageStates>, kStages> stageStates{};
  std::array<std::array<DWORD, kSamplerStates>, kSamplerSlots> samplerStates{};
  std::array<D3DMATRIX, kTransforms> transforms{};
  // Sparse, since the application may pick any DWORD as a light index; a missing key means the
  // light was neither set nor enabled.
  std::map<DWORD, LightSlot> lights;
  D3DMATERIAL9 material{};
  std::array<std::array<float, 4>, kClipPlanes> clipPlanes{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  std::array<StreamBinding, kStreams> streams{};
  IndexBuffer* indices = nullptr;
  std::array<IDirect3DBaseTexture9*, kSamplerSlots> textures{};
  // The setters keep at most one of fvf and declaration set: a nonzero FVF clears the declaration,
  // and a non-null declaration zeroes this.
  DWORD fvf = 0;
  VertexDeclaration* declaration = nullptr;
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  std::array<std::array<float, 4>, kVsFloatConsts> vsFloat{};
  std::array<std::array<int, 4>, kIntConsts> vsInt{};
  std::array<BOOL, kBoolConsts> vsBool{};
  std::array<std::array<float, 4>, kPsFloatConsts> psFloat{};
  std::array<std::array<int, 4>, kIntConsts> psInt{};
  std::array<BOOL, kBoolConsts> psBool{};
  std::array<Surface*, kRenderTargets> renderTargets{};
  Surface* depthStencil = nullptr;
  BOOL softwareVertexProcessing = FALSE;
  float nPatchSegments = 0.0f;
};

}  // namespace dmplat::d3d9
