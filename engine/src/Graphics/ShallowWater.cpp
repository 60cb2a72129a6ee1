// ShallowWater: set-up of the pond (targets, blur, surface textures, tuning links, the simple-quality
// mixer), its object lists with their clone materials, clip planes and teardown.
#include <Engine/Graphics/MapId.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/ShallowWater.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Utils/Log.h>

namespace {

// Slots whose maps the water's targets do without: their parts draw with a plain clone.
const int kDroppedSlots[] = {MAP_BUMP, MAP_ENVIRONMENT, MAP_ENVALPHA, MAP_PROJECTION, MAP_SPECULAR};

// Null for a missing map and for one without frames. No reference is added, so the caller must not
// release the result.
IDirect3DBaseTexture9* FirstFrame(Map* map) {
  return map && !map->m_Frames.empty() ? map->m_Frames.front() : nullptr;
}

// The first part's Diffuse map when it has frames, else its DiffuseAlpha map.
Map* WaterDiffuseMap(GeomObject* water) {
  if (!water || water->m_Meshes.empty() || !water->m_Meshes[0] || !water->m_Meshes[0]->GetMaterial())
    return nullptr;
  MaterialEffect& effect = water->m_Meshes[0]->GetMaterial()->GetEffect();
  Map* diffuse = effect.GetMap(MAP_DIFFUSE);
  // The fallback is returned unchecked and may be null or without frames, so callers pass the
  // result through FirstFrame before they use it.
  return FirstFrame(diffuse) ? diffuse : effect.GetMap(MAP_DIFFUSEALPHA);
}

// The last reference deletes the texture through its own type (RefCounter::Release would delete through
// the base at its offset inside the object).
void DropReference(CManagedTexture* texture) {
  if (texture && --texture->m_iRefCount <= 0) delete texture;
}

float ReadSize(TuningControl* tuning, const std::string& name) {
  return *tuning->GetOrAddValuePtr(name, 512.0f);
}

}  // namespace

// ---- WaterRenderObject ------------------------------------------------------------------------------------

WaterRenderObject::WaterRenderObject(GeomObject* object, bool keepMaterials) : m_pObject(object) {
  if (!object) return;
  for (Mesh* mesh : object->m_Meshes) {
    Material* material = mesh ? mesh->GetMaterial() : nullptr;
    std::unique_ptr<Material> clone;
    bool needsClone = false;
    if (material && !keepMaterials)
      for (int slot : kDroppedSlots) needsClone = needsClone || material->GetEffect().IsPresent(slot);
    // The slots are switched off in a copy, so the original material keeps its maps for other
    // drawing. A part without any of these maps, or any part under keepMaterials, gets a null
    // clone, and UseClone and RestoreMaterial then leave it alone.
    if (needsClone) {
      clone = std::make_unique<Material>(*material, material->GetName() + "_clone");
      for (int slot : kDroppedSlots) clone->GetEffect().SetPresent(slot, false);
      clone->SetDirty();
      clone->SetEffectNameTemplate("Basic.*");
    }
    // Both lists get an entry for every mesh, null ones included, so index i names the same part
    // here and in m_Meshes.
    m_Materials.push_back(material);
    m_Clones.push_back(std::move(clone));
  }
  m_Saved.assign(m_Clones.size(), nullptr);
  m_SavedHolders.resize(m_Clones.size());
}

bool WaterRenderObject::HasClones() const {
  for (const auto& clone : m_Clones)
    if (clone) return true;
  return false;
}

// Pair each call with RestoreMaterial for the same part before the next one: a second UseClone
// would save the clone as if it were the original. The mesh needs no null test, because a clone is
// made only for a part that had a mesh and a material.
void WaterRenderObject::UseClone(unsigned i) {
  Material* clone = GetClone(i);
  if (!clone || !m_pObject || i >= m_pObject->m_Meshes.size()) return;
  Mesh* mesh = m_pObject->m_Meshes[i];
  m_Saved[i] = mesh->GetMaterial();
  // A material the mesh alone holds must outlive the swap.
  m_SavedHolders[i] = mesh->m_pMaterialHolder;
  mesh->SetMaterial(clone);
  mesh->ResetMaterialState();
}

