// Meshes drawn for real on the Vulkan back end (lavapipe in CI): a bump-mapped grid lit by a point light
// through the shader effect that reads the tangent stream, read back pixel by pixel.
#include "MeshFixture.h"

#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <PixelSupport.h>
#include <TestSupport.h>
#include <d3dx9.h>

namespace {

const int kSize = 64;
const D3DCOLOR kClear = D3DCOLOR_XRGB(0, 0, 255);

}  // namespace

class MeshPixelTest : public testing::Test {
 protected:
  MeshPixelTest() { SetGlobalTimer(&m_Clock); }

  void SetUp() override {
    if (!dmplat::D3D9VulkanAvailable()) GTEST_SKIP() << "no Vulkan driver";
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Vulkan);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp = dmtest::HeadlessParams(kSize, kSize);
    pp.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                   &pp, &m_pDevice),
              D3D_OK);
    ASSERT_EQ(dmplat::D3D9BackendName(m_pDevice), "vulkan");
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    m_pScene = std::make_unique<Scene>(m_pDevice);
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    m_pObject.reset();
    m_pLight.reset();
    m_pScene.reset();
    EffectManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CObjectInformationManager::Destroy();
    CRenderManager* manager = CRenderManager::GetInstance();
    for (auto& light : manager->m_Lights) light.m_bEnabled = FALSE;
    manager->m_iEnabledLights = 0;
    manager->m_pLightSystem = nullptr;
    for (IDirect3DTexture9* texture : m_Textures) texture->Release();
    manager->SetDevice(nullptr);
    if (m_pDevice) {
      for (DWORD stage = 0; stage < 8; ++stage) m_pDevice->SetTexture(stage, nullptr);
      m_pDevice->Release();
    }
    if (m_pD3D) m_pD3D->Release();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Automatic);
    dmplat::D3D9ResetAdapters();
    SetGlobalTimer(nullptr);
  }

  std::vector<DWORD> ReadBackBuffer() {
    return dmtest::ReadBackBuffer(m_pDevice, kSize, kSize, "mesh_pixels.jpg");
  }

  CGlobalDebugTimer m_Clock;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  std::unique_ptr<Scene> m_pScene;
  std::unique_ptr<GeomObject> m_pObject;
  std::unique_ptr<Light> m_pLight;
  std::vector<IDirect3DTexture9*> m_Textures;
  size_t m_LogStart = 0;
};

// A 2 x 2 grid seen from above, bump map flat, lit head-on: the grid's pixels take the diffuse texture's
// colour, the rest keeps the clear colour.
TEST_F(MeshPixelTest, BumpMappedGridIsDrawnLitWithItsTangentStream) {
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  m_Textures.push_back(dmtest::SolidTexture(m_pDevice, D3DCOLOR_XRGB(255, 200, 100)));
  m_Textures.push_back(
      dmtest::SolidTexture(m_pDevice, D3DCOLOR_XRGB(128, 128, 255)));  // flat normal (0, 0, 1)
  auto material = std::make_shared<Material>();
  material->m_strName = "Stone";
  material->m_bTwoSided = true;
  const MapId slots[2] = {MAP_DIFFUSE, MAP_BUMP};
  for (int i = 0; i < 2; ++i) {
    material->m_Effect.GetMap(slots[i])->AddFrame(m_Textures[i]);
    material->m_Effect.SetPresent(slots[i], true);
  }
  m_pScene->AddMaterial(material);

  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(2, &vertices, &indices);
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Floor");
  FillMesh(message.add_meshframe()->add_mesh(), 0x112, vertices, indices);
  m_pObject = std::make_unique<GeomObject>(message, m_pScene.get());
  D3DXMatrixTranslation(&m_pObject->m_WorldMatrix, -1, -1, 0);  // spans [-1, 1] x [-1, 1]

  ScenePack::Light light;
  light.mutable_object()->set_name("Lamp");
  ScenePack::MatrixFrame* key = light.mutable_object()->add_matrixframe();
  key->set_time(0);
  D3DXMATRIX at;
  D3DXMatrixTranslation(&at, 0, 0, 3);
  for (int i = 0; i < 16; ++i) key->mutable_matrix()->add_values(at[i]);
  light.set_type(ScenePack::Light::POINT);
  for (ScenePack::Color* c : {light.mutable_diffuse(), light.mutable_specular(), light.mutable_ambient()}) {
    c->set_r(1), c->set_g(1), c->set_b(1), c->set_a(1);
  }
  light.mutable_ambient()->set_r(0), light.mutable_ambient()->set_g(0), light.mutable_ambient()->set_b(0);
  light.set_range(100);
  light.set_attenconst(1);
  m_pLight = std::make_unique<Light>(light);
  m_pLight->m_WorldMatrix = at;
  m_pScene->AddLight(m_pLight.get());

  Camera camera("Eye");
  D3DXMatrixTranslation(&camera.m_WorldMatrix, 0, 0, 5);  // looks along its -z: down at the grid
  camera.SetFOV(1.0f);
  camera.SetNearPlane(1.0f);
  camera.SetFarPlane(100.0f);
  camera.SetAspectRatio(1.0f);
  camera.UpdateProjection();
  camera.Apply(m_pDevice);
  m_pScene->GetLightSystem()->Update(0);

  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
  m_pDevice->BeginScene();
  ASSERT_TRUE(m_pObject->RenderMesh(m_pDevice, 0));
  m_pDevice->EndScene();
  Mesh* mesh = m_pObject->GetMesh(0);
  ASSERT_TRUE(mesh->m_pTangentBuffers[0]);
  EXPECT_EQ(material->m_Effect.m_strName, "HW.Basic_DB");

  const std::vector<DWORD> pixels = ReadBackBuffer();
  ASSERT_EQ(pixels.size(), kSize * kSize);
  // The grid covers the middle: half its width over the half-width the camera sees at 5 units.
  const float half = kSize / 2.0f * (1.0f / (5.0f * std::tan(0.5f)));
  auto at_ = [&](int x, int y) { return pixels[static_cast<size_t>(y) * kSize + x]; };
  const int c = static_cast<int>(kSize / 2);
  const int edge = static_cast<int>(half);
  for (int d : {0, edge / 2, edge - 2}) {
    for (const auto& p : {std::make_pair(c + d, c), std::make_pair(c - d - 1, c), std::make_pair(c, c + d)}) {
      const DWORD color = at_(p.first, p.second);
      const int r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
      EXPECT_GT(r, 200) << "pixel " << p.first << "," << p.second << " holds " << std::hex << color;
      EXPECT_GT(g, 150) << "pixel " << p.first << "," << p.second;
      EXPECT_LT(b, 130) << "pixel " << p.first << "," << p.second;
      EXPECT_GT(r, g) << "pixel " << p.first << "," << p.second;
    }
  }
  for (const auto& p : {std::make_pair(1, 1), std::make_pair(kSize - 2, 2), std::make_pair(c + edge + 3, c),
                        std::make_pair(c, c - edge - 4)})
    EXPECT_EQ(at_(p.first, p.second), kClear & 0xFFFFFF) << "pixel " << p.first << "," << p.second;
  EXPECT_EQ(g_Log.GetText().substr(m_LogStart).find("fixed-function"), std::string::npos)
      << g_Log.GetText().substr(m_LogStart);
}
