// ID3DXEffect: parameters, techniques and passes on our effect parser, shaders through our HLSL compiler.
#include <d3dx9effect.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "d3dx9/core/BufferUtil.h"
#include "d3dx9/effect/EffectParser.h"
#include "d3dx9/shader/ConstantTable.h"
#include "d3dx9/shader/HlslCompiler.h"
#include "d3dx9/shader/Preprocessor.h"

namespace dmx {
namespace {

// A float parameter read as an integer: NaN is 0 and values past the range saturate.
INT SaturatedInt(float f) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0f) return std::numeric_limits<INT>::min();
  // The limit is 2^31 because INT's maximum, 2147483647, has no exact float; the largest float
  // below the limit is 2147483520. What remains is cut towards zero: 2.9 gives 2 and -2.9 gives
  // -2.
  if (f >= 2147483648.0f) return std::numeric_limits<INT>::max();
  return static_cast<INT>(f);
}

// A float parameter bound to an integer state: whole numbers as they are (negative ones as two's
// complement), NaN as 0, anything past 32 bits saturated.
DWORD IntegerStateBits(float f) {
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0f) return 0x80000000u;
  // As a float this literal rounds to 4294967296, so the largest value that gets past it is
  // 4294967040.
  if (f >= 4294967295.0f) return 0xFFFFFFFFu;
  // The step through 64 bits is what keeps negative numbers defined: -1.0f becomes -1 and then
  // 0xFFFFFFFF, whereas a direct cast of a negative float to an unsigned type is undefined.
  return static_cast<DWORD>(static_cast<std::int64_t>(f));
}

// A parameter or an annotation. Numbers sit in value.values as floats whatever the declared type,
// so integers and booleans are converted on the way in and out. Copying the struct copies the
// texture pointer without a reference of its own; Build copies only while it is still null.
struct Param {
  FxValue value;
  DWORD flags = 0;
  std::deque<Param> annotations;
  std::vector<FxState> samplerStates;
  IDirect3DBaseTexture9* texture = nullptr;  // textures: one reference held
};

// One compiled entry point, shared by the passes that name the same profile and entry. `vertex`
// tells which interface `object` has, and so which cast is right.
struct Shader {
  std::string profile, entry;
  std::vector<DWORD> tokens;
  ConstantTableData table;
  IUnknown* object = nullptr;  // IDirect3DVertexShader9 or IDirect3DPixelShader9
  bool vertex = false;
};

struct Pass {
  std::string name;
  std::deque<Param> annotations;
  std::vector<FxState> states;
  int vertexShader = -1, pixelShader = -1;  // index into shaders; -1: not set by the pass
  // These flags tell a pass that assigns no shader from one that assigns a null shader: both have
  // index -1, but only the second makes BeginPass call the device.
  bool setsVertexShader = false, setsPixelShader = false;
};

struct Technique {
  std::string name;
  std::deque<Param> annotations;
  std::deque<Pass> passes;
};

// One saved device state, restored by End.
struct SavedState {
  // The kind decides which fields count: `stage` for samplers and textures, `state` for render and
  // sampler states, `value` for those two, and `object` for textures and shaders, with one
  // reference held.
  enum Kind { kRender, kSampler, kTexture, kVertexShader, kPixelShader } kind;
  DWORD stage = 0, state = 0, value = 0;
  IUnknown* object = nullptr;
};

// Handles given to the caller are the c_str() pointers of names inside this object. They stay good
// because Build finishes the lists before the caller sees the effect, and no method renames or
// removes an entry later.
class Effect final : public ID3DXEffect {
 public:
  explicit Effect(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }
  // The saved objects, textures and shaders are released before the device reference taken in the
  // constructor.
  ~Effect() override {
    ReleaseSaved();
    for (Param& p : params_)
      if (p.texture) p.texture->Release();
    for (Shader& s : shaders_)
      if (s.object) s.object->Release();
    device_->Release();
  }

