// The material's own effect copy: its maps and slots, the effect search, technique selection and the passes.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Scene.pb.h>

namespace {

// Gives GetOwnerName something with static lifetime to return by reference when there is no owner.
const std::string kNoName;

}  // namespace

MaterialEffect::MaterialEffect(Material* owner)
    : m_pRenderManager(CRenderManager::GetInstance()), m_pOwner(owner), m_SlotTimer(GetGlobalTimer()) {
  m_Slots.resize(kMapSlotCount);
  // These names serve the effect search and also prefix the shader variables that TextureBinding
  // looks for.
  for (int i = 0; i < kMapSlotCount; ++i) m_Slots[i].m_strName = GetMapEffectName(i);
  m_AlphaMap.m_iMapId = MAP_ALPHA;
  m_EnvAlphaMap.m_iMapId = MAP_ALPHA;
  PointSlots();
}

MaterialEffect::MaterialEffect(const MaterialEffect& other) : Effect(other), m_SlotTimer(other.m_SlotTimer) {
  *this = other;
}

// Copies maps, search results and settings, but no technique bindings. The owner pointer is copied
// as well, so a copy made for another material must have m_pOwner replaced, as Material's copy
// constructor does.
MaterialEffect& MaterialEffect::operator=(const MaterialEffect& other) {
  if (this == &other) return *this;
  Effect::operator=(other);
  m_bEffectFound = other.m_bEffectFound;
  m_bMetaVariablesChanged = other.m_bMetaVariablesChanged;
  m_strEffectNameTemplate = other.m_strEffectNameTemplate;
  m_pDevice = other.m_pDevice;
  m_pRenderManager = other.m_pRenderManager;
  m_pOwner = other.m_pOwner;
  m_SlotTimer = other.m_SlotTimer;
  m_Slots = other.m_Slots;
  m_DiffuseMap = other.m_DiffuseMap;
  m_Diffuse2Map = other.m_Diffuse2Map;
  m_Diffuse3Map = other.m_Diffuse3Map;
  m_BumpMap = other.m_BumpMap;
  m_EnvironmentMap = other.m_EnvironmentMap;
  m_AlphaMap = other.m_AlphaMap;
  m_LightMap = other.m_LightMap;
  m_DiffuseAlphaMap = other.m_DiffuseAlphaMap;
  m_EnvAlphaMap = other.m_EnvAlphaMap;
  m_ProjectionMap = other.m_ProjectionMap;
  m_SpecularMap = other.m_SpecularMap;
  // The copied slots still point at the other object's maps. Without this call the copy would
  // update and bind maps it doesn't own, and would be left with dangling pointers once the other
  // object is destroyed.
  PointSlots();
  // Bindings point into the source's technique: the copy binds its own when it selects a technique.
  m_pTechnique = nullptr;
  m_TextureBindings.clear();
  m_BoundConstants.clear();
  m_ConstantNames.clear();
  m_bOmniPass = false;
  m_pAmbientEffect = other.m_pAmbientEffect;
  m_AmbientTechnique = other.m_AmbientTechnique;
  for (auto& constant : m_LightConstants) constant.reset();
  for (auto& binding : m_AmbientBindings) binding.Clear();
  m_pAmbientTextureFactor = nullptr;
  m_strAmbientEffectTemplate = other.m_strAmbientEffectTemplate;
  m_TexCoordIndices = other.m_TexCoordIndices;
  m_uNumPasses = other.m_uNumPasses;
  // Forces SelectTechnique to run before the copy can draw.
  m_bReady = false;
  m_bTexCoordIndicesChanged = other.m_bTexCoordIndicesChanged;
  return *this;
}

// The order must be that of MapId, because slots are addressed by map id everywhere else.
void MaterialEffect::PointSlots() {
  Map* maps[kMapSlotCount] = {&m_DiffuseMap,     &m_Diffuse2Map,   &m_Diffuse3Map, &m_BumpMap,
                              &m_EnvironmentMap, &m_AlphaMap,      &m_LightMap,    &m_DiffuseAlphaMap,
                              &m_EnvAlphaMap,    &m_ProjectionMap, &m_SpecularMap};
  for (int i = 0; i < kMapSlotCount; ++i) m_Slots[i].m_pMap = maps[i];
}

IDirect3DDevice9* MaterialEffect::GetDevice() {
  // A null device is not remembered: the manager is asked again on the next call until it has one.
  if (!m_pDevice) m_pDevice = m_pRenderManager->m_pDevice;
  return m_pDevice;
}

const std::string& MaterialEffect::GetOwnerName() const {
  return m_pOwner ? m_pOwner->m_strName : kNoName;
}

