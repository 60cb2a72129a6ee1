// Scene packs written by our writer, loaded through the storage chain into a scene: lookups, links, the
// environment and excluded lights, progress, packs after packs, refused duplicates, clones, broken packs.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/StorageFileInputStream.h>
#include <Engine/Scripting/LuabindClasses.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <ScenePackShapes.h>
#include <ScenePackWriter.h>
#include <SceneServices.h>
#include <TestSupport.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>
#include <lua.hpp>
#include <luabind/luabind.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class Progress : public Scene::CLoadingProgressHandler {
 public:
  void OnLoadingProgress(int done, int total) override { m_Calls.emplace_back(done, total); }
  std::vector<std::pair<int, int>> m_Calls;
};

bool IsChild(Object* parent, Object* child) {
  return std::find(parent->m_Children.begin(), parent->m_Children.end(), child) != parent->m_Children.end();
}

}  // namespace

class SceneLoadingTest : public testing::Test {
 protected:
  SceneLoadingTest() { SetGlobalTimer(&m_Clock); }

  void SetUp() override {
    google::protobuf::SetLogHandler(nullptr);
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    m_Folder = dmtest::MakeTempDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    m_Packs.SetPath(m_Folder.c_str());
    Storage::GetMainStorage()->AddStorage(&m_Packs, false);
    m_pScene = std::make_unique<Scene>(m_pDevice);
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    m_pScene.reset();
    Storage::GetMainStorage()->RemoveStorage(&m_Packs);
    ReleaseSceneServices();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "buffers and textures");
    SetGlobalTimer(nullptr);
  }

  void Save(const std::string& name, const ScenePack::Scene& pack) {
    std::string bytes;
    ASSERT_TRUE(pack.SerializePartialToString(&bytes));
    ASSERT_TRUE(dmtest::WriteFile(m_Folder + "/" + name, bytes));
  }
  void SaveBytes(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(dmtest::WriteFile(m_Folder + "/" + name, bytes));
  }

  std::string NewLog() const { return g_Log.GetText().substr(m_LogStart); }
  size_t Count(const std::string& text) const {
    const std::string log = NewLog();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3DDevice9* m_pDevice = nullptr;
  Storage::CDiskStorage m_Packs;
  std::string m_Folder;
  std::unique_ptr<Scene> m_pScene;
  size_t m_LogStart = 0;
};