  // Copies the parsed parameters, then compiles the shaders of the passes. Errors are gathered
  // instead of stopping at the first, so that the caller sees them together. On failure the effect
  // is half built and fit only for Release.
  HRESULT Build(const FxFile& fx, const std::vector<SourcePos>& lines, const D3DXMACRO* defines, DWORD flags,
                std::vector<Diagnostic>* errors) {
    for (const FxParameter& p : fx.parameters) {
      Param param;
      param.value = p.value;
      // One float per component: a float4x4 array of 3 elements has 4 * 4 * 3 = 48. A non-array
      // has 0 elements and counts as one. The resize keeps the values the parser found and fills
      // the rest with zeros, so later reads by row and column stay in range.
      UINT count = param.value.rows * param.value.columns * std::max(1u, param.value.elements);
      if (param.value.parameterClass != D3DXPC_OBJECT) param.value.values.resize(count, 0.0f);
      for (const FxValue& a : p.annotations) {
        Param ann;
        ann.value = a;
        ann.flags = D3DX_PARAMETER_ANNOTATION;
        param.annotations.push_back(ann);
      }
      param.samplerStates = p.samplerStates;
      params_.push_back(std::move(param));
    }
    // This runs after the parameters are all in place, so a sampler may name a texture declared
    // further down.
    for (const FxParameter& p : fx.parameters)
      for (const FxState& s : p.samplerStates)
        if (s.kind == FxState::kTexture && !FindParam(s.parameter))
          errors->push_back(
              {s.where.file, s.where.line, 1, 3000, "unknown texture parameter '" + s.parameter + "'"});
    for (const FxTechnique& t : fx.techniques) {
      Technique tech;
      tech.name = t.name;
      for (const FxValue& a : t.annotations) tech.annotations.push_back(Annotation(a));
      for (const FxPass& fp : t.passes) {
        Pass pass;
        pass.name = fp.name;
        for (const FxValue& a : fp.annotations) pass.annotations.push_back(Annotation(a));
        for (const FxState& s : fp.states) {
          if (s.kind == FxState::kVertexShader || s.kind == FxState::kPixelShader) {
            bool vertex = s.kind == FxState::kVertexShader;
            // A shader state without a profile assigns a null shader: it gets index -1 and still
            // sets the flag. A failed compile also gives -1 but skips the assignment, its message
            // already being in `errors`.
            int index = s.profile.empty() ? -1 : ShaderFor(fx, lines, defines, flags, s, errors);
            if (!s.profile.empty() && index < 0) continue;
            (vertex ? pass.vertexShader : pass.pixelShader) = index;
            (vertex ? pass.setsVertexShader : pass.setsPixelShader) = true;
          } else {
            // The state is kept even if its parameter is unknown; the recorded error makes Build
            // fail at the end anyway.
            if (!s.parameter.empty() && !FindParam(s.parameter))
              errors->push_back(
                  {s.where.file, s.where.line, 1, 3000, "unknown parameter '" + s.parameter + "'"});
            pass.states.push_back(s);
          }
        }
        tech.passes.push_back(std::move(pass));
      }
      techniques_.push_back(std::move(tech));
    }
    if (!errors->empty()) return E_FAIL;
    // The first technique is the current one from the start, so Begin works without SetTechnique.
    current_ = techniques_.empty() ? nullptr : &techniques_.front();
    return D3D_OK;
  }

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXBaseEffect || riid == IID_ID3DXEffect) {
      AddRef();
      *ppv = static_cast<ID3DXEffect*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

  // ID3DXBaseEffect
  HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Creator = "Duskmire effect compiler";
    desc->Parameters = static_cast<UINT>(params_.size());
    desc->Techniques = static_cast<UINT>(techniques_.size());
    // Counts distinct profile and entry pairs, not uses, because ShaderFor shares its results.
    desc->Functions = static_cast<UINT>(shaders_.size());
    return D3D_OK;
  }
  // The strings handed out belong to the effect and must not be freed by the caller. A missing
  // semantic is reported as null, not as an empty string.
  HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* desc) override {
    const Param* p = ParamOrAnnotation(h);
    if (!p || !desc) return D3DERR_INVALIDCALL;
    const FxValue& v = p->value;
    desc->Name = v.name.c_str();
    desc->Semantic = v.semantic.empty() ? nullptr : v.semantic.c_str();
    desc->Class = v.parameterClass;
    desc->Type = v.type;
    desc->Rows = v.rows;
    desc->Columns = v.columns;
    desc->Elements = v.elements;
    desc->Annotations = static_cast<UINT>(p->annotations.size());
    desc->StructMembers = 0;
    desc->Flags = p->flags;
    // An object parameter is passed as a pointer, so it reports a pointer's size; a float4 reports
    // 4 * 4 = 16 bytes, the size GetValue asks for.
    desc->Bytes = v.parameterClass == D3DXPC_OBJECT ? static_cast<UINT>(sizeof(void*))
                                                    : static_cast<UINT>(v.values.size() * 4);
    return D3D_OK;
  }
  HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* desc) override {
    const Technique* t = FindTechnique(h);
    if (!t || !desc) return D3DERR_INVALIDCALL;
    desc->Name = t->name.c_str();
    desc->Passes = static_cast<UINT>(t->passes.size());
    desc->Annotations = static_cast<UINT>(t->annotations.size());
    return D3D_OK;
  }
  HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* desc) override {
    const Pass* p = FindPass(h);
    if (!p || !desc) return D3DERR_INVALIDCALL;
    desc->Name = p->name.c_str();
    desc->Annotations = static_cast<UINT>(p->annotations.size());
    // The shader functions are pointers into the effect's own token arrays; a null shader and an
    // unset one both give null.
    desc->pVertexShaderFunction = p->vertexShader >= 0 ? shaders_[p->vertexShader].tokens.data() : nullptr;
    desc->pPixelShaderFunction = p->pixelShader >= 0 ? shaders_[p->pixelShader].tokens.data() : nullptr;
    return D3D_OK;
  }
  D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
    if (parent) return nullptr;  // no structure members
    // Parameters, techniques and passes are handed out in the order of the source; an index past
    // the end gives null, which ends a caller's loop.
    return index < params_.size() ? Handle(params_[index]) : nullptr;
  }
  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (parent || !name) return nullptr;
    const Param* p = FindParam(name);
    return p ? Handle(*p) : nullptr;
  }
  D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (parent || !semantic) return nullptr;
    for (const Param& p : params_)
      if (EqualNoCase(p.value.semantic, semantic)) return Handle(p);
    return nullptr;
  }
  D3DXHANDLE GetParameterElement(D3DXHANDLE h, UINT index) override {
    // Elements are not separate parameters here: only the first element is the parameter itself.
    Param* p = FindParamHandle(h);
    if (!p || index >= std::max(1u, p->value.elements)) return nullptr;
    return index == 0 ? Handle(*p) : nullptr;
  }
  D3DXHANDLE GetTechnique(UINT index) override {
    return index < techniques_.size() ? techniques_[index].name.c_str() : nullptr;
  }
  D3DXHANDLE GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (const Technique& t : techniques_)
      if (t.name == name) return t.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetPass(D3DXHANDLE tech, UINT index) override {
    const Technique* t = FindTechnique(tech);
    return t && index < t->passes.size() ? t->passes[index].name.c_str() : nullptr;
  }
  D3DXHANDLE GetPassByName(D3DXHANDLE tech, LPCSTR name) override {
    const Technique* t = FindTechnique(tech);
    if (!t || !name) return nullptr;
    for (const Pass& p : t->passes)
      if (p.name == name) return p.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) override {
    // The object may be a parameter, a technique or a pass; AnnotationsOf finds out which.
    std::deque<Param>* list = AnnotationsOf(object);
    return list && index < list->size() ? Handle((*list)[index]) : nullptr;
  }
  D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, LPCSTR name) override {
    std::deque<Param>* list = AnnotationsOf(object);
    if (!list || !name) return nullptr;
    for (const Param& a : *list)
      if (a.value.name == name) return Handle(a);
    return nullptr;
  }

  // Writes as many whole four-byte values as both sides have and leaves the rest of the parameter
  // as it was. With 10 bytes for a float4, two values change.
  HRESULT SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    Param* p = FindParamHandle(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->value.parameterClass == D3DXPC_OBJECT) {
      if (IsTexture(p->value.type) && bytes >= sizeof(void*)) {
        IDirect3DBaseTexture9* t;
        std::memcpy(&t, data, sizeof t);
        // Going through SetTexture keeps the reference counts right.
        return SetTexture(h, t);
      }
      return D3DERR_INVALIDCALL;
    }
    size_t n = std::min(p->value.values.size(), static_cast<size_t>(bytes / 4));
    if (p->value.type == D3DXPT_FLOAT) {
      std::memcpy(p->value.values.data(), data, n * 4);
    } else {
      const std::int32_t* ints = static_cast<const std::int32_t*>(data);
      // Integers are kept as floats, exact up to 2^24: 16777217 comes back as 16777216.
      for (size_t i = 0; i < n; ++i) p->value.values[i] = static_cast<float>(ints[i]);
    }
    return D3D_OK;
  }
  HRESULT GetValue(D3DXHANDLE h, LPVOID data, UINT bytes) override {
    const Param* p = ParamOrAnnotation(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->value.parameterClass == D3DXPC_OBJECT) {
      if (IsTexture(p->value.type) && bytes >= sizeof(void*)) {
        // The caller gets a reference of its own and has to release it; an unset texture is
        // returned as null with success.
        if (p->texture) p->texture->AddRef();
        std::memcpy(data, &p->texture, sizeof(void*));
        return D3D_OK;
      }
      return D3DERR_INVALIDCALL;
    }
    // Unlike SetValue, which takes less data, this refuses a buffer that cannot hold the whole
    // value.
    if (bytes < p->value.values.size() * 4) return D3DERR_INVALIDCALL;
    if (p->value.type == D3DXPT_FLOAT) {
      std::memcpy(data, p->value.values.data(), p->value.values.size() * 4);
    } else {
      std::int32_t* ints = static_cast<std::int32_t*>(data);
      for (size_t i = 0; i < p->value.values.size(); ++i) ints[i] = SaturatedInt(p->value.values[i]);
    }
    return D3D_OK;
  }
  HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetFloats(h, std::vector<float>{b ? 1.0f : 0.0f}); }
  HRESULT GetBool(D3DXHANDLE h, BOOL* b) override {
    float f = 0;
    // The value goes to a local first, so *b changes only when the read succeeded.
    HRESULT hr = GetFloats(h, &f, 1);
    if (SUCCEEDED(hr) && b) *b = f != 0.0f;
    return b ? hr : D3DERR_INVALIDCALL;
  }
  HRESULT SetInt(D3DXHANDLE h, INT n) override {
    return SetFloats(h, std::vector<float>{static_cast<float>(n)});
  }
  HRESULT GetInt(D3DXHANDLE h, INT* n) override {
    float f = 0;
    HRESULT hr = GetFloats(h, &f, 1);
    if (SUCCEEDED(hr) && n) *n = SaturatedInt(f);
    return n ? hr : D3DERR_INVALIDCALL;
  }
  HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override { return SetFloats(h, std::vector<float>{f}); }
  HRESULT GetFloat(D3DXHANDLE h, FLOAT* f) override { return f ? GetFloats(h, f, 1) : D3DERR_INVALIDCALL; }
  HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* f, UINT count) override {
    // Null is allowed with a count of 0, which builds an empty list and changes nothing.
    if (!f && count) return D3DERR_INVALIDCALL;
    return SetFloats(h, std::vector<float>(f, f + count));
  }
  HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* f, UINT count) override {
    return f || !count ? GetFloats(h, f, count) : D3DERR_INVALIDCALL;
  }
  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
    if (!v) return D3DERR_INVALIDCALL;
    return SetFloats(h, std::vector<float>{v->x, v->y, v->z, v->w});
  }
  HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
    if (!v) return D3DERR_INVALIDCALL;
    // A parameter with fewer than four values leaves the other components at 0: a float2 (5, 6)
    // reads as (5, 6, 0, 0).
    float f[4] = {0, 0, 0, 0};
    HRESULT hr = GetFloats(h, f, 4);
    if (SUCCEEDED(hr)) *v = D3DXVECTOR4(f);
    return hr;
  }
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrixImpl(h, m, false); }
  HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrixImpl(h, m, true); }
  HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
    const Param* p = FindParamHandle(h);
    if (!p || !m || p->value.parameterClass == D3DXPC_OBJECT) return D3DERR_INVALIDCALL;
    // Values are packed by the parameter's own column count and spread over rows of four. In a
    // float4x3, row 1 column 0 is value 3 and goes to out[4]; the missing fourth column stays 0.
    // For an array only the first element is read.
    float out[16] = {};
    for (UINT r = 0; r < p->value.rows; ++r)
      for (UINT c = 0; c < p->value.columns; ++c) out[r * 4 + c] = p->value.values[r * p->value.columns + c];
    std::memcpy(m->m, out, sizeof out);
    return D3D_OK;
  }
  HRESULT SetString(D3DXHANDLE h, LPCSTR s) override {
    Param* p = FindParamHandle(h);
    if (!p || !s || p->value.type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
    p->value.text = s;
    return D3D_OK;
  }
  HRESULT GetString(D3DXHANDLE h, LPCSTR* s) override {
    const Param* p = ParamOrAnnotation(h);
    if (!p || !s || p->value.type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
    *s = p->value.text.c_str();
    return D3D_OK;
  }
  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* texture) override {
    Param* p = FindParamHandle(h);
    if (!p || !IsTexture(p->value.type)) return D3DERR_INVALIDCALL;
    // The new reference is taken before the old one is given up, so setting the same texture again
    // cannot destroy it in between.
    if (texture) texture->AddRef();
    if (p->texture) p->texture->Release();
    p->texture = texture;
    return D3D_OK;
  }
  HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** texture) override {
    Param* p = FindParamHandle(h);
    if (!p || !texture || !IsTexture(p->value.type)) return D3DERR_INVALIDCALL;
    *texture = p->texture;
    if (p->texture) p->texture->AddRef();
    return D3D_OK;
  }

  // ID3DXEffect
  HRESULT GetPool(LPD3DXEFFECTPOOL* pool) override {
    if (!pool) return D3DERR_INVALIDCALL;
    *pool = nullptr;
    return D3D_OK;
  }
  HRESULT SetTechnique(D3DXHANDLE h) override {
    Technique* t = FindTechnique(h);
    // The technique cannot change between Begin and End, because the saved states and the active
    // pass belong to the current one.
    if (!t || begun_) return D3DERR_INVALIDCALL;
    current_ = t;
    return D3D_OK;
  }
  D3DXHANDLE GetCurrentTechnique() override { return current_ ? current_->name.c_str() : nullptr; }
  // Build created the shaders of each technique on this device or failed, so a technique that
  // exists counts as valid.
  HRESULT ValidateTechnique(D3DXHANDLE h) override { return FindTechnique(h) ? D3D_OK : D3DERR_INVALIDCALL; }
  HRESULT FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override {
    if (!next) return D3DERR_INVALIDCALL;
    // A null handle starts the search at the first technique. After the last one *next is null and
    // the call still succeeds.
    size_t start = 0;
    if (h) {
      Technique* t = FindTechnique(h);
      if (!t) return D3DERR_INVALIDCALL;
      for (size_t i = 0; i < techniques_.size(); ++i)
        if (&techniques_[i] == t) start = i + 1;
    }
    *next = start < techniques_.size() ? techniques_[start].name.c_str() : nullptr;
    return D3D_OK;
  }
  // A parameter counts as used if a state of some pass names it, if a shader of some pass has a
  // constant of that name, or if it is the texture of a sampler that such a shader reads.
  BOOL IsParameterUsed(D3DXHANDLE h, D3DXHANDLE tech) override {
    const Param* p = FindParamHandle(h);
    const Technique* t = FindTechnique(tech);
    if (!p || !t) return FALSE;
    for (const Pass& pass : t->passes) {
      for (const FxState& s : pass.states)
        if (s.parameter == p->value.name) return TRUE;
      for (int index : {pass.vertexShader, pass.pixelShader}) {
        if (index < 0) continue;
        for (const ConstantInfo& c : shaders_[index].table.constants) {
          if (c.name == p->value.name) return TRUE;
          const Param* sampler = FindParam(c.name);
          if (sampler)
            for (const FxState& s : sampler->samplerStates)
              if (s.kind == FxState::kTexture && s.parameter == p->value.name) return TRUE;
        }
      }
    }
    return FALSE;
  }

  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (!current_ || begun_) return D3DERR_INVALIDCALL;
    begun_ = true;
    // SaveStates reads flags_ and current_, so both must be set before it runs.
    flags_ = flags;
    if (passes) *passes = static_cast<UINT>(current_->passes.size());
    // Without saving, saved_ stays empty and End has nothing to put back, so the pass's states
    // remain on the device.
    if (!(flags & D3DXFX_DONOTSAVESTATE)) SaveStates();
    return D3D_OK;
  }
  HRESULT BeginPass(UINT index) override {
    // Passes do not nest: EndPass has to come before the next BeginPass.
    if (!begun_ || activePass_ || index >= current_->passes.size()) return D3DERR_INVALIDCALL;
    // The pass stays active even if a device call below fails, so EndPass is still due. Failures
    // do not stop the work; the first one is returned.
    activePass_ = &current_->passes[index];
    Pass& pass = *activePass_;
    HRESULT result = D3D_OK;
    // A pass that does not mention a shader leaves the device's shader alone; one that assigns
    // null clears it.
    if (pass.setsVertexShader) {
      auto* s = pass.vertexShader >= 0
                    ? static_cast<IDirect3DVertexShader9*>(shaders_[pass.vertexShader].object)
                    : nullptr;
      Keep(&result, device_->SetVertexShader(s));
    }
    if (pass.setsPixelShader) {
      auto* s = pass.pixelShader >= 0 ? static_cast<IDirect3DPixelShader9*>(shaders_[pass.pixelShader].object)
                                      : nullptr;
      Keep(&result, device_->SetPixelShader(s));
    }
    Keep(&result, ApplyPass(pass));
    return result;
  }
  HRESULT CommitChanges() override {
    if (!activePass_) return D3DERR_INVALIDCALL;
    // Sends the pass's states, textures and constants again with the parameters' present values.
    // The shaders themselves cannot change within a pass and are not set again. Parameter changes
    // made after BeginPass reach the device only through this call.
    return ApplyPass(*activePass_);
  }
  HRESULT EndPass() override {
    if (!activePass_) return D3DERR_INVALIDCALL;
    // Only the marker is cleared. The device keeps the states of the pass until End puts the saved
    // ones back.
    activePass_ = nullptr;
    return D3D_OK;
  }
  HRESULT End() override {
    if (!begun_) return D3DERR_INVALIDCALL;
    // Clearing the pass here lets End follow a BeginPass even without EndPass.
    activePass_ = nullptr;
    begun_ = false;
    HRESULT result = D3D_OK;
    // Failures do not break off the loop, so as much of the old state as possible comes back. A
    // saved null texture or shader is restored as null.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      const SavedState& s = *it;
      switch (s.kind) {
        case SavedState::kRender:
          Keep(&result, device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), s.value));
          break;
        case SavedState::kSampler:
          Keep(&result,
               device_->SetSamplerState(s.stage, static_cast<D3DSAMPLERSTATETYPE>(s.state), s.value));
          break;
        case SavedState::kTexture:
          Keep(&result, device_->SetTexture(s.stage, static_cast<IDirect3DBaseTexture9*>(s.object)));
          break;
        case SavedState::kVertexShader:
          Keep(&result, device_->SetVertexShader(static_cast<IDirect3DVertexShader9*>(s.object)));
          break;
        case SavedState::kPixelShader:
          Keep(&result, device_->SetPixelShader(static_cast<IDirect3DPixelShader9*>(s.object)));
          break;
      }
    }
    // The references from SaveStates are let go only after the device has been handed the objects
    // again.
    ReleaseSaved();
    return result;
  }
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    // The caller receives its own reference and has to release it.
    device_->AddRef();
    *device = device_;
    return D3D_OK;
  }
  HRESULT OnLostDevice() override {
    // The effect holds no default-pool resources; a technique in progress is abandoned and the states it
    // saved are let go, so that no reference keeps a lost resource alive.
    activePass_ = nullptr;
    begun_ = false;
    ReleaseSaved();
    return D3D_OK;
  }
  HRESULT OnResetDevice() override { return D3D_OK; }

 private:
  static bool EqualNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    // Different lengths are ruled out first, so the loop can index both strings up to n. The casts
    // to unsigned char matter because tolower is undefined for negative values.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
  // Relies on the texture types standing next to each other in the D3DXPARAMETER_TYPE enumeration,
  // from the untyped one to the cube.
  static bool IsTexture(D3DXPARAMETER_TYPE t) { return t >= D3DXPT_TEXTURE && t <= D3DXPT_TEXTURECUBE; }
  // Keeps the first failure and ignores later results, so a method can carry on and still report
  // what went wrong first.
  static void Keep(HRESULT* result, HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(*result)) *result = hr;
  }
  static D3DXHANDLE Handle(const Param& p) { return p.value.name.c_str(); }

  static Param Annotation(const FxValue& a) {
    Param p;
    p.value = a;
    p.flags = D3DX_PARAMETER_ANNOTATION;
    return p;
  }

  const Param* FindParam(const std::string& name) const {
    for (const Param& p : params_)
      if (p.value.name == name) return &p;
    return nullptr;
  }
  // A handle is one of our name pointers, or a parameter name.
  Param* FindParamHandle(D3DXHANDLE h) {
    if (!h) return nullptr;
    // Exact pointers are tried first. The second loop compares text, which lets callers pass a
    // literal such as "World" wherever a handle is expected; it reads the handle as a
    // zero-terminated string.
    for (Param& p : params_)
      if (p.value.name.c_str() == h) return &p;
    for (Param& p : params_)
      if (p.value.name == h) return &p;
    return nullptr;
  }
  // Used by the calls that read. Those that write use FindParamHandle instead, which searches
  // params_ alone. Annotations are found by pointer, not by name, since different objects may have
  // annotations of the same name.
  const Param* ParamOrAnnotation(D3DXHANDLE h) {
    if (Param* p = FindParamHandle(h)) return p;
    for (Param& p : params_)
      for (Param& a : p.annotations)
        if (a.value.name.c_str() == h) return &a;
    for (Technique& t : techniques_) {
      for (Param& a : t.annotations)
        if (a.value.name.c_str() == h) return &a;
      for (Pass& pass : t.passes)
        for (Param& a : pass.annotations)
          if (a.value.name.c_str() == h) return &a;
    }
    return nullptr;
  }
  Technique* FindTechnique(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (Technique& t : techniques_)
      if (t.name.c_str() == h) return &t;
    for (Technique& t : techniques_)
      if (t.name == h) return &t;
    return nullptr;
  }
  // Passes are matched by pointer only: names such as "P0" often recur in several techniques, so
  // the text alone would not tell which pass is meant.
  Pass* FindPass(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (Technique& t : techniques_)
      for (Pass& p : t.passes)
        if (p.name.c_str() == h) return &p;
    return nullptr;
  }
  std::deque<Param>* AnnotationsOf(D3DXHANDLE h) {
    if (!h) return nullptr;
    // The pointers of parameters, techniques and passes are all tried before any text. A
    // technique's handle therefore finds the technique even if a parameter has the same name; for
    // plain text the parameter wins.
    for (Param& p : params_)
      if (p.value.name.c_str() == h) return &p.annotations;
    for (Technique& t : techniques_) {
      if (t.name.c_str() == h) return &t.annotations;
      for (Pass& p : t.passes)
        if (p.name.c_str() == h) return &p.annotations;
    }
    if (Param* p = FindParamHandle(h)) return &p->annotations;
    if (Technique* t = FindTechnique(h)) return &t->annotations;
    return nullptr;
  }

  HRESULT SetFloats(D3DXHANDLE h, const std::vector<float>& values) {
    Param* p = FindParamHandle(h);
    if (!p || p->value.parameterClass == D3DXPC_OBJECT) return D3DERR_INVALIDCALL;
    // Surplus values are dropped and missing ones leave the old contents: four floats set on a
    // float3 write three, and one float set on a float4 changes only the first.
    size_t n = std::min(values.size(), p->value.values.size());
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), p->value.values.begin());
    return D3D_OK;
  }
  HRESULT GetFloats(D3DXHANDLE h, float* out, UINT count) {
    const Param* p = ParamOrAnnotation(h);
    if (!p || p->value.parameterClass == D3DXPC_OBJECT) return D3DERR_INVALIDCALL;
    // Components past the parameter's end read as 0, so `out` is filled to `count` in each
    // successful call.
    for (UINT i = 0; i < count; ++i) out[i] = i < p->value.values.size() ? p->value.values[i] : 0.0f;
    return D3D_OK;
  }
  HRESULT SetMatrixImpl(D3DXHANDLE h, const D3DXMATRIX* m, bool transpose) {
    Param* p = FindParamHandle(h);
    if (!p || !m || p->value.parameterClass == D3DXPC_OBJECT) return D3DERR_INVALIDCALL;
    // Takes only the rows and columns the parameter has, in its packed order: a float4x3 gets 12
    // values, the first three of each row. Transposing swaps the indices on the matrix side only.
    // For an array just the first element is written.
    std::vector<float> values;
    for (UINT r = 0; r < p->value.rows; ++r)
      for (UINT c = 0; c < p->value.columns; ++c) values.push_back(transpose ? m->m[c][r] : m->m[r][c]);
    return SetFloats(h, values);
  }

  // Returns the index of the shader for this profile and entry, compiling it at first use, or -1
  // with the reasons added to `errors`. Two passes that both ask for vs_2_0 and "main" get the
  // same index and one device object.
  int ShaderFor(const FxFile& fx, const std::vector<SourcePos>& lines, const D3DXMACRO* defines, DWORD flags,
                const FxState& s, std::vector<Diagnostic>* errors) {
    for (size_t i = 0; i < shaders_.size(); ++i)
      if (shaders_[i].profile == s.profile && shaders_[i].entry == s.entry) return static_cast<int>(i);
    HlslRequest request;
    request.source = fx.hlsl;
    // The position table belongs to the caller and is only pointed to; it lets messages refer to
    // the source before preprocessing.
    request.lines = &lines;
    (void)defines;  // already applied by our preprocessor
    request.entry = s.entry;
    request.profile = s.profile;
    request.flags = flags;
    HlslResult result;
    if (!CompileHlsl(request, &result)) {
      errors->insert(errors->end(), result.errors.begin(), result.errors.end());
      return -1;
    }
    Shader shader;
    shader.profile = s.profile;
    shader.entry = s.entry;
    shader.tokens = result.tokens;
    shader.table = result.table;
    // True when the profile begins with "vs", as in vs_3_0; any other profile is created as a
    // pixel shader.
    shader.vertex = s.profile.rfind("vs", 0) == 0;
    HRESULT hr;
    if (shader.vertex) {
      IDirect3DVertexShader9* vs = nullptr;
      hr = device_->CreateVertexShader(shader.tokens.data(), &vs);
      // The reference that comes with the new object moves into the Shader; the effect's
      // destructor releases it.
      shader.object = vs;
    } else {
      IDirect3DPixelShader9* ps = nullptr;
      hr = device_->CreatePixelShader(shader.tokens.data(), &ps);
      shader.object = ps;
    }
    if (FAILED(hr) || !shader.object) {
      errors->push_back({s.where.file, s.where.line, 1, 3000,
                         "the device refused the shader '" + s.entry + "' (" + s.profile + ")"});
      return -1;
    }
    shaders_.push_back(std::move(shader));
    return static_cast<int>(shaders_.size() - 1);
  }

  DWORD StateValue(const FxState& s) const {
    // A state without a parameter has its literal value from the parser, which is also the
    // fallback when the parameter holds no numbers.
    if (s.parameter.empty()) return s.value;
    const Param* p = FindParam(s.parameter);
    if (!p || p->value.values.empty()) return s.value;
    float f = p->value.values[0];
    DWORD bits;
    // Some render states take a float's bit pattern in their DWORD: 1.0f then goes out as
    // 0x3F800000. For the others the same 1.0f becomes the integer 1.
    if (s.floatValue)
      std::memcpy(&bits, &f, sizeof bits);
    else
      bits = IntegerStateBits(f);
    return bits;
  }

  static DWORD SamplerStage(const Shader& shader, UINT index) {
    // Direct3D 9 numbers vertex texture samplers from D3DVERTEXTEXTURESAMPLER0, which is 257, so
    // s2 of a vertex shader is stage 259 while s2 of a pixel shader is stage 2.
    return shader.vertex ? D3DVERTEXTEXTURESAMPLER0 + index : index;
  }

  HRESULT ApplyPass(const Pass& pass) {
    HRESULT result = D3D_OK;
    // The pass's own states go first, in source order. The sampler parameters used by the shaders
    // follow, so on a shared stage and state the sampler parameter has the last word.
    for (const FxState& s : pass.states) {
      if (s.kind == FxState::kRender) {
        Keep(&result, device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), StateValue(s)));
      } else if (s.kind == FxState::kSampler) {
        Keep(&result,
             device_->SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.state), StateValue(s)));
      } else if (s.kind == FxState::kTexture) {
        const Param* t = FindParam(s.parameter);
        Keep(&result, device_->SetTexture(s.index, t ? t->texture : nullptr));
      }
    }
    for (int index : {pass.vertexShader, pass.pixelShader}) {
      if (index < 0) continue;
      const Shader& shader = shaders_[index];
      for (const ConstantInfo& c : shader.table.constants) {
        const Param* p = FindParam(c.name);
        // A constant without a parameter of the same name is left as it is on the device.
        if (!p) continue;
        // A sampler constant has no numbers to upload. Its parameter lists the texture and the
        // filter or address states, which are applied to the stage its register stands for.
        if (c.registerSet == D3DXRS_SAMPLER) {
          DWORD stage = SamplerStage(shader, c.registerIndex);
          for (const FxState& s : p->samplerStates) {
            if (s.kind == FxState::kTexture) {
              const Param* t = FindParam(s.parameter);
              // An unset texture parameter binds null and so clears what an earlier pass left on
              // this stage.
              Keep(&result, device_->SetTexture(stage, t ? t->texture : nullptr));
            } else if (s.kind == FxState::kSampler) {
              Keep(&result,
                   device_->SetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(s.state), StateValue(s)));
            }
          }
          continue;
        }
        if (p->value.parameterClass == D3DXPC_OBJECT) continue;
        ConstantInfo layout = c;
        // The effect keeps values in HLSL order; the parameter's class says how matrices are stored.
        std::vector<float> regs;
        UINT n =
            LayoutRegisters(layout, p->value.values.data(), static_cast<UINT>(p->value.values.size()), &regs);
        // n counts registers of four floats, the unit SetVertexShaderConstantF and its pixel
        // counterpart expect. With none to fill there is nothing to send.
        if (!n) continue;
        if (shader.vertex)
          Keep(&result, device_->SetVertexShaderConstantF(c.registerIndex, regs.data(), n));
        else
          Keep(&result, device_->SetPixelShaderConstantF(c.registerIndex, regs.data(), n));
      }
    }
    return result;
  }

  // Walks through the passes of the current technique and records the device's present value of
  // what they will set. It has to run before the first pass changes anything. A state that the
  // device fails to report is left out and so is not restored. Shader constants are not saved.
  void SaveStates() {
    // One set serves three kinds of state, told apart by the first number: 0 for render states, -1
    // for textures and 1000 plus the stage for samplers. State 5 on stage 2 is {1002, 5}. The set
    // stops a state used by several passes from being saved twice.
    std::set<std::pair<int, DWORD>> seen;
    auto saveSampler = [&](DWORD stage, DWORD state) {
      if (flags_ & D3DXFX_DONOTSAVESAMPLERSTATE) return;
      if (!seen.insert({1000 + static_cast<int>(stage), state}).second) return;
      SavedState s{SavedState::kSampler, stage, state, 0, nullptr};
      if (SUCCEEDED(device_->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(state), &s.value)))
        saved_.push_back(s);
    };
    auto saveTexture = [&](DWORD stage) {
      // The sampler flag covers textures as well as sampler states.
      if (flags_ & D3DXFX_DONOTSAVESAMPLERSTATE) return;
      if (!seen.insert({-1, stage}).second) return;
      IDirect3DBaseTexture9* t = nullptr;
      // GetTexture adds a reference to what it returns. saved_ keeps it until ReleaseSaved, so the
      // caller's texture survives even if the effect's binding replaces its last other use.
      if (SUCCEEDED(device_->GetTexture(stage, &t))) saved_.push_back({SavedState::kTexture, stage, 0, 0, t});
    };
    bool vs = false, ps = false;
    for (const Pass& pass : current_->passes) {
      for (const FxState& s : pass.states) {
        if (s.kind == FxState::kRender && seen.insert({0, s.state}).second) {
          SavedState saved{SavedState::kRender, 0, s.state, 0, nullptr};
          if (SUCCEEDED(device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), &saved.value)))
            saved_.push_back(saved);
        } else if (s.kind == FxState::kSampler) {
          saveSampler(s.index, s.state);
        } else if (s.kind == FxState::kTexture) {
          saveTexture(s.index);
        }
      }
      vs = vs || pass.setsVertexShader;
      ps = ps || pass.setsPixelShader;
      // The shaders' sampler parameters are followed just as in ApplyPass, with the same stage
      // numbers; a state set there but not collected here would stay changed after End.
      for (int index : {pass.vertexShader, pass.pixelShader}) {
        if (index < 0) continue;
        const Shader& shader = shaders_[index];
        for (const ConstantInfo& c : shader.table.constants) {
          if (c.registerSet != D3DXRS_SAMPLER) continue;
          const Param* p = FindParam(c.name);
          if (!p) continue;
          DWORD stage = SamplerStage(shader, c.registerIndex);
          for (const FxState& s : p->samplerStates) {
            if (s.kind == FxState::kTexture)
              saveTexture(stage);
            else if (s.kind == FxState::kSampler)
              saveSampler(stage, s.state);
          }
        }
      }
    }
    // Each shader kind is saved once, and only if some pass assigns it. Like the texture, it comes
    // with a reference that ReleaseSaved gives back.
    if (!(flags_ & D3DXFX_DONOTSAVESHADERSTATE)) {
      if (vs) {
        IDirect3DVertexShader9* s = nullptr;
        if (SUCCEEDED(device_->GetVertexShader(&s)))
          saved_.push_back({SavedState::kVertexShader, 0, 0, 0, s});
      }
      if (ps) {
        IDirect3DPixelShader9* s = nullptr;
        if (SUCCEEDED(device_->GetPixelShader(&s))) saved_.push_back({SavedState::kPixelShader, 0, 0, 0, s});
      }
    }
  }

  void ReleaseSaved() {
    for (SavedState& s : saved_)
      if (s.object) s.object->Release();
    // Emptying the list makes a second call harmless, as when the destructor follows End.
    saved_.clear();
  }

  IDirect3DDevice9* device_;
  // Deques, because growing one at the end does not move its elements, so pointers to them and to
  // their names hold. current_ and activePass_ point into techniques_.
  std::deque<Param> params_;
  std::deque<Technique> techniques_;
  std::deque<Shader> shaders_;
  Technique* current_ = nullptr;
  Pass* activePass_ = nullptr;
  bool begun_ = false;
  DWORD flags_ = 0;
  std::vector<SavedState> saved_;
  // Starts at one: this first reference belongs to whoever created the effect.
  std::atomic<ULONG> refs_{1};
};

}  // namespace
}  // namespace dmx

