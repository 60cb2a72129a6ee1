// A 64 x 64 device on the Vulkan back end (lavapipe in CI) handed to the render manager, a scene on it, and
// the back buffer read back pixel by pixel; skipped where no Vulkan driver answers.
#pragma once

#include "MeshFixture.h"

#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <PixelSupport.h>
#include <TestSupport.h>
#include <d3dx9.h>

#include <utility>

class VulkanMeshTest : public testing::Test {
 protected:
  static constexpr int kSize = 64;
  static constexpr D3DCOLOR kClear = D3DCOLOR_XRGB(0, 0, 255);

  VulkanMeshTest() { SetGlobalTimer(&m_Clock); }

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
    m_pCamera.reset();
    ReleaseSceneServices();
    CRenderManager* manager = CRenderManager::GetInstance();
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

  // A 4 x 4 texture of one colour, released by the fixture.
  IDirect3DTexture9* SolidTexture(D3DCOLOR color) {
    IDirect3DTexture9* texture = dmtest::SolidTexture(m_pDevice, color);
    if (texture) m_Textures.push_back(texture);
    return texture;
  }

  // A white point light (no ambient part) at lamp and a camera at eye looking down its -z with a field of
  // view of 1 radian; the camera is applied and the light system updated.
  void LightAndLookDown(const D3DXVECTOR3& lamp, const D3DXVECTOR3& eye) {
    ScenePack::Light light;
    light.mutable_object()->set_name("Lamp");
    ScenePack::MatrixFrame* key = light.mutable_object()->add_matrixframe();
    key->set_time(0);
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, lamp.x, lamp.y, lamp.z);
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

    m_pCamera = std::make_unique<Camera>("Eye");
    D3DXMatrixTranslation(&m_pCamera->m_WorldMatrix, eye.x, eye.y, eye.z);
    m_pCamera->SetFOV(1.0f);
    m_pCamera->SetNearPlane(1.0f);
    m_pCamera->SetFarPlane(100.0f);
    m_pCamera->SetAspectRatio(1.0f);
    m_pCamera->UpdateProjection();
    m_pCamera->Apply(m_pDevice);
    m_pScene->GetLightSystem()->Update(0);
  }

  // The back buffer as X8R8G8B8 values, row by row; also saved as "<picture>.bmp" in the prefix folder.
  std::vector<DWORD> ReadBackBuffer(const std::string& picture) {
    return dmtest::ReadBackBuffer(m_pDevice, kSize, kSize, picture + ".bmp");
  }

  // The pixel a world point lands on through the view and projection the device holds.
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
  std::unique_ptr<Scene> m_pScene;
  std::unique_ptr<GeomObject> m_pObject;
  std::unique_ptr<Light> m_pLight;
  std::unique_ptr<Camera> m_pCamera;
  std::vector<IDirect3DTexture9*> m_Textures;
  size_t m_LogStart = 0;
};
