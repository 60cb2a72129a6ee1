// A surface description: material colours, cull and alpha-test settings, eleven texture-map slots, named
// integer parameters and the pack's JSON metadata. The effect is chosen by the maps present and a name
// template, copied into the material's MaterialEffect, and bound to the maps and the well-known constants.
#pragma once

#include <Engine/Graphics/Effect.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/MapId.h>
#include <Engine/Graphics/TexMap.h>
#include <Engine/Utils/Timer.h>
#include <d3d9.h>
#include <d3dx9math.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class CRenderManager;
class Material;
class Scene;

namespace ScenePack {
class Material;
}

// The technique variables that carry one map: texture, coordinate index, matrix, transform flags and the
// two address modes (bit i of the flags: variable i found).
class TextureBinding {
 public:
  enum { kTexture = 0, kTexCoordIndex, kTransformMatrix, kTransformFlags, kAddressU, kAddressV, kCount };

  void Bind(const Technique* technique, const std::string& slotName);
  // Writes the map's values: always while the map plays a flip-book, otherwise only when it changed or
  // with force.
  void Apply(Map* map, bool force);
  void Clear();

  unsigned m_uFlags = 0;
  EffectVariable* m_pVariables[kCount] = {};
};

struct BoundConstant {
  EffectVariablePtr m_pVariable;
  int m_iConstant;
};

class MaterialEffect : public Effect {
 public:
  static const int kLightConstants = 8;
  // The per-light constants of the OmniPass technique, in this order.
  enum {
    LC_POSITION = 0,
    LC_DIFFUSE,
    LC_AMBIENT,
    LC_SPECULAR,
    LC_RANGEVALUES,
    LC_ATTENUATIONS,
    LC_RANGE,
    LC_SHADERPARAMETERS
  };
  // Ambient texture bindings of the OmniPass ambient technique.
  enum { AB_DIFFUSE = 0, AB_LIGHT, AB_ENVIRONMENT, AB_BUMP, AB_ENVIRONMENTALPHA, AB_COUNT };

  explicit MaterialEffect(Material* owner);
  MaterialEffect(const MaterialEffect& other);
  MaterialEffect& operator=(const MaterialEffect& other);

  void LoadMaps(const ScenePack::Material& material, const TextureImages& images, Scene* scene);
  void FindEffect();
  void SelectTechnique();
  UINT GetNumPasses();
  void ApplyPass(UINT pass);

  // Binding (textures and constants).
  void BindSlotTextures();
  void BindConstants(const Technique* technique, std::vector<BoundConstant>& bound);
  void UpdateConstants(int lightIndex);
  void ApplySlotTextures(int lightIndex);
  bool BindTexCoordIndexVariable(const std::string& name);

  // Pass numbering: the technique pass and the device light (-1: none) of material pass p.
  UINT GetTechniquePass(UINT pass) const;
  int GetPassLight(UINT pass) const;

  // OmniPass lighting.
  void SetupOmniPass();
  void ApplyOmniPass(UINT pass);
  void WriteLightConstants(int light);

  // The process-wide normalisation cube (made on first need; null once making it failed), and its release
  // before the device goes away.
  static IDirect3DCubeTexture9* GetNormalizationCubeMap(IDirect3DDevice9* device);
  static void ReleaseNormalizationCubeMap();

  Map* GetMap(int mapId) { return m_Slots[mapId].m_pMap; }
  bool IsPresent(int mapId) const { return m_Slots[mapId].m_bPresent; }
  void SetPresent(int mapId, bool present) { m_Slots[mapId].m_bPresent = present; }
  IDirect3DDevice9* GetDevice();
  const std::string& GetOwnerName() const;

  bool m_bEffectFound = false;
  bool m_bMetaVariablesChanged = false;
  std::string m_strEffectNameTemplate = "Basic.*";
  Technique* m_pTechnique = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  CRenderManager* m_pRenderManager;
  Material* m_pOwner;
  CLocalTimer m_SlotTimer;
  std::vector<MapSlot> m_Slots;