TEST_F(SceneLoadingTest, PackLoadsWithEveryLookupLinkAndSetting) {
  Save("Village.SSS", scenepack::SamplePack({}));
  // 1 image, 2 materials, 4 rocks + group + flag + 2 bones + skin, 2 lights, 2 cameras.
  EXPECT_EQ(m_pScene->ParseScenePack("Village.SSS"), 1 + 2 + 9 + 2 + 2);
  Progress progress;
  ASSERT_TRUE(m_pScene->LoadScene("Village.SSS", &progress));
  ASSERT_EQ(progress.m_Calls.size(), 16u);
  for (size_t i = 0; i < progress.m_Calls.size(); ++i)
    EXPECT_EQ(progress.m_Calls[i], std::make_pair(static_cast<int>(i), 16));

  Scene& scene = *m_pScene;
  struct Lookup {
    const char* name;
    int type;
    bool found;
  };
  for (const Lookup& l : {Lookup{"Rock0", OT_GEOM_OBJECT, true}, Lookup{"Rock0", OT_OBJECT, true},
                          Lookup{"Rock0", OT_LIGHT, false}, Lookup{"Lamp", OT_LIGHT, true},
                          Lookup{"Lamp", OT_GEOM_OBJECT, false}, Lookup{"Eye", OT_CAMERA, true},
                          Lookup{"Eye", OT_GEOM_OBJECT, false}, Lookup{"Eye", OT_OBJECT, true},
                          Lookup{"Nobody", OT_OBJECT, false}, Lookup{"SceneRoot", OT_OBJECT, false}})
    EXPECT_EQ(scene.GetObject(l.name, l.type) != nullptr, l.found) << l.name << " " << l.type;
  EXPECT_EQ(scene.GetGeomObject("Moon"), nullptr);
  EXPECT_EQ(scene.m_Objects.size(), 13u);
  ASSERT_NE(scene.GetMaterial("Stone"), nullptr);
  EXPECT_EQ(scene.GetMaterial("Marble"), nullptr);
  EXPECT_TRUE(scene.GetMaterial("Stone")->GetEffect().IsPresent(MAP_DIFFUSE));
  EXPECT_EQ(scene.GetMaterial("Glass")->m_dwAlphaRef, 128u);

  // Links: parents by name, the rest under the root; world matrices are up to date.
  GeomObject* group = scene.GetGeomObject("Group");
  GeomObject* rock3 = scene.GetGeomObject("Rock3");
  EXPECT_EQ(rock3->m_pParent, group);
  EXPECT_EQ(group->m_pParent, scene.GetRoot());
  EXPECT_EQ(group->m_ParentName, "SceneRoot");
  EXPECT_EQ(scene.GetObject("Eye2", OT_CAMERA)->m_pParent, group);
  EXPECT_EQ(scene.GetObject("Bone1", OT_OBJECT)->m_pParent, scene.GetObject("Bone0", OT_OBJECT));
  EXPECT_FLOAT_EQ(rock3->m_WorldMatrix._41, 6.0f);
  EXPECT_EQ(scene.m_pCurrentCamera, scene.GetObject("Eye", OT_CAMERA));

  // Meshes took their materials; the animated object has its frames.
  EXPECT_EQ(rock3->GetMesh(0)->GetMaterial(), scene.GetMaterial("Glass"));
  EXPECT_EQ(scene.GetGeomObject("Rock0")->GetMesh(0)->GetFaceCount(), 32u);
  EXPECT_EQ(scene.GetGeomObject("Flag")->m_MeshFrames.size(), 3u);
  EXPECT_EQ(scene.GetGeomObject("Skin")->GetMesh(0)->m_SkinData.size(), 25u);
  EXPECT_EQ(scene.GetGeomObject("Group")->GetNumMeshes(), 0u);

  // The environment's ambient on every geometry object but the excluded one; the lamp excludes Rock0.
  EXPECT_TRUE(scene.GetGeomObject("Rock0")->m_bAmbient);
  EXPECT_EQ(scene.GetGeomObject("Rock0")->m_dwAmbient, D3DCOLOR_ARGB(255, 51, 77, 102));
  EXPECT_FALSE(scene.GetGeomObject("Rock1")->m_bAmbient);
  EXPECT_TRUE(scene.GetGeomObject("Rock0")->m_bExcludeLights);
  ASSERT_EQ(scene.GetGeomObject("Rock0")->m_ExcludedLights.size(), 1u);
  EXPECT_EQ(scene.GetGeomObject("Rock0")->m_ExcludedLights[0], scene.GetObject("Lamp", OT_LIGHT));
  EXPECT_FALSE(scene.GetGeomObject("Rock2")->m_bExcludeLights);
  EXPECT_EQ(scene.GetLightSystem()->GetLights().size(), 2u);
  EXPECT_EQ(scene.m_Lights.size(), 2u);
  EXPECT_EQ(NewLog().find("ERROR"), std::string::npos) << NewLog();
  // The parsed pack left the cache.
  EXPECT_TRUE(scene.m_PackCache.empty());
}

