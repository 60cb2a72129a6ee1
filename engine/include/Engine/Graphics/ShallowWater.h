// The scene's pond: the water surface effect, the reflection and refraction targets it samples (with an
// optional blur of the reflection), the objects seen mirrored in it or through it, its clip planes and, at
// the simplest quality, a texture mixer animating the water's own diffuse texture.
#pragma once

#include <Engine/Graphics/BlurRender.h>
#include <Engine/Graphics/ManagedTexture.h>
#include <Engine/Graphics/RenderToTexture.h>
#include <Engine/Graphics/TextureMixer.h>
#include <Engine/Graphics/WaterfallPond.h>
#include <Engine/Scene/RenderQueue.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Camera;
class GeomObject;
class Map;
class Material;

// An object drawn into a water target, with a simplified clone of each material that carries maps the
// targets do not need (null where the part keeps its own). The record owns its clones.
class WaterRenderObject {
 public:
  WaterRenderObject(GeomObject* object, bool keepMaterials);
  WaterRenderObject(WaterRenderObject&&) noexcept = default;
  WaterRenderObject& operator=(WaterRenderObject&&) noexcept = default;
  WaterRenderObject(const WaterRenderObject&) = delete;
  WaterRenderObject& operator=(const WaterRenderObject&) = delete;

  bool HasClones() const;
  Material* GetClone(unsigned mesh) const { return mesh < m_Clones.size() ? m_Clones[mesh].get() : nullptr; }
  // Gives mesh i its clone (when it has one) and puts its own material back afterwards.
  void UseClone(unsigned mesh);
  void RestoreMaterial(unsigned mesh);

  GeomObject* m_pObject;
  std::vector<Material*> m_Materials;
  std::vector<std::unique_ptr<Material>> m_Clones;

 private:
  // The mesh's own material and its holder while the clone is in place.
  std::vector<std::shared_ptr<Material>> m_SavedHolders;
  std::vector<Material*> m_Saved;
};

class ShallowWater {
 public:
  ShallowWater();
  ~ShallowWater();
  ShallowWater(const ShallowWater&) = delete;
  ShallowWater& operator=(const ShallowWater&) = delete;

  void Init(TuningControl* tuning);
  void AddAbovewaterObject(GeomObject* object);
  void AddUnderwaterObject(GeomObject* object, bool keepMaterials);
  void SetClipPlaneShift(float shift);
  void SetTextureSpaceOptimization(bool on);
  void UpdateClipPlanes();
  void SetFogColor(float r, float g, float b);
  void SetFogDensity(float density);

  // Per frame: the reflection and refraction targets (or the mixer at simple quality), then the surface.
  HRESULT RenderTextures(Camera* camera);
  HRESULT Render();

  // The tuning names' prefix and their size tag and blur suffix by quality.
  std::string SizeTag() const { return m_iQuality == 1 ? "Low" : "Hi"; }
  std::string BlurSuffix() const { return m_iQuality == 1 ? ".Low." : "."; }

  int m_iQuality = 2;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DBaseTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DBaseTexture9* m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
  CWaterfallPond m_WaterfallPond;
  GeomObject* m_pEffectWaterObject = nullptr;
  GeomObject* m_pSimpleWaterObject = nullptr;
  CRenderToTexture m_ReflectionTarget;
  std::vector<WaterRenderObject> m_AbovewaterObjects;
  std::vector<std::function<void()>> m_BeforeReflectionCallbacks;
  // The above-water objects' parts, sorted and drawn as the scene's queue does it.
  RenderQueue m_AbovewaterQueue;
  std::unique_ptr<CRandomBlur> m_pReflectionBlur;
  IDirect3DTexture9* m_pReflectionTexture = nullptr;
  float m_FogColor[3] = {0, 0, 0};
  float m_fFogDensity = 0;
  bool m_bFogOverride = false;
  CRenderToTexture m_RefractionTarget;
  bool m_bUseRefraction = true;
  UINT m_ReflectionSize[2] = {0, 0};
  UINT m_RefractionSize[2] = {0, 0};
  UINT m_DepthSize[2] = {0, 0};
  Map* m_pDiffuseMap = nullptr;
  CManagedTexture* m_pMixerTarget = nullptr;  // one reference
  std::unique_ptr<TextureMixer> m_pMixer;
  std::vector<WaterRenderObject> m_UnderwaterObjects;
  bool m_bUseReflectionDepth = false;
  D3DXPLANE m_ReflectionClipPlane{0, 0, 0, 0};
  D3DXPLANE m_RefractionClipPlane{0, 0, 0, 0};
  D3DXPLANE m_WaterPlane{0, 0, 0, 0};
  float m_fClipPlaneShift = 0;
  bool m_bTextureSpaceOptimization = true;
  // Links to the container's own settings and its reflection target; they end with it.
  TuningControl::CLinkGroup m_TuningLinks;

 private:
  HRESULT CreateTargets();
  void SetupBlur(TuningControl* tuning);
  void SetupSurfaceTextures(TuningControl* tuning);
  void SetupMixer(TuningControl* tuning);
  void RenderReflection(Camera* camera);
  void RenderRefraction(Camera* camera);
  // Projection of the pass: P x T x S, T by the pass's form of the shift.
  void ApplyPassProjection(Camera* camera, bool reflection);
  void RenderMixer();
};
