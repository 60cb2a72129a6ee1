// The night scene's four generated packs loaded into one scene on the headless device, in the scenario's
// order: nothing is refused or missing, every object the scene set-up looks for is found, textures come
// from the packs, and each material chooses the effect of our library that its maps and metadata ask for.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <SceneServices.h>
#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Makes the folder of generated packs available as storage, loads the packs into one scene on a
// headless device, and checks the objects found, the log text and the effects chosen. SetUp goes
// from device to render manager, storage, effect manager and scene; TearDown starts with the scene
// and ends with the device and the timer. The managers, main storage, log and timer outlive a
// single test, so whatever SetUp registers there has to be taken out again. Progress counts loader
// callbacks, to be compared with the item counts that parsing returns.
class Progress : public Scene::CLoadingProgressHandler {
 public:
  void OnLoadingProgress(int, int total) override {
    ++calls;
    lastTotal = total;
  }
  int calls = 0;
  int lastTotal = 0;
};

// The loading order, which also decides which camera is loaded first and so becomes current.
const char* const kPacks[] = {"Duskmire.SSS", "Raven.SSS", "Jack.SSS", "Bat.SSS"};

}  // namespace

class ContentLoadTest : public testing::Test {
 protected:
  // Installed in the constructor, so the timer is in place before SetUp creates the device and the
  // scene. TearDown clears the pointer before the clock member is destroyed.
  ContentLoadTest() { SetGlobalTimer(&m_Clock); }

  void SetUp() override {
    // A null handler silences protobuf's own messages.
    google::protobuf::SetLogHandler(nullptr);
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    m_Packs.SetPath(DM_SCENE_OUTPUT_DIR);
    // The main storage receives the address of a fixture member, so TearDown must remove it before
    // the fixture is destroyed.
    Storage::GetMainStorage()->AddStorage(&m_Packs, false);
    // This name is the prefix of the HW.Basic effects expected in the second test.
    EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
    m_pScene = std::make_unique<Scene>(m_pDevice);
    // Taken last, so messages written during set-up are not held against the test.
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    // The scene goes first, while the storage, the services and the device it was built on still
    // exist.
    m_pScene.reset();
    Storage::GetMainStorage()->RemoveStorage(&m_Packs);
    ReleaseSceneServices();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "buffers and textures");
    SetGlobalTimer(nullptr);
  }

  // The log accumulates across tests; this returns only what was added since the end of SetUp.
  std::string NewLog() const { return g_Log.GetText().substr(m_LogStart); }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3DDevice9* m_pDevice = nullptr;
  Storage::CDiskStorage m_Packs;
  std::unique_ptr<Scene> m_pScene;
  size_t m_LogStart = 0;
};

