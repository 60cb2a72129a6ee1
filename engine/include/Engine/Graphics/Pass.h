// One pass of a technique: the device settings it sends, each held in an effect variable.
#pragma once

#include <Engine/Graphics/EffectVariable.h>

#include <bitset>
#include <string>
#include <vector>

struct StageStateBinding {
  DWORD m_dwStage;  // texture stage, or sampler index for sampler states
  DWORD m_dwType;   // D3DTEXTURESTAGESTATETYPE or D3DSAMPLERSTATETYPE
  EffectVariablePtr m_pVariable;
};

struct VariableBinding {
  DWORD m_dwIndex;  // D3DRENDERSTATETYPE, texture stage or D3DTRANSFORMSTATETYPE
  EffectVariablePtr m_pVariable;
};

enum ShaderConstantKind {
  SCKFloat4 = 0,
  SCKMatrix = 1,
  SCKMatrixArray = 2,
  SCKMatrixArray4x3 = 3,
  SCKFloat4Array = 4,
};

struct ShaderConstantBinding {
  UINT m_uRegister;
  ShaderConstantKind m_Kind;
  EffectVariablePtr m_pVariable;
};

// A shader variant holds one reference to its shader (and declaration) for its own life.
struct PixelShaderVariant {
  PixelShaderVariant(IDirect3DPixelShader9* shader, int equal, const EffectVariablePtr& match);
  PixelShaderVariant(const PixelShaderVariant& other);
  PixelShaderVariant& operator=(const PixelShaderVariant& other);
  ~PixelShaderVariant();
  bool IsEligible() const { return !m_pMatch || m_pMatch->GetDWORD() == static_cast<DWORD>(m_iEqual); }

  int m_iEqual;
  EffectVariablePtr m_pMatch;
  IDirect3DPixelShader9* m_pShader;
};

struct VertexShaderVariant {
  VertexShaderVariant(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration, int equal,
                      const EffectVariablePtr& match);
  VertexShaderVariant(const VertexShaderVariant& other);
  VertexShaderVariant& operator=(const VertexShaderVariant& other);
  ~VertexShaderVariant();
  bool IsEligible() const { return !m_pMatch || m_pMatch->GetDWORD() == static_cast<DWORD>(m_iEqual); }

  int m_iEqual;
  EffectVariablePtr m_pMatch;
  IDirect3DVertexShader9* m_pShader;
  IDirect3DVertexDeclaration9* m_pDeclaration;
};

enum VertexStream {
  VSPosition = 0,
  VSNormal = 1,
  VSTexCoord = 2,
  VSTangent = 3,
  VSBinormal = 4,
};

class Pass {
 public:
  // Entries without a variable get an anonymous constant holder ("LocalTextureStageState" and so on).
  void AddTextureStageState(DWORD stage, DWORD type, DWORD value, const EffectVariablePtr& variable);
  void AddSamplerState(DWORD sampler, DWORD type, DWORD value, const EffectVariablePtr& variable);
  void AddRenderState(DWORD state, DWORD value, const EffectVariablePtr& variable);
  void AddTexture(DWORD stage, const EffectVariablePtr& variable);
  void AddTransform(DWORD transformState, const EffectVariablePtr& variable);
  void AddPixelShader(IDirect3DPixelShader9* shader, int equal, const EffectVariablePtr& match);
  void AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration, int equal,
                       const EffectVariablePtr& match);
  void SetRequiredStreams(const std::vector<std::string>& names);
  void Clear();

  // Re-points every entry whose variable name is in the map at the map's variable.
  template <class Map>
  void BindVariables(const Map& variables);

  // Sends the pass to the device through the state cache of CRenderManager.
  void Apply();

  bool RequiresStream(VertexStream stream) const { return m_RequiredStreams.test(stream); }
  const std::bitset<5>& GetRequiredStreams() const { return m_RequiredStreams; }

  std::vector<StageStateBinding> m_TextureStageStates;
  std::vector<StageStateBinding> m_SamplerStates;
  std::vector<VariableBinding> m_RenderStates;
  std::vector<VariableBinding> m_Textures;
  std::vector<VariableBinding> m_Transforms;
  std::vector<PixelShaderVariant> m_PixelShaders;
  std::vector<VertexShaderVariant> m_VertexShaders;
  std::vector<ShaderConstantBinding> m_PixelShaderConstants;
  std::vector<ShaderConstantBinding> m_VertexShaderConstants;
  std::bitset<5> m_RequiredStreams;
};

template <class Map>
void Pass::BindVariables(const Map& variables) {
  auto rebind = [&variables](EffectVariablePtr& variable) {
    if (!variable || variable->IsLocal()) return;
    auto it = variables.find(variable->GetName());
    if (it != variables.end() && it->second.m_pVariable) variable = it->second.m_pVariable;
  };
  for (auto& e : m_TextureStageStates) rebind(e.m_pVariable);
  for (auto& e : m_SamplerStates) rebind(e.m_pVariable);
  for (auto& e : m_RenderStates) rebind(e.m_pVariable);
  for (auto& e : m_Textures) rebind(e.m_pVariable);
  for (auto& e : m_Transforms) rebind(e.m_pVariable);
  for (auto& e : m_PixelShaderConstants) rebind(e.m_pVariable);
  for (auto& e : m_VertexShaderConstants) rebind(e.m_pVariable);
  for (auto& e : m_PixelShaders) rebind(e.m_pMatch);
  for (auto& e : m_VertexShaders) rebind(e.m_pMatch);
}
