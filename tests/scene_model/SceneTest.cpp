/*
 * Checks a Scene on a headless device: its texture cache, the camera globals it sets and the
 * device numbers its lights get. The fixture's SetUp makes the device before each test body runs,
 * so m_pDevice is ready there. Texture ownership is judged by the device's count of live objects,
 * compared before, during and after the scene's lifetime.
 */
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Scene.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SceneModelFixture.h"

namespace {

class SceneCache : public SceneModelTest {
 protected:
  void SetUp() override {
    // The base resets the clock and camera globals; its TearDown later takes the device back from
    // the render manager and releases it.
    SceneModelTest::SetUp();
    MakeDevice();
  }
  // The caller gets the only reference. The tests hand it to AddTexture and never release it
  // themselves.
  IDirect3DBaseTexture9* MakeTexture() {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    return texture;
  }
};

TEST_F(SceneCache, OrderedByKeyThenTypeAndReleasedWithTheScene) {
  const LONG before = dmplat::D3D9LiveObjects(m_pDevice);
  {
    Scene scene(m_pDevice);
    EXPECT_EQ(scene.GetDevice(), m_pDevice);
    IDirect3DBaseTexture9* b0 = MakeTexture();
    IDirect3DBaseTexture9* a3 = MakeTexture();
    IDirect3DBaseTexture9* a1 = MakeTexture();
    EXPECT_EQ(scene.AddTexture("b.png", 0, b0), b0);
    EXPECT_EQ(scene.AddTexture("a.png", 3, a3), a3);
    EXPECT_EQ(scene.AddTexture("a.png", 1, a1), a1);
    std::vector<std::pair<std::string, int>> order;
    for (const auto& entry : scene.m_TextureCache) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>>{{"a.png", 1}, {"a.png", 3}, {"b.png", 0}}));
    EXPECT_EQ(scene.FindTexture("a.png", 3), a3);
    EXPECT_EQ(scene.FindTexture("a.png", 2), nullptr);
    EXPECT_EQ(scene.FindTexture("A.png", 1), nullptr);
    // A second texture for a taken entry is released; the cached one stays.
    IDirect3DBaseTexture9* again = MakeTexture();
    // Three cached textures plus the one not yet handed over.
    EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), before + 4);
    EXPECT_EQ(scene.AddTexture("a.png", 1, again), a1);
    EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), before + 3);
    EXPECT_EQ(scene.FindTexture("a.png", 1), a1);
  }
  EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), before);
}

// SetCameraGlobals sets the three view cameras and leaves g_pCurrentCamera alone; ApplyCamera sets
// that one and returns false without a camera.
TEST_F(SceneCache, CameraGlobalsAndApply) {
  Scene scene(m_pDevice);
  Camera other("other");
  g_pBillboardCamera = g_pEnvironmentMapCamera = g_pProjectionMapCamera = &other;
  scene.SetCameraGlobals();  // no current camera: nothing changes
  EXPECT_EQ(g_pBillboardCamera, &other);
  EXPECT_EQ(g_pEnvironmentMapCamera, &other);
  EXPECT_FALSE(scene.ApplyCamera());
  EXPECT_EQ(g_pCurrentCamera, nullptr);

  Camera cam("cam");
  scene.m_pCurrentCamera = &cam;
  scene.SetCameraGlobals();
  EXPECT_EQ(g_pBillboardCamera, &cam);
  EXPECT_EQ(g_pEnvironmentMapCamera, &cam);
  EXPECT_EQ(g_pProjectionMapCamera, &cam);
  EXPECT_EQ(g_pCurrentCamera, nullptr);  // set by applying only
  EXPECT_TRUE(scene.ApplyCamera());
  EXPECT_EQ(g_pCurrentCamera, &cam);
  // The fixture's TearDown clears only the billboard and current cameras, so these two would go on
  // pointing at a dead local.
  g_pEnvironmentMapCamera = g_pProjectionMapCamera = nullptr;
}

TEST_F(SceneCache, AddedLightsAreEnabledAndNumberedAroundADisabledOne) {
  Scene scene(m_pDevice);
  std::vector<std::unique_ptr<Light>> lights;
  for (const char* name : {"A", "B", "C"}) {
    ScenePack::Light l;
    l.mutable_object()->set_name(name);
    l.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* c : {l.mutable_diffuse(), l.mutable_specular(), l.mutable_ambient()}) {
      c->set_r(1);
      c->set_g(1);
      c->set_b(1);
      c->set_a(1);
    }
    lights.push_back(std::make_unique<Light>(l));
  }
  scene.AddLight(lights[0].get());
  scene.AddLight(lights[1].get());
  EXPECT_TRUE(lights[1]->m_bEnabled);
  EXPECT_EQ(lights[1]->m_pDevice, m_pDevice);
  // The change shows at the next AddLight, which numbers the lights again: A gets -1 and takes no
  // number, B gets 0 and C gets 1. A still counts as one of the scene's three lights.
  lights[0]->m_bEnabled = false;
  scene.AddLight(lights[2].get());
  EXPECT_EQ(lights[0]->m_iDeviceLightIndex, -1);
  EXPECT_EQ(lights[1]->m_iDeviceLightIndex, 0);
  EXPECT_EQ(lights[2]->m_iDeviceLightIndex, 1);
  EXPECT_EQ(scene.m_Lights.size(), 3u);
  EXPECT_EQ(scene.GetLightSystem()->GetLights().size(), 3u);
}

}  // namespace
