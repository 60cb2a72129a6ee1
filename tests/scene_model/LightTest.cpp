/*
 * Checks the way of a light from pack data into a D3D light structure, and from there through the
 * light system into the render manager's slots and the device. The fixture's Add gives a light
 * both a parent, so that a hierarchy pass positions it, and a place in the light system, which
 * assigns slots in the order of adding. A frame is UpdateHierarchy followed by
 * LightSystem::Update, and the tests compare the light's own index, the render manager's copy and
 * the device after it. The render manager and its slots are shared by the whole process, so set-up
 * clears them first.
 */
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>

#include <memory>
#include <string>
#include <vector>

#include "SceneModelFixture.h"

namespace {

// Fills in range, attenuation and cone whatever the type, so that a test can see which of them a
// type drops.
ScenePack::Light PackLight(const std::string& name, ScenePack::Light::Type type) {
  ScenePack::Light l;
  l.mutable_object()->set_name(name);
  l.set_type(type);
  // The channels are v, v / 2 and v / 4, so swapped channels show up; an ambient v of 0.25 gives a
  // blue of 0.0625.
  auto color = [](ScenePack::Color* c, float v) {
    c->set_r(v);
    c->set_g(v / 2);
    c->set_b(v / 4);
    c->set_a(1.0f);
  };
  color(l.mutable_diffuse(), 1.0f);
  color(l.mutable_specular(), 0.5f);
  color(l.mutable_ambient(), 0.25f);
  l.set_range(50.0f);
  l.set_attenconst(1.0f);
  l.set_attenlinear(0.1f);
  l.set_attenquad(0.01f);
  l.set_falloff(1.0f);
  l.set_theta(0.4f);
  l.set_phi(0.8f);
  l.add_excludedobject("wall");
  l.add_excludedobject("floor");
  return l;
}

class Lights : public SceneModelTest {
 protected:
  void SetUp() override {
    SceneModelTest::SetUp();
    MakeDevice();
    CRenderManager* rm = CRenderManager::GetInstance();
    for (auto& slot : rm->m_Lights) slot.m_bEnabled = FALSE;
    rm->m_iEnabledLights = 0;
    m_pRoot = std::make_unique<Object>("root");
  }

  // The lights go before the root, so each leaves a parent that still exists, and both go before
  // the common tear-down.
  void TearDown() override {
    m_Lights.clear();
    m_pRoot.reset();
    SceneModelTest::TearDown();
  }

  Light* Add(const std::string& name, float x, ScenePack::Light::Type type = ScenePack::Light::POINT) {
    // The light sits behind a unique_ptr because the root and the light system keep its raw
    // address, which must not change when the vector grows.
    m_Lights.push_back(std::make_unique<Light>(PackLight(name, type)));
    Light* light = m_Lights.back().get();
    light->m_LocalMatrix = Translation(x, 0, 0);
    m_pRoot->AddChild(light);
    m_System.AddLight(light);
    return light;
  }

  BOOL DeviceEnabled(DWORD slot) {
    // Starts as FALSE, so a slot the device knows nothing about counts as off.
    BOOL on = FALSE;
    m_pDevice->GetLightEnable(slot, &on);
    return on;
  }

