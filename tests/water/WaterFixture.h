// A fixed-step global clock, a device (headless with its recorder, or Vulkan for pixel tests), a scene with
// a tuning tree, and builders of flat test objects: quads in the z plane or upright walls with a solid
// colour material.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/RenderToTexture.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <Engine/Utils/TuningControl.h>
#include <HeadlessDevice.h>
#include <Scene.pb.h>
#include <TestSupport.h>
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class WaterTest : public testing::Test {
 protected:
  static constexpr UINT kSize = 64;

  WaterTest() { SetGlobalTimer(&m_Clock); }
  ~WaterTest() override { SetGlobalTimer(nullptr); }

  // The headless device unless the test wants pixels; a Vulkan test skips where no driver answers.
  void Start(bool vulkan) {
    m_Clock.SetTime(0.0f);
    m_Clock.SetSpeed(0.01f);
    m_bVulkan = vulkan;
    m_Params = dmtest::HeadlessParams(kSize, kSize);
    m_Params.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    if (vulkan) {
      if (!dmplat::D3D9VulkanAvailable()) GTEST_SKIP() << "no Vulkan driver";
      dmplat::D3D9ResetAdapters();
      dmplat::D3D9SetBackend(dmplat::D3D9Backend::Vulkan);
      m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
      ASSERT_NE(m_pD3D, nullptr);
      D3DPRESENT_PARAMETERS params = m_Params;
      ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &m_pDevice),
                D3D_OK);
      ASSERT_EQ(dmplat::D3D9BackendName(m_pDevice), "vulkan");
    } else {
      ASSERT_TRUE(m_Device.Create(m_Params));
      m_pDevice = m_Device.Device();
    }
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    m_pScene = std::make_unique<Scene>(m_pDevice);
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    m_Objects.clear();
    m_pScene.reset();
    EffectManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CObjectInformationManager::Destroy();
    for (IDirect3DTexture9* texture : m_Textures) texture->Release();
    m_Textures.clear();
    if (m_pDevice) {
      for (DWORD stage = 0; stage < 8; ++stage) m_pDevice->SetTexture(stage, nullptr);
      m_pDevice->SetStreamSource(0, nullptr, 0, 0);
      m_pDevice->SetIndices(nullptr);
      m_pDevice->SetVertexShader(nullptr);
      m_pDevice->SetPixelShader(nullptr);
      m_pDevice->SetVertexDeclaration(nullptr);
    }
    CRenderManager::GetInstance()->SetDevice(nullptr);
    if (m_pD3D) {
      if (m_pDevice) {
        EXPECT_EQ(m_pDevice->Release(), 0u) << "buffers, targets and textures left";
      }
      m_pD3D->Release();
      m_pD3D = nullptr;
      dmplat::D3D9SetBackend(dmplat::D3D9Backend::Automatic);
      dmplat::D3D9ResetAdapters();
    } else if (m_pDevice) {
      m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "buffers, targets and textures");
    }
    m_pDevice = nullptr;
  }

  IDirect3DTexture9* SolidTexture(D3DCOLOR color) {
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
      return nullptr;
    D3DLOCKED_RECT rect;
    if (SUCCEEDED(texture->LockRect(0, &rect, nullptr, 0))) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch)[x] = color;
      texture->UnlockRect(0);
    }
    m_Textures.push_back(texture);
    return texture;
  }

  // A scene material with a Diffuse frame of one colour (and, with bump, a Bump frame), lit by its emissive
  // colour alone.
  Material* ColourMaterial(const std::string& name, D3DCOLOR color, bool bump = false) {
    auto material = std::make_shared<Material>();
    material->m_strName = name;
    material->m_bTwoSided = true;
    material->m_Colors.Diffuse = {0, 0, 0, 1};
    material->m_Colors.Ambient = {0, 0, 0, 1};
    material->m_Colors.Emissive = {1, 1, 1, 1};
    material->m_Effect.GetMap(MAP_DIFFUSE)->AddFrame(SolidTexture(color));
    material->m_Effect.SetPresent(MAP_DIFFUSE, true);
    if (bump) {
      material->m_Effect.GetMap(MAP_BUMP)->AddFrame(SolidTexture(D3DCOLOR_XRGB(128, 128, 255)));
      material->m_Effect.SetPresent(MAP_BUMP, true);
    }
    m_pScene->AddMaterial(material);
    return material.get();
  }

  // One mesh of four corners (position, normal, one texture set) and two triangles.
  static std::string Vertices(const D3DXVECTOR3 (&corners)[4]) {
    std::string out;
    const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const D3DXVECTOR3 normal(0, 0, 1);
    for (int i = 0; i < 4; ++i) {
      out.append(reinterpret_cast<const char*>(&corners[i]), 12);
      out.append(reinterpret_cast<const char*>(&normal), 12);
      out.append(reinterpret_cast<const char*>(uv[i]), 8);
    }
    return out;
  }

  GeomObject* Build(const std::string& name, const D3DXVECTOR3 (&corners)[4], const std::string& material) {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(name);
    ScenePack::Mesh* mesh = message.add_meshframe()->add_mesh();
    mesh->set_materialname(material);
    mesh->set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    mesh->set_numvertices(4);
    mesh->set_vertices(Vertices(corners));
    const std::uint16_t indices[6] = {0, 2, 1, 1, 2, 3};
    mesh->set_numindices(6);
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof(indices)));
    m_Objects.push_back(std::make_unique<GeomObject>(message, m_pScene.get()));
    return m_Objects.back().get();
  }

  // A horizontal square [x0, x1] x [y0, y1] at height z.
  GeomObject* Floor(const std::string& name, float x0, float y0, float x1, float y1, float z,
                    const std::string& material) {
    const D3DXVECTOR3 corners[4] = {{x0, y0, z}, {x1, y0, z}, {x0, y1, z}, {x1, y1, z}};
    return Build(name, corners, material);
  }

  // A vertical wall in the plane y = y from x0 to x1 and z0 to z1.
  GeomObject* Wall(const std::string& name, float x0, float x1, float y, float z0, float z1,
                   const std::string& material) {
    const D3DXVECTOR3 corners[4] = {{x0, y, z0}, {x1, y, z0}, {x0, y, z1}, {x1, y, z1}};
    return Build(name, corners, material);
  }

  // A perspective camera at eye looking at target, Z up.
  std::unique_ptr<Camera> LookAt(const D3DXVECTOR3& eye, const D3DXVECTOR3& target,
                                 const D3DXVECTOR3& up = D3DXVECTOR3(0, 0, 1)) {
    auto camera = std::make_unique<Camera>("Eye");
    camera->SetFOV(D3DX_PI / 2);
    camera->SetAspectRatio(1.0f);
    camera->SetNearPlane(1.0f);
    camera->SetFarPlane(1000.0f);
    D3DXMATRIX view, world;
    D3DXMatrixLookAtLH(&view, &eye, &target, &up);
    D3DXMatrixInverse(&world, nullptr, &view);
    // The camera looks along minus its local Z.
    world._31 = -world._31;
    world._32 = -world._32;
    world._33 = -world._33;
    camera->m_LocalMatrix = world;
    camera->m_WorldMatrix = world;
    camera->UpdateProjection();
    return camera;
  }

  // The pixels of a render target (a texture's level 0, or the back buffer for null), each read from its row
  // by `read`.
  template <class T, class Read>
  std::vector<T> ReadTarget(IDirect3DTexture9* texture, Read read) {
    std::vector<T> pixels;
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* copy = nullptr;
    D3DSURFACE_DESC desc{};
    const HRESULT got = texture ? texture->GetSurfaceLevel(0, &level)
                                : m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &level);
    if (SUCCEEDED(got) && SUCCEEDED(level->GetDesc(&desc)) &&
        SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                         D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(m_pDevice->GetRenderTargetData(level, copy))) {
      D3DLOCKED_RECT rect;
      if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
        for (UINT y = 0; y < desc.Height; ++y)
          for (UINT x = 0; x < desc.Width; ++x)
            pixels.push_back(read(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch, x));
        copy->UnlockRect();
      }
    }
    if (copy) copy->Release();
    if (level) level->Release();
    return pixels;
  }

  // The colours (without alpha) of an A8R8G8B8/X8R8G8B8 target, or of the back buffer for null.
  std::vector<DWORD> ReadColours(IDirect3DTexture9* texture) {
    return ReadTarget<DWORD>(
        texture, [](const BYTE* row, UINT x) { return reinterpret_cast<const DWORD*>(row)[x] & 0xFFFFFF; });
  }

  // The red channel of an R16F target as floats.
  std::vector<float> ReadHalfFloats(IDirect3DTexture9* texture) {
    return ReadTarget<float>(texture, [](const BYTE* row, UINT x) {
      return static_cast<float>(reinterpret_cast<const D3DXFLOAT16*>(row)[x]);
    });
  }

  // A picture of a target (or of the back buffer for null) beside the test prefix, to look at.
  void SaveJpeg(IDirect3DTexture9* texture, const char* name) {
    IDirect3DSurface9* surface = nullptr;
    if (texture)
      texture->GetSurfaceLevel(0, &surface);
    else
      m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
    if (!surface) return;
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                         D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(m_pDevice->GetRenderTargetData(surface, copy)))
      D3DXSaveSurfaceToFileA((dmtest::PrefixDir() + "/" + name).c_str(), D3DXIFF_JPG, copy, nullptr, nullptr);
    if (copy) copy->Release();
    surface->Release();
  }

  std::string NewLog() const { return g_Log.GetText().substr(m_LogStart); }

  CGlobalDebugTimer m_Clock;
  bool m_bVulkan = false;
  dmtest::HeadlessDevice m_Device;
  IDirect3D9* m_pD3D = nullptr;  // the Vulkan device's
  D3DPRESENT_PARAMETERS m_Params{};
  IDirect3DDevice9* m_pDevice = nullptr;
  std::unique_ptr<Scene> m_pScene;
  std::vector<std::unique_ptr<GeomObject>> m_Objects;
  std::vector<IDirect3DTexture9*> m_Textures;
  TuningControl m_Tuning;
  size_t m_LogStart = 0;
};
