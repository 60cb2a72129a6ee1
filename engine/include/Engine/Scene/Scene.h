// The scene: its objects by name under one root, its materials by name, lights, current camera, the texture
// cache shared by its materials, and the loading of scene packs into it.
#pragma once

#include <Engine/Graphics/EffectManager.h>
#include <Engine/Scene/RenderQueue.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ScenePack {
class Scene;
}

class Camera;
class COccluderManager;
class COctreeManager;
class GeomObject;
class Light;
class LightSystem;
class Material;
class Object;
class ObjectMaskRange;

// A copy of the name with every blank and every "." replaced by "_".
std::string SanitizeTuningName(const std::string& name);

class Scene : public EffectUpdateObserver {
 public:
  // (key: prefix and image name, map type) to texture, ordered by the key, then by the type.
  typedef std::map<std::pair<std::string, int>, IDirect3DBaseTexture9*> TextureCache;
  typedef std::map<std::string, Object*> ObjectTable;
  // Shared: a material a later one of the same name pushes out stays alive for the meshes that hold it.
  typedef std::map<std::string, std::shared_ptr<Material>> MaterialTable;

  // Told after each loaded item: done counts the items of this load before the one just loaded, total is
  // the item count of the latest parse.
  class CLoadingProgressHandler {
   public:
    virtual void OnLoadingProgress(int done, int total) = 0;
    virtual ~CLoadingProgressHandler() {}
  };

  // Registers with the effect manager first (as an observer, through its base).
  explicit Scene(IDirect3DDevice9* device);
  // Empties the render queue, deletes the objects (table order, then those kept outside it), the
  // materials, the textures, the light system, the root, the occluder and octree managers; unregisters
  // from the effect manager last.
  ~Scene() override;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // The cached texture, null when absent. The cache keeps its reference.
  IDirect3DBaseTexture9* FindTexture(const std::string& key, int type) const;
  // Enters a texture under (key, type); the cache takes over the caller's reference. When the entry exists
  // already the cached texture stays, the given one is released, and the cached one is returned.
  IDirect3DBaseTexture9* AddTexture(const std::string& key, int type, IDirect3DBaseTexture9* texture);

  // Points g_pBillboardCamera, g_pProjectionMapCamera and g_pEnvironmentMapCamera at the current camera;
  // without one they keep their values. The first step of a frame.
  void SetCameraGlobals();
  // Applies the current camera with the scene's device; false without one.
  bool ApplyCamera();

  // Gives the light the scene's device, enables it and enters it in the light system and the light list.
  void AddLight(Light* light);

  // The frame: camera globals, hierarchy update, camera applied, octree pass, occluders, lights, queue.
  // Without a current camera the hierarchy, the lights and the queue still run, with no camera applied.
  void Render();
  // Keeps the tree and links every light and material to it under the prefix (see docs/scene-frame.md).
  void BindTuning(TuningControl* tuning, const std::string& prefix);
  // Renews the material links after an effect rebuild; nothing before BindTuning.
  void OnEffectUpdated(const std::shared_ptr<Effect>& effect) override;

  // The objects whose whole name matches the ECMAScript mask, in name order; an invalid mask is logged
  // and matches nothing.
  ObjectMaskRange GetObjectsByMask(const std::string& mask);

  // Registers the object under its name and applies the name rules; true when it entered the table. The
  // scene owns every object passed here: one whose name is taken is logged, unlinked from the hierarchy
  // (so the update never walks it) and kept until the scene is deleted.
  bool AddObject(Object* object);
  // Takes over an object that is not in the table (an unattached clone): deleted with the scene.
  void KeepObject(Object* object);
  // The object of that name when type is OT_OBJECT or its type; else null.
  Object* GetObject(const std::string& name, int type) const;
  GeomObject* GetGeomObject(const std::string& name) const;

  Material* GetMaterial(const std::string& name) const;
  std::shared_ptr<Material> GetMaterialShared(const std::string& name) const;
  // Enters the material under its name; a material already there under that name is pushed out of the
  // table (its holders keep it).
  void AddMaterial(const std::shared_ptr<Material>& material);

  // Whether the whole name matches one of the smoothing patterns (none unless added).
  bool MatchesSmoothingPattern(const std::string& name) const;
  void AddSmoothingPattern(const std::string& pattern);

  // Parses the pack into the cache; its item count (0 when no storage holds it).
  int ParseScenePack(const std::string& name);
  // Loads the pack into the scene; false (logged) when it could not be read at all, or only in part.
  bool LoadScene(const std::string& name, CLoadingProgressHandler* handler);
  // Builds a parsed pack's items into the scene and links them (the steps of LoadScene after the parse).
  void LoadScenePack(const ScenePack::Scene& pack, CLoadingProgressHandler* handler);

  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  LightSystem* GetLightSystem() const { return m_pLightSystem; }
  GeomObject* GetRoot() const { return m_pRoot; }
  RenderQueue& GetRenderQueue() { return m_RenderQueue; }
  COccluderManager* GetOccluderManager() const { return m_pOccluderManager; }
  COctreeManager* GetOctreeManager() const { return m_pOctreeManager; }
  // The tree of BindTuning; null before it, and once that tree is gone.
  TuningControl* GetTuning() const { return m_LightLinks.GetTuning(); }

  TextureCache m_TextureCache;
  IDirect3DDevice9* m_pDevice;
  Camera* m_pCurrentCamera;
  LightSystem* m_pLightSystem;
  std::vector<Light*> m_Lights;  // in the order added; not owned here
  ObjectTable m_Objects;
  std::vector<Object*> m_KeptObjects;  // owned, outside the table and the hierarchy
  GeomObject* m_pRoot;
  MaterialTable m_Materials;
  std::vector<std::regex> m_SmoothingPatterns;
  // Parsed packs waiting to be loaded (null: the pack could not be opened); whether each parse was whole.
  std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> m_PackCache;
  std::unordered_map<std::string, bool> m_PackParsedWhole;
  int m_iItemCount;
  COccluderManager* m_pOccluderManager;
  COctreeManager* m_pOctreeManager;
  RenderQueue m_RenderQueue;
  TuningControl::CLinkGroup m_LightLinks;  // also keeps the tree of BindTuning
  TuningControl::CLinkGroup m_MaterialLinks;

 private:
  void BindMaterialTuning(const std::string& prefix);
};