  std::unique_ptr<Object> m_pRoot;
  std::vector<std::unique_ptr<Light>> m_Lights;
  LightSystem m_System;
};

TEST_F(Lights, PackFieldsByType) {
  Light point(PackLight("p", ScenePack::Light::POINT));
  EXPECT_EQ(point.GetType(), OT_LIGHT);
  EXPECT_EQ(point.m_Light.Type, D3DLIGHT_POINT);
  EXPECT_FLOAT_EQ(point.m_Light.Range, 50.0f);
  EXPECT_FLOAT_EQ(point.m_fShaderRange, 50.0f);
  EXPECT_FLOAT_EQ(point.m_Light.Attenuation1, 0.1f);
  // The pack holds 0.4, but cone angles mean nothing for a point light and are left at zero.
  EXPECT_FLOAT_EQ(point.m_Light.Theta, 0.0f);
  EXPECT_FLOAT_EQ(point.m_Light.Diffuse.g, 0.5f);
  EXPECT_FLOAT_EQ(point.m_Light.Specular.r, 0.5f);
  EXPECT_FLOAT_EQ(point.m_Light.Ambient.b, 0.0625f);
  EXPECT_FALSE(point.m_bEnabled);
  EXPECT_EQ(point.m_iDeviceLightIndex, 0);
  EXPECT_FLOAT_EQ(point.m_fShaderAttenuationSmooth, 0.0f);
  EXPECT_EQ(point.m_ExcludedObjects, std::vector<std::string>({"wall", "floor"}));

  Light spot(PackLight("s", ScenePack::Light::SPOT));
  EXPECT_EQ(spot.m_Light.Type, D3DLIGHT_SPOT);
  EXPECT_FLOAT_EQ(spot.m_Light.Theta, 0.4f);
  EXPECT_FLOAT_EQ(spot.m_Light.Phi, 0.8f);
  EXPECT_FLOAT_EQ(spot.m_Light.Falloff, 1.0f);

  Light sun(PackLight("d", ScenePack::Light::DIRECTIONAL));
  EXPECT_EQ(sun.m_Light.Type, D3DLIGHT_DIRECTIONAL);
  // A directional light has no position to measure distance from, so range and attenuation are
  // dropped along with the cone.
  EXPECT_FLOAT_EQ(sun.m_Light.Range, 0.0f);
  EXPECT_FLOAT_EQ(sun.m_fShaderRange, 0.0f);
  EXPECT_FLOAT_EQ(sun.m_Light.Attenuation0, 0.0f);
  EXPECT_FLOAT_EQ(sun.m_Light.Phi, 0.0f);
}

TEST_F(Lights, ValuesTheDeviceRefusesAreBroughtIntoRange) {
  ScenePack::Light l = PackLight("s", ScenePack::Light::SPOT);
  l.set_range(-5.0f);
  l.set_theta(2.0f);  // wider than phi
  l.set_phi(4.0f);    // wider than pi
  l.set_attenlinear(-1.0f);
  Light spot(l);
  EXPECT_FLOAT_EQ(spot.m_Light.Range, 0.0f);
  // Phi is limited to pi first and theta must then fit inside it, so 4.0 and 2.0 end up as a cone
  // that the device accepts.
  EXPECT_LE(spot.m_Light.Phi, 3.1415927f);
  EXPECT_LE(spot.m_Light.Theta, spot.m_Light.Phi);
  EXPECT_FLOAT_EQ(spot.m_Light.Attenuation1, 0.0f);
  spot.m_bEnabled = true;
  // The world matrix supplies the light's position and direction, so the structure is complete
  // before it is handed to the device.
  spot.UpdateWorldMatrix(Translation(0, 0, 0));
  EXPECT_EQ(m_pDevice->SetLight(0, &spot.m_Light), D3D_OK);
}

TEST_F(Lights, SlotsOverTwoFramesWithALightSwitchedOff) {
  Light* a = Add("A", 1);
  Light* b = Add("B", 2);
  Light* c = Add("C", 3);
  CRenderManager* rm = CRenderManager::GetInstance();
  m_pRoot->UpdateHierarchy();
  m_System.Update(0);
  EXPECT_EQ(rm->m_pLightSystem, &m_System);
  ASSERT_EQ(m_System.GetActiveLights(), std::vector<Light*>({a, b, c}));
  EXPECT_EQ(rm->m_iEnabledLights, 3);
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(rm->m_Lights[i].m_bEnabled, 1) << i;
    EXPECT_TRUE(DeviceEnabled(i)) << i;
    D3DLIGHT9 set = {};
    ASSERT_EQ(m_pDevice->GetLight(i, &set), D3D_OK);
    // The lights stand at x = 1, 2 and 3 in the order of adding, so the position in slot i
    // identifies the light as well as the slot.
    EXPECT_FLOAT_EQ(set.Position.x, static_cast<float>(i + 1));
    EXPECT_FLOAT_EQ(rm->m_Lights[i].m_Light.Position.x, static_cast<float>(i + 1));
  }
  EXPECT_EQ(a->m_iDeviceLightIndex, 0);
  EXPECT_EQ(c->m_iDeviceLightIndex, 2);

  // Frame 2: B off; it keeps its place and its last index, the others close up.
  b->m_bEnabled = false;
  b->m_LocalMatrix = Translation(40, 0, 0);
  m_pRoot->UpdateHierarchy();
  // B was moved to 40 while switched off; a disabled light ignores the pass and keeps its old
  // world position.
  EXPECT_FLOAT_EQ(b->GetPosition()->x, 2.0f);
  // Forgets the calls of the first frame, so that the counts below cover the second one alone.
  dmplat::D3D9ClearRecording(m_pDevice);
  m_System.Update(0);
  EXPECT_EQ(m_System.GetActiveLights(), std::vector<Light*>({a, c}));
  EXPECT_EQ(a->m_iDeviceLightIndex, 0);
  // B and C now both say 1. A disabled light's index is stale after Update, so it must be read
  // together with m_bEnabled.
  EXPECT_EQ(b->m_iDeviceLightIndex, 1);
  EXPECT_EQ(c->m_iDeviceLightIndex, 1);
  EXPECT_EQ(rm->m_iEnabledLights, 2);
  EXPECT_EQ(rm->m_Lights[2].m_bEnabled, FALSE);
  EXPECT_TRUE(DeviceEnabled(0));
  EXPECT_TRUE(DeviceEnabled(1));
  EXPECT_FALSE(DeviceEnabled(2));
  EXPECT_FLOAT_EQ(rm->m_Lights[1].m_Light.Position.x, 3.0f);
  // Every slot went off and the active ones on again.
  for (double i : {0.0, 1.0, 2.0}) EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "LightEnable", {i, 0.0})) << i;
  // Three slots switched off plus two switched on again make five calls, and just the two active
  // lights are sent anew.
  EXPECT_EQ(dmplat::D3D9CountCalls(m_pDevice, "LightEnable"), 5u);
  EXPECT_EQ(dmplat::D3D9CountCalls(m_pDevice, "SetLight"), 2u);

  // Renumbering, unlike Update, also writes to disabled lights: B gets -1 and the enabled ones
  // count up in the order of adding.
  m_System.RenumberLights();
  EXPECT_EQ(a->m_iDeviceLightIndex, 0);
  EXPECT_EQ(b->m_iDeviceLightIndex, -1);
  EXPECT_EQ(c->m_iDeviceLightIndex, 1);
}

