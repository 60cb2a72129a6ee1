// The scene's device, camera globals, lights and texture cache.
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/Scene.h>

Scene::Scene(IDirect3DDevice9* device)
    : m_pDevice(device), m_pCurrentCamera(nullptr), m_pLightSystem(new LightSystem()) {}

Scene::~Scene() {
  for (auto& entry : m_TextureCache)
    if (entry.second) entry.second->Release();
  m_TextureCache.clear();
  delete m_pLightSystem;
}

IDirect3DBaseTexture9* Scene::FindTexture(const std::string& key, int type) const {
  auto it = m_TextureCache.find(std::make_pair(key, type));
  return it == m_TextureCache.end() ? nullptr : it->second;
}

IDirect3DBaseTexture9* Scene::AddTexture(const std::string& key, int type, IDirect3DBaseTexture9* texture) {
  if (!texture) return FindTexture(key, type);
  auto result = m_TextureCache.emplace(std::make_pair(key, type), texture);
  if (result.second) return texture;
  IDirect3DBaseTexture9*& cached = result.first->second;
  if (cached == texture) {
    texture->Release();  // the cache already holds its reference to this texture
    return cached;
  }
  if (!cached) {
    cached = texture;
    return texture;
  }
  texture->Release();
  return cached;
}

void Scene::SetCameraGlobals() {
  if (!m_pCurrentCamera) return;
  g_pBillboardCamera = m_pCurrentCamera;
  g_pProjectionMapCamera = m_pCurrentCamera;
  g_pEnvironmentMapCamera = m_pCurrentCamera;
}

bool Scene::ApplyCamera() {
  if (!m_pCurrentCamera) return false;
  m_pCurrentCamera->Apply(m_pDevice);
  return true;
}

void Scene::AddLight(Light* light) {
  if (!light) return;
  light->m_pDevice = m_pDevice;
  m_pLightSystem->AddLight(light);
  m_Lights.push_back(light);
}
