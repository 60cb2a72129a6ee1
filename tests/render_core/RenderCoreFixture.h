// A headless device handed to the render-state manager, with its recorder on.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

class RenderCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    m_Params = {};
    m_Params.BackBufferWidth = 640;
    m_Params.BackBufferHeight = 480;
    m_Params.BackBufferFormat = D3DFMT_X8R8G8B8;
    m_Params.BackBufferCount = 1;
    m_Params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    m_Params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
    m_Params.Windowed = TRUE;
    m_Params.EnableAutoDepthStencil = TRUE;
    m_Params.AutoDepthStencilFormat = D3DFMT_D24S8;
    D3DPRESENT_PARAMETERS params = m_Params;
    ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, m_Params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                   &params, &m_pDevice),
              D3D_OK);
    Manager()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  void TearDown() override {
    // The pools hold default-pool buffers of this device; they go before it, as the application does it.
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    Manager()->SetDevice(nullptr);
    if (m_pDevice) EXPECT_EQ(m_pDevice->Release(), 0u);
    if (m_pD3D) m_pD3D->Release();
  }

  static CRenderManager* Manager() { return CRenderManager::GetInstance(); }

  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  void ClearCalls() { dmplat::D3D9ClearRecording(m_pDevice); }

  DWORD DeviceRenderState(D3DRENDERSTATETYPE state) const {
    DWORD value = 0xDEADBEEF;
    m_pDevice->GetRenderState(state, &value);
    return value;
  }

  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  D3DPRESENT_PARAMETERS m_Params{};
};
