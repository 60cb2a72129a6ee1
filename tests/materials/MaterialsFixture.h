// A headless device handed to the render-state manager, with its recorder on.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

class MaterialsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pD3D = m_Device.D3D();
    m_pDevice = m_Device.Device();
    Manager()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  void TearDown() override {
    Manager()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "device objects");
  }

  static CRenderManager* Manager() { return CRenderManager::GetInstance(); }

  void ClearRecording() { dmplat::D3D9ClearRecording(m_pDevice); }

  dmtest::HeadlessDevice m_Device;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
};
