// The device: transforms, lights, states, textures, declarations, shaders, constants and streams.
#include "Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Adapter.h"
#include "Blit.h"
#include "Direct3D.h"
#include "Formats.h"
#include "RecordArgs.h"
#include "VertexSize.h"
#include "backend/null/NullBackend.h"

namespace dmplat::d3d9 {

namespace {

// Implements the device calls that set, read back and check state, and that create declarations,
// shaders and queries. A setter checks its arguments before it touches state_, so a rejected call
// leaves the old state in place. Objects passed in are first turned into this device's own types
// through Own or ResolveTexture, then stored, and BindSlot gets the new and the old pointer.
// Getters copy out of state_ and add a reference to any object they return. Stage, sampler and
// texture settings are stored one by one, and ValidateDevice later checks them together against
// the caps.
const D3DRENDERSTATETYPE kRenderStateList[] = {D3DRS_ZENABLE,
                                               D3DRS_FILLMODE,
                                               D3DRS_SHADEMODE,
                                               D3DRS_ZWRITEENABLE,
                                               D3DRS_ALPHATESTENABLE,
                                               D3DRS_LASTPIXEL,
                                               D3DRS_SRCBLEND,
                                               D3DRS_DESTBLEND,
                                               D3DRS_CULLMODE,
                                               D3DRS_ZFUNC,
                                               D3DRS_ALPHAREF,
                                               D3DRS_ALPHAFUNC,
                                               D3DRS_DITHERENABLE,
                                               D3DRS_ALPHABLENDENABLE,
                                               D3DRS_FOGENABLE,
                                               D3DRS_SPECULARENABLE,
                                               D3DRS_FOGCOLOR,
                                               D3DRS_FOGTABLEMODE,
                                               D3DRS_FOGSTART,
                                               D3DRS_FOGEND,
                                               D3DRS_FOGDENSITY,
                                               D3DRS_RANGEFOGENABLE,
                                               D3DRS_STENCILENABLE,
                                               D3DRS_STENCILFAIL,
                                               D3DRS_STENCILZFAIL,
                                               D3DRS_STENCILPASS,
                                               D3DRS_STENCILFUNC,
                                               D3DRS_STENCILREF,
                                               D3DRS_STENCILMASK,
                                               D3DRS_STENCILWRITEMASK,
                                               D3DRS_TEXTUREFACTOR,
                                               D3DRS_WRAP0,
                                               D3DRS_WRAP1,
                                               D3DRS_WRAP2,
                                               D3DRS_WRAP3,
                                               D3DRS_WRAP4,
                                               D3DRS_WRAP5,
                                               D3DRS_WRAP6,
                                               D3DRS_WRAP7,
                                               D3DRS_CLIPPING,
                                               D3DRS_LIGHTING,
                                               D3DRS_AMBIENT,
                                               D3DRS_FOGVERTEXMODE,
                                               D3DRS_COLORVERTEX,
                                               D3DRS_LOCALVIEWER,
                                               D3DRS_NORMALIZENORMALS,
                                               D3DRS_DIFFUSEMATERIALSOURCE,
                                               D3DRS_SPECULARMATERIALSOURCE,
                                               D3DRS_AMBIENTMATERIALSOURCE,
                                               D3DRS_EMISSIVEMATERIALSOURCE,
                                               D3DRS_VERTEXBLEND,
                                               D3DRS_CLIPPLANEENABLE,
                                               D3DRS_POINTSIZE,
                                               D3DRS_POINTSIZE_MIN,
                                               D3DRS_POINTSPRITEENABLE,
                                               D3DRS_POINTSCALEENABLE,
                                               D3DRS_POINTSCALE_A,
                                               D3DRS_POINTSCALE_B,
                                               D3DRS_POINTSCALE_C,
                                               D3DRS_MULTISAMPLEANTIALIAS,
                                               D3DRS_MULTISAMPLEMASK,
                                               D3DRS_PATCHEDGESTYLE,
                                               D3DRS_DEBUGMONITORTOKEN,
                                               D3DRS_POINTSIZE_MAX,
                                               D3DRS_INDEXEDVERTEXBLENDENABLE,
                                               D3DRS_COLORWRITEENABLE,
                                               D3DRS_TWEENFACTOR,
                                               D3DRS_BLENDOP,
                                               D3DRS_POSITIONDEGREE,
                                               D3DRS_NORMALDEGREE,
                                               D3DRS_SCISSORTESTENABLE,
                                               D3DRS_SLOPESCALEDEPTHBIAS,
                                               D3DRS_ANTIALIASEDLINEENABLE,
                                               D3DRS_MINTESSELLATIONLEVEL,
                                               D3DRS_MAXTESSELLATIONLEVEL,
                                               D3DRS_ADAPTIVETESS_X,
                                               D3DRS_ADAPTIVETESS_Y,
                                               D3DRS_ADAPTIVETESS_Z,
                                               D3DRS_ADAPTIVETESS_W,
                                               D3DRS_ENABLEADAPTIVETESSELLATION,
                                               D3DRS_TWOSIDEDSTENCILMODE,
                                               D3DRS_CCW_STENCILFAIL,
                                               D3DRS_CCW_STENCILZFAIL,
                                               D3DRS_CCW_STENCILPASS,
                                               D3DRS_CCW_STENCILFUNC,
                                               D3DRS_COLORWRITEENABLE1,
                                               D3DRS_COLORWRITEENABLE2,
                                               D3DRS_COLORWRITEENABLE3,
                                               D3DRS_BLENDFACTOR,
                                               D3DRS_SRGBWRITEENABLE,
                                               D3DRS_DEPTHBIAS,
                                               D3DRS_WRAP8,
                                               D3DRS_WRAP9,
                                               D3DRS_WRAP10,
                                               D3DRS_WRAP11,
                                               D3DRS_WRAP12,
                                               D3DRS_WRAP13,
                                               D3DRS_WRAP14,
                                               D3DRS_WRAP15,
                                               D3DRS_SEPARATEALPHABLENDENABLE,
                                               D3DRS_SRCBLENDALPHA,
                                               D3DRS_DESTBLENDALPHA,
                                               D3DRS_BLENDOPALPHA};

// Turns the list into a table indexed by state number, so a lookup is one array read instead of a
// search. The entries start as false, so a number missing from the list is rejected.
struct KnownStates {
  bool render[kRenderStates] = {};
  KnownStates() {
    for (D3DRENDERSTATETYPE s : kRenderStateList) render[s] = true;
  }
};

// The table is built on the first call and shared from then on; the language makes that first
// initialisation thread-safe.
const KnownStates& Known() {
  static const KnownStates k;
  return k;
}

// The accepted numbers have gaps: 0, 12 to 21, 25 and 29 to 31 are refused although the array has
// room for them. The highest, 32, is why a stage row needs 33 entries.
bool StageStateKnown(DWORD t) {
  return (t >= 1 && t <= 11) || t == 22 || t == 23 || t == 24 || t == 26 || t == 27 || t == 28 || t == 32;
}

// Sampler numbers to slots: 0-15, D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER0-3.
bool SamplerSlot(DWORD sampler, UINT* slot) {
  // Pixel samplers map straight to the slot of the same number.
  if (sampler < 16) {
    *slot = sampler;
    return true;
  }
  // The special samplers are numbered consecutively from D3DDMAPSAMPLER (256), so subtracting it
  // packs them behind the pixel slots. D3DVERTEXTEXTURESAMPLER2 is 259, which gives 16 + 3 = slot
  // 19.
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3) {
    *slot = 16 + (sampler - D3DDMAPSAMPLER);
    return true;
  }
  // The slot is left unwritten here, so callers must test the result before they use it.
  return false;
}

// Accepts view, projection, 16 to 23, and 256 to 511. The upper bound equals kTransforms, so a
// state that passes is also a valid index into the transforms array.
bool TransformKnown(DWORD t) {
  return t == D3DTS_VIEW || t == D3DTS_PROJECTION || (t >= 16 && t <= 23) || (t >= 256 && t < 512);
}

}  // namespace