// Loads the scene's maps into their slots and records which slots are present. Presence decides
// the effect search and which maps are bound, so a map that yields no frames is treated as if it
// weren't there.
void MaterialEffect::LoadMaps(const ScenePack::Material& material, const TextureImages& images,
                              Scene* scene) {
  for (const ScenePack::TextureMap& map : material.texturemap()) {
    const MapId id = GetMapIdByTypeName(map.typename_());
    switch (id) {
      case MAP_DIFFUSE:
      case MAP_DIFFUSE2:
      case MAP_DIFFUSE3:
      case MAP_BUMP:
      case MAP_LIGHT:
      case MAP_ENVALPHA:
        GetMap(id)->LoadFrames(map, images, scene, std::string());
        SetPresent(id, !GetMap(id)->m_Frames.empty());
        break;
      case MAP_ENVIRONMENT:
        m_EnvironmentMap.LoadFrames(map, images, scene, std::string());
        // An environment map may have a texture without having frames, so either is enough.
        SetPresent(id, !m_EnvironmentMap.m_Frames.empty() || m_EnvironmentMap.GetTexture());
        break;
      case MAP_ALPHA:
        // With this flag bit set on a diffuse map loaded earlier, the alpha map is merged with it
        // and the DiffuseAlpha slot takes over from Diffuse. The result depends on the order of
        // the scene data: an alpha map that comes before the diffuse map goes into its own slot.
        // Clearing Diffuse also keeps the shared effect name from being listed twice.
        if (IsPresent(MAP_DIFFUSE) && (m_DiffuseMap.m_wFlags & 2)) {
          m_DiffuseAlphaMap.LoadCombined(map, images, scene, &m_DiffuseMap);
          SetPresent(MAP_DIFFUSE, false);
          SetPresent(MAP_DIFFUSEALPHA, !m_DiffuseAlphaMap.m_Frames.empty());
        } else {
          m_AlphaMap.LoadFrames(map, images, scene, std::string());
          SetPresent(MAP_ALPHA, !m_AlphaMap.m_Frames.empty());
        }
        break;
      case MAP_DIFFUSEALPHA:
        m_DiffuseAlphaMap.LoadCombined(map, images, scene, nullptr);
        SetPresent(MAP_DIFFUSEALPHA, !m_DiffuseAlphaMap.m_Frames.empty());
        break;
      default:
        CLog::Printf(&g_Log, "ERROR: material %s, unknown map id %s\n", GetOwnerName().c_str(),
                     map.typename_().c_str());
        break;
    }
  }
}

// Searches by the names of the present slots, in slot order, and the name template; diffuse and
// bump maps give the list Diffuse, Bump. A failed search is logged and leaves the previous effect
// and m_bEffectFound unchanged.
void MaterialEffect::FindEffect() {
  m_bOmniPass = false;
  std::vector<std::string> names;
  for (const MapSlot& slot : m_Slots)
    if (slot.m_bPresent) names.push_back(slot.m_strName);
  Effect* found = EffectManager::GetInstance(Storage::GetMainStorage())
                      ->FindEffect(names, m_strEffectNameTemplate.c_str());
  if (found) {
    m_bEffectFound = true;
    m_bMetaVariablesChanged = true;
    // Cleared before the assignment, which replaces the techniques this pointer may refer to.
    m_pTechnique = nullptr;
    Effect::operator=(*found);
    if (m_bMetaEffect) {
      // The text has to be evaluated for this material's own values, so it is parsed anew and
      // marked as not updated; CompileMetaEffect does the rest.
      m_MetaText.Parse();
      m_MetaText.m_iUpdated = 0;
    }
  } else {
    std::string line =
        GetOwnerName() + ": FAILED to find suitable effect \"" + m_strEffectNameTemplate + "\" with maps:";
    for (const std::string& name : names) line += " " + name;
    CLog::Printf(&g_Log, "%s\n", line.c_str());
  }
  m_bReady = false;
}

// Takes the first technique of the effect and connects it to the maps and constants. It needs a
// successful FindEffect and, for a meta effect, a finished compile. On success the effect is ready
// for ApplyPass.
void MaterialEffect::SelectTechnique() {
  if (!m_bEffectFound) return;
  if (m_Techniques.empty()) {
    CLog::Printf(&g_Log, "Can't find valid technique in selected effect %s\n%s", m_strName.c_str(), "");
    m_bReady = false;
    return;
  }
  // The passes applied below set device state, so the work is enclosed by PushStates and
  // PopStates; an early return between the two would leave the stack unbalanced.
  m_pRenderManager->PushStates();
  m_pTechnique = &m_Techniques[0];
  BindSlotTextures();
  // BindConstants appends to the list, so entries of the former technique must go first.
  m_BoundConstants.clear();
  BindConstants(m_pTechnique, m_BoundConstants);
  // The technique's name alone switches on the mode in which its passes are repeated for the
  // enabled lights.
  if (m_pTechnique->GetName() == "OmniPass") {
    m_bOmniPass = true;
    SetupOmniPass();
  } else {
    m_AmbientTechnique.Clear();
    for (auto& binding : m_AmbientBindings) binding.Clear();
    m_pAmbientTextureFactor = nullptr;
  }
  UpdateConstants(0);
  GetNumPasses();
  ApplySlotTextures(0);
  for (Pass& pass : m_pTechnique->m_Passes) {
    if (m_pTechnique->m_Callback) m_pTechnique->m_Callback(m_pTechnique);
    pass.Apply();
  }
  m_pRenderManager->PopStates();
  m_bReady = true;
}

