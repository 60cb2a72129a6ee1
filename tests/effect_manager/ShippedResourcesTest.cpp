/*
 * Checks the effect headers and Lua libraries reachable through the main storage. Both tests go
 * through the manager singleton, which the fixture destroys before and after each of them, so
 * neither sees entries or a Lua environment left by the other.
 */
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Utils/Storage.h>
#include <gtest/gtest.h>

#include <string>

namespace {

class ShippedResourcesTest : public testing::Test {
 protected:
  void SetUp() override { EffectManager::DestroyInstance(); }
  void TearDown() override { EffectManager::DestroyInstance(); }
  EffectManager* Manager() { return EffectManager::GetInstance(Storage::GetMainStorage()); }
};

TEST_F(ShippedResourcesTest, EveryEffectHeaderIsRead) {
  const auto& entries = Manager()->GetEntries();
  ASSERT_FALSE(entries.empty());
  bool diffuse = false;
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry.GetEffectName().empty()) << entry.GetFileName();
    // Reading the header must yield the name and condition textures without loading the effect
    // itself.
    EXPECT_FALSE(entry.HasEffect()) << entry.GetFileName();
    if (entry.GetEffectName() == "Example.Diffuse") {
      diffuse = true;
      EXPECT_EQ(entry.GetConditionTextures(), std::vector<std::string>{"Diffuse"});
    }
  }
  EXPECT_TRUE(diffuse);
}

TEST_F(ShippedResourcesTest, MetaTextFindsTheLibrariesInTheMainStorage) {
  CLuaMetaText text;
  text.m_pEnvironment = Manager()->GetLuaEnvironment();
  // Choose gets true, so the name for mode 5 is printed.
  text.SetSource("<lua>require('Utils', 'BlendModes.lua')\nprint(Choose(true, BlendModeName(5), ''))</lua>");
  text.Parse();
  text.Update({});
  EXPECT_EQ(text.GetResult(), "Screen");
}

}  // namespace
