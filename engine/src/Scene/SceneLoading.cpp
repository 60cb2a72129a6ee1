// Scene-pack loading: parsing a pack of the storage chain into the scene's pack cache, then building its
// textures, materials, lights, geometry objects and cameras and linking them into the hierarchy.
#include <Engine/Graphics/Material.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Scene/StorageFileInputStream.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Scene.pb.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// The pack's ambient colour for its geometry objects.
struct SceneEnvironment {
  bool m_bHasAmbient = false;
  D3DCOLOR m_dwAmbient = 0;
  std::vector<std::string> m_Excluded;
};

// Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. The negated test also sends NaN to 0,
// so the cast only sees values inside the byte range.
BYTE ColorByte(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;
  return static_cast<BYTE>(static_cast<int>(c * 255.0f + 0.5f));
}

// Counts the same five lists for which LoadScenePack reports progress, one step per item; a new
// kind of item has to be added in both places.
int ItemCount(const ScenePack::Scene& pack) {
  return pack.textureimage_size() + pack.material_size() + pack.geomobject_size() + pack.camera_size() +
         pack.light_size();
}

// The folder "<pack without its extension>.textures" in the current directory, when it exists.
std::string TexturesFolder(const std::string& pack) {
  // The last four characters are taken as the extension: "room.dat" gives "room.textures". A name
  // shorter than four characters is kept whole.
  const std::string folder = (pack.size() < 4 ? pack : pack.substr(0, pack.size() - 4)) + ".textures";
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  // The invalid value has all bits set, the directory bit included, so it must be tested on its
  // own.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::string();
  return folder;
}

}  // namespace

// Returns the number of items in the pack, or 0 when the file does not open. A pack that fails to
// parse is still cached with what was read, and m_PackParsedWhole remembers the failure for
// LoadScene.
int Scene::ParseScenePack(const std::string& name) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  m_iItemCount = 0;
  Storage::IStorageFile* file = storage->Open(name.c_str());
  if (!file) return 0;
  auto pack = std::make_unique<ScenePack::Scene>();
  bool whole;
  {
    // The inner block ends the stream's life before the file it reads from is closed.
    StorageFileInputStream stream(file);
    // The total-bytes limit is set by the parse itself (640 MiB, so the largest packs are read whole).
    whole = ::ParseScenePack(&stream, pack.get());
  }
  if (!whole) CLog::Printf(&g_Log, "FAILED to parse scene file: %s\n", name.c_str());
  storage->Close(file);
  m_iItemCount = ItemCount(*pack);
  m_PackCache[name] = std::move(pack);
  m_PackParsedWhole[name] = whole;
  return m_iItemCount;
}

// Uses the pack cached by an earlier ParseScenePack or parses it now. True means the whole pack
// was read; on false the scene may still have received the part that could be parsed.
bool Scene::LoadScene(const std::string& name, CLoadingProgressHandler* handler) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  std::unique_ptr<Storage::CDiskStorage> folder;
  const std::string folderName = TexturesFolder(name);
  if (!folderName.empty()) {
    folder = std::make_unique<Storage::CDiskStorage>();
    folder->SetPath(folderName.c_str());
    storage->AddStorage(folder.get(), false);
  }
  // Takes the folder out of the storage chain on every return path. The guard is declared after
  // the unique_ptr and so is destroyed before it: the chain lets go of the folder while the object
  // still exists.
  struct FolderGuard {
    Storage::CMainStorage* storage;
    Storage::IStorage* folder;
    ~FolderGuard() {
      if (folder) storage->RemoveStorage(folder);
    }
  } guard{storage, folder.get()};

  if (m_PackCache.find(name) == m_PackCache.end()) ParseScenePack(name);
  std::unique_ptr<ScenePack::Scene>& entry = m_PackCache[name];
  // A file that could not be opened leaves a null pointer here, and the load ends before anything
  // is built.
  if (!entry) {
    CLog::Printf(&g_Log, "FAILED to load scene file: %s\n", name.c_str());
    return false;
  }
  // The pack is moved out of the cache and freed when this call returns, so loading the same name
  // again parses the file again.
  std::unique_ptr<ScenePack::Scene> pack = std::move(entry);
  m_PackCache.erase(name);
  const bool whole = m_PackParsedWhole[name];
  m_PackParsedWhole.erase(name);
  LoadScenePack(*pack, handler);
  if (!whole) CLog::Printf(&g_Log, "ERROR: scene file %s was loaded only in part\n", name.c_str());
  return whole;
}