// If the saved holder owns the saved material, the holder itself is handed back, so the mesh owns
// the material again; otherwise the plain pointer is enough. Clearing the save makes a second call
// do nothing.
void WaterRenderObject::RestoreMaterial(unsigned i) {
  if (!GetClone(i) || !m_pObject || i >= m_pObject->m_Meshes.size() || !m_Saved[i]) return;
  Mesh* mesh = m_pObject->m_Meshes[i];
  if (m_SavedHolders[i] && m_SavedHolders[i].get() == m_Saved[i])
    mesh->SetMaterial(m_SavedHolders[i]);
  else
    mesh->SetMaterial(m_Saved[i]);
  mesh->ResetMaterialState();
  m_Saved[i] = nullptr;
  m_SavedHolders[i].reset();
}

// ---- ShallowWater -----------------------------------------------------------------------------------------

ShallowWater::ShallowWater() = default;

ShallowWater::~ShallowWater() {
  // Handlers first, so no edit reaches a half-destroyed pond.
  m_TuningLinks.RemoveAll();
  m_AbovewaterObjects.clear();
  m_UnderwaterObjects.clear();
  m_BeforeReflectionCallbacks.clear();
  m_AbovewaterQueue.Clear();
  m_pReflectionBlur.reset();
  // The mixer was built on the texture of m_pMixerTarget, so it goes before that target's
  // reference is dropped.
  m_pMixer.reset();
  DropReference(m_pMixerTarget);
  m_pMixerTarget = nullptr;
}

// Every object is queued, but a record is kept only if some part has a clone, as there is nothing
// to swap otherwise. m_bUseReflectionDepth is read at this moment, so it has to be set before
// objects are added.
void ShallowWater::AddAbovewaterObject(GeomObject* object) {
  if (!object) return;
  m_AbovewaterQueue.Add(object);
  WaterRenderObject record(object, false);
  if (record.HasClones()) m_AbovewaterObjects.push_back(std::move(record));
  if (m_bUseReflectionDepth) m_WaterfallPond.m_ReflectionDepthObjects.push_back(object);
}

// Unlike the above-water list, this one keeps a record for each object, with or without clones.
void ShallowWater::AddUnderwaterObject(GeomObject* object, bool keepMaterials) {
  if (!object) return;
  m_UnderwaterObjects.emplace_back(object, keepMaterials);
  m_WaterfallPond.m_UnderwaterObjects.push_back(object);
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  UpdateClipPlanes();
}

// Switching off puts back a scale of 1 and a shift of 0, or the last values set would stay in
// force. Switching on only stores the flag.
void ShallowWater::SetTextureSpaceOptimization(bool on) {
  m_bTextureSpaceOptimization = on;
  if (!on) {
    m_WaterfallPond.SetProjectionScale(1, 1, 1, 1);
    m_WaterfallPond.SetProjectionShift(0, 0);
  }
}

// The planes are a snapshot of the water's position and of the shift, so a change to either needs
// a new call. Without an effect water object they stay as they were, while the new shift is still
// stored.
void ShallowWater::UpdateClipPlanes() {
  if (!m_pEffectWaterObject) return;
  const D3DXVECTOR3 p = *m_pEffectWaterObject->GetPosition();
  const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
  // Each clip plane reaches past the water level by the shift, so the two kept halves overlap.
  // With the water at z = 10 and a shift of 0.5, reflection gets (0, 0, 1, -9.5) and keeps z >=
  // 9.5; refraction gets (0, 0, -1, 10.5) and keeps z <= 10.5.
  const D3DXVECTOR3 below = p - D3DXVECTOR3(0, 0, m_fClipPlaneShift);
  const D3DXVECTOR3 above = p + D3DXVECTOR3(0, 0, m_fClipPlaneShift);
  D3DXPlaneFromPointNormal(&m_WaterPlane, &p, &up);
  D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
  D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::SetFogColor(float r, float g, float b) {
  m_FogColor[0] = r;
  m_FogColor[1] = g;
  m_FogColor[2] = b;
}

void ShallowWater::SetFogDensity(float density) {
  m_fFogDensity = density;
}

// Either all the targets in use come out of this or none keeps its surfaces: a failure releases
// those made before it. The depth size goes to the pond first, ahead of its CreateDepthTarget.
HRESULT ShallowWater::CreateTargets() {
  m_WaterfallPond.m_DepthTextureWidth = m_DepthSize[0];
  m_WaterfallPond.m_DepthTextureHeight = m_DepthSize[1];
  // Zeroed so that Format is D3DFMT_UNKNOWN if the back buffer cannot be had; Create then takes
  // the format of the bound render target.
  D3DSURFACE_DESC back{};
  IDirect3DSurface9* surface = nullptr;
  if (m_pDevice && SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface))) {
    surface->GetDesc(&back);
    surface->Release();
  }
  HRESULT hr = S_OK;
  if (m_bUseRefraction) {
    hr = m_RefractionTarget.Create(m_pDevice, true, m_RefractionSize[0], m_RefractionSize[1], back.Format);
    if (FAILED(hr)) return hr;
  }
  hr = m_ReflectionTarget.Create(m_pDevice, true, m_ReflectionSize[0], m_ReflectionSize[1], back.Format);
  if (FAILED(hr)) {
    m_RefractionTarget.ReleaseSurfaces();
    return hr;
  }
  if (m_bUseRefraction) {
    hr = m_WaterfallPond.CreateDepthTarget();
    if (FAILED(hr)) {
      m_RefractionTarget.ReleaseSurfaces();
      m_ReflectionTarget.ReleaseSurfaces();
      return hr;
    }
  }
  return S_OK;
}

