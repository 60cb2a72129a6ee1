// The night scene's four packs, as our scene generator makes them, parsed ahead and loaded one after the
// other into one scene, as the scenario does.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// Parses all four packs, then loads them in the same order into one scene and checks objects,
// meshes and log. The scene lives in an inner block so that it is destroyed before the storage,
// the managers and the device it uses. What follows the block returns the shared singletons to a
// state without this test's device.
TEST(NightScenePacksTest, AllFourLoadIntoOneSceneWithoutComplaint) {
  CGlobalDebugTimer clock;
  SetGlobalTimer(&clock);
  dmtest::HeadlessDevice device;
  ASSERT_TRUE(device.Create(dmtest::HeadlessParams(320, 240)));
  CRenderManager::GetInstance()->SetDevice(device.Device());
  Storage::CDiskStorage packs;
  packs.SetPath(DM_SCENE_OUTPUT_DIR);
  Storage::GetMainStorage()->AddStorage(&packs, false);
  const size_t logStart = g_Log.GetText().size();
  {
    Scene scene(device.Device());
    const char* names[] = {"Duskmire.SSS", "Raven.SSS", "Jack.SSS", "Bat.SSS"};
    for (const char* name : names) {
      EXPECT_GT(scene.ParseScenePack(name), 0) << name;
    }
    for (const char* name : names) EXPECT_TRUE(scene.LoadScene(name, nullptr)) << name;
    EXPECT_GT(scene.m_Objects.size(), 20u);
    // Refused duplicates would be kept here, so an empty list means no name clashed between the
    // packs.
    EXPECT_TRUE(scene.m_KeptObjects.empty());
    EXPECT_NE(scene.m_pCurrentCamera, nullptr);
    unsigned meshes = 0, empty = 0;
    for (const auto& entry : scene.m_Objects) {
      // The table mixes lights, cameras and geometry, so the type is checked before the cast.
      if (entry.second->GetType() != OT_GEOM_OBJECT) continue;
      GeomObject* object = static_cast<GeomObject*>(entry.second);
      for (unsigned i = 0; i < object->GetNumMeshes(); ++i, ++meshes)
        if (object->GetMesh(i)->IsEmpty()) ++empty;
    }
    // Without this, a scene with no meshes would pass the next check.
    EXPECT_GT(meshes, 0u);
    EXPECT_EQ(empty, 0u);
    const std::string log = g_Log.GetText().substr(logStart);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
  }
  // The storage was added by address and is a local, so it must be unhooked before it goes out of
  // scope.
  Storage::GetMainStorage()->RemoveStorage(&packs);
  // These managers can hold buffers and textures made by the device, so they go before its
  // release.
  EffectManager::DestroyInstance();
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  CObjectInformationManager::Destroy();
  // The light system died with the scene, while the render manager lives on.
  CRenderManager::GetInstance()->m_pLightSystem = nullptr;
  for (auto& light : CRenderManager::GetInstance()->m_Lights) light.m_bEnabled = FALSE;
  CRenderManager::GetInstance()->SetDevice(nullptr);
  device.Release(dmtest::HeadlessDevice::kDeviceGone, "buffers and textures");
  SetGlobalTimer(nullptr);
}
