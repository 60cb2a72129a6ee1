// The generated packs' materials built by the engine on the headless device: every map's pictures load
// through the engine's texture loader from the pack, and each material chooses the effect of our library
// that its maps and metadata ask for under the set name "HW".
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/MapId.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <Scene.pb.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kPacks[] = {"Duskmire", "Raven", "Jack", "Bat"};

class ContentMaterialTest : public testing::Test {
 protected:
  ContentMaterialTest() { SetGlobalTimer(&m_Clock); }

  void SetUp() override {
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
    m_pScene = std::make_unique<Scene>(m_pDevice);
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    m_Materials.clear();
    m_pScene.reset();
    EffectManager::DestroyInstance();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "textures");
    SetGlobalTimer(nullptr);
  }

  // Every material of every pack, built as the scene loader builds them (the pack's images by name).
  void BuildAll() {
    for (const char* name : kPacks) {
      std::ifstream in(std::filesystem::path(DM_SCENE_OUTPUT_DIR) / (std::string(name) + ".SSS"),
                       std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      m_Packs.emplace_back(std::make_unique<ScenePack::Scene>());
      ASSERT_TRUE(m_Packs.back()->ParseFromString(bytes)) << name;
      TextureImages images;
      for (const auto& image : m_Packs.back()->textureimage()) images[image.name()] = &image;
      for (const auto& m : m_Packs.back()->material()) {
        m_Materials[m.name()] = std::make_unique<Material>(m, images, m_pScene.get());
      }
    }
  }

  std::string NewLog() const { return g_Log.GetText().substr(m_LogStart); }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3DDevice9* m_pDevice = nullptr;
  std::unique_ptr<Scene> m_pScene;
  std::vector<std::unique_ptr<ScenePack::Scene>> m_Packs;
  std::map<std::string, std::unique_ptr<Material>> m_Materials;
  size_t m_LogStart = 0;
};

TEST_F(ContentMaterialTest, EveryMapLoadsItsPicturesFromThePack) {
  BuildAll();
  ASSERT_GT(m_Materials.size(), 25u);
  const std::string log = NewLog();
  EXPECT_EQ(log.find("FAILED to find and load texture"), std::string::npos) << log;
  EXPECT_EQ(log.find("unknown map id"), std::string::npos) << log;
  for (const auto& pack : m_Packs) {
    for (const auto& m : pack->material()) {
      Material* material = m_Materials[m.name()].get();
      for (const auto& map : m.texturemap()) {
        const MapId id = GetMapIdByTypeName(map.typename_());
        ASSERT_NE(id, MAP_UNKNOWN) << map.typename_();
        EXPECT_TRUE(material->m_Effect.IsPresent(id)) << m.name() << " " << map.typename_();
      }
    }
  }
}

TEST_F(ContentMaterialTest, MaterialsChooseTheirEffects) {
  BuildAll();
  const std::map<std::string, std::string> expected = {
      {"Stone_wall", "HW.Basic_DB"}, {"Brick_wall", "HW.Basic_DB"},    {"Roof_tiles", "HW.Basic_DB"},
      {"Bark", "HW.Basic_DB"},       {"Water", "HW.Basic_DB"},         {"Stone_wall_lit", "HW.Basic_DL"},
      {"Wood", "HW.Basic_D"},        {"Leaves", "HW.Basic_D"},         {"Sky", "HW.Basic_D"},
      {"Moon", "HW.Basic_D"},        {"Forest", "HW.Basic_D"},         {"Fire", "HW.Basic_D"},
      {"Ground", "MatDiffMix_DD2"},  {"Window_glow", "MatDiffMix_DA"}, {"Raven", "HW.Basic_D"},
      {"Jack", "HW.Basic_D"},        {"Pumpkin", "HW.Basic_D"},        {"Bat", "HW.Basic_D"},
  };
  for (const auto& [name, effect] : expected) {
    ASSERT_TRUE(m_Materials.count(name)) << name;
    Material* material = m_Materials[name].get();
    material->UpdateEffect();
    EXPECT_EQ(material->m_Effect.GetName(), effect) << name;
  }
  // Every other material finds an effect too.
  for (auto& [name, material] : m_Materials) {
    material->UpdateEffect();
    EXPECT_FALSE(material->m_Effect.GetName().empty()) << name;
  }
  // A mix-mode material first misses among the "Basic.*" effects (none mixes two diffuse maps), then finds
  // its "MatDiffMix.*" effect; no meta effect fails.
  const std::string log = NewLog();
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  EXPECT_EQ(log.find("LUA"), std::string::npos) << log;
}

}  // namespace