void Scene::LoadScenePack(const ScenePack::Scene& source, CLoadingProgressHandler* handler) {
  const ScenePack::Scene* pack = &source;
  int done = 0;
  // Reports the number of items finished before the current one: for three items the handler sees
  // 0, 1 and 2 of 3.
  auto progress = [&]() {
    if (handler) handler->OnLoadingProgress(done, m_iItemCount);
    ++done;
  };

  TextureImages images;
  for (const ScenePack::TextureImage& image : pack->textureimage()) {
    // The map points into the pack's own messages, so the pack must stay alive while the materials
    // are built. A later image of the same name replaces the earlier one.
    images[image.name()] = &image;
    progress();
  }
  for (const ScenePack::Material& message : pack->material()) {
    AddMaterial(std::make_shared<Material>(message, images, this));
    progress();
  }

  SceneEnvironment environment;
  if (pack->has_environment()) {
    const ScenePack::Environment& env = pack->environment();
    if (env.has_ambient()) {
      environment.m_bHasAmbient = true;
      environment.m_dwAmbient = D3DCOLOR_ARGB(255, ColorByte(env.ambient().r()), ColorByte(env.ambient().g()),
                                              ColorByte(env.ambient().b()));
    }
    environment.m_Excluded.assign(env.ambientexcludedobject().begin(), env.ambientexcludedobject().end());
  }

  std::multimap<std::string, Object*> byName;
  std::vector<Light*> lights;
  // Lights come before the geometry objects, because each object collects pointers to the lights
  // that exclude it by name.
  for (const ScenePack::Light& message : pack->light()) {
    Light* light = new Light(message);
    byName.emplace(light->GetName(), light);
    lights.push_back(light);
    progress();
  }
  for (const ScenePack::GeomObject& message : pack->geomobject()) {
    GeomObject* object = new GeomObject(message, this);
    const std::string& objectName = object->GetName();
    if (environment.m_bHasAmbient && std::find(environment.m_Excluded.begin(), environment.m_Excluded.end(),
                                               objectName) == environment.m_Excluded.end()) {
      object->m_bAmbient = true;
      object->m_dwAmbient = environment.m_dwAmbient;
    }
    for (Light* light : lights)
      if (std::find(light->m_ExcludedObjects.begin(), light->m_ExcludedObjects.end(), objectName) !=
          light->m_ExcludedObjects.end()) {
        object->m_bExcludeLights = true;
        object->m_ExcludedLights.push_back(light);
      }
    byName.emplace(objectName, object);
    progress();
  }
  for (const ScenePack::Camera& message : pack->camera()) {
    Camera* camera = new Camera(message);
    byName.emplace(camera->GetName(), camera);
    // Only the first camera met while the scene has none becomes current; loading a further pack
    // keeps the camera already chosen.
    if (!m_pCurrentCamera) m_pCurrentCamera = camera;
    progress();
  }

  // Linking waits until all objects exist, so a parent may stand later in the pack than its child.
  // A parent name is looked up in this pack first and then among the scene's objects. An object
  // with no parent name, with an unknown one or with itself as parent goes under the root.
  for (auto& item : byName) {
    Object* object = item.second;
    const std::string& parentName = object->m_ParentName;
    Object* parent = nullptr;
    if (!parentName.empty()) {
      auto local = byName.find(parentName);
      if (local != byName.end())
        parent = local->second;
      else
        parent = GetObject(parentName, OT_OBJECT);
    }
    if (!parent || parent == object) parent = m_pRoot;
    // AddChild refuses (and logs) a parent chain that would loop; such an object goes under the root.
    if (!parent->AddChild(object)) m_pRoot->AddChild(object);
    AddObject(object);
  }

  // Run once here, after all the new objects have their place in the hierarchy.
  m_pRoot->UpdateHierarchy();
}