// A later pack: its objects may hang under earlier ones, its material of a known name is found from then
// on, and the earlier material lives on for the meshes that use it.
TEST_F(SceneLoadingTest, LaterPackLinksToEarlierObjectsAndSharesMaterials) {
  Save("A.SSS", scenepack::SamplePack({}));
  ScenePack::Scene second;
  scenepack::MaterialDesc stone;
  stone.name = "Stone";
  stone.twoSided = true;
  scenepack::AddMaterial(&second, stone);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  ScenePack::GeomObject* pebble = scenepack::AddGeomObject(
      &second, scenepack::ObjectDesc{"Pebble", "Rock2", 0, 0, std::nullopt}, identity);
  scenepack::MeshDesc mesh;
  const std::vector<std::uint8_t> vertices = scenepack::GridVertices(1, 1.0f, 0x112);
  mesh.materialName = "Stone";
  mesh.fvf = 0x112;
  mesh.vertices = vertices.data();
  mesh.vertexBytes = vertices.size();
  mesh.vertexCount = 4;
  mesh.indices = scenepack::GridIndices(1);
  ASSERT_TRUE(scenepack::AddMesh(scenepack::AddMeshFrame(pebble, 0), mesh, nullptr));
  Save("B.SSS", second);

  ASSERT_TRUE(m_pScene->LoadScene("A.SSS", nullptr));
  Material* first = m_pScene->GetMaterial("Stone");
  GeomObject* rock0 = m_pScene->GetGeomObject("Rock0");
  ASSERT_TRUE(m_pScene->LoadScene("B.SSS", nullptr));
  Material* later = m_pScene->GetMaterial("Stone");
  EXPECT_NE(later, first);
  EXPECT_TRUE(later->m_bTwoSided);
  EXPECT_EQ(m_pScene->GetGeomObject("Pebble")->GetMesh(0)->GetMaterial(), later);
  EXPECT_EQ(m_pScene->GetGeomObject("Pebble")->m_pParent, m_pScene->GetGeomObject("Rock2"));
  // The pushed-out material is still whole (ASan would see a freed one here).
  EXPECT_EQ(rock0->GetMesh(0)->GetMaterial(), first);
  EXPECT_FALSE(first->m_bTwoSided);
  EXPECT_TRUE(first->GetEffect().IsPresent(MAP_DIFFUSE));
  // The pack had no cameras: the current one stays.
  EXPECT_EQ(m_pScene->m_pCurrentCamera, m_pScene->GetObject("Eye", OT_CAMERA));
}

// A name already in the scene is refused: logged, not linked where the hierarchy walks, not in the
// tables, and freed with the scene.
TEST_F(SceneLoadingTest, DuplicateNamesAreRefusedAndFreed) {
  Save("A.SSS", scenepack::SamplePack({}));
  Save("B.SSS", scenepack::SamplePack({}));
  ASSERT_TRUE(m_pScene->LoadScene("A.SSS", nullptr));
  GeomObject* rock0 = m_pScene->GetGeomObject("Rock0");
  Object* lamp = m_pScene->GetObject("Lamp", OT_LIGHT);
  ASSERT_TRUE(m_pScene->LoadScene("B.SSS", nullptr));
  EXPECT_EQ(Count("ERROR: object \"Rock0\" already exists in the scene!\n"), 1u);
  EXPECT_EQ(Count("already exists in the scene!"), 13u);
  EXPECT_EQ(m_pScene->GetGeomObject("Rock0"), rock0);
  EXPECT_EQ(m_pScene->GetObject("Lamp", OT_LIGHT), lamp);
  EXPECT_EQ(m_pScene->m_KeptObjects.size(), 13u);
  EXPECT_EQ(m_pScene->m_Lights.size(), 2u);  // refused lights do not join the light system
  for (Object* kept : m_pScene->m_KeptObjects) {
    EXPECT_EQ(kept->m_pParent, nullptr) << kept->GetName();
    EXPECT_FALSE(kept->m_bBillboard);
  }
  EXPECT_EQ(m_pScene->GetRoot()->m_Children.size(), 7u);  // Group, Flag, Bone0, Skin, Lamp, Moon, Eye
  m_pScene->GetRoot()->UpdateHierarchy();
}