// ---- Transforms, viewport, material, lights, clip planes ----

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  Record("SetTransform", {Arg(State)});
  // The state must be checked before it is used, because it indexes the array directly.
  if (!pMatrix || !TransformKnown(State)) return D3DERR_INVALIDCALL;
  state_.transforms[State] = *pMatrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
  Record("GetTransform", {Arg(State)});
  if (!pMatrix || !TransformKnown(State)) return D3DERR_INVALIDCALL;
  *pMatrix = state_.transforms[State];
  return D3D_OK;
}

// Works on copies of both matrices and builds the product apart from them, so no input element is
// overwritten while it is still needed.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  Record("MultiplyTransform", {Arg(State)});
  if (!pMatrix || !TransformKnown(State)) return D3DERR_INVALIDCALL;
  // The new matrix is pMatrix times the current one.
  const D3DMATRIX a = *pMatrix, b = state_.transforms[State];
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      // Row i of the passed matrix meets column j of the current one. With row vectors the passed
      // matrix therefore acts first: passing a scale of 2 over a current x translation of 5 takes
      // x = 1 to 1 * 2 + 5 = 7.
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  state_.transforms[State] = r;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* pViewport) {
  // The null test comes before Record because the recorded arguments are read through the pointer;
  // a null call is therefore not recorded.
  if (!pViewport) return D3DERR_INVALIDCALL;
  Record("SetViewport", {Arg(pViewport->X), Arg(pViewport->Y), Arg(pViewport->Width), Arg(pViewport->Height),
                         static_cast<double>(pViewport->MinZ), static_cast<double>(pViewport->MaxZ)});
  // Render target 0 must be bound when this runs, since its size bounds the viewport.
  const Surface* rt = state_.renderTargets[0];
  const D3DVIEWPORT9& v = *pViewport;
  if (v.Width == 0 || v.Height == 0) return D3DERR_INVALIDCALL;
  // The sums are widened to 64 bits so that they can't wrap. X = 0xFFFFFFFF with Width = 2 would
  // come to 1 in 32 bits and pass; here it exceeds the target and fails.
  if (static_cast<UINT64>(v.X) + v.Width > rt->width() || static_cast<UINT64>(v.Y) + v.Height > rt->height())
    return D3DERR_INVALIDCALL;
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
  // MinZ and MaxZ are not compared with each other, so a reversed range of 1 to 0 is accepted.
  if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && v.MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  state_.viewport = v;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport) {
  Record("GetViewport", {});
  if (!pViewport) return D3DERR_INVALIDCALL;
  *pViewport = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* pMaterial) {
  Record("SetMaterial", {});
  if (!pMaterial) return D3DERR_INVALIDCALL;
  state_.material = *pMaterial;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* pMaterial) {
  Record("GetMaterial", {});
  if (!pMaterial) return D3DERR_INVALIDCALL;
  *pMaterial = state_.material;
  return D3D_OK;
}

