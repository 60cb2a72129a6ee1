// The scene's tables (objects, materials, texture cache), the name rules of registration, the lookups and
// the camera globals.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/OccluderManager.h>
#include <Engine/Scene/OctreeManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Scene.pb.h>

#include <algorithm>

Scene::Scene(IDirect3DDevice9* device)
    : m_pDevice(device),
      m_pCurrentCamera(nullptr),
      m_pLightSystem(new LightSystem()),
      m_pRoot(new GeomObject("SceneRoot")),
      m_iItemCount(0),
      m_pOccluderManager(new COccluderManager()),
      m_pOctreeManager(new COctreeManager(this)) {}

Scene::~Scene() {
  // No link may reach a light or material that is about to go, and the queue lets go of every part at
  // once instead of each object taking its parts out one by one.
  m_LightLinks.RemoveAll();
  m_MaterialLinks.RemoveAll();
  m_RenderQueue.Clear();
  // The octree forgets its objects while they are alive, so none of them walks the tree as it goes.
  delete m_pOctreeManager;
  m_pOctreeManager = nullptr;
  // Objects first (in name order), so that the meshes let go of their materials before the table does.
  ObjectTable objects;
  objects.swap(m_Objects);
  for (auto& entry : objects) delete entry.second;
  std::vector<Object*> kept;
  kept.swap(m_KeptObjects);
  for (Object* object : kept) delete object;
  m_Materials.clear();
  for (auto& entry : m_TextureCache)
    if (entry.second) entry.second->Release();
  m_TextureCache.clear();
  // The render manager keeps the light system of the last update; it must not outlive the scene there.
  CRenderManager* manager = CRenderManager::GetInstance();
  if (manager->m_pLightSystem == m_pLightSystem) manager->m_pLightSystem = nullptr;
  delete m_pLightSystem;
  m_pLightSystem = nullptr;
  delete m_pRoot;
  m_pRoot = nullptr;
  delete m_pOccluderManager;
  m_pOccluderManager = nullptr;
  m_Lights.clear();
  m_PackCache.clear();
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

bool Scene::AddObject(Object* object) {
  if (!object) return false;
  const std::string& name = object->GetName();
  auto found = m_Objects.find(name);
  if (found != m_Objects.end()) {
    if (found->second == object) return true;
    CLog::Printf(&g_Log, "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
    KeepObject(object);
    return false;
  }
  m_Objects.emplace(name, object);
  if (name.compare(0, 3, "bb_") == 0) object->m_bBillboard = true;
  if (name.compare(0, 4, "bb2_") == 0) {
    object->m_bBillboard = true;
    object->m_bBillboardOrientation = false;
  }
  if (!object->m_pParent) m_pRoot->AddChild(object);
  if (object->GetType() == OT_GEOM_OBJECT) {
    GeomObject* geom = static_cast<GeomObject*>(object);
    if (geom->GetNumMeshes() > 0) {
      m_RenderQueue.Add(geom);
      for (Mesh* mesh : geom->m_Meshes) mesh->m_pOccluderManager = m_pOccluderManager;
      if (name.find("Occluder") != std::string::npos) {
        m_pOccluderManager->AddOccluder(geom);
        geom->m_bVisible = false;
        geom->m_bCanBeOccluded = false;
      }
    }
  } else if (object->GetType() == OT_LIGHT) {
    AddLight(static_cast<Light*>(object));
  }
  return true;
}

void Scene::KeepObject(Object* object) {
  if (!object) return;
  if (std::find(m_KeptObjects.begin(), m_KeptObjects.end(), object) != m_KeptObjects.end()) return;
  auto found = m_Objects.find(object->GetName());
  if (found != m_Objects.end() && found->second == object) return;
  if (object->m_pParent) {
    object->m_pParent->RemoveChild(object);
    object->m_pParent = nullptr;
  }
  m_KeptObjects.push_back(object);
}

Object* Scene::GetObject(const std::string& name, int type) const {
  auto it = m_Objects.find(name);
  if (it == m_Objects.end() || !it->second) return nullptr;
  if (type == OT_OBJECT || it->second->GetType() == type) return it->second;
  return nullptr;
}

GeomObject* Scene::GetGeomObject(const std::string& name) const {
  return static_cast<GeomObject*>(GetObject(name, OT_GEOM_OBJECT));
}

Material* Scene::GetMaterial(const std::string& name) const {
  return GetMaterialShared(name).get();
}

std::shared_ptr<Material> Scene::GetMaterialShared(const std::string& name) const {
  auto it = m_Materials.find(name);
  return it == m_Materials.end() ? nullptr : it->second;
}

void Scene::AddMaterial(const std::shared_ptr<Material>& material) {
  if (material) m_Materials[material->GetName()] = material;
}

bool Scene::MatchesSmoothingPattern(const std::string& name) const {
  for (const std::regex& pattern : m_SmoothingPatterns)
    if (std::regex_match(name, pattern)) return true;
  return false;
}

void Scene::AddSmoothingPattern(const std::string& pattern) {
  try {
    m_SmoothingPatterns.emplace_back(pattern);
  } catch (const std::regex_error&) {
    CLog::Printf(&g_Log, "ERROR: smoothing pattern \"%s\" is not a regular expression\n", pattern.c_str());
  }
}