// Whether there is a blur, its size and its kind of settings are decided once, here. Later edits
// reach it only through the links below, so raising a strength of 0 afterwards does not bring a
// blur into being.
void ShallowWater::SetupBlur(TuningControl* tuning) {
  const std::string base = "Water.ReflectionTexture.Smooth" + BlurSuffix();
  const bool advanced =
      *tuning->GetOrAddValuePtr("Water.ReflectionTexture.Smooth.UseAdvancedSettings", 0) > 0.5f;
  const float strength = *tuning->GetOrAddValuePtr(base + (advanced ? "IterNum" : "TotalBlur"), 0);
  if (strength > 0) {
    const int size = static_cast<int>(*tuning->GetOrAddValuePtr(base + "Size", 512));
    // The blur is given the texture pointer itself, so a released texture has to be rebuilt first.
    if (!m_ReflectionTarget.m_pTexture) m_ReflectionTarget.CreateRenderTarget();
    m_pReflectionBlur =
        std::make_unique<CRandomBlur>(m_pDevice, m_ReflectionTarget.m_pTexture, size, size, true);
    CRandomBlur* blur = m_pReflectionBlur.get();
    // The handlers capture the plain blur pointer, so they are kept in the blur's own link list
    // and not in the pond's.
    blur->m_TuningLinks.SetTuning(tuning);
    tuning->GetOrAddValuePtr("Water.ReflectionTexture.Smooth.ModulateFactor", 1.0f);
    blur->m_TuningLinks.AddParameterLink("Water.ReflectionTexture.Smooth.ModulateFactor",
                                         [blur](float f) { blur->m_fModulateFactor = f; });
    if (advanced) {
      blur->m_TuningLinks.AddParameterLink3(base + "IterNum", base + "StepNum", base + "Disp",
                                            [blur](float iterations, float steps, float displacement) {
                                              blur->SetParams(static_cast<int>(iterations),
                                                              static_cast<int>(steps), displacement);
                                            });
    } else {
      blur->m_TuningLinks.AddParameterLink(
          base + "TotalBlur", [blur](float total) { blur->SetTotalBlur(static_cast<int>(total)); });
    }
  }
  // Linked with or without a blur, since the reflection target is cleared to this colour either
  // way.
  m_TuningLinks.AddParameterLink3(
      "Water.ReflectionTexture.BackgroundColor.r", "Water.ReflectionTexture.BackgroundColor.g",
      "Water.ReflectionTexture.BackgroundColor.b",
      [this](float r, float g, float b) { m_ReflectionTarget.SetBackgroundColor(D3DXCOLOR(r, g, b, 1.0f)); });
}

