// A headless device handed to the render-state manager, with its recorder on.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Storage.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <strings.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The main storage without one file (compared without case, as resource names are).
class HidingStorage : public Storage::IStorage {
 public:
  explicit HidingStorage(std::string hidden) : m_strHidden(std::move(hidden)) {}
  Storage::IStorageFile* Open(const char* name) override {
    return IsHidden(name) ? nullptr : Inner()->Open(name);
  }
  void Close(Storage::IStorageFile* file) override { Inner()->Close(file); }
  bool Find(const char* mask, std::vector<std::string>* names) override {
    std::vector<std::string> found;
    Inner()->Find(mask, &found);
    found.erase(std::remove_if(found.begin(), found.end(),
                               [this](const std::string& name) { return IsHidden(name.c_str()); }),
                found.end());
    if (names) names->insert(names->end(), found.begin(), found.end());
    return !found.empty();
  }

 private:
  static Storage::IStorage* Inner() { return Storage::GetMainStorage(); }
  bool IsHidden(const char* name) const { return name && strcasecmp(name, m_strHidden.c_str()) == 0; }
  std::string m_strHidden;
};

class MaterialsTest : public testing::Test {
 protected:
  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 320;
    params.BackBufferHeight = 240;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &m_pDevice),
              D3D_OK);
    Manager()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  void TearDown() override {
    Manager()->SetDevice(nullptr);
    if (m_pDevice) {
      EXPECT_EQ(m_pDevice->Release(), 0u) << "device objects were not released";
    }
    if (m_pD3D) m_pD3D->Release();
  }

  static CRenderManager* Manager() { return CRenderManager::GetInstance(); }

  void ClearRecording() { dmplat::D3D9ClearRecording(m_pDevice); }

  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
};
