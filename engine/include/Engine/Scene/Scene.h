// The scene: its device, current camera, lights and the texture cache shared by its materials.
#pragma once

#include <d3d9.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class Camera;
class Light;
class LightSystem;

class Scene {
 public:
  // (key: prefix and image name, map type) to texture, ordered by the key, then by the type.
  typedef std::map<std::pair<std::string, int>, IDirect3DBaseTexture9*> TextureCache;

  explicit Scene(IDirect3DDevice9* device);
  // Releases every texture of the cache and deletes the light system.
  virtual ~Scene();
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

  IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  LightSystem* GetLightSystem() const { return m_pLightSystem; }

  TextureCache m_TextureCache;
  IDirect3DDevice9* m_pDevice;
  Camera* m_pCurrentCamera;
  LightSystem* m_pLightSystem;
  std::vector<Light*> m_Lights;  // in the order added; not owned here
};
