/*
 * Stores one rendering pass as lists of bindings and replays them on the Direct3D 9 device. The
 * builders pair each state, texture or transform with an effect variable, wrapping fixed values in
 * local variables so that Apply has a single path. Apply reads the variables when it runs, so a
 * changed variable takes effect at the next Apply without rebuilding the pass. States and
 * transforms go through CRenderManager and its cache, while textures, shaders and constants go
 * straight to the device. Shader variants hold their own COM references and are tried in the order
 * they were added.
 */
#include <Engine/Graphics/Pass.h>
#include <Engine/Graphics/RenderManager.h>

#include <algorithm>

// ---- Shader variants
// ----------------------------------------------------------------------------------------

PixelShaderVariant::PixelShaderVariant(IDirect3DPixelShader9* shader, int equal,
                                       const EffectVariablePtr& match)
    : m_iEqual(equal), m_pMatch(match), m_pShader(shader) {
  // The variant takes its own reference, so the caller keeps and must still release the one it
  // holds. A null shader is allowed.
  if (m_pShader) m_pShader->AddRef();
}

// Delegating to the main constructor takes the new reference in one place.
PixelShaderVariant::PixelShaderVariant(const PixelShaderVariant& other)
    : PixelShaderVariant(other.m_pShader, other.m_iEqual, other.m_pMatch) {}

// The new shader is referenced before the old one is released. In the reverse order, assigning a
// variant to itself could destroy a shader whose last reference it held.
PixelShaderVariant& PixelShaderVariant::operator=(const PixelShaderVariant& other) {
  if (other.m_pShader) other.m_pShader->AddRef();
  if (m_pShader) m_pShader->Release();
  m_iEqual = other.m_iEqual;
  m_pMatch = other.m_pMatch;
  m_pShader = other.m_pShader;
  return *this;
}

PixelShaderVariant::~PixelShaderVariant() {
  if (m_pShader) m_pShader->Release();
}

VertexShaderVariant::VertexShaderVariant(IDirect3DVertexShader9* shader,
                                         IDirect3DVertexDeclaration9* declaration, int equal,
                                         const EffectVariablePtr& match)
    : m_iEqual(equal), m_pMatch(match), m_pShader(shader), m_pDeclaration(declaration) {
  // Shader and declaration are counted separately, and either may be null.
  if (m_pShader) m_pShader->AddRef();
  if (m_pDeclaration) m_pDeclaration->AddRef();
}

VertexShaderVariant::VertexShaderVariant(const VertexShaderVariant& other)
    : VertexShaderVariant(other.m_pShader, other.m_pDeclaration, other.m_iEqual, other.m_pMatch) {}

// As for pixel variants, both new references are taken before either old one is dropped, which
// keeps self-assignment valid.
VertexShaderVariant& VertexShaderVariant::operator=(const VertexShaderVariant& other) {
  if (other.m_pShader) other.m_pShader->AddRef();
  if (other.m_pDeclaration) other.m_pDeclaration->AddRef();
  if (m_pShader) m_pShader->Release();
  if (m_pDeclaration) m_pDeclaration->Release();
  m_iEqual = other.m_iEqual;
  m_pMatch = other.m_pMatch;
  m_pShader = other.m_pShader;
  m_pDeclaration = other.m_pDeclaration;
  return *this;
}

VertexShaderVariant::~VertexShaderVariant() {
  if (m_pShader) m_pShader->Release();
  if (m_pDeclaration) m_pDeclaration->Release();
}

// ---- Builders
// -----------------------------------------------------------------------------------------------

namespace {

// Wraps a fixed value in a variable of its own, so Apply can call GetDWORD without asking where
// the value came from.
EffectVariablePtr DwordHolder(const char* name, DWORD value) {
  EffectVariablePtr variable = EffectVariable::MakeLocal(name);
  variable->SetDWORD(value);
  return variable;
}

}  // namespace

// When a variable is given, value is ignored and the variable supplies the state at each Apply.
void Pass::AddTextureStageState(DWORD stage, DWORD type, DWORD value, const EffectVariablePtr& variable) {
  m_TextureStageStates.push_back(
      {stage, type, variable ? variable : DwordHolder("LocalTextureStageState", value)});
}

void Pass::AddSamplerState(DWORD sampler, DWORD type, DWORD value, const EffectVariablePtr& variable) {
  m_SamplerStates.push_back({sampler, type, variable ? variable : DwordHolder("LocalSamplerState", value)});
}

void Pass::AddRenderState(DWORD state, DWORD value, const EffectVariablePtr& variable) {
  m_RenderStates.push_back({state, variable ? variable : DwordHolder("LocalRenderState", value)});
}

void Pass::AddTexture(DWORD stage, const EffectVariablePtr& variable) {
  EffectVariablePtr holder = variable;
  // Without a variable the binding holds a null texture, so Apply unbinds that stage, and the
  // stage still counts as used there.
  if (!holder) {
    holder = EffectVariable::MakeLocal("LocalTexture");
    holder->SetTexture(nullptr);
  }
  m_Textures.push_back({stage, holder});
}

void Pass::AddTransform(DWORD transformState, const EffectVariablePtr& variable) {
  m_Transforms.push_back(
      {transformState, variable ? variable : EffectVariable::MakeLocal("LocalTransformationVariable")});
}

// The order of calls is the priority: Apply takes the first eligible variant, so one with a narrow
// condition must be added before a more general one.
void Pass::AddPixelShader(IDirect3DPixelShader9* shader, int equal, const EffectVariablePtr& match) {
  m_PixelShaders.emplace_back(shader, equal, match);
}

void Pass::AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
                           int equal, const EffectVariablePtr& match) {
  m_VertexShaders.emplace_back(shader, declaration, equal, match);
}