TEST_F(SceneLoadingTest, ClonesWithAndWithoutAttaching) {
  Save("A.SSS", scenepack::SamplePack({}));
  ASSERT_TRUE(m_pScene->LoadScene("A.SSS", nullptr));
  GeomObject* rock2 = m_pScene->GetGeomObject("Rock2");
  GeomObject* group = m_pScene->GetGeomObject("Group");

  GeomObject* attached = rock2->Clone("_a", m_pScene.get(), nullptr, true, true, true, false);
  EXPECT_EQ(m_pScene->GetGeomObject("Rock2_a"), attached);
  EXPECT_EQ(attached->m_pParent, group);
  EXPECT_TRUE(IsChild(group, attached));
  ASSERT_NE(m_pScene->GetMaterial("Stone_a"), nullptr);
  EXPECT_EQ(attached->GetMesh(0)->GetMaterial(), m_pScene->GetMaterial("Stone_a"));
  EXPECT_NE(attached->GetMesh(0)->m_pVertexBuffer, rock2->GetMesh(0)->m_pVertexBuffer);

  // Two clones with the same suffix share the material made for the first.
  GeomObject* rock0 = m_pScene->GetGeomObject("Rock0");
  GeomObject* other = rock0->Clone("_a", m_pScene.get(), nullptr, true, false, true, false);
  EXPECT_EQ(other->GetMesh(0)->GetMaterial(), m_pScene->GetMaterial("Stone_a"));
  EXPECT_EQ(other->GetMesh(0)->m_pVertexBuffer, rock0->GetMesh(0)->m_pVertexBuffer);

  // Unattached: outside the hierarchy and the tables, yet owned by the scene and freed with it.
  GeomObject* loose = rock2->Clone("_b", m_pScene.get(), nullptr, false, true, false, false);
  EXPECT_EQ(m_pScene->GetGeomObject("Rock2_b"), nullptr);
  EXPECT_EQ(loose->m_pParent, nullptr);
  EXPECT_FALSE(IsChild(group, loose));
  EXPECT_NE(std::find(m_pScene->m_KeptObjects.begin(), m_pScene->m_KeptObjects.end(), loose),
            m_pScene->m_KeptObjects.end());

  // Recursive: the group's geometry children come along under the group's clone.
  GeomObject* groupCopy = group->Clone("_c", m_pScene.get(), nullptr, false, false, true, true);
  EXPECT_EQ(m_pScene->GetGeomObject("Rock3_c")->m_pParent, groupCopy);
  EXPECT_EQ(m_pScene->GetGeomObject("Rock2_a_c")->m_pParent, groupCopy);
  m_pScene->GetRoot()->UpdateHierarchy();
  EXPECT_FLOAT_EQ(m_pScene->GetGeomObject("Rock3_c")->m_WorldMatrix._41, 6.0f);

  // A clone without a scene belongs to its caller.
  std::unique_ptr<GeomObject> mine(rock2->Clone("_d", nullptr, nullptr, false, true, false, false));
  EXPECT_EQ(mine->m_pParent, nullptr);
}

TEST_F(SceneLoadingTest, MissingPackFailsEachTimeAndChangesNothing) {
  EXPECT_EQ(m_pScene->ParseScenePack("Nowhere.SSS"), 0);
  EXPECT_FALSE(m_pScene->LoadScene("Nowhere.SSS", nullptr));
  EXPECT_FALSE(m_pScene->LoadScene("Nowhere.SSS", nullptr));
  EXPECT_EQ(Count("FAILED to load scene file: Nowhere.SSS\n"), 2u);
  EXPECT_TRUE(m_pScene->m_Objects.empty());
  EXPECT_TRUE(m_pScene->GetRoot()->m_Children.empty());
}