// Expects m_pReflectionTexture to be settled already and ends with the pond's Init, so the
// textures and flags are in place before that call. Each texture is both stored in its field and
// pushed to its slot; a change to one needs the other.
void ShallowWater::SetupSurfaceTextures(TuningControl* tuning) {
  CWaterfallPond& pond = m_WaterfallPond;
  pond.m_pSpecularTexture = nullptr;
  pond.m_bUseSpecularTexture = true;
  pond.PushTexture(CWaterfallPond::kTextureSpecular, nullptr);
  if (m_pEffectWaterObject) {
    pond.m_pDiffuseTexture = FirstFrame(WaterDiffuseMap(m_pEffectWaterObject));
  } else {
    CLog::Printf(&g_Log, "Failed to setup diffuse texture to water: Can't find water object!\n");
    pond.m_pDiffuseTexture = nullptr;
  }
  pond.PushTexture(CWaterfallPond::kTextureDiffuse, pond.m_pDiffuseTexture);
  if (m_bUseRefraction) {
    // m_bCreated without a texture means the surfaces were released after a good Create, so the
    // stored size and format can be used again.
    if (!m_RefractionTarget.m_pTexture && m_RefractionTarget.m_bCreated)
      m_RefractionTarget.CreateRenderTarget();
    pond.m_pRefractionTexture = m_RefractionTarget.m_pTexture;
    pond.PushTexture(CWaterfallPond::kTextureRefraction, pond.m_pRefractionTexture);
  }
  pond.m_pEnvironmentTexture = m_pEnvironmentTexture;
  pond.PushTexture(CWaterfallPond::kTextureEnvironment, m_pEnvironmentTexture);
  pond.m_pReflectionTexture = m_pReflectionTexture;
  pond.PushTexture(CWaterfallPond::kTextureReflection, m_pReflectionTexture);

  m_TuningLinks.AddParameterLink("Water.ClipPlaneShift", [this](float shift) { SetClipPlaneShift(shift); });
  tuning->GetOrAddValuePtr("Water.UseTextureSpaceOptimization", 0);
  m_TuningLinks.AddParameterLink("Water.UseTextureSpaceOptimization",
                                 [this](float on) { SetTextureSpaceOptimization(on != 0); });
  pond.m_bSimpleDiffuseWater = *tuning->GetOrAddValuePtr("Water.UseSimpleDiffuseWater", 0) > 0.5f;
  // CreateTargets makes the refraction and depth targets only with refraction on, so both flags
  // follow that one switch.
  pond.m_bUseDepthTexture = m_bUseRefraction;
  pond.m_bUseRefractionTexture = m_bUseRefraction;
  pond.m_bLowQuality = m_iQuality == 1;
  pond.Init("Water", tuning, true);
}

// Puts a texture of the mixer's in place of the simple water's diffuse frame. Everything that can
// fail is tried before the map is touched, so an early return leaves the water with its own
// picture.
void ShallowWater::SetupMixer(TuningControl* tuning) {
  if (!m_pSimpleWaterObject) {
    CLog::Printf(&g_Log, "Failed to setup diffuse texture to water: Can't find water object!\n");
    return;
  }
  Map* map = WaterDiffuseMap(m_pSimpleWaterObject);
  IDirect3DBaseTexture9* frame = FirstFrame(map);
  // Cube and volume textures stop here, which makes the cast below valid. A frame also proves that
  // map is not null.
  if (!frame || frame->GetType() != D3DRTYPE_TEXTURE) return;
  IDirect3DTexture9* source = static_cast<IDirect3DTexture9*>(frame);
  D3DSURFACE_DESC desc{};
  if (FAILED(source->GetLevelDesc(0, &desc))) return;
  auto* target = new CManagedTexture(desc.Width, desc.Height, D3DFMT_X8R8G8B8);
  // This reference is the one DropReference gives up, on the failure just below or in the
  // destructor.
  target->AddRef();
  if (!target->GetTexture()) {
    DropReference(target);
    return;
  }
  m_pMixerTarget = target;
  // Both inputs are the same texture; the two move speeds are set separately below.
  m_pMixer = std::make_unique<TextureMixer>(source, source, target->GetTexture());
  TextureMixer* mixer = m_pMixer.get();
  const std::string n = "Water.TextureMixer.";
  tuning->GetOrAddValuePtr(n + "MixMode", 0);
  tuning->GetOrAddValuePtr(n + "MoveSpeed1.X", 0.003f);
  tuning->GetOrAddValuePtr(n + "MoveSpeed1.Y", -0.04f);
  tuning->GetOrAddValuePtr(n + "MoveSpeed2.X", -0.02f);
  tuning->GetOrAddValuePtr(n + "MoveSpeed2.Y", -0.03f);
  mixer->m_TuningLinks.SetTuning(tuning);
  mixer->m_TuningLinks.AddParameterLink(
      n + "MixMode", [mixer](float mode) { mixer->SetMixMode(static_cast<unsigned>(mode)); });
  mixer->m_TuningLinks.AddParameterLink2(n + "MoveSpeed1.X", n + "MoveSpeed1.Y", [mixer](float x, float y) {
    mixer->SetMoveSpeed1(D3DXVECTOR2(x, y));
  });
  mixer->m_TuningLinks.AddParameterLink2(n + "MoveSpeed2.X", n + "MoveSpeed2.Y", [mixer](float x, float y) {
    mixer->SetMoveSpeed2(D3DXVECTOR2(x, y));
  });
  // The source was read from this list, so the list can be emptied only now. From here on,
  // whatever draws with the map gets the mixer's target.
  map->m_Frames.clear();
  map->AddFrame(target->GetTexture());
  map->m_bNewlyLoaded = false;
  m_pDiffuseMap = map;
  tuning->GetOrAddValuePtr(n + "Alpha", 1.0f);
  // The map may come from the DiffuseAlpha slot and be of another type; it then gets no alpha
  // link.
  if (DiffuseMap* diffuse = dynamic_cast<DiffuseMap*>(map))
    m_TuningLinks.AddParameterLink(n + "Alpha", [diffuse](float alpha) {
      // Clamped before the cast, because converting a float outside the range of BYTE is
      // undefined. The fraction is cut off: 0.5 gives 127.5 and then 127, while 1.2 gives 306 and
      // then 255.
      const float scaled = alpha * 255.0f;
      diffuse->SetAlpha(static_cast<BYTE>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled));
    });
}