STDAPI D3DXCreateEffect(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                        const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                        LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors) {
  // The results are cleared before any check, so the caller finds null there after a failure.
  if (ppEffect) *ppEffect = nullptr;
  if (ppCompilationErrors) *ppCompilationErrors = nullptr;
  if (!pDevice || !pSrcData || !ppEffect || pPool) return D3DERR_INVALIDCALL;
  std::string source(static_cast<const char*>(pSrcData), SrcDataLen);
  // Cuts the copy at its first zero byte, so a length that counts the terminator does no harm:
  // "abc" passed with length 4 ends up as 3 characters.
  source.resize(std::char_traits<char>::length(source.c_str()));
  // Turns the messages into a text buffer. If the caller wants it, its reference passes to the
  // caller; otherwise it is released at once.
  auto fail = [&](const std::vector<dmx::Diagnostic>& errors) {
    LPD3DXBUFFER text = dmx::MakeTextBuffer(dmx::FormatDiagnostics(errors));
    if (ppCompilationErrors)
      *ppCompilationErrors = text;
    else if (text)
      text->Release();
    return E_FAIL;
  };
  dmx::PreprocessOutput pp;
  // Macros and includes are resolved here, before parsing, so the parser and the shader compiler
  // work on the expanded text.
  if (!dmx::Preprocess(source, "memory", pDefines, pInclude, dmx::CommentStyle::Hlsl, &pp))
    return fail(pp.errors);
  dmx::FxFile fx;
  std::vector<dmx::Diagnostic> errors;
  if (!dmx::ParseEffect(pp, &fx, &errors)) return fail(errors);
  auto* effect = new (std::nothrow) dmx::Effect(pDevice);
  if (!effect) return E_OUTOFMEMORY;
  if (FAILED(effect->Build(fx, pp.lines, pDefines, Flags, &errors))) {
    // Drops the only reference. The destructor then frees the shaders made so far and gives back
    // the device.
    effect->Release();
    return fail(errors);
  }
  *ppEffect = effect;
  return D3D_OK;
}