// Bits add up over several calls until Clear. The position in kStreams is the bit number, so the
// order of the names matters; a name not in the list sets the VSPosition bit.
void Pass::SetRequiredStreams(const std::vector<std::string>& names) {
  static const char* const kStreams[] = {"Position", "Normal", "TexCoord", "Tangent", "Binormal"};
  for (const std::string& name : names) {
    size_t bit = VSPosition;
    for (size_t i = 0; i < 5; ++i) {
      if (name == kStreams[i]) bit = i;
    }
    m_RequiredStreams.set(bit);
  }
}

// Emptying the two shader lists runs the variants' destructors, which release their shaders and
// declarations.
void Pass::Clear() {
  m_TextureStageStates.clear();
  m_SamplerStates.clear();
  m_RenderStates.clear();
  m_Textures.clear();
  m_Transforms.clear();
  m_PixelShaders.clear();
  m_VertexShaders.clear();
  m_PixelShaderConstants.clear();
  m_VertexShaderConstants.clear();
  m_RequiredStreams.reset();
}

// ---- Apply
// --------------------------------------------------------------------------------------------------

namespace {

// Hands each binding to set as register, float data and a count of four-float registers. Each
// binding must have a variable, since it is dereferenced unchecked.
template <class SetConstants>
void SendConstants(const std::vector<ShaderConstantBinding>& constants, SetConstants set) {
  for (const ShaderConstantBinding& c : constants) {
    const EffectVariable& v = *c.m_pVariable;
    switch (c.m_Kind) {
      case SCKFloat4:
        set(c.m_uRegister, &v.GetVector().x, 1u);
        break;
      case SCKMatrix:
        set(c.m_uRegister, &v.GetMatrix()._11, 4u);
        break;
      case SCKMatrixArray:
        // A matrix fills four registers, so three matrices send 12. An array that is null or empty
        // is skipped, leaving the registers as they were.
        if (v.GetMatrixArray() && v.GetMatrixCount() > 0)
          set(c.m_uRegister, &v.GetMatrixArray()->_11, 4u * v.GetMatrixCount());
        break;
      // Both kinds are held as vectors, one register each, so the count needs no factor.
      case SCKMatrixArray4x3:
      case SCKFloat4Array:
        if (v.GetVectorArray() && v.GetVectorCount() > 0)
          set(c.m_uRegister, &v.GetVectorArray()->x, v.GetVectorCount());
        break;
    }
  }
}

}  // namespace

void Pass::Apply() {
  CRenderManager* rm = CRenderManager::GetInstance();
  IDirect3DDevice9* device = rm->m_pDevice;
  if (!device) return;

  for (const VariableBinding& e : m_RenderStates)
    rm->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.m_dwIndex), e.m_pVariable->GetDWORD());

  // Tracks the last stage used by any of the three lists; -1 means none, which makes stage 0 the
  // one switched off below.
  int highest = -1;
  for (const StageStateBinding& e : m_TextureStageStates) {
    rm->SetTextureStageState(e.m_dwStage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.m_dwType),
                             e.m_pVariable->GetDWORD());
    highest = std::max(highest, static_cast<int>(e.m_dwStage));
  }
  for (const StageStateBinding& e : m_SamplerStates) {
    rm->SetSamplerState(e.m_dwStage, static_cast<D3DSAMPLERSTATETYPE>(e.m_dwType), e.m_pVariable->GetDWORD());
    highest = std::max(highest, static_cast<int>(e.m_dwStage));
  }
  for (const VariableBinding& e : m_Textures) {
    device->SetTexture(e.m_dwIndex, e.m_pVariable->GetTexture());
    highest = std::max(highest, static_cast<int>(e.m_dwIndex));
  }
  // Direct3D stops blending at the first stage with a disabled colour operation. A pass using
  // stages 0 and 1 therefore disables stage 2, so leftovers from an earlier pass do not show.
  if (highest < 7) {
    const DWORD next = static_cast<DWORD>(highest + 1);
    rm->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(next, nullptr);
  }

  for (const VariableBinding& e : m_Transforms)
    rm->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(e.m_dwIndex), &e.m_pVariable->GetMatrix());

  const PixelShaderVariant* pixel = nullptr;
  for (const PixelShaderVariant& v : m_PixelShaders) {
    if (v.IsEligible()) {
      pixel = &v;
      break;
    }
  }
  if (!pixel) {
    // With no eligible variant, pixels go through the fixed-function stages set above.
    device->SetPixelShader(nullptr);
  } else {
    // Constant registers belong to the device and not to the shader, so they can be filled before
    // the shader is bound.
    SendConstants(m_PixelShaderConstants, [device](UINT reg, const float* data, UINT count) {
      device->SetPixelShaderConstantF(reg, data, count);
    });
    device->SetPixelShader(pixel->m_pShader);
  }

  const VertexShaderVariant* vertex = nullptr;
  for (const VertexShaderVariant& v : m_VertexShaders) {
    if (v.IsEligible()) {
      vertex = &v;
      break;
    }
  }
  // The device keeps its current vertex shader and declaration when no variant is eligible.
  if (!vertex) return;
  SendConstants(m_VertexShaderConstants, [device](UINT reg, const float* data, UINT count) {
    device->SetVertexShaderConstantF(reg, data, count);
  });
  // Makes each stage read its own coordinate set untransformed, overriding any such values from
  // the pass's stage list, which was applied earlier.
  for (DWORD stage = 0; stage < 8; ++stage) {
    rm->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    rm->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  device->SetVertexShader(vertex->m_pShader);
  device->SetVertexDeclaration(vertex->m_pDeclaration);
}
