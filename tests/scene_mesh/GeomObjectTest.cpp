// Geometry objects: the overrides and excluded lights around one mesh's draw, the recursive switches, and
// the screen rectangle.
#include "MeshFixture.h"

#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>

#include <cfloat>

namespace {

// The returned light belongs to the caller. The tests pass on only its raw pointer, so the
// unique_ptr has to outlive every use of it.
std::unique_ptr<Light> MakeLight(const std::string& name, float x) {
  ScenePack::Light message;
  message.mutable_object()->set_name(name);
  ScenePack::MatrixFrame* key = message.mutable_object()->add_matrixframe();
  key->set_time(0);
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, 0, 0);
  // D3DXMATRIX is indexed row by row, so the translation travels in values 12 to 14: an x of 3
  // arrives as value 12.
  for (int i = 0; i < 16; ++i) key->mutable_matrix()->add_values(m[i]);
  message.set_type(ScenePack::Light::POINT);
  for (ScenePack::Color* c :
       {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()}) {
    c->set_r(1), c->set_g(1), c->set_b(1), c->set_a(1);
  }
  message.set_range(10.0f);
  message.set_attenconst(1.0f);
  return std::make_unique<Light>(message);
}

// Calls of one name in recording order, each as its arguments.
std::vector<std::vector<double>> CallsOf(IDirect3DDevice9* device, const std::string& name) {
  // The whole list is returned so that a test can compare it at once, which also catches surplus
  // calls and a wrong order.
  std::vector<std::vector<double>> out;
  for (const auto& call : dmplat::D3D9RecordedCalls(device))
    if (call.name == name) out.push_back(call.args);
  return out;
}

}  // namespace

// An excluded light goes off for this object's draw only; the overrides reach the device inside a save
// level and are undone after it.
TEST_F(MeshTest, DrawSwitchesExcludedLightsOffAndUndoesItsOverrides) {
  AddMaterial("Stone", {MAP_DIFFUSE});
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(1, &vertices, &indices);
  // 0x112 is position, normal and one texture coordinate set: 12 + 12 + 8 = 32 bytes a vertex.
  GeomObject* object = BuildOne(0x112, vertices, indices);
  // With the frustum test off, the draw does not depend on whatever planes are set.
  object->GetMesh(0)->m_bTestVisibility = false;
  std::unique_ptr<Light> lamp = MakeLight("Lamp", 0), moon = MakeLight("Moon", 3);
  m_pScene->AddLight(lamp.get());
  m_pScene->AddLight(moon.get());
  m_pScene->GetLightSystem()->Update(0);
  object->m_bExcludeLights = true;
  object->m_ExcludedLights.push_back(moon.get());
  object->m_bSrcBlend = true;
  object->m_dwSrcBlend = D3DBLEND_SRCALPHA;
  object->m_CustomRenderStates[D3DRS_FILLMODE] = D3DFILL_WIREFRAME;
  CRenderManager* manager = CRenderManager::GetInstance();
  const DWORD blendBefore = manager->GetRenderState(D3DRS_SRCBLEND);
  // Clearing after the setup leaves only the calls made by Render to be counted.
  ClearCalls();
  ASSERT_TRUE(Render(object));
  // Moon was added second and has device index 1: it goes off before the draw and on again after
  // it. Lamp, index 0, must get no call at all.
  EXPECT_EQ(CallsOf(m_pDevice, "LightEnable"), (std::vector<std::vector<double>>{{1, 0}, {1, 1}}));
  EXPECT_TRUE(HasCall("SetRenderState", {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}));
  EXPECT_TRUE(HasCall("SetRenderState", {D3DRS_FILLMODE, D3DFILL_WIREFRAME}));
  EXPECT_EQ(manager->GetRenderState(D3DRS_SRCBLEND), blendBefore);
  EXPECT_EQ(manager->GetRenderState(D3DRS_FILLMODE), static_cast<DWORD>(D3DFILL_SOLID));
  // The manager's own record of the lights has to be restored along with the device, so both count
  // as enabled again.
  EXPECT_TRUE(manager->m_Lights[1].m_bEnabled);
  EXPECT_EQ(manager->m_iEnabledLights, 2);
  EXPECT_EQ(g_pCurrentGeomObject, object);
  // Hidden, nothing is drawn and no light changes.
  object->SetVisible(false, false);
  ClearCalls();
  EXPECT_FALSE(Render(object));
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
  EXPECT_EQ(Calls("LightEnable"), 0u);
}

// SetVisible walks geometry children only; EnableAmbient walks the whole subtree.
TEST_F(MeshTest, RecursiveSwitchesWalkTheirOwnSubtrees) {
  GeomObject top("Top"), underTop("UnderTop"), underLight("UnderLight");
  std::unique_ptr<Light> light = MakeLight("Lamp", 0);
  top.AddChild(&underTop);
  top.AddChild(light.get());
  light->AddChild(&underLight);
  top.SetVisible(false, true);
  EXPECT_FALSE(underTop.m_bVisible);
  // underLight is itself a geometry object, but its parent is a light, so the visibility walk
  // never gets to it.
  EXPECT_TRUE(underLight.m_bVisible);
  top.EnableAmbient(true, true);
  EXPECT_TRUE(underTop.m_bAmbient);
  EXPECT_TRUE(underLight.m_bAmbient);
  // Locals are destroyed in reverse order, so the light goes before underLight. Cutting the link
  // from both ends first leaves neither with a pointer to the other.
  light->RemoveChild(&underLight);
  underLight.m_pParent = nullptr;
}

TEST_F(MeshTest, ScreenRectOfABoxInFrontAndBehindTheCamera) {
  std::vector<TestVertex> vertices(3);
  vertices[0].position = D3DXVECTOR3(-1, -1, 0);
  vertices[1].position = D3DXVECTOR3(1, -1, 0);
  vertices[2].position = D3DXVECTOR3(0, 1, 0);
  GeomObject* object = BuildOne(0x12, vertices, {0, 1, 2});
  Camera camera("Cam");
  camera.UpdateViewMatrix();
  camera.UpdateProjection();
  float minX, minY, maxX, maxY;
  D3DXMatrixTranslation(&object->m_WorldMatrix, 0, 0, -100);  // the camera looks along -z
  object->GetScreenRect(&camera, &minX, &minY, &maxX, &maxY);
  // The box is centred on the view axis, so its rectangle must straddle the point (160, 120).
  EXPECT_LT(minX, 160.0f);
  EXPECT_GT(maxX, 160.0f);
  EXPECT_LT(minY, 120.0f);
  EXPECT_GT(maxY, 120.0f);
  EXPECT_GT(minX, 0.0f);
  EXPECT_LT(maxX, 320.0f);
  D3DXMatrixTranslation(&object->m_WorldMatrix, 0, 0, 100);
  object->GetScreenRect(&camera, &minX, &minY, &maxX, &maxY);
  // Behind the camera no corner contributes, and the minimum stays above the maximum, which marks
  // an empty rectangle. FLT_MIN is the smallest positive normal float, not the most negative one.
  EXPECT_EQ(minX, FLT_MAX);
  EXPECT_EQ(minY, FLT_MAX);
  EXPECT_EQ(maxX, FLT_MIN);
  EXPECT_EQ(maxY, FLT_MIN);
}
