// A skinned arm drawn on the Vulkan back end (lavapipe in CI): straight, then with its lower half turned a
// quarter turn by its bone; the pixels read back show the arm where the bones put it.
#include "../scene_mesh/MeshFixture.h"

#include <Engine/Scene/AnimationController.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <TestSupport.h>
#include <d3dx9.h>

namespace {

const int kSize = 64;
const D3DCOLOR kClear = D3DCOLOR_XRGB(0, 0, 255);

D3DXMATRIX Move(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

}  // namespace

class SkinnedMeshPixelTest : public testing::Test {
 protected:
  SkinnedMeshPixelTest() { SetGlobalTimer(&m_Clock); }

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
  }

  void TearDown() override {
    m_pController.reset();
    m_pScene.reset();
    EffectManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CObjectInformationManager::Destroy();
    CRenderManager* manager = CRenderManager::GetInstance();
    for (auto& light : manager->m_Lights) light.m_bEnabled = FALSE;
    manager->m_iEnabledLights = 0;
    manager->m_pLightSystem = nullptr;
    if (m_pTexture) m_pTexture->Release();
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

  // The frame drawn and read back, saved as a picture named after it.
  std::vector<DWORD> Draw(GeomObject* object, const char* picture) {
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    m_pDevice->BeginScene();
    EXPECT_TRUE(object->RenderMesh(m_pDevice, 0));
    m_pDevice->EndScene();
    std::vector<DWORD> pixels;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
        SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                         &copy, nullptr)) &&
        SUCCEEDED(m_pDevice->GetRenderTargetData(back, copy))) {
      D3DLOCKED_RECT rect;
      if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
        for (UINT y = 0; y < kSize; ++y)
          for (UINT x = 0; x < kSize; ++x)
            pixels.push_back(
                reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch)[x] &
                0xFFFFFF);
        copy->UnlockRect();
      }
      D3DXSaveSurfaceToFileA((dmtest::PrefixDir() + "/" + picture + ".bmp").c_str(), D3DXIFF_BMP, copy,
                             nullptr, nullptr);
    }
    if (copy) copy->Release();
    if (back) back->Release();
    return pixels;
  }

  // The pixel a world point lands on, through the transforms the camera set.
  std::pair<int, int> PixelOf(const D3DXVECTOR3& p) {
    D3DXMATRIX view, projection, world;
    m_pDevice->GetTransform(D3DTS_VIEW, &view);
    m_pDevice->GetTransform(D3DTS_PROJECTION, &projection);
    D3DXMatrixIdentity(&world);
    D3DVIEWPORT9 viewport{0, 0, kSize, kSize, 0.0f, 1.0f};
    D3DXVECTOR3 s;
    D3DXVec3Project(&s, &p, &viewport, &projection, &view, &world);
    return {static_cast<int>(s.x), static_cast<int>(s.y)};
  }

  CGlobalDebugTimer m_Clock;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DTexture9* m_pTexture = nullptr;
  std::unique_ptr<Scene> m_pScene;
  std::unique_ptr<AnimationController> m_pController;
};

