// Per-light lighting: an ambient pass set from a basic effect with the same maps, then the technique's
// passes once for every enabled device light.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/MathUtils.h>
#include <Engine/Utils/Storage.h>

#include <cstring>

namespace {

// Draws a material in two groups of passes: first those of an ambient effect picked by the maps
// the material has, then those of its own technique, lit by one light at a time. SetupOmniPass has
// to run first, since it looks up the light constants and fills the ambient technique with its
// bindings. ApplyOmniPass then takes a running pass number and chooses the group by comparing it
// with the number of ambient passes. WriteLightConstants serves both, combining one light with the
// owner's material colours.
const char* kLightConstantNames[MaterialEffect::kLightConstants] = {
    "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};

const float kLightPassDepthBias = 0.001f;

bool HasActiveLights(const CRenderManager* manager) {
  return manager->m_pLightSystem && !manager->m_pLightSystem->GetActiveLights().empty();
}

}  // namespace

// Needs m_pTechnique to be set, as it is dereferenced at once. If no ambient effect is found, the
// failure is logged and the ambient technique stays as it was; with no passes in it, pass 0
// already goes to the lighting branch of ApplyOmniPass.
void MaterialEffect::SetupOmniPass() {
  // The position of a name in the array is the index that WriteLightConstants later uses through
  // the LC_ values, so both orders must agree or a value lands in the wrong shader constant.
  for (int i = 0; i < kLightConstants; ++i)
    m_LightConstants[i] = m_pTechnique->GetVariable(kLightConstantNames[i]);

  const bool diffuse = IsPresent(MAP_DIFFUSE) || IsPresent(MAP_DIFFUSEALPHA);
  const bool environment = IsPresent(MAP_ENVIRONMENT);
  std::vector<std::string> names;
  if (diffuse) names.push_back("Diffuse");
  if (IsPresent(MAP_LIGHT)) names.push_back("Light");
  // Bump and environment alpha count only together with an environment map. A material with
  // diffuse and bump maps alone asks for just "Diffuse".
  if (environment) {
    names.push_back("Environment");
    if (IsPresent(MAP_BUMP)) names.push_back("Bump");
    if (IsPresent(MAP_ENVALPHA)) names.push_back("EnvironmentAlpha");
  }
  EffectManager* manager = EffectManager::GetInstance(Storage::GetMainStorage());
  Effect* ambient = manager->FindEffect(names, m_strAmbientEffectTemplate.c_str());
  if (!ambient) {
    std::string line = GetOwnerName() + ": FAILED to find suitable ambient effect \"" +
                       m_strAmbientEffectTemplate + "\" with maps:";
    for (const std::string& name : names) line += " " + name;
    CLog::Printf(&g_Log, "%s\n", line.c_str());
  } else {
    m_pAmbientEffect = ambient;
    if (ambient->m_bMetaEffect) {
      int bump = static_cast<int>(m_BumpMap.GetTexCoordIndex());
      int light = static_cast<int>(m_LightMap.GetTexCoordIndex());
      int environmentAlpha = static_cast<int>(m_EnvAlphaMap.GetTexCoordIndex());
      // The variables hold addresses of the local integers above, so Update has to run while these
      // are still in scope.
      CLuaMetaText::Variables variables = {{"BumpTexCoordIndex", &bump},
                                           {"LightTexCoordIndex", &light},
                                           {"EnvironmentAlphaTexCoordIndex", &environmentAlpha}};
      g_CurrentMetaTextName = ambient->m_strFileName;
      ambient->m_MetaText.Parse();
      ambient->m_MetaText.Update(variables);
      ambient->BuildFromMetaText();
    }
    // The bindings and the texture factor pointer below are taken from the member, not from the
    // effect, so this assignment must come before them.
    if (!ambient->m_Techniques.empty()) m_AmbientTechnique = ambient->m_Techniques[0];

    // Drops what an earlier setup bound, so that a map no longer present leaves no binding to the
    // previous technique.
    for (auto& binding : m_AmbientBindings) binding.Clear();
    m_pAmbientTextureFactor = nullptr;
    if (diffuse) m_AmbientBindings[AB_DIFFUSE].Bind(&m_AmbientTechnique, "Diffuse");
    if (IsPresent(MAP_LIGHT)) m_AmbientBindings[AB_LIGHT].Bind(&m_AmbientTechnique, "Light");
    auto factor = m_AmbientTechnique.m_Variables.find("TextureFactor");
    if (factor != m_AmbientTechnique.m_Variables.end())
      m_pAmbientTextureFactor = factor->second.m_pVariable.get();
    if (environment) {
      m_AmbientBindings[AB_ENVIRONMENT].Bind(&m_AmbientTechnique, "Environment");
      if (IsPresent(MAP_BUMP)) m_AmbientBindings[AB_BUMP].Bind(&m_AmbientTechnique, "Bump");
      if (IsPresent(MAP_ENVALPHA))
        m_AmbientBindings[AB_ENVIRONMENTALPHA].Bind(&m_AmbientTechnique, "EnvironmentAlpha");
    }
    BindConstants(&m_AmbientTechnique, m_BoundConstants);
  }
  // Gives the constants starting values from light 0; ApplyOmniPass rewrites them for the light of
  // each pass.
  if (HasActiveLights(m_pRenderManager)) WriteLightConstants(0);
}

// An index outside the light array is ignored and leaves the constants unchanged. Without an owner
// the material colours are zero, so the diffuse, ambient and specular products become zero too.
void MaterialEffect::WriteLightConstants(int light) {
  if (light < 0 || light >= CRenderManager::kLights) return;
  const D3DLIGHT9& l = m_pRenderManager->m_Lights[light].m_Light;
  const D3DCOLORVALUE zero = {0, 0, 0, 0};
  const D3DCOLORVALUE& md = m_pOwner ? m_pOwner->m_Colors.Diffuse : zero;
  const D3DCOLORVALUE& ma = m_pOwner ? m_pOwner->m_Colors.Ambient : zero;
  const D3DCOLORVALUE& ms = m_pOwner ? m_pOwner->m_Colors.Specular : zero;
  auto write = [this](int index, const D3DXVECTOR4& value) {
    if (m_LightConstants[index]) m_LightConstants[index]->SetVector(value);
  };
  write(LC_POSITION, D3DXVECTOR4(l.Position.x, l.Position.y, l.Position.z, 0));
  write(LC_DIFFUSE,
        D3DXVECTOR4(l.Diffuse.r * md.r, l.Diffuse.g * md.g, l.Diffuse.b * md.b, l.Diffuse.a * md.a));
  write(LC_AMBIENT,
        D3DXVECTOR4(l.Ambient.r * ma.r, l.Ambient.g * ma.g, l.Ambient.b * ma.b, l.Ambient.a * ma.a));
  write(LC_SPECULAR,
        D3DXVECTOR4(l.Specular.r * ms.r, l.Specular.g * ms.g, l.Specular.b * ms.b, l.Specular.a * ms.a));
  // The fourth component is derived from the linear attenuation: 0.02 gives 0.04 / 0.02 = 2.
  write(LC_RANGEVALUES, D3DXVECTOR4(l.Attenuation0, l.Attenuation1, l.Attenuation2, 0.04f / l.Attenuation1));
  write(LC_ATTENUATIONS, D3DXVECTOR4(l.Attenuation0, l.Attenuation1, l.Attenuation2, 0));
}

// With two ambient passes, numbers 0 and 1 draw the ambient technique and 2 is the first lighting
// pass.
void MaterialEffect::ApplyOmniPass(UINT pass) {
  const UINT ambientPasses = static_cast<UINT>(m_AmbientTechnique.m_Passes.size());
  CRenderManager* rm = m_pRenderManager;
  if (pass < ambientPasses) {
    // The diffuse map with alpha wins over the plain one; both share a single binding, so only one
    // can be applied.
    if (!m_DiffuseAlphaMap.m_Frames.empty())
      m_AmbientBindings[AB_DIFFUSE].Apply(&m_DiffuseAlphaMap, true);
    else if (!m_DiffuseMap.m_Frames.empty())
      m_AmbientBindings[AB_DIFFUSE].Apply(&m_DiffuseMap, true);
    if (IsPresent(MAP_LIGHT)) m_AmbientBindings[AB_LIGHT].Apply(&m_LightMap, true);
    if (IsPresent(MAP_ENVIRONMENT)) {
      m_AmbientBindings[AB_ENVIRONMENT].Apply(&m_EnvironmentMap, true);
      if (IsPresent(MAP_BUMP)) m_AmbientBindings[AB_BUMP].Apply(&m_BumpMap, true);
      if (IsPresent(MAP_ENVALPHA)) m_AmbientBindings[AB_ENVIRONMENTALPHA].Apply(&m_EnvAlphaMap, true);
    }
    if (m_pAmbientTextureFactor) m_pAmbientTextureFactor->SetDWORD(rm->GetRenderState(D3DRS_AMBIENT));
    if (m_AmbientTechnique.m_Callback) m_AmbientTechnique.m_Callback(&m_AmbientTechnique);
    m_AmbientTechnique.m_Passes[pass].Apply();
    // Set after the pass has been applied, so that these two states override whatever the pass
    // itself chose.
    rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    rm->SetRenderState(D3DRS_LIGHTING, FALSE);
  } else if (m_pTechnique && !m_pTechnique->m_Passes.empty()) {
    const int light = GetPassLight(pass);
    // A missing light is only logged: the technique pass below still runs, with the constants last
    // written.
    if (light < 0)
      CLog::Printf(
          &g_Log,
          "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
          GetOwnerName().c_str());
    else
      WriteLightConstants(light);
    if (m_pTechnique->m_Callback) m_pTechnique->m_Callback(m_pTechnique);
    m_pTechnique->m_Passes[GetTechniquePass(pass)].Apply();
  }
  // Pass 0 lays down depth, whichever group it belongs to. Later passes draw the same surface
  // again, so they leave depth alone and use a small bias. The render state takes a DWORD, hence
  // the bias is passed as the bit pattern of the float.
  rm->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
  rm->SetRenderState(D3DRS_DEPTHBIAS, pass == 0 ? 0 : FloatBits(kLightPassDepthBias));
}