TEST_F(ContentLoadTest, FourPacksLoadIntoOneSceneWithEveryNamedObject) {
  int expected = 0;
  for (const char* pack : kPacks) {
    // Parsing gives the number of items in a pack, and the sum is what the progress calls must add
    // up to.
    const int items = m_pScene->ParseScenePack(pack);
    EXPECT_GT(items, 0) << pack;
    expected += items;
  }
  // One handler serves all four loads, so its call count runs on from pack to pack.
  Progress progress;
  for (const char* pack : kPacks) EXPECT_TRUE(m_pScene->LoadScene(pack, &progress)) << pack;
  EXPECT_EQ(progress.calls, expected) << "one step per item of the four packs";
  // Taken after the last load, so one search covers all the packs; a hit prints the whole text.
  const std::string log = NewLog();
  for (const char* bad : {"FAILED", "ERROR", "unknown map id", "more than 65535"}) {
    EXPECT_EQ(log.find(bad), std::string::npos) << bad << " in:\n" << log;
  }
  for (const char* name : {"Skybox01",
                           "Moon",
                           "Moon01",
                           "bb2_Moon_halo_01",
                           "Forest01",
                           "Forest02",
                           "Water01",
                           "Water_shadow_01",
                           "Windows_glow01_01",
                           "Windows_glow05_03",
                           "bb_Fire01",
                           "Zabor01",
                           "Raven01",
                           "Bat01",
                           "Bat_Cylinder01",
                           "Jack_mesh01",
                           "Jack_walk_mesh01",
                           "Pumpkin_chain_01",
                           "Pumpkin_chain_04",
                           "bb2_Pump_halo01"}) {
    GeomObject* object = m_pScene->GetGeomObject(name);
    // Stops the test here because the next line dereferences the object.
    ASSERT_NE(object, nullptr) << name;
    EXPECT_GT(object->GetNumMeshes(), 0u) << name;
  }
  EXPECT_NE(m_pScene->GetObject("Dummy_raven01", OT_OBJECT), nullptr);
  EXPECT_NE(m_pScene->GetObject("Sun", OT_LIGHT), nullptr);
  Object* first = m_pScene->GetObject("Camera01_01", OT_CAMERA);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(m_pScene->GetObject("Camera02_01", OT_CAMERA), nullptr);
  // Compares pointers: the current camera must be this very object, not just one of the same name.
  EXPECT_EQ(m_pScene->m_pCurrentCamera, first) << "the first camera loaded is current";
  // The figure is skinned: its mesh keeps the blend records and names its bones.
  Mesh* skin = m_pScene->GetGeomObject("Jack_mesh01")->GetMesh(0);
  ASSERT_NE(skin, nullptr);
  EXPECT_FALSE(skin->m_SkinData.empty());
  EXPECT_EQ(skin->m_Bones.size(), 7u);
  // A bone entry starts with a name, which has to resolve to an object in the same scene.
  EXPECT_NE(m_pScene->GetObject(skin->m_Bones[0].first, OT_OBJECT), nullptr);
}

TEST_F(ContentLoadTest, MaterialsChooseTheirEffects) {
  // Loading also works without a progress handler. A failed pack ends the test, since the lookups
  // below need its materials.
  for (const char* pack : kPacks) ASSERT_TRUE(m_pScene->LoadScene(pack, nullptr)) << pack;
  // Maps material names to full effect names. The two materials that mix diffuse maps are expected
  // outside the HW set.
  const std::map<std::string, std::string> expected = {
      {"Stone_wall", "HW.Basic_DB"}, {"Brick_wall", "HW.Basic_DB"},
      {"Roof_tiles", "HW.Basic_DB"}, {"Stone_wall_lit", "HW.Basic_DL"},
      {"Wood", "HW.Basic_D"},        {"Leaves", "HW.Basic_D"},
      {"Sky", "HW.Basic_D"},         {"Moon", "HW.Basic_D"},
      {"Ground", "MatDiffMix_DD2"},  {"Window_glow", "MatDiffMix_DA"},
      {"Water", "HW.Basic_DB"},      {"Raven", "HW.Basic_D"},
      {"Jack", "HW.Basic_D"},        {"Pumpkin", "HW.Basic_D"},
      {"Bat", "HW.Basic_D"},
  };
  for (const auto& [name, effect] : expected) {
    Material* material = m_pScene->GetMaterial(name);
    ASSERT_NE(material, nullptr) << name;
    // Makes the material choose its effect now, before the name is read.
    material->UpdateEffect();
    EXPECT_EQ(material->m_Effect.GetName(), effect) << name;
  }
  // The maps hold the pack's own pictures.
  Material* ground = m_pScene->GetMaterial("Ground");
  EXPECT_TRUE(ground->m_Effect.IsPresent(MAP_DIFFUSE));
  EXPECT_TRUE(ground->m_Effect.IsPresent(MAP_DIFFUSE2));
  Material* fire = m_pScene->GetMaterial("Fire");
  ASSERT_NE(fire, nullptr);
  EXPECT_TRUE(fire->m_Effect.IsPresent(MAP_DIFFUSEALPHA));
  // A mix-mode material first misses among the "Basic.*" effects (none mixes two diffuse maps) and then
  // finds its "MatDiffMix.*" effect; nothing else is missing and no meta effect fails.
  const std::string log = NewLog();
  EXPECT_EQ(log.find("FAILED to find and load texture"), std::string::npos) << log;
  // The search is case-sensitive, so this is a different word from the ERROR looked for in the
  // first test.
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  EXPECT_EQ(log.find("LUA"), std::string::npos) << log;
}