TEST_F(SkinnedMeshPixelTest, BentArmIsDrawnWhereItsBonesPutIt) {
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pTexture, nullptr),
            D3D_OK);
  D3DLOCKED_RECT rect;
  ASSERT_EQ(m_pTexture->LockRect(0, &rect, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch)[x] =
          D3DCOLOR_XRGB(255, 200, 100);
  m_pTexture->UnlockRect(0);
  auto material = std::make_shared<Material>();
  material->m_strName = "Skin";
  material->m_bTwoSided = true;
  material->m_Effect.GetMap(MAP_DIFFUSE)->AddFrame(m_pTexture);
  material->m_Effect.SetPresent(MAP_DIFFUSE, true);
  m_pScene->AddMaterial(material);

  Object* upper = new Object("Upper");
  upper->m_LocalMatrix = Move(0, 0, 1);
  Object* lower = new Object("Lower");
  lower->m_LocalMatrix = Move(1, 0, 0);
  upper->AddChild(lower);
  m_pScene->AddObject(upper);
  m_pScene->AddObject(lower);

  // A strip from x = 0 to 2, 0.6 wide, in four columns; the column at x = 1 follows both bones.
  std::vector<TestVertex> vertices;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 1; ++j) {
      TestVertex v;
      v.position = D3DXVECTOR3(0.5f * i, 0.6f * j - 0.3f, 0.0f);
      v.normal = D3DXVECTOR3(0, 0, 1);
      v.uv[0][0] = 0.25f * i, v.uv[0][1] = static_cast<float>(j);
      const float lowerWeight = i < 2 ? 0.0f : i == 2 ? 0.5f : 1.0f;
      v.weights[0] = 1.0f - lowerWeight, v.weights[1] = lowerWeight, v.weights[2] = 0.0f;
      v.bones[0] = 0, v.bones[1] = 1, v.bones[2] = v.bones[3] = 255;
      vertices.push_back(v);
    }
  std::vector<std::uint16_t> indices;
  for (std::uint16_t i = 0; i < 4; ++i) {
    const std::uint16_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    for (std::uint16_t k : {a, c, b, b, c, d}) indices.push_back(k);
  }
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Arm");
  ScenePack::MatrixFrame* key = message.mutable_object()->add_matrixframe();
  key->set_time(0);
  const D3DXMATRIX at = Move(0, 0, 1);
  for (int i = 0; i < 16; ++i) key->mutable_matrix()->add_values(at[i]);
  ScenePack::Mesh* mesh = message.add_meshframe()->add_mesh();
  FillMesh(mesh, D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, vertices, indices,
           "Skin");
  for (int b = 0; b < 2; ++b) {
    ScenePack::Bone* bone = mesh->add_bone();
    bone->set_name(b == 0 ? "Upper" : "Lower");
    bone->set_index(b);
  }
  GeomObject* arm = new GeomObject(message, m_pScene.get());
  m_pScene->AddObject(arm);
  m_pScene->GetRoot()->UpdateHierarchy();

  ScenePack::Light light;
  light.mutable_object()->set_name("Lamp");
  ScenePack::MatrixFrame* lampKey = light.mutable_object()->add_matrixframe();
  lampKey->set_time(0);
  const D3DXMATRIX lampAt = Move(1, 0.5f, 4);
  for (int i = 0; i < 16; ++i) lampKey->mutable_matrix()->add_values(lampAt[i]);
  light.set_type(ScenePack::Light::POINT);
  for (ScenePack::Color* c : {light.mutable_diffuse(), light.mutable_specular()}) {
    c->set_r(1), c->set_g(1), c->set_b(1), c->set_a(1);
  }
  light.set_range(100);
  light.set_attenconst(1);
  Light* lamp = new Light(light);
  lamp->m_WorldMatrix = lampAt;
  m_pScene->AddObject(lamp);

  Camera camera("Eye");
  camera.m_WorldMatrix = Move(1, 0.5f, 6);  // looks along its -z, down at the arm 5 units away
  camera.SetFOV(1.0f);
  camera.SetNearPlane(1.0f);
  camera.SetFarPlane(100.0f);
  camera.SetAspectRatio(1.0f);
  camera.UpdateProjection();
  camera.Apply(m_pDevice);
  m_pScene->GetLightSystem()->Update(0);

  m_pController = std::make_unique<AnimationController>();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  ASSERT_EQ(m_pController->GetSkeletalBindings().size(), 1u);

  auto colour = [](const std::vector<DWORD>& pixels, std::pair<int, int> p) {
    return pixels[static_cast<size_t>(p.second) * kSize + p.first];
  };
  auto isArm = [](DWORD c) {
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r > 150 && g > 100 && b < 130 && r > g;
  };
  const std::pair<int, int> shoulder = PixelOf({0.4f, 0, 1}), hand = PixelOf({1.75f, 0, 1}),
                            raised = PixelOf({1.0f, 0.8f, 1}), outside = PixelOf({0.3f, 1.5f, 1});

  m_Clock.Update();
  m_pScene->GetRoot()->UpdateHierarchy();
  const std::vector<DWORD> straight = Draw(arm, "skinned_arm_straight");
  ASSERT_EQ(straight.size(), static_cast<size_t>(kSize * kSize));

  D3DXMATRIX turn;
  D3DXMatrixRotationZ(&turn, static_cast<float>(M_PI / 2));
  lower->m_LocalMatrix = turn * Move(1, 0, 0);
  m_Clock.Update();
  m_pScene->GetRoot()->UpdateHierarchy();
  const std::vector<DWORD> bent = Draw(arm, "skinned_arm_bent");
  ASSERT_EQ(bent.size(), static_cast<size_t>(kSize * kSize));

  struct Probe {
    const char* name;
    std::pair<int, int> pixel;
    bool straightArm, bentArm;
  };
  const Probe probes[] = {
      {"shoulder", shoulder, true, true},
      {"hand", hand, true, false},
      {"raised hand", raised, false, true},
      {"outside", outside, false, false},
  };
  for (const Probe& p : probes) {
    const DWORD a = colour(straight, p.pixel), b = colour(bent, p.pixel);
    EXPECT_EQ(isArm(a), p.straightArm)
        << p.name << " straight at " << p.pixel.first << "," << p.pixel.second << " holds " << std::hex << a;
    EXPECT_EQ(isArm(b), p.bentArm) << p.name << " bent at " << p.pixel.first << "," << p.pixel.second
                                   << " holds " << std::hex << b;
    if (!p.straightArm) {
      EXPECT_EQ(a, kClear & 0xFFFFFF) << p.name;
    }
    if (!p.bentArm) {
      EXPECT_EQ(b, kClear & 0xFFFFFF) << p.name;
    }
  }
}
