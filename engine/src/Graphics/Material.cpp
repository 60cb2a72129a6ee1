// Material construction, effect choice, meta-effect compilation and the per-pass apply.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Scene.pb.h>

#include <cmath>
#include <cstring>

namespace {

const D3DCOLORVALUE kWhite = {1.0f, 1.0f, 1.0f, 1.0f};

struct MixMode {
  const char* m_pName;
  int m_iType;
};
// Types start at 1 because ApplyDiffuseMixMode uses 0 for a name that matched nothing.
const MixMode kMixModes[] = {{"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5}};

EffectManager* Manager() {
  return EffectManager::GetInstance(Storage::GetMainStorage());
}

}  // namespace

// ---- Construction
// ------------------------------------------------------------------------------------------

Material::Material() : m_Effect(this) {
  // Clears specular, emissive and power too, since D3DMATERIAL9 is a plain structure without
  // default values.
  std::memset(&m_Colors, 0, sizeof(m_Colors));
  m_Colors.Diffuse = kWhite;
  m_Colors.Ambient = kWhite;
}

// Delegates to the default constructor for the colours and the effect's owner pointer. The name is
// set before LoadMaps runs, because that method logs unknown maps under the owner's name.
Material::Material(const ScenePack::Material& m, const TextureImages& images, Scene* scene) : Material() {
  m_strName = m.name();
  ConvertColor(&m_Colors.Diffuse, m.diffuse());
  ConvertColor(&m_Colors.Ambient, m.ambient());
  ConvertColor(&m_Colors.Specular, m.specular());
  ConvertColor(&m_Colors.Emissive, m.emissive());
  m_Colors.Power = m.power();
  if (m.has_metadata()) {
    // A broken metadata text is reported and leaves the material without metadata.
    nlohmann::json metadata = nlohmann::json::parse(m.metadata(), nullptr, false);
    if (metadata.is_discarded())
      CLog::Printf(&g_Log, "Error: Failed to parse the metadata of material %s: %s\n", m_strName.c_str(),
                   m.metadata().c_str());
    else
      m_Metadata = std::move(metadata);
  }
  m_dwAlphaRef = m.has_alpharef() ? static_cast<DWORD>(m.alpharef()) : 0;
  m_bTwoSided = m.has_twosided() ? m.twosided() : false;
  m_Effect.LoadMaps(m, images, scene);
  // No effect is chosen during construction; the first GetCurrentTechnique or Apply sees the flag
  // and runs UpdateEffect.
  m_bDirty = true;
}

// Copies a material under a new name. Members that hold addresses inside the source need repair
// afterwards: the effect's owner and the meta variables.
Material::Material(const Material& source, const std::string& name)
    : EffectUpdateObserver(source),
      m_Colors(source.m_Colors),
      m_strName(source.m_strName),
      m_bTwoSided(source.m_bTwoSided),
      m_Effect(source.m_Effect),
      m_dwAlphaRef(source.m_dwAlphaRef),
      m_Parameters(source.m_Parameters),
      m_bDirty(source.m_bDirty),
      m_Metadata(source.m_Metadata) {
  // The copied effect still names the source as its owner. Without this line it would read the
  // source's colours and register coordinate indices in the source's meta variables.
  m_Effect.m_pOwner = this;
  // The meta variables point at values of the source; point them at the copies.
  for (const auto& entry : source.m_MetaVariables) {
    int* value = nullptr;
    if (entry.second) {
      auto parameter = source.m_Parameters.find(entry.first);
      // A meta variable points either at a parameter's value or at a cached coordinate index of a
      // slot. The first kind is moved to the copy's parameter of the same name, the second to the
      // copy's entry for the same slot; an address that matches neither becomes null.
      if (parameter != source.m_Parameters.end() && entry.second == &parameter->second.m_iValue) {
        value = &m_Parameters[entry.first].m_iValue;
      } else {
        for (const auto& cached : source.m_Effect.m_TexCoordIndices)
          if (entry.second == reinterpret_cast<const int*>(&cached.second))
            value = reinterpret_cast<int*>(&m_Effect.m_TexCoordIndices[cached.first]);
      }
    }
    m_MetaVariables[entry.first] = value;
  }
  // Copying an effect drops its technique and bindings, so the search runs again for the copy. The
  // new name is assigned afterwards, so a failed search is logged under the source's name.
  m_Effect.GetDevice();
  m_Effect.FindEffect();
  m_strName = name;
  m_bDirty = true;
}

Material::~Material() {}

// ---- Effect choice
// -----------------------------------------------------------------------------------------

void Material::SetEffectNameTemplate(const char* pattern) {
  m_Effect.m_strEffectNameTemplate = pattern ? pattern : "";
  m_bDirty = true;
}

// The order matters: the search replaces the effect, the mix mode may replace it again with
// another template, the meta text is then compiled with the resulting parameters, and a technique
// is selected from the outcome. The dirty flag is cleared even if no effect was found, so the
// search is not repeated until something marks the material dirty again.
void Material::UpdateEffect() {
  m_Effect.GetDevice();
  m_Effect.FindEffect();
  ApplyDiffuseMixMode();
  CompileMetaEffect();
  if (!m_Effect.m_bReady) m_Effect.SelectTechnique();
  m_bDirty = false;
}

// Stores the value and creates the parameter if the name is new. A recompile is requested just
// when the meta text uses the parameter and the value differs: changing such a parameter from 1 to
// 3 marks the material dirty, while setting 3 again does nothing. Other values reach the technique
// through ApplyParameters.
void Material::SetParameter(const char* name, int value) {
  MaterialParameter& parameter = m_Parameters[name ? name : ""];
  const int previous = parameter.m_iValue;
  parameter.m_iValue = value;
  if (parameter.m_bUsedByMetaText && value != previous) {
    m_bDirty = true;
    // Once this variable is set, ApplyParameters writes to it and doesn't look the name up in the
    // technique.
    if (!parameter.m_pVariable) parameter.m_pVariable = std::make_shared<EffectVariable>("", "");
  }
}

// Turns the metadata entries diffuseMixMode and diffuseMixIndex into parameters for the meta text.
// Metadata that is missing or not an object leaves the effect as UpdateEffect found it.
void Material::ApplyDiffuseMixMode() {
  if (!m_Metadata.is_object()) return;
  auto mode = m_Metadata.find("diffuseMixMode");
  if (mode == m_Metadata.end()) return;
  // The template stays changed, so on later updates the search in UpdateEffect already uses it and
  // this second search is skipped if it succeeded.
  if (m_Effect.m_strName.find("MatDiffMix") == std::string::npos) {
    m_Effect.m_strEffectNameTemplate = "MatDiffMix.*";
    m_Effect.GetDevice();
    m_Effect.FindEffect();
  }
  // The flags must be set before SetParameter, which otherwise would treat the values as plain
  // parameters that need no recompile.
  m_Parameters["MatDiffMixType"].m_bUsedByMetaText = true;
  m_Parameters["MatDiffMixIndex"].m_bUsedByMetaText = true;

  // A value that isn't a string is turned into its JSON text so it can be logged. The number 3
  // becomes "3", matches no mode name and ends up as type 1, whereas the string "ADD" gives type
  // 3.
  const std::string text = mode->is_string() ? mode->get<std::string>() : mode->dump();
  int type = 0;
  for (const MixMode& m : kMixModes)
    if (text == m.m_pName) type = m.m_iType;
  if (!type) {
    CLog::Printf(&g_Log, "Error: Unknown color mix mode: %s in material %s.\n", text.c_str(),
                 m_strName.c_str());
    type = 1;
  }
  SetParameter("MatDiffMixType", type);

  // A missing index counts as 0, true as 1, and a fraction is truncated, so 2.7 gives 2.
  int index = 0;
  auto indexValue = m_Metadata.find("diffuseMixIndex");
  if (indexValue != m_Metadata.end()) {
    if (indexValue->is_boolean()) {
      index = indexValue->get<bool>() ? 1 : 0;
    } else if (indexValue->is_number_integer()) {
      index = indexValue->get<int>();
    } else if (indexValue->is_number_float()) {
      const double v = indexValue->get<double>();
      // Converting a double outside the int range is undefined behaviour in C++, so such values
      // become 0; 1e12 is one example.
      index = std::isfinite(v) && std::fabs(v) < 2147483647.0 ? static_cast<int>(v) : 0;
    } else {
      // Not a number: reported, and the index keeps the value it had.
      CLog::Printf(&g_Log, "Error: diffuseMixIndex of material %s is not a number: %s\n", m_strName.c_str(),
                   indexValue->dump().c_str());
      return;
    }
  }
  SetParameter("MatDiffMixIndex", index);
}

// Evaluates the meta text with the current parameter values and obtains the matching compiled
// effect, from the manager's cache if possible. It relies on FindEffect having run before, and
// leaves the technique unselected.
void Material::CompileMetaEffect() {
  MaterialEffect& effect = m_Effect;
  if (!effect.m_bEffectFound || !effect.m_bMetaEffect) {
    m_Parameters.clear();
    return;
  }
  // FindEffect sets this flag with each effect it finds. The old bindings and usage marks belong
  // to the previous text and are rebuilt below, while the parameter values are kept.
  if (effect.m_bMetaVariablesChanged) {
    m_MetaVariables.clear();
    for (auto& parameter : m_Parameters) parameter.second.m_bUsedByMetaText = false;
    effect.m_bMetaVariablesChanged = false;
  }
  if (!effect.m_MetaText.m_iUpdated) {
    effect.m_bLoaded = false;
    // Update reports the names the text needs but has no binding for. Each gets one here, then the
    // text is evaluated again, since it may ask for further names once the first are known. The
    // loop ends when nothing is missing.
    for (;;) {
      g_CurrentMetaTextName = effect.m_strFileName;
      const CLuaMetaText::NameSet missing = effect.m_MetaText.Update(m_MetaVariables);
      if (missing.empty()) break;
      for (const std::string& name : missing) {
        MaterialParameter& parameter = m_Parameters[name];
        parameter.m_bUsedByMetaText = true;
        m_MetaVariables[name] = nullptr;
        // A name such as DiffuseTexCoordIndex is bound to the slot's cached index if that slot is
        // present; it then doesn't read the parameter.
        if (effect.BindTexCoordIndexVariable(name)) continue;
        // The text reads the parameter's value whether or not a technique variable holds it yet: a value
        // set before the first compile, or kept through a rebuild that dropped the variables, counts.
        if (parameter.m_pVariable && parameter.m_pVariable->GetType() == TVUndefined)
          parameter.m_pVariable->SetDWORD(3);
        m_MetaVariables[name] = &parameter.m_iValue;
      }
    }
  }
  if (!effect.m_bLoaded) {
    // The values are copied out of the pointers because they form the cache key together with the
    // file name. Materials with the same file and equal values can therefore reuse one compiled
    // effect.
    std::map<std::string, int> values;
    for (const auto& variable : m_MetaVariables)
      if (variable.second) values[variable.first] = *variable.second;
    EffectManager* manager = Manager();
    Effect* cached = manager->FindCompiledMetaEffect(MetaEffectKey(effect.m_strFileName, values));
    // The pointer may refer to a technique that is about to be replaced, so it is dropped first
    // and set again by SelectTechnique.
    effect.m_pTechnique = nullptr;
    if (cached) {
      // Assigns the Effect base alone; the maps, slots and owner of this material remain.
      static_cast<Effect&>(effect) = *cached;
    } else {
      effect.BuildFromMetaText();
      manager->AddCompiledMetaEffect(effect.m_strFileName, values, effect);
    }
  }
  effect.m_bReady = false;
}

// Can return null when no effect was found. The pointer refers into the effect's own techniques,
// so don't keep it across an update of the material.
Technique* Material::GetCurrentTechnique() {
  if (m_bDirty) UpdateEffect();
  return m_Effect.m_pTechnique;
}

// ---- Drawing
// -----------------------------------------------------------------------------------------------

void Material::ApplyParameters() {
  for (auto& entry : m_Parameters) {
    MaterialParameter& parameter = entry.second;
    // A name the meta text reads from elsewhere (a map's coordinate index) belongs to that source; the
    // technique's variable of the name is the binding's, not the parameter's.
    auto meta = m_MetaVariables.find(entry.first);
    if (meta != m_MetaVariables.end() && meta->second && meta->second != &parameter.m_iValue) continue;
    // The lookup happens once per parameter and its result is kept, until OnEffectUpdated resets
    // it.
    if (!parameter.m_pVariable && m_Effect.m_bReady && m_Effect.m_pTechnique)
      parameter.m_pVariable = m_Effect.m_pTechnique->GetVariable(entry.first);
    if (parameter.m_pVariable) parameter.m_pVariable->SetDWORD(static_cast<DWORD>(parameter.m_iValue));
  }
}

// Prepares the device for one pass, updating the effect first if needed. It fails without touching
// the device when no technique could be selected. A null device skips SetMaterial alone, as the
// render states go through the manager.
HRESULT Material::Apply(IDirect3DDevice9* device, UINT pass) {
  if (m_bDirty) UpdateEffect();
  if (!m_Effect.m_bReady) return E_FAIL;
  CRenderManager* manager = CRenderManager::GetInstance();
  if (device) device->SetMaterial(&m_Colors);
  manager->SetRenderState(D3DRS_ALPHAREF, m_dwAlphaRef);
  manager->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
  // Parameter values are written before the pass is applied, so that the pass can use them.
  ApplyParameters();
  m_Effect.ApplyPass(pass);
  // ApplyPass has noticed that a map's coordinate index differs from the one the text was compiled
  // with. The current pass still used the old technique; the reset makes the next use of the
  // material evaluate the text again.
  if (m_Effect.m_bTexCoordIndicesChanged) {
    m_Effect.m_bTexCoordIndicesChanged = false;
    m_Effect.m_MetaText.m_strResult.clear();
    m_Effect.m_MetaText.m_iUpdated = 0;
    m_bDirty = true;
  }
  return S_OK;
}

// Looks at the technique as it stands and doesn't run a pending update, so the answer is false
// until a technique has been selected.
bool Material::RequiresTangents() const {
  const Technique* technique = m_Effect.m_pTechnique;
  if (!technique) return false;
  for (const Pass& pass : technique->m_Passes)
    if (pass.RequiresStream(VSTangent)) return true;
  return false;
}

void Material::RestartDiffuseAlphaFrames(int, int) {
  m_Effect.m_DiffuseAlphaMap.PlayFrames(0);
}

void Material::OnEffectUpdated(const std::shared_ptr<Effect>& effect) {
  if (!effect) return;
  const std::string name = effect->GetName();
  // The comparison is by name because the material works on its own copy of the effect, not on the
  // shared object passed in.
  if (name == m_Effect.m_strName ||
      (m_Effect.m_pAmbientEffect && name == m_Effect.m_pAmbientEffect->GetName())) {
    m_bDirty = true;
    // The kept variables come from the outdated technique; once reset, ApplyParameters looks them
    // up in the new one.
    for (auto& parameter : m_Parameters) parameter.second.m_pVariable.reset();
  }
}