// A cut pack is loaded as far as it reads, and its caller hears that it failed.
TEST_F(SceneLoadingTest, TruncatedPackLoadsWhatWasReadAndReportsFailure) {
  std::string bytes;
  scenepack::SamplePack({}).SerializePartialToString(&bytes);
  SaveBytes("Cut.SSS", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(m_pScene->LoadScene("Cut.SSS", nullptr));
  EXPECT_EQ(Count("FAILED to parse scene file: Cut.SSS\n"), 1u);
  EXPECT_NE(m_pScene->GetGeomObject("Group"), nullptr);
  EXPECT_EQ(m_pScene->GetObject("Eye", OT_CAMERA), nullptr);
  // An empty file is an empty pack.
  SaveBytes("Empty.SSS", "");
  EXPECT_EQ(m_pScene->ParseScenePack("Empty.SSS"), 0);
  EXPECT_TRUE(m_pScene->LoadScene("Empty.SSS", nullptr));
}

// Wrong lengths and indices are refused mesh by mesh; parents that loop are broken up under the root.
TEST_F(SceneLoadingTest, BrokenMeshesAndLoopingParentsAreRefused) {
  ScenePack::Scene pack = scenepack::SamplePack({});
  ScenePack::Mesh* mesh = pack.mutable_geomobject(1)->mutable_meshframe(0)->mutable_mesh(0);
  (*mesh->mutable_indices())[0] = static_cast<char>(0x7F);
  mesh = pack.mutable_geomobject(2)->mutable_meshframe(0)->mutable_mesh(0);
  mesh->mutable_vertices()->resize(mesh->vertices().size() / 2);
  pack.mutable_geomobject(3)->mutable_object()->set_parentname("Rock3");  // Rock2 and Rock3 name each other
  pack.mutable_geomobject(4)->mutable_object()->set_parentname("Rock2");
  pack.mutable_geomobject(0)->mutable_object()->set_parentname("Rock0");  // Group under its own child
  Save("Broken.SSS", pack);
  ASSERT_TRUE(m_pScene->LoadScene("Broken.SSS", nullptr));
  EXPECT_NE(NewLog().find("ERROR: Object Rock0[0]: index 0 names vertex 127 of 25"), std::string::npos)
      << NewLog();
  EXPECT_NE(NewLog().find("ERROR: Object Rock1[0]:"), std::string::npos);
  EXPECT_TRUE(m_pScene->GetGeomObject("Rock0")->GetMesh(0)->IsEmpty());
  EXPECT_TRUE(m_pScene->GetGeomObject("Rock1")->GetMesh(0)->IsEmpty());
  // Some link of the loop was refused, so walking up from any object ends at the root.
  for (const auto& entry : m_pScene->m_Objects) {
    int steps = 0;
    Object* o = entry.second;
    while (o && o != m_pScene->GetRoot() && steps < 100) o = o->m_pParent, ++steps;
    EXPECT_EQ(o, m_pScene->GetRoot()) << entry.first;
  }
  m_pScene->GetRoot()->UpdateHierarchy();
  // Scripts reach meshes by index; a wrong one gives null and a log line.
  EXPECT_EQ(m_pScene->GetGeomObject("Rock2")->GetMesh(1), nullptr);
  EXPECT_NE(NewLog().find("ERROR: object \"Rock2\" has no mesh 1 (it has 1)"), std::string::npos);
}

TEST_F(SceneLoadingTest, SecondParseReplacesTheCachedPack) {
  scenepack::SamplePackOptions one;
  one.objects = 1;
  one.animated = one.skinned = false;
  Save("P.SSS", scenepack::SamplePack(one));
  EXPECT_EQ(m_pScene->ParseScenePack("P.SSS"), 1 + 2 + 2 + 2 + 2);
  scenepack::SamplePackOptions two = one;
  two.prefix = "x";
  Save("P.SSS", scenepack::SamplePack(two));
  m_pScene->ParseScenePack("P.SSS");
  ASSERT_TRUE(m_pScene->LoadScene("P.SSS", nullptr));
  EXPECT_NE(m_pScene->GetGeomObject("xRock0"), nullptr);
  EXPECT_EQ(m_pScene->GetGeomObject("Rock0"), nullptr);
}

// Materials find textures in "<pack>.textures" of the current folder while that pack loads, and only then.
TEST_F(SceneLoadingTest, TexturesFolderServesOnlyItsOwnLoad) {
  char previous[4096];
  ASSERT_NE(GetCurrentDirectoryA(sizeof(previous), previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(m_Folder.c_str()));
  ASSERT_TRUE(CreateDirectoryA("Lake.textures", nullptr));
  ASSERT_TRUE(dmtest::WriteFile(m_Folder + "/Lake.textures/outside.bmp", scenepack::SolidBmp(1, 2, 3)));
  ScenePack::Scene pack;
  scenepack::MaterialDesc water;
  water.name = "Water";
  scenepack::TextureMapDesc map;
  map.typeName = "Diffuse";
  map.textures = {"outside.bmp"};
  scenepack::AddTextureMap(scenepack::AddMaterial(&pack, water), map);
  Save("Lake.SSS", pack);
  const bool loaded = m_pScene->LoadScene("Lake.SSS", nullptr);
  Storage::IStorageFile* after = Storage::GetMainStorage()->Open("outside.bmp");
  if (after) Storage::GetMainStorage()->Close(after);
  SetCurrentDirectoryA(previous);
  ASSERT_TRUE(loaded);
  ASSERT_NE(m_pScene->GetMaterial("Water"), nullptr);
  EXPECT_EQ(m_pScene->GetMaterial("Water")->GetEffect().GetMap(MAP_DIFFUSE)->m_Frames.size(), 1u);
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(NewLog().find("FAILED to find and load texture"), std::string::npos) << NewLog();
}

// The chunked stream over a storage file: positions, back-up, skips.
TEST_F(SceneLoadingTest, StorageStreamCountsWhatItHandsOut) {
  SaveBytes("Ten.bin", "0123456789");
  Storage::IStorageFile* file = Storage::GetMainStorage()->Open("Ten.bin");
  ASSERT_NE(file, nullptr);
  {
    StorageFileInputStream stream(file);
    EXPECT_TRUE(stream.Skip(3));
    EXPECT_EQ(stream.ByteCount(), 3);
    EXPECT_FALSE(stream.Skip(7));  // not smaller than what remains
    const void* data;
    int size;
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "3456789");
    EXPECT_EQ(stream.ByteCount(), 10);
    stream.BackUp(2);
    EXPECT_EQ(stream.ByteCount(), 8);
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "89");
    EXPECT_FALSE(stream.Next(&data, &size));
  }
  Storage::GetMainStorage()->Close(file);
}