namespace {

int EnabledDeviceLights(const CRenderManager* manager) {
  int count = 0;
  for (const auto& light : manager->m_Lights)
    if (light.m_bEnabled) ++count;
  return count;
}

}  // namespace

// In omni mode the ambient passes come once and the technique's passes once per enabled light: 1
// ambient pass, 2 technique passes and 3 lights give 2 * 3 + 1 = 7. Without enabled lights just
// the ambient passes remain.
UINT MaterialEffect::GetNumPasses() {
  if (!m_pTechnique) {
    m_uNumPasses = 1;
    return 1;
  }
  const UINT passes = static_cast<UINT>(m_pTechnique->m_Passes.size());
  if (m_bOmniPass)
    m_uNumPasses = passes * static_cast<UINT>(EnabledDeviceLights(m_pRenderManager)) +
                   static_cast<UINT>(m_AmbientTechnique.m_Passes.size());
  else
    m_uNumPasses = passes;
  return m_uNumPasses;
}

// Converts an overall pass number into an index within its technique. With 1 ambient pass and 2
// technique passes, pass 0 is ambient pass 0, and pass 4 becomes (4 - 1) % 2 = 1.
UINT MaterialEffect::GetTechniquePass(UINT pass) const {
  const UINT a = m_bOmniPass ? static_cast<UINT>(m_AmbientTechnique.m_Passes.size()) : 0;
  const UINT p = m_pTechnique ? static_cast<UINT>(m_pTechnique->m_Passes.size()) : 0;
  if (pass < a || p == 0) return pass;
  return (pass - a) % p;
}

// Returns the device index of the light a pass draws, or -1 for an ambient pass or when there is
// no such light. With 1 ambient and 2 technique passes, pass 4 gives (4 - 1) / 2 = 1, the second
// enabled light; if lights 0 and 2 are enabled, that is index 2. Outside omni mode it is the first
// enabled light.
int MaterialEffect::GetPassLight(UINT pass) const {
  const UINT p = m_pTechnique ? static_cast<UINT>(m_pTechnique->m_Passes.size()) : 0;
  if (p == 0) return -1;
  UINT n = 0;
  if (m_bOmniPass) {
    const UINT a = static_cast<UINT>(m_AmbientTechnique.m_Passes.size());
    if (pass < a) return -1;
    n = (pass - a) / p;
  }
  UINT seen = 0;
  for (int i = 0; i < CRenderManager::kLights; ++i) {
    if (!m_pRenderManager->m_Lights[i].m_bEnabled) continue;
    if (seen++ == n) return i;
  }
  return -1;
}

// Refreshes the maps and constants for the pass's light, then applies the pass. The order lets the
// pass see current values. A pass number beyond the technique's passes applies no pass.
void MaterialEffect::ApplyPass(UINT pass) {
  for (auto& cached : m_TexCoordIndices) {
    // The cached index is the one the meta text reads. A difference is stored at once and flagged,
    // and Material::Apply then requests the recompile.
    const DWORD index = m_Slots[cached.first].m_pMap->GetTexCoordIndex();
    if (index != cached.second) {
      m_bTexCoordIndicesChanged = true;
      cached.second = index;
    }
  }
  ApplySlotTextures(GetPassLight(pass));
  if (m_bOmniPass) {
    ApplyOmniPass(pass);
    return;
  }
  if (!m_pTechnique) return;
  if (m_pTechnique->m_Callback) m_pTechnique->m_Callback(m_pTechnique);
  if (pass < m_pTechnique->m_Passes.size()) m_pTechnique->m_Passes[pass].Apply();
}

// Recognises names made of a present slot's name and TexCoordIndex. Diffuse and DiffuseAlpha share
// a name, and the first present slot in map order wins.
bool MaterialEffect::BindTexCoordIndexVariable(const std::string& name) {
  for (int i = 0; i < kMapSlotCount; ++i) {
    if (!m_Slots[i].m_bPresent) continue;
    if (name != m_Slots[i].m_strName + "TexCoordIndex") continue;
    DWORD& entry = m_TexCoordIndices[i];
    entry = m_Slots[i].m_pMap->GetTexCoordIndex();
    // The meta variable points into m_TexCoordIndices, so the text reads the same value that
    // ApplyPass compares and updates. The cast works because DWORD and int have the same size
    // here.
    if (m_pOwner) m_pOwner->m_MetaVariables[name] = reinterpret_cast<int*>(&entry);
    return true;
  }
  return false;
}
