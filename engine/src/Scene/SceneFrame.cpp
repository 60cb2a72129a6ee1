// The scene's frame pass and its tuning: lights and materials linked to the tuning tree under a prefix,
// renewed when an effect is rebuilt.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/Technique.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/OccluderManager.h>
#include <Engine/Scene/OctreeManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Storage.h>

// Runs the scene's frame steps in a fixed order and keeps light and material values tied to a tree
// of tuning parameters. Binding creates the light parameters the tree lacks from the lights'
// present values, then links them to setters that write straight into the light. Light links and
// material links are held in separate sets, so an effect update can drop and rebuild the material
// ones alone. Object names become one level of a dotted parameter path, which is why they are
// sanitized first.
std::string SanitizeTuningName(const std::string& name) {
  std::string out = name;
  // The dot separates levels of a parameter path, so one inside a name would add a level: "Lamp
  // 1.left" becomes "Lamp_1_left".
  for (char& c : out)
    if (c == ' ' || c == '.') c = '_';
  return out;
}

void Scene::Render() {
  SetCameraGlobals();
  // The hierarchy is brought up to date before the camera is applied, and the visibility, occluder
  // and light passes follow; the queue draws last, after all of them have run.
  m_pRoot->UpdateHierarchy();
  ApplyCamera();
  m_pOctreeManager->UpdateVisibility();
  m_pOccluderManager->Update(m_pCurrentCamera);
  m_pLightSystem->Update(0);
  m_RenderQueue.Render();
}

namespace {

// Makes the parameter with the value when the tree lacks it; shows it and marks it set in every case.
void EnsureParameter(TuningControl* tuning, const std::string& name, float value) {
  // Asked before GetLeaf, which hands back a leaf for a missing name as well; afterwards a new
  // parameter could not be told from one the tree already held.
  const bool existed = tuning->HasParameter(name);
  TuningControl::CLeaf* leaf = tuning->GetLeaf(name);
  TuningControl::CValue& first = leaf->GetValue(0);
  // A value already in the tree wins over the one passed in, so earlier tuning survives a new
  // binding.
  if (!existed) {
    first.current = value;
    first.reference = value;
  }
  leaf->description.hidden = false;
  first.used = true;
}

// The first group is lazy and stops at the first underscore after "bump_"; the second takes what
// follows the last dot. "Scene.Materials.Bump_rock_01.Shine" gives "BumpMaterials.rock.Shine",
// while "Scene.Materials.Bump_rock.Shine" has no second underscore and does not match.
const char kBumpRule[] = R"(.*Materials\.[Bb]ump_(.+?)_.+\.(.+))";
const char kBumpFormat[] = R"(BumpMaterials.\1.\2)";

}  // namespace

void Scene::BindTuning(TuningControl* tuning, const std::string& prefix) {
  EffectManager* effects = EffectManager::GetInstance(Storage::GetMainStorage());
  // Removed before it is added, so binding again does not register the scene twice.
  effects->RemoveObserver(this);
  effects->AddObserver(this);
  m_LightLinks.SetTuning(tuning);
  m_MaterialLinks.SetTuning(tuning);
  // A null tree unbinds: both link sets have been given null by now and no new links are made.
  if (!tuning) return;

  // The setters below capture the raw light pointer, so a light must outlive its links.
  for (Light* light : m_Lights) {
    const std::string group = prefix + SanitizeTuningName(light->GetName()) + ".";
    D3DLIGHT9& record = light->m_Light;
    EnsureParameter(tuning, group + "AttenuationConst", record.Attenuation0);
    EnsureParameter(tuning, group + "AttenuationLinear", record.Attenuation1);
    EnsureParameter(tuning, group + "AttenuationQuadratic", record.Attenuation2);
    EnsureParameter(tuning, group + "Range", light->m_fShaderRange);
    EnsureParameter(tuning, group + "Enable", 1.0f);
    // The three factors are linked as one group, so the setter gets them together and the light
    // takes them in one step.
    m_LightLinks.AddParameterLink3(group + "AttenuationConst", group + "AttenuationLinear",
                                   group + "AttenuationQuadratic", [light](float c, float l, float q) {
                                     light->m_Light.Attenuation0 = c;
                                     light->m_Light.Attenuation1 = l;
                                     light->m_Light.Attenuation2 = q;
                                   });
    m_LightLinks.AddParameterLink(group + "Range", [light](float v) { light->m_fShaderRange = v; });
    m_LightLinks.AddParameterLink(group + "ShaderAttenuationSmooth",
                                  [light](float v) { light->m_fShaderAttenuationSmooth = v; });
    // Parameters are floats, so the flag is a threshold: 0.5 still reads as off, 0.6 as on.
    m_LightLinks.AddParameterLink(group + "Enable", [light](float v) { light->m_bEnabled = v > 0.5f; });
    EnsureParameter(tuning, group + "Color.r", record.Diffuse.r);
    EnsureParameter(tuning, group + "Color.g", record.Diffuse.g);
    EnsureParameter(tuning, group + "Color.b", record.Diffuse.b);
    m_LightLinks.AddParameterLink3(group + "Color.r", group + "Color.g", group + "Color.b",
                                   [light](float r, float g, float b) {
                                     // One tuned colour drives both diffuse and specular, with
                                     // alpha fixed at 1.
                                     const D3DCOLORVALUE colour = {r, g, b, 1.0f};
                                     light->m_Light.Diffuse = colour;
                                     light->m_Light.Specular = colour;
                                   });
  }
  BindMaterialTuning(prefix);
}

void Scene::BindMaterialTuning(const std::string& prefix) {
  TuningControl* tuning = GetTuning();
  if (!tuning) return;
  // Links of an earlier binding go first, so a rebuild does not leave every value linked twice.
  m_MaterialLinks.SetTuning(tuning);
  for (auto& entry : m_Materials) {
    Material* material = entry.second.get();
    if (!material) continue;
    // The effect is renewed before the technique is asked for, so the links are made on the
    // technique the material has now.
    if (material->IsDirty()) material->UpdateEffect();
    Technique* technique = material->GetTechnique();
    if (!technique) continue;
    technique->AddParameterLinks(
        m_MaterialLinks, prefix + "Materials." + SanitizeTuningName(material->GetName()) + ".", material);
  }
  tuning->AddRenameRule(kBumpRule, kBumpFormat);
}

// Whichever effect was rebuilt, the links of all materials are renewed. UpdateAllLinks runs while
// the old links still stand; the binding after it replaces them. Light links stay as they are.
void Scene::OnEffectUpdated(const std::shared_ptr<Effect>& effect) {
  (void)effect;
  TuningControl* tuning = GetTuning();
  if (!tuning) return;
  tuning->UpdateAllLinks();
  BindMaterialTuning("Scene.");
}