TEST_F(Lights, NineLightsFillEightSlots) {
  for (int i = 0; i < 9; ++i) Add("L" + std::to_string(i), static_cast<float>(i));
  m_pRoot->UpdateHierarchy();
  // Renumbering counts past the eight slots, so an index of 8 is possible until Update has run.
  EXPECT_EQ(m_Lights[8]->m_iDeviceLightIndex, 8);  // from the renumbering
  m_System.Update(0);
  EXPECT_EQ(m_System.GetActiveLights().size(), 8u);
  EXPECT_EQ(m_System.GetActiveLights()[7], m_Lights[7].get());
  EXPECT_EQ(m_Lights[8]->m_iDeviceLightIndex, -1);  // no slot
  EXPECT_EQ(CRenderManager::GetInstance()->m_iEnabledLights, 8);

  // With one light off the ninth takes slot 7; once that light is back on, the ninth must not stay on
  // the slot that now belongs to the eighth.
  m_Lights[2]->m_bEnabled = false;
  m_System.Update(0);
  // Without L2 the active lights are L0, L1 and L3 to L8, which puts L8 in the eighth place, slot
  // 7.
  EXPECT_EQ(m_Lights[8]->m_iDeviceLightIndex, 7);
  m_Lights[2]->m_bEnabled = true;
  m_System.Update(0);
  EXPECT_EQ(m_Lights[7]->m_iDeviceLightIndex, 7);
  EXPECT_EQ(m_Lights[8]->m_iDeviceLightIndex, -1);
}

TEST_F(Lights, AnEmptySystemSwitchesEveryDeviceLightOff) {
  Add("A", 1);
  Add("B", 2);
  m_pRoot->UpdateHierarchy();
  m_System.Update(0);
  LightSystem empty;
  // The slots to switch off are known from the shared render manager and not from the system
  // itself, so a system with no lights can clear what another one left on.
  empty.Update(0);
  EXPECT_TRUE(empty.GetActiveLights().empty());
  EXPECT_EQ(CRenderManager::GetInstance()->m_iEnabledLights, 0);
  EXPECT_EQ(CRenderManager::GetInstance()->m_pLightSystem, &empty);
  EXPECT_FALSE(DeviceEnabled(0));
  EXPECT_FALSE(DeviceEnabled(1));
}

TEST_F(Lights, DirectionIsMinusTheWorldZAxis) {
  Light* sun = Add("sun", 0, ScenePack::Light::DIRECTIONAL);
  D3DXMATRIX rot;
  D3DXMatrixRotationX(&rot, 0.5f);
  sun->m_LocalMatrix = rot;
  Light* spot = Add("spot", 0, ScenePack::Light::SPOT);
  spot->m_LocalMatrix = Translation(0, 0, 10);  // third row (0, 0, 1): pointing down
  m_pRoot->UpdateHierarchy();
  D3DXVECTOR3 d;
  sun->GetDirection(&d);
  // A turn of 0.5 about X makes the third row (0, -0.48, 0.88), so the light shines along (0,
  // 0.48, -0.88).
  EXPECT_NEAR(d.x, -rot._31, 1e-6);
  EXPECT_NEAR(d.y, -rot._32, 1e-6);
  EXPECT_NEAR(d.z, -rot._33, 1e-6);
  spot->GetDirection(&d);
  EXPECT_EQ(d, D3DXVECTOR3(0, 0, -1));
  EXPECT_FLOAT_EQ(spot->m_Light.Position.z, 10.0f);
  m_System.Update(0);
  D3DLIGHT9 set = {};
  // The sun was added first and therefore occupies slot 0.
  ASSERT_EQ(m_pDevice->GetLight(0, &set), D3D_OK);
  EXPECT_EQ(set.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_NEAR(set.Direction.y, -rot._32, 1e-6);
}

}  // namespace