// Sets up either the effect water (quality above 0) or the simple water with its mixer. Objects,
// textures, quality and the use flags have to be set before the call. Without tuning it stops
// after storing the device.
void ShallowWater::Init(TuningControl* tuning) {
  m_pDevice = CRenderManager::GetInstance()->m_pDevice;
  m_TuningLinks.SetTuning(tuning);
  if (!tuning) return;
  if (m_iQuality > 0) {
    m_WaterfallPond.m_pSurface->Create(m_pEffectWaterObject);
    if (m_pEffectWaterObject) m_WaterfallPond.m_vWaterPosition = *m_pEffectWaterObject->GetPosition();
    m_WaterfallPond.UpdateClipPlane();

    const std::string tag = SizeTag();
    // Builds names such as "Water.ReflectionTexture." + tag + ".Width". ReadSize supplies 512 for
    // a value that is not there yet.
    auto size = [&](const char* kind, UINT* out) {
      const std::string name = std::string("Water.") + kind + "." + tag;
      out[0] = static_cast<UINT>(ReadSize(tuning, name + ".Width"));
      out[1] = static_cast<UINT>(ReadSize(tuning, name + ".Height"));
    };
    size("ReflectionTexture", m_ReflectionSize);
    if (m_bUseRefraction) {
      size("RefractionTexture", m_RefractionSize);
      size("DepthTexture", m_DepthSize);
    }
    UINT specular[2];
    size("SpecularTexture", specular);

    for (int i = 0; i < 3; ++i)
      if (m_pBumpTextures[i]) {
        m_WaterfallPond.m_pBumpTextures[i] = m_pBumpTextures[i];
        // The slot number is kTextureBump + i, so the three bump slots have to stay next to each
        // other.
        m_WaterfallPond.PushTexture(CWaterfallPond::kTextureBump + i, m_pBumpTextures[i]);
      }

    HRESULT hr = CreateTargets();
    // Quality 2 gets a second attempt. If the targets still cannot be made, quality falls to 0 and
    // the simple water takes over.
    if (FAILED(hr) && m_iQuality == 2) hr = CreateTargets();
    if (FAILED(hr)) m_iQuality = 0;
    if (m_ReflectionTarget.m_bCreated) SetupBlur(tuning);
  }
  // Tested again instead of using an else, because the block above may have lowered the quality to
  // 0.
  if (m_iQuality > 0) {
    // One object may serve as both waters; hiding it then would hide the water being drawn.
    if (m_pSimpleWaterObject && m_pSimpleWaterObject != m_pEffectWaterObject)
      m_pSimpleWaterObject->SetVisible(false, true);
    m_pReflectionTexture = nullptr;
    // Direct3D accepts drawing calls only inside a scene, so the blur runs in one of its own. If
    // BeginScene fails, the reflection texture stays null and is passed on as null.
    if (m_pDevice && SUCCEEDED(m_pDevice->BeginScene())) {
      if (m_pReflectionBlur) {
        m_pReflectionTexture = m_pReflectionBlur->Blur();
      } else {
        if (!m_ReflectionTarget.m_pTexture) m_ReflectionTarget.CreateRenderTarget();
        m_pReflectionTexture = m_ReflectionTarget.m_pTexture;
      }
      m_pDevice->EndScene();
    }
    SetupSurfaceTextures(tuning);
    return;
  }
  if (m_pSimpleWaterObject != m_pEffectWaterObject && m_pEffectWaterObject)
    m_pEffectWaterObject->SetVisible(false, true);
  SetupMixer(tuning);
}
