// A headless device handed to the render-state manager, with its recorder on.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

class RenderCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Params = dmtest::HeadlessParams(640, 480);
    ASSERT_TRUE(m_Device.Create(m_Params));
    m_pD3D = m_Device.D3D();
    m_pDevice = m_Device.Device();
    Manager()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  void TearDown() override {
    // The pools hold default-pool buffers of this device; they go before it, as the application does it.
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    Manager()->SetDevice(nullptr);
    m_Device.Release();
  }

  static CRenderManager* Manager() { return CRenderManager::GetInstance(); }

  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  void ClearCalls() { dmplat::D3D9ClearRecording(m_pDevice); }

  DWORD DeviceRenderState(D3DRENDERSTATETYPE state) const {
    DWORD value = 0xDEADBEEF;
    m_pDevice->GetRenderState(state, &value);
    return value;
  }

  dmtest::HeadlessDevice m_Device;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  D3DPRESENT_PARAMETERS m_Params{};  // as given to CreateDevice, before the device completed it
};
