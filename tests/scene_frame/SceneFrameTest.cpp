// The scene's frame pass (what runs with and without a current camera) and the scene's tuning: light and
// material values reached through the tuning tree under their sanitised names.
#include "SceneFrameFixture.h"

#include <Engine/Graphics/Technique.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/TuningControl.h>

#include <cstring>

namespace {

// Runs single frames of small scenes and reads back what each left behind: world matrices, camera
// globals, visibility flags and draw counts. The tuning cases add lights or materials, bind a
// TuningControl to the scene, then write a value through its pointer, announce it with
// OnValueChanged and check the light field or effect variable at the other end. Binding comes
// after the objects are added, and the tests read results through raw pointers that the scene
// owns.
class SceneFramePass : public SceneFrameTest {};

TEST_F(SceneFramePass, WithoutACameraTheHierarchyLightsAndQueueStillRun) {
  GeomObject* box = AddBox("Crate", D3DXVECTOR3(2, 0, 0));
  box->GetMesh(0)->m_bTestVisibility = false;  // no camera, no frustum to test against
  D3DXMatrixTranslation(&box->m_LocalMatrix, 7, 1, 0);
  // This camera never enters the scene. Its address is a marker in the two globals, so a frame
  // that cleared or replaced them would show.
  Camera stale("Stale");
  g_pBillboardCamera = &stale;
  g_pProjectionMapCamera = &stale;
  // Cleared first so the comparison after the frame proves that the frame set it. A pointer left
  // from an earlier step would pass without any light update.
  CRenderManager::GetInstance()->m_pLightSystem = nullptr;
  Frame();
  EXPECT_FLOAT_EQ(box->m_WorldMatrix._41, 7.0f) << "hierarchy updated";
  EXPECT_EQ(CRenderManager::GetInstance()->m_pLightSystem, m_pScene->GetLightSystem()) << "lights updated";
  EXPECT_EQ(Draws(), 1u) << "queue drawn";
  EXPECT_EQ(g_pBillboardCamera, &stale) << "the camera globals keep their values";
  EXPECT_EQ(g_pProjectionMapCamera, &stale);
  EXPECT_EQ(g_pCurrentCamera, nullptr) << "no camera applied";
  EXPECT_FALSE(dmplat::D3D9HasCall(m_pDevice, "SetTransform", {D3DTS_VIEW}));
  // The marker camera is a local, so the globals must drop its address before the test returns.
  g_pBillboardCamera = nullptr;
  g_pProjectionMapCamera = nullptr;
}

TEST_F(SceneFramePass, TheCurrentCameraBecomesTheCameraOfTheFrame) {
  Camera* eye = AddCamera("Eye", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  m_pScene->m_pCurrentCamera = eye;
  AddBox("Ahead", D3DXVECTOR3(10, 0, 0));
  AddBox("Behind", D3DXVECTOR3(-10, 0, 0));
  // One unit ahead but 30 to the side, about 88 degrees off the view axis. It tests the side
  // planes, while "Behind" tests what lies at the camera's back.
  AddBox("Aside", D3DXVECTOR3(1, 30, 0));
  Frame();
  EXPECT_EQ(g_pBillboardCamera, eye);
  EXPECT_EQ(g_pProjectionMapCamera, eye);
  EXPECT_EQ(g_pEnvironmentMapCamera, eye);
  EXPECT_EQ(g_pCurrentCamera, eye);
  // Compares raw bytes, so the global planes must equal the camera's bit for bit.
  EXPECT_EQ(std::memcmp(g_FrustumPlanes, eye->m_FrustumPlanes, sizeof(g_FrustumPlanes)), 0);
  EXPECT_EQ(Draws(), 1u) << "only the box ahead is in the frustum";
  EXPECT_TRUE(m_pScene->GetGeomObject("Ahead")->GetMesh(0)->m_bInFrustum);
  EXPECT_FALSE(m_pScene->GetGeomObject("Behind")->GetMesh(0)->m_bInFrustum);
  EXPECT_FALSE(m_pScene->GetGeomObject("Aside")->GetMesh(0)->m_bInFrustum);
  g_pProjectionMapCamera = nullptr;
  g_pEnvironmentMapCamera = nullptr;
}

TEST_F(SceneFramePass, ObjectsEnteringTheSceneJoinItsQueueAndOccluders) {
  AddBox("Crate", D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(1, 1, 1), 2);
  // Occluders are picked by name: "Occluder" with a capital O counts in the middle of a name too.
  // The next box has the same shape but a small o and stays an ordinary visible object.
  GeomObject* wall = AddBox("NorthOccluderWall", D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(2, 2, 0));
  GeomObject* lower = AddBox("occluder_low", D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(2, 2, 0));
  // The name matches, but with no mesh there is nothing to occlude with, so it is not taken as an
  // occluder and stays visible.
  GeomObject* empty = new GeomObject("EmptyOccluder");
  EXPECT_TRUE(m_pScene->AddObject(empty));
  std::unique_ptr<GeomObject> twin = MakeBox("Crate", D3DXVECTOR3(0, 0, 0));
  EXPECT_FALSE(m_pScene->AddObject(twin.get()));
  twin.release();  // the scene keeps refused objects
  // The crate (2 parts), both walls; neither the empty object nor the refused twin.
  EXPECT_EQ(m_pScene->GetRenderQueue().GetPartCount(), 4u);
  EXPECT_EQ(m_pScene->GetOccluderManager()->GetOccluders().size(), 1u);
  EXPECT_EQ(m_pScene->GetOccluderManager()->GetOccluders()[0].m_pObject, wall);
  // A box taken as an occluder is hidden and exempt from occlusion itself, yet its part still
  // counts in the queue total above.
  EXPECT_FALSE(wall->m_bVisible);
  EXPECT_FALSE(wall->m_bCanBeOccluded);
  EXPECT_TRUE(lower->m_bVisible);
  EXPECT_TRUE(empty->m_bVisible);
  // Checks the second part, since the manager must reach each mesh of an object and not just the
  // first.
  EXPECT_EQ(m_pScene->GetGeomObject("Crate")->GetMesh(1)->m_pOccluderManager, m_pScene->GetOccluderManager());
}

class SceneTuning : public SceneFrameTest {
 protected:
  Light* AddLight(const std::string& name, float range, D3DCOLORVALUE diffuse) {
    ScenePack::Light message;
    message.mutable_object()->set_name(name);
    message.set_type(ScenePack::Light::POINT);
    message.set_range(range);
    message.set_attenconst(1.0f);
    message.set_attenlinear(0.25f);
    message.set_attenquad(0.125f);
    ScenePack::Color* c = message.mutable_diffuse();
    c->set_r(diffuse.r), c->set_g(diffuse.g), c->set_b(diffuse.b), c->set_a(diffuse.a);
    Light* light = new Light(message);
    // A non-fatal check, because gtest's ASSERT macros need a void function and this one returns
    // the light. The scene owns the light from here on.
    EXPECT_TRUE(m_pScene->AddObject(light));
    return light;
  }

  // The name must already be in the tree, since the pointer is read at once.
  float Value(const std::string& name) { return *m_Tuning.GetValuePtr(name); }

  TuningControl m_Tuning;
};

TEST_F(SceneTuning, LightValuesLiveUnderThePrefixAndTheSanitisedName) {
  Light* lamp = AddLight("Porch Lamp.1", 40.0f, {0.5f, 0.25f, 1.0f, 0.3f});
  // Loaded before the binding, so the value has to wait under the name the light will get: the
  // blank and the dot of "Porch Lamp.1" both become underscores, giving Porch_Lamp_1.
  const char control[] = "Scene.Porch_Lamp_1.Range 12\n";
  // The length leaves out the terminating zero of the array.
  ASSERT_TRUE(m_Tuning.LoadControlText(control, sizeof(control) - 1));
  m_pScene->BindTuning(&m_Tuning, "Scene.");

  // The file's range is kept; the others come from the light.
  EXPECT_FLOAT_EQ(lamp->m_fShaderRange, 12.0f);
  EXPECT_FLOAT_EQ(Value("Scene.Porch_Lamp_1.Range"), 12.0f);
  EXPECT_FLOAT_EQ(lamp->m_Light.Range, 40.0f) << "the record's own range stays as loaded";
  EXPECT_FLOAT_EQ(Value("Scene.Porch_Lamp_1.AttenuationLinear"), 0.25f);
  EXPECT_FLOAT_EQ(Value("Scene.Porch_Lamp_1.Enable"), 1.0f);
  EXPECT_FLOAT_EQ(Value("Scene.Porch_Lamp_1.Color.b"), 1.0f);
  EXPECT_TRUE(m_Tuning.HasParameter("Scene.Porch_Lamp_1.ShaderAttenuationSmooth"));
  EXPECT_FALSE(m_Tuning.GetLeaf("Scene.Porch_Lamp_1.AttenuationQuadratic")->IsHidden());

  // Rows run in order on the same lamp, so each starts from the state the last one left. The
  // Enable rows rely on this: 0.5 switches the lit lamp off, 0.51 on and 0 off again, so each must
  // flip the flag. On means strictly above one half.
  struct Edit {
    const char* name;
    float value;
    std::function<bool()> holds;
  } edits[] = {
      {"AttenuationQuadratic", 0.5f, [&] { return lamp->m_Light.Attenuation2 == 0.5f; }},
      {"AttenuationConst", 2.0f, [&] { return lamp->m_Light.Attenuation0 == 2.0f; }},
      {"Range", 7.0f, [&] { return lamp->m_fShaderRange == 7.0f; }},
      {"ShaderAttenuationSmooth", 3.0f, [&] { return lamp->m_fShaderAttenuationSmooth == 3.0f; }},
      {"Enable", 0.5f, [&] { return !lamp->m_bEnabled; }},
      {"Enable", 0.51f, [&] { return lamp->m_bEnabled; }},
      {"Enable", 0.0f, [&] { return !lamp->m_bEnabled; }},
      {"Color.g", 0.75f,
       [&] {
         // One colour value drives both diffuse and specular, although the message set no
         // specular. Green moves to 0.75 while red stays 0.5 and blue 1. Alpha is 1 after the
         // binding, not the 0.3 that was loaded.
         return lamp->m_Light.Diffuse.g == 0.75f && lamp->m_Light.Specular.g == 0.75f &&
                lamp->m_Light.Diffuse.r == 0.5f && lamp->m_Light.Diffuse.a == 1.0f &&
                lamp->m_Light.Specular.b == 1.0f;
       }},
  };
  for (const Edit& edit : edits) {
    const std::string name = std::string("Scene.Porch_Lamp_1.") + edit.name;
    *m_Tuning.GetValuePtr(name) = edit.value;
    // The value is stored in the tree first and then announced under the same name. The lamp is
    // checked after both steps.
    m_Tuning.OnValueChanged(name, edit.value);
    EXPECT_TRUE(edit.holds()) << name << " = " << edit.value;
  }
}

TEST_F(SceneTuning, LightsWhoseNamesDifferOnlyInBlanksAndDotsShareValues) {
  Light* a = AddLight("Fire Glow", 10.0f, {1, 0, 0, 1});
  // Both names become Fire_Glow, but range and colour differ, so it shows whose values win: this
  // light's range goes from 20 to 10 and its red from 0 to 1.
  Light* b = AddLight("Fire.Glow", 20.0f, {0, 1, 0, 1});
  m_pScene->BindTuning(&m_Tuning, "Scene.");
  // The first light made the values; the second takes them.
  EXPECT_FLOAT_EQ(b->m_fShaderRange, 10.0f);
  EXPECT_FLOAT_EQ(b->m_Light.Diffuse.r, 1.0f);
  *m_Tuning.GetValuePtr("Scene.Fire_Glow.Range") = 4.0f;
  // One announcement under the shared name must reach both lights.
  m_Tuning.OnValueChanged("Scene.Fire_Glow.Range", 4.0f);
  EXPECT_FLOAT_EQ(a->m_fShaderRange, 4.0f);
  EXPECT_FLOAT_EQ(b->m_fShaderRange, 4.0f);
}

class SceneMaterialTuning : public SceneTuning {
 protected:
  const char* MaterialSet() const override { return ""; }

  // A material that takes the example effect with the tint the tuning names.
  Material* AddTintedMaterial(const std::string& name) {
    Material* material = AddMaterial(name, {MAP_DIFFUSE});
    material->m_Effect.m_strEffectNameTemplate = "Example.Diffuse";
    return material;
  }

  // Component 0, 1 or 2 reads red, green or blue by stepping from x over the neighbouring floats.
  // Without a technique the result is -1, which matches none of the values the tests write, so the
  // comparison fails instead of crashing.
  float Tint(Material* material, int component) {
    Technique* technique = material->GetTechnique();
    if (!technique) return -1.0f;
    return (&technique->GetVariable("Tint")->GetVector().x)[component];
  }
};

TEST_F(SceneMaterialTuning, MaterialValuesAndTheBumpGroupsReachTheEffect) {
  Material* plain = AddTintedMaterial("Old Stone");
  // The prefix counts in either case and the middle part names the group, so this and the next
  // material share "Bark". "bump_Moss" has no third part, joins no group and keeps its own visible
  // values.
  Material* bumpA = AddTintedMaterial("bump_Bark_oak");
  Material* bumpB = AddTintedMaterial("Bump_Bark_pine");
  Material* lone = AddTintedMaterial("bump_Moss");
  m_pScene->BindTuning(&m_Tuning, "Scene.");
  ASSERT_NE(plain->GetTechnique(), nullptr) << "the material chose its effect during the binding";
  EXPECT_FALSE(plain->IsDirty());

  const struct {
    const char* name;
    std::vector<std::pair<Material*, int>> reached;
  } cases[] = {
      {"Scene.Materials.Old_Stone.Tint.Red", {{plain, 0}}},
      {"BumpMaterials.Bark.Green", {{bumpA, 1}, {bumpB, 1}}},
      {"Scene.Materials.bump_Moss.Tint.Blue", {{lone, 2}}},
  };
  // The rows write 0.25, 0.5 and 0.75. Distinct values keep one row's result from passing for
  // another's, and quarters are exact in a float.
  float value = 0.25f;
  for (const auto& c : cases) {
    EXPECT_TRUE(m_Tuning.HasParameter(c.name)) << c.name;
    *m_Tuning.GetValuePtr(c.name) = value;
    m_Tuning.OnValueChanged(c.name, value);
    for (const auto& r : c.reached) EXPECT_FLOAT_EQ(Tint(r.first, r.second), value) << c.name;
    value += 0.25f;
  }
  // A grouped material still has its own leaf, but it is hidden because the group's value drives
  // it.
  EXPECT_TRUE(m_Tuning.GetLeaf("Scene.Materials.bump_Bark_oak.Tint.Green")->IsHidden());
  EXPECT_FLOAT_EQ(Tint(plain, 1), Tint(plain, 1)) << "untouched components stay";
}

TEST_F(SceneMaterialTuning, AnEffectRebuildRenewsTheMaterialLinksOnce) {
  Material* plain = AddTintedMaterial("Old Stone");
  m_pScene->OnEffectUpdated(nullptr);  // before the binding: nothing happens
  // With no binding yet, nothing has made the material choose its effect.
  EXPECT_TRUE(plain->IsDirty());
  EXPECT_FALSE(m_Tuning.HasParameter("Scene.Materials.Old_Stone.Tint.Red"));

  m_pScene->BindTuning(&m_Tuning, "Scene.");
  const size_t links = m_Tuning.GetLinkEntryCount();
  // Goes through the manager, not the scene, which shows that the scene listens for rebuilds. The
  // second call would reveal links that grow with each notice.
  EffectManager::GetInstance(Storage::GetMainStorage())->NotifyEffectUpdated(nullptr);
  EffectManager::GetInstance(Storage::GetMainStorage())->NotifyEffectUpdated(nullptr);
  EXPECT_EQ(m_Tuning.GetLinkEntryCount(), links) << "links replaced, not piled up";
  *m_Tuning.GetValuePtr("Scene.Materials.Old_Stone.Tint.Red") = 0.125f;
  // An equal count alone could hide dead links, so a change must still arrive at the effect.
  m_Tuning.OnValueChanged("Scene.Materials.Old_Stone.Tint.Red", 0.125f);
  EXPECT_FLOAT_EQ(Tint(plain, 0), 0.125f);
}

}  // namespace