  DiffuseMap m_DiffuseMap;
  DiffuseMap m_Diffuse2Map;
  DiffuseMap m_Diffuse3Map;
  DiffuseMap m_BumpMap;
  EnvironmentMap m_EnvironmentMap;
  AlphaMap m_AlphaMap;
  LightMap m_LightMap;
  DiffuseAlphaMap m_DiffuseAlphaMap;
  AlphaMap m_EnvAlphaMap;
  ProjectionMap m_ProjectionMap;
  EnvironmentMap m_SpecularMap;

  std::vector<TextureBinding> m_TextureBindings;
  std::vector<BoundConstant> m_BoundConstants;
  std::map<std::string, int> m_ConstantNames;

  bool m_bOmniPass = false;
  Effect* m_pAmbientEffect = nullptr;
  Technique m_AmbientTechnique;
  EffectVariablePtr m_LightConstants[kLightConstants];
  TextureBinding m_AmbientBindings[AB_COUNT];
  EffectVariable* m_pAmbientTextureFactor = nullptr;
  std::string m_strAmbientEffectTemplate = "Basic.*";

  std::vector<D3DXVECTOR4> m_LightArrays[8];
  std::map<int, DWORD> m_TexCoordIndices;

  UINT m_uNumPasses = 0;
  bool m_bReady = false;
  bool m_bTexCoordIndicesChanged = false;

 private:
  void PointSlots();
  void WriteConstant(const BoundConstant& constant, int lightIndex);
  // The groups of WriteConstant; each answers false for a constant outside its group.
  bool WriteTransformConstant(int id, EffectVariable* v);
  bool WriteMaterialConstant(int id, EffectVariable* v);
  bool WriteLightConstant(int id, EffectVariable* v, int lightIndex);
  void WriteLightArray(int id, EffectVariable* v);
  bool WriteSceneStateConstant(int id, EffectVariable* v);
};

struct MaterialParameter {
  EffectVariablePtr m_pVariable;
  bool m_bUsedByMetaText = false;
  int m_iValue = 0;
};

class Material : public EffectUpdateObserver {
 public:
  Material();
  Material(const ScenePack::Material& m, const TextureImages& images, Scene* scene);
  Material(const Material& source, const std::string& name);
  Material& operator=(const Material&) = delete;
  ~Material() override;

  HRESULT Apply(IDirect3DDevice9* device, UINT pass);
  UINT GetNumPasses() { return m_Effect.GetNumPasses(); }
  void UpdateEffect();
  void SetEffectNameTemplate(const char* pattern);
  void SetParameter(const char* name, int value);
  bool RequiresTangents() const;
  void RestartDiffuseAlphaFrames(int unused1 = 0, int unused2 = 0);
  void OnEffectUpdated(const std::shared_ptr<Effect>& effect) override;

  void ApplyDiffuseMixMode();
  void CompileMetaEffect();
  void ApplyParameters();

  const std::string& GetName() const { return m_strName; }
  bool IsReady() const { return m_Effect.m_bReady; }
  bool IsDirty() const { return m_bDirty; }
  void SetDirty() { m_bDirty = true; }
  MaterialEffect& GetEffect() { return m_Effect; }
  Technique* GetTechnique() { return m_Effect.m_pTechnique; }
  // The technique drawing would use now: the effect is chosen again first when the material is dirty.
  Technique* GetCurrentTechnique();

  D3DMATERIAL9 m_Colors;
  std::string m_strName;
  bool m_bTwoSided = true;
  MaterialEffect m_Effect;
  DWORD m_dwAlphaRef = 0;
  std::map<std::string, MaterialParameter> m_Parameters;
  CLuaMetaText::Variables m_MetaVariables;
  bool m_bDirty = true;
  nlohmann::json m_Metadata;
};