// What scripts reach of a loaded scene: objects by name, their meshes and materials, the switches, and
// the text forms; names and indices that are not there come back as nil.
TEST_F(SceneLoadingTest, ScriptsReachObjectsMeshesAndMaterials) {
  Save("A.SSS", scenepack::SamplePack({}));
  ASSERT_TRUE(m_pScene->LoadScene("A.SSS", nullptr));
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  RegisterLuabindClasses(L);
  luabind::globals(L)["UnitScene"] = m_pScene.get();
  const char* script = R"(
    local rock = UnitScene:GetGeomObject("Rock0")
    names = rock:GetName() .. "," .. rock:GetNumMeshes() .. "," .. tostring(UnitScene:GetGeomObject("Lamp"))
            .. "," .. tostring(UnitScene:GetGeomObject("Nobody")) .. "," .. tostring(rock:GetMesh(3))
    material = tostring(rock:GetMesh(0):GetMaterial())
    texts = tostring(UnitScene) .. "|" .. tostring(rock) .. "|" .. tostring(rock:GetMesh(0))
    rock:SetVisible(false, false)
    rock:EnableAmbient(false, false)
    rock:GetMesh(0):GetMaterial():SetEffectNameTemplate("OmniPass.*")
  )";
  ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
  const std::string names = luabind::object_cast<std::string>(luabind::globals(L)["names"]);
  EXPECT_EQ(names, "Rock0,1,nil,nil,nil");
  const std::string material = luabind::object_cast<std::string>(luabind::globals(L)["material"]);
  EXPECT_EQ(material.rfind("Object(Stone, 0x", 0), 0u) << material;
  const std::string texts = luabind::object_cast<std::string>(luabind::globals(L)["texts"]);
  EXPECT_EQ(texts.rfind("Scene(0x", 0), 0u) << texts;
  EXPECT_NE(texts.find("|GeomObject(Rock0, 0x"), std::string::npos) << texts;
  EXPECT_NE(texts.find("|Mesh(0x"), std::string::npos) << texts;
  GeomObject* rock = m_pScene->GetGeomObject("Rock0");
  EXPECT_FALSE(rock->m_bVisible);
  EXPECT_FALSE(rock->m_bAmbient);
  EXPECT_EQ(rock->GetMesh(0)->GetMaterial()->m_Effect.m_strEffectNameTemplate, "OmniPass.*");
  lua_close(L);
}
