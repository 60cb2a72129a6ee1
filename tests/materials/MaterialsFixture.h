// A headless device handed to the render-state manager, with its recorder on.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstdint>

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