// Checks only the fields that matter to the light's type, then stores the whole structure under
// the index.
HRESULT Device::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
  if (!pLight) return D3DERR_INVALIDCALL;
  Record("SetLight", {Arg(Index), Arg(pLight->Type)});
  const D3DLIGHT9& l = *pLight;
  if (l.Type < D3DLIGHT_POINT || l.Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  // Directional lights have no range, so theirs is ignored. The upper bound is the square root of
  // the largest float, about 1.84e19, so the square of an accepted range is still finite. The
  // negation rejects NaN as well.
  if (l.Type != D3DLIGHT_DIRECTIONAL &&
      !(l.Range >= 0.0f && l.Range <= std::sqrt(std::numeric_limits<float>::max())))
    return D3DERR_INVALIDCALL;
  // Point lights shine in all directions, so only spot and directional lights need a direction
  // other than zero. It need not have unit length.
  if (l.Type != D3DLIGHT_POINT && l.Direction.x == 0.0f && l.Direction.y == 0.0f && l.Direction.z == 0.0f)
    return D3DERR_INVALIDCALL;
  // The inner cone can't be wider than the outer one, and the outer one can't exceed pi radians.
  // Theta = 1.0 with Phi = 0.5 fails, while Theta = 0.5 with Phi = 1.0 passes.
  if (l.Type == D3DLIGHT_SPOT && !(l.Theta >= 0.0f && l.Theta <= l.Phi && l.Phi <= 3.14159266f))
    return D3DERR_INVALIDCALL;
  if (l.Type != D3DLIGHT_DIRECTIONAL &&
      (l.Attenuation0 < 0.0f || l.Attenuation1 < 0.0f || l.Attenuation2 < 0.0f))
    return D3DERR_INVALIDCALL;
  // Assigns only the light member. A new index gets a disabled slot, while resetting an existing
  // light keeps its enabled flag.
  state_.lights[Index].light = l;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD Index, D3DLIGHT9* pLight) {
  Record("GetLight", {Arg(Index)});
  auto it = state_.lights.find(Index);
  // A light that was only ever enabled is found as well, because LightEnable stores a default
  // light for it.
  if (!pLight || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *pLight = it->second.light;
  return D3D_OK;
}

// Never fails: an unknown index gets a slot first. Disabling an unknown index also creates that
// slot, so GetLight and GetLightEnable succeed for it afterwards.
HRESULT Device::LightEnable(DWORD Index, BOOL Enable) {
  Record("LightEnable", {Arg(Index), static_cast<double>(Enable)});
  auto it = state_.lights.find(Index);
  if (it == state_.lights.end()) {
    // A light enabled before it was set is the default: white, directional, pointing along +z.
    LightSlot slot{};
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    slot.light.Direction = {0.0f, 0.0f, 1.0f};
    it = state_.lights.emplace(Index, slot).first;
  }
  // Any nonzero BOOL counts as on, so GetLightEnable later returns exactly TRUE or FALSE.
  it->second.enabled = Enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD Index, BOOL* pEnable) {
  Record("GetLightEnable", {Arg(Index)});
  auto it = state_.lights.find(Index);
  if (!pEnable || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *pEnable = it->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD Index, const float* pPlane) {
  Record("SetClipPlane", {Arg(Index)});
  // The tighter of the device's cap and the array size applies, so a large cap can't lead to a
  // write past the six stored planes.
  if (!pPlane || Index >= std::min<DWORD>(Caps().MaxUserClipPlanes, kClipPlanes)) return D3DERR_INVALIDCALL;
  // The caller must supply four floats, the coefficients of the plane equation.
  std::copy(pPlane, pPlane + 4, state_.clipPlanes[Index].begin());
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD Index, float* pPlane) {
  Record("GetClipPlane", {Arg(Index)});
  // Reading is bounded by the array size alone, not by the cap that SetClipPlane also applies.
  if (!pPlane || Index >= kClipPlanes) return D3DERR_INVALIDCALL;
  std::copy(state_.clipPlanes[Index].begin(), state_.clipPlanes[Index].end(), pPlane);
  return D3D_OK;
}

// ---- Render, stage and sampler states; textures ----

bool Device::StateKnown(D3DRENDERSTATETYPE state) const {
  // The range test must come first, as it guards the table read. The cast to an unsigned type
  // makes one upper bound enough.
  return static_cast<DWORD>(state) < kRenderStates && Known().render[state];
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  Record("SetRenderState", {Arg(State), Arg(Value)});
  if (!StateKnown(State)) return D3DERR_INVALIDCALL;
  // The value is stored as it comes, with no check against the state's legal values. States that
  // hold floats arrive here as their DWORD bit patterns.
  state_.renderStates[State] = Value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
  Record("GetRenderState", {Arg(State)});
  if (!pValue || !StateKnown(State)) return D3DERR_INVALIDCALL;
  *pValue = state_.renderStates[State];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
  Record("GetTexture", {Arg(Stage)});
  UINT slot;
  // SamplerSlot runs only when ppTexture is non-null, and slot is used only after it has returned
  // true.
  if (!ppTexture || !SamplerSlot(Stage, &slot)) return D3DERR_INVALIDCALL;
  *ppTexture = state_.textures[slot];
  // The caller receives a reference of its own and must release it. An empty slot yields null and
  // still returns D3D_OK.
  if (*ppTexture) (*ppTexture)->AddRef();
  return D3D_OK;
}

// Binds a texture to a sampler slot, or empties the slot when pTexture is null. All checks on the
// new texture come before the slot changes.
HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  Record("SetTexture", {Arg(Stage), PtrArg(pTexture)});
  UINT slot;
  if (!SamplerSlot(Stage, &slot)) return D3DERR_INVALIDCALL;
  TextureRef ref{}, old{};
  // A texture that ResolveTexture can't resolve for this device is refused; a null pointer skips
  // the lookup, since it means unbind.
  if (pTexture && !ResolveTexture(pTexture, this, &ref)) return D3DERR_INVALIDCALL;
  // Direct3D 9 doesn't let system memory or scratch textures be used for drawing, so they are
  // refused when they are bound.
  if (pTexture && (ref.pool == D3DPOOL_SYSTEMMEM || ref.pool == D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  IDirect3DBaseTexture9* previous = state_.textures[slot];
  // The slot stores only the base interface, so the old texture has to be resolved again to get
  // the object that BindSlot takes.
  if (previous) ResolveTexture(previous, this, &old);
  state_.textures[slot] = pTexture;
  BindSlot(pTexture ? ref.object : nullptr, previous ? old.object : nullptr);
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
  Record("GetTextureStageState", {Arg(Stage), Arg(Type)});
  // The type is checked even though the row has 33 entries, so that numbers in the gaps fail here
  // just as they do in the setter.
  if (!pValue || Stage >= kStages || !StageStateKnown(Type)) return D3DERR_INVALIDCALL;
  *pValue = state_.stageStates[Stage][Type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  Record("SetTextureStageState", {Arg(Stage), Arg(Type), Arg(Value)});
  if (Stage >= kStages || !StageStateKnown(Type)) return D3DERR_INVALIDCALL;
  // Only the stage and type are checked here. Whether the operation and its arguments are
  // supported is decided in ValidateDevice.
  state_.stageStates[Stage][Type] = Value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
  Record("GetSamplerState", {Arg(Sampler), Arg(Type)});
  UINT slot;
  // Types run from 1 to 13; entry 0 of each row is never reached. The sampler must be mapped
  // first, as special samplers such as 257 are far beyond the array's 21 slots.
  if (!pValue || !SamplerSlot(Sampler, &slot) || Type < 1 || Type >= kSamplerStates)
    return D3DERR_INVALIDCALL;
  *pValue = state_.samplerStates[slot][Type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  Record("SetSamplerState", {Arg(Sampler), Arg(Type), Arg(Value)});
  UINT slot;
  if (!SamplerSlot(Sampler, &slot) || Type < 1 || Type >= kSamplerStates) return D3DERR_INVALIDCALL;
  // Any value is accepted at this point; unsupported filters are reported by ValidateDevice.
  state_.samplerStates[slot][Type] = Value;
  return D3D_OK;
}

// Checks the combined state against the caps and returns the first problem found, with the pass
// count left at 0. On success the count is 1, because this device either draws the setup in a
// single pass or refuses it.
HRESULT Device::ValidateDevice(DWORD* pNumPasses) {
  Record("ValidateDevice", {});
  if (!pNumPasses) return D3DERR_INVALIDCALL;
  *pNumPasses = 0;
  const D3DCAPS9 caps = Caps();
  // The texture stages take effect only without a pixel shader, so with one bound these checks are
  // skipped and only the sampler checks below apply.
  if (!state_.pixelShader) {
    UINT stages = 0;
    for (UINT s = 0; s < kStages; ++s) {
      const auto& t = state_.stageStates[s];
      const DWORD colorOp = t[D3DTSS_COLOROP];
      // The first disabled stage ends the cascade. Later stages are neither counted nor checked,
      // whatever they hold.
      if (colorOp == D3DTOP_DISABLE) break;
      ++stages;
      // The cap bit for an operation is one place below its number. D3DTOP_MODULATE is 4, so bit
      // 3, value 8, is tested. The range test comes first, because an operation of 0 or a very
      // large one would give an invalid shift.
      if (colorOp < D3DTOP_DISABLE || colorOp > D3DTOP_LERP || !(caps.TextureOpCaps & (1u << (colorOp - 1))))
        return D3DERR_UNSUPPORTEDCOLOROPERATION;
      const DWORD alphaOp = t[D3DTSS_ALPHAOP];
      // Unlike the colour operation, a disabled alpha operation doesn't end the loop; it is tested
      // against its own cap bit like the others.
      if (alphaOp < D3DTOP_DISABLE || alphaOp > D3DTOP_LERP || !(caps.TextureOpCaps & (1u << (alphaOp - 1))))
        return D3DERR_UNSUPPORTEDALPHAOPERATION;
      for (DWORD type : {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_COLORARG0})
        if ((t[type] & D3DTA_SELECTMASK) > D3DTA_CONSTANT) return D3DERR_UNSUPPORTEDCOLORARG;
      for (DWORD type : {D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0})
        if ((t[type] & D3DTA_SELECTMASK) > D3DTA_CONSTANT) return D3DERR_UNSUPPORTEDALPHAARG;
    }
    if (stages > caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
    UINT textures = 0;
    // Counts textures only in active stages; one bound behind the first disabled stage doesn't use
    // up the limit.
    for (UINT s = 0; s < kStages && s < stages; ++s)
      if (state_.textures[s]) ++textures;
    if (textures > caps.MaxSimultaneousTextures) return D3DERR_TOOMANYOPERATIONS;
  }
  // Only the sixteen pixel sampler slots are examined, not the displacement map or vertex
  // samplers. This loop runs with or without a pixel shader.
  for (UINT s = 0; s < 16; ++s) {
    if (!state_.textures[s]) continue;
    TextureRef ref;
    if (!ResolveTexture(state_.textures[s], this, &ref)) continue;
    // Cube textures have filter caps of their own; volume textures share the general set with 2D
    // ones here.
    const DWORD filterCaps =
        ref.type == D3DRTYPE_CUBETEXTURE ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
    const auto& sm = state_.samplerStates[s];
    // Says whether one filter setting is covered by the caps of this texture's type. The caller
    // passes the cap bits that belong to the minify, magnify or mip role.
    auto needs = [&](DWORD filter, DWORD point, DWORD linear, DWORD aniso) -> bool {
      switch (filter) {
        case D3DTEXF_NONE:
          return true;
        case D3DTEXF_POINT:
          return (filterCaps & point) != 0;
        case D3DTEXF_LINEAR:
          return (filterCaps & linear) != 0;
        case D3DTEXF_ANISOTROPIC:
          // A zero mask means the role has no anisotropic mode; the mip filter passes 0, so an
          // anisotropic mip filter is always refused.
          return aniso && (filterCaps & aniso) != 0;
        // Filter values other than the four above count as unsupported.
        default:
          return false;
      }
    };
    if (!needs(sm[D3DSAMP_MAGFILTER], D3DPTFILTERCAPS_MAGFPOINT, D3DPTFILTERCAPS_MAGFLINEAR,
               D3DPTFILTERCAPS_MAGFANISOTROPIC) ||
        !needs(sm[D3DSAMP_MINFILTER], D3DPTFILTERCAPS_MINFPOINT, D3DPTFILTERCAPS_MINFLINEAR,
               D3DPTFILTERCAPS_MINFANISOTROPIC) ||
        !needs(sm[D3DSAMP_MIPFILTER], D3DPTFILTERCAPS_MIPFPOINT, D3DPTFILTERCAPS_MIPFLINEAR, 0))
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
    // D3DTEXF_NONE is 0 and D3DTEXF_POINT is 1, so anything above blends texels. Only then must
    // the format itself support filtering; a format without it still passes with point sampling.
    const bool filtered = sm[D3DSAMP_MAGFILTER] > D3DTEXF_POINT || sm[D3DSAMP_MINFILTER] > D3DTEXF_POINT ||
                          sm[D3DSAMP_MIPFILTER] > D3DTEXF_POINT;
    if (filtered && CheckFormat(adapter_, D3DUSAGE_QUERY_FILTER, ref.type, ref.format) != D3D_OK)
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  *pNumPasses = 1;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* pRect) {
  // Tested before Record, which reads the four edges through this pointer.
  if (!pRect) return D3DERR_INVALIDCALL;
  Record("SetScissorRect", {static_cast<double>(pRect->left), static_cast<double>(pRect->top),
                            static_cast<double>(pRect->right), static_cast<double>(pRect->bottom)});
  // An empty rectangle, with left equal to right or top equal to bottom, is accepted. The edges
  // are not compared with the render target.
  if (pRect->left > pRect->right || pRect->top > pRect->bottom) return D3DERR_INVALIDCALL;
  state_.scissor = *pRect;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* pRect) {
  Record("GetScissorRect", {});
  if (!pRect) return D3DERR_INVALIDCALL;
  *pRect = state_.scissor;
  return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL bSoftware) {
  Record("SetSoftwareVertexProcessing", {static_cast<double>(bSoftware)});
  // Only a device created with mixed processing may switch. On any other, the call succeeds only
  // if it asks for the mode chosen at creation: a software device accepts TRUE and refuses FALSE.
  if (!(behavior_ & D3DCREATE_MIXED_VERTEXPROCESSING)) {
    const bool software = (behavior_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    if ((bSoftware != FALSE) != software) return D3DERR_INVALIDCALL;
  }
  // Reduced to TRUE or FALSE, so the getter never returns another nonzero value.
  state_.softwareVertexProcessing = bSoftware ? TRUE : FALSE;
  return D3D_OK;
}

BOOL Device::GetSoftwareVertexProcessing() {
  return state_.softwareVertexProcessing;
}

HRESULT Device::SetNPatchMode(float nSegments) {
  Record("SetNPatchMode", {static_cast<double>(nSegments)});
  // Zero is allowed and is also the initial value.
  if (nSegments < 0.0f) return D3DERR_INVALIDCALL;
  state_.nPatchSegments = nSegments;
  return D3D_OK;
}

float Device::GetNPatchMode() {
  return state_.nPatchSegments;
}

// ---- Declarations, shaders, constants, streams ----

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                        IDirect3DVertexDeclaration9** ppDecl) {
  Record("CreateVertexDeclaration", {});
  if (!ppDecl) return D3DERR_INVALIDCALL;
  *ppDecl = nullptr;
  // The output is already null at this point, so a failure from here on leaves the caller with no
  // stale pointer.
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  std::vector<D3DVERTEXELEMENT9> elements;
  // On success the checked elements are in the local vector, which is then moved into the new
  // declaration, so the object doesn't depend on the caller's array.
  HRESULT hr = ValidateDeclaration(pVertexElements, Caps(), &elements);
  if (FAILED(hr)) return hr;
  *ppDecl = new VertexDeclaration(this, std::move(elements));
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
  Record("SetVertexDeclaration", {PtrArg(pDecl)});
  VertexDeclaration* d = nullptr;
  // Null skips the lookup and unbinds. A non-null pointer for which Own returns null is refused
  // before anything changes.
  if (pDecl && !(d = Own<VertexDeclaration>(pDecl))) return D3DERR_INVALIDCALL;
  VertexDeclaration* old = state_.declaration;
  state_.declaration = d;
  BindSlot(d, old);
  // A real declaration takes over from the FVF. Unbinding with null leaves the FVF as it was.
  if (d) state_.fvf = 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) {
  Record("GetVertexDeclaration", {});
  if (!ppDecl) return D3DERR_INVALIDCALL;
  *ppDecl = state_.declaration;
  if (*ppDecl) (*ppDecl)->AddRef();
  return D3D_OK;
}

// Stores the code without checking it. Zero clears the FVF but leaves a bound declaration alone; a
// nonzero code drops it.
HRESULT Device::SetFVF(DWORD FVF) {
  Record("SetFVF", {Arg(FVF)});
  state_.fvf = FVF;
  if (FVF) {
    // An FVF replaces the declaration, as the runtime does with a declaration made from it.
    VertexDeclaration* old = state_.declaration;
    // The member is cleared before Unbind is called, so state_ no longer refers to the declaration
    // while Unbind runs.
    state_.declaration = nullptr;
    if (old) old->Unbind();
  }
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
  Record("GetFVF", {});
  if (!pFVF) return D3DERR_INVALIDCALL;
  *pFVF = state_.fvf;
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) {
  Record("CreateVertexShader", {PtrArg(pFunction)});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  size_t length;
  HRESULT hr =
      D3D9CheckShaderTokens(pFunction, kD3D9MaxShaderTokens, false, Caps().VertexShaderVersion, &length);
  if (FAILED(hr)) return hr;
  *ppShader = new VertexShader(this, pFunction, length);
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
  Record("SetVertexShader", {PtrArg(pShader)});
  VertexShader* s = nullptr;
  // Null is valid and unbinds the shader; only a pointer that Own can't match is an error.
  if (pShader && !(s = Own<VertexShader>(pShader))) return D3DERR_INVALIDCALL;
  VertexShader* old = state_.vertexShader;
  state_.vertexShader = s;
  BindSlot(s, old);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) {
  Record("GetVertexShader", {});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = state_.vertexShader;
  // The returned pointer carries a new reference for the caller, separate from the device's own
  // binding.
  if (*ppShader) (*ppShader)->AddRef();
  return D3D_OK;
}

namespace {
// Copies whole registers of four values, so data must hold count * 4 elements. The range must fit
// both the limit and the array. With a limit of 256, start 250 and count 6 end exactly at 256 and
// pass, while count 7 fails. The 64-bit sum keeps a huge start from wrapping, and a count of 0
// writes nothing.
template <class T, size_t N>
HRESULT SetConsts(std::array<std::array<T, 4>, N>& store, UINT limit, UINT start, const T* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > std::min<UINT64>(limit, N)) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < count; ++i) std::copy(data + i * 4, data + i * 4 + 4, store[start + i].begin());
  return D3D_OK;
}
// Applies the same bounds as SetConsts, so a range that could be written can also be read back,
// and a rejected call leaves the caller's buffer alone.
template <class T, size_t N>
HRESULT GetConsts(const std::array<std::array<T, 4>, N>& store, UINT limit, UINT start, T* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > std::min<UINT64>(limit, N)) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < count; ++i) std::copy(store[start + i].begin(), store[start + i].end(), data + i * 4);
  return D3D_OK;
}
// Boolean registers hold one value each, so there is no factor of four, and the array size is the
// only limit.
template <size_t N>
HRESULT SetBools(std::array<BOOL, N>& store, UINT start, const BOOL* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > N) return D3DERR_INVALIDCALL;
  // Normalised on the way in, so GetBools can copy the values out unchanged.
  for (UINT i = 0; i < count; ++i) store[start + i] = data[i] ? TRUE : FALSE;
  return D3D_OK;
}
template <size_t N>
HRESULT GetBools(const std::array<BOOL, N>& store, UINT start, BOOL* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > N) return D3DERR_INVALIDCALL;
  // The bounds test above keeps both iterators inside the array; the 64-bit sum there matters
  // because start is used as an offset.
  std::copy(store.begin() + start, store.begin() + start + count, data);
  return D3D_OK;
}
// The low word of the version holds major and minor. Version 3.0 is 0xFFFF0300, which masks to
// 0x300 and gives 224 registers; 2.0 masks to 0x200 and gives 32. The result never exceeds the
// size of psFloat.
UINT PsFloatLimit(const D3DCAPS9& caps) {
  return (caps.PixelShaderVersion & 0xFFFF) >= 0x300 ? 224 : 32;
}
}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  Record("SetVertexShaderConstantF", {Arg(StartRegister), Arg(Vector4fCount)});
  // The device's cap may be below or above the 256 stored registers; SetConsts takes the smaller.
  return SetConsts(state_.vsFloat, Caps().MaxVertexShaderConst, StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  return GetConsts(state_.vsFloat, Caps().MaxVertexShaderConst, StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  Record("SetVertexShaderConstantI", {Arg(StartRegister), Arg(Vector4iCount)});
  // Integer registers have a fixed count rather than a cap, so the limit equals the array size.
  return SetConsts(state_.vsInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
  return GetConsts(state_.vsInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  Record("SetVertexShaderConstantB", {Arg(StartRegister), Arg(BoolCount)});
  return SetBools(state_.vsBool, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
  return GetBools(state_.vsBool, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  Record("SetPixelShaderConstantF", {Arg(StartRegister), Arg(Vector4fCount)});
  // The limit depends on the pixel shader version in the caps, so reads and writes must both go
  // through PsFloatLimit to agree.
  return SetConsts(state_.psFloat, PsFloatLimit(Caps()), StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  return GetConsts(state_.psFloat, PsFloatLimit(Caps()), StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  Record("SetPixelShaderConstantI", {Arg(StartRegister), Arg(Vector4iCount)});
  return SetConsts(state_.psInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
  return GetConsts(state_.psInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  Record("SetPixelShaderConstantB", {Arg(StartRegister), Arg(BoolCount)});
  return SetBools(state_.psBool, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
  return GetBools(state_.psBool, StartRegister, pConstantData, BoolCount);
}

// Binds a buffer, offset and stride to one stream. Everything is checked first, so the three
// fields change together or not at all.
HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
  Record("SetStreamSource", {Arg(StreamNumber), PtrArg(pStreamData), Arg(OffsetInBytes), Arg(Stride)});
  const D3DCAPS9 caps = Caps();
  // The cap may be larger than the array, so the smaller of the two bounds the index.
  if (StreamNumber >= std::min<UINT>(caps.MaxStreams, kStreams)) return D3DERR_INVALIDCALL;
  VertexBuffer* vb = nullptr;
  if (pStreamData && !(vb = Own<VertexBuffer>(pStreamData))) return D3DERR_INVALIDCALL;
  // Offsets must be multiples of 4: 8 passes and 6 fails. This holds even when no buffer is given.
  if (OffsetInBytes % 4) return D3DERR_INVALIDCALL;
  // An offset of 0 works on a device without stream offset support; only a nonzero one needs the
  // cap.
  if (OffsetInBytes && !(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) return D3DERR_INVALIDCALL;
  if (Stride > caps.MaxStreamStride) return D3DERR_INVALIDCALL;
  // A vertex buffer in system memory is accepted only if the device was created for software or
  // mixed vertex processing.
  if (vb && vb->pool() == D3DPOOL_SYSTEMMEM &&
      !(behavior_ & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING)))
    return D3DERR_INVALIDCALL;
  // A reference, so the assignments below change the state itself. The old pointer is saved first,
  // as BindSlot needs it. The frequency isn't touched, and unbinding still stores the given offset
  // and stride.
  StreamBinding& b = state_.streams[StreamNumber];
  VertexBuffer* old = b.buffer;
  b.buffer = vb;
  b.offset = OffsetInBytes;
  b.stride = Stride;
  BindSlot(vb, old);
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                UINT* pOffsetInBytes, UINT* pStride) {
  Record("GetStreamSource", {Arg(StreamNumber)});
  // All three outputs are required, and none is written when the call fails.
  if (!ppStreamData || !pOffsetInBytes || !pStride || StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
  const StreamBinding& b = state_.streams[StreamNumber];
  *ppStreamData = b.buffer;
  // With no buffer bound the call still succeeds, returning null along with the stored offset and
  // stride.
  if (b.buffer) b.buffer->AddRef();
  *pOffsetInBytes = b.offset;
  *pStride = b.stride;
  return D3D_OK;
}

// The two top bits of the setting are flags and the lower 30 hold the count.
// D3DSTREAMSOURCE_INDEXEDDATA | 100 asks for 100 instances and is valid; the flag alone has a
// count of 0 and is refused.
HRESULT Device::SetStreamSourceFreq(UINT StreamNumber, UINT Setting) {
  Record("SetStreamSourceFreq", {Arg(StreamNumber), Arg(Setting)});
  if (StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
  const UINT flags = Setting & (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA);
  // A stream supplies either indexed or per-instance data, so both flags together are a
  // contradiction.
  if (flags == (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA)) return D3DERR_INVALIDCALL;
  // Stream 0 can't carry the per-instance data; it has to be placed in another stream.
  if (StreamNumber == 0 && (flags & D3DSTREAMSOURCE_INSTANCEDATA)) return D3DERR_INVALIDCALL;
  if ((Setting & 0x3FFFFFFFu) == 0) return D3DERR_INVALIDCALL;
  // Stored with its flags, so whoever reads the frequency must mask them off to get the count.
  state_.streams[StreamNumber].frequency = Setting;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) {
  if (!pSetting || StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
  *pSetting = state_.streams[StreamNumber].frequency;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
  Record("SetIndices", {PtrArg(pIndexData)});
  IndexBuffer* ib = nullptr;
  // As with the other bindings, null unbinds, and a buffer that Own doesn't recognise leaves the
  // current one in place.
  if (pIndexData && !(ib = Own<IndexBuffer>(pIndexData))) return D3DERR_INVALIDCALL;
  IndexBuffer* old = state_.indices;
  state_.indices = ib;
  BindSlot(ib, old);
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
  Record("GetIndices", {});
  if (!ppIndexData) return D3DERR_INVALIDCALL;
  *ppIndexData = state_.indices;
  // The caller must release this reference; the device's binding is unaffected by it.
  if (*ppIndexData) (*ppIndexData)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) {
  Record("CreatePixelShader", {PtrArg(pFunction)});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  size_t length;
  HRESULT hr =
      D3D9CheckShaderTokens(pFunction, kD3D9MaxShaderTokens, true, Caps().PixelShaderVersion, &length);
  if (FAILED(hr)) return hr;
  *ppShader = new PixelShader(this, pFunction, length);
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
  Record("SetPixelShader", {PtrArg(pShader)});
  PixelShader* s = nullptr;
  if (pShader && !(s = Own<PixelShader>(pShader))) return D3DERR_INVALIDCALL;
  PixelShader* old = state_.pixelShader;
  // Besides choosing the shader, this decides what ValidateDevice looks at: while it is non-null
  // the texture stages are not checked.
  state_.pixelShader = s;
  BindSlot(s, old);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader) {
  Record("GetPixelShader", {});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = state_.pixelShader;
  if (*ppShader) (*ppShader)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) {
  Record("CreateQuery", {Arg(Type)});
  // Support is tested before the pointer, so a call with a null ppQuery gets a real answer about
  // the type.
  if (!QueryObject::Supported(Type)) return D3DERR_NOTAVAILABLE;
  if (!ppQuery) return D3D_OK;  // asks whether the type is supported
  *ppQuery = nullptr;
  // Reached only when an object is really wanted; a mere support question never calls
  // TakeCreateFault.
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  *ppQuery = new QueryObject(this, Type);
  return D3D_OK;
}

}  // namespace dmplat::d3d9
