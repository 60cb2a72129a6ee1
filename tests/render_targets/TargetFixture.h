// A headless device handed to the render-state manager, a fixed-step global clock, the recorder on, and
// helpers to read back what a render target holds.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <string>

class TargetTest : public testing::Test {
 protected:
  void SetUp() override {
    SetGlobalTimer(&m_Clock);
    m_Params = dmtest::HeadlessParams(640, 480);
    ASSERT_TRUE(m_Device.Create(m_Params));
    m_pDevice = m_Device.Device();
    Manager()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  void TearDown() override {
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    Manager()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kNothingLive);
    SetGlobalTimer(nullptr);
  }

  static CRenderManager* Manager() { return CRenderManager::GetInstance(); }
  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  bool Has(const char* name, std::initializer_list<double> args) const {
    return dmplat::D3D9HasCall(m_pDevice, name, args);
  }
  void ClearCalls() { dmplat::D3D9ClearRecording(m_pDevice); }

  // Log text written from here on.
  void MarkLog() { m_LogMark = g_Log.GetText().size(); }
  std::string NewLog() const { return g_Log.GetText().substr(m_LogMark); }

  // The 32-bit texel at (x, y) of level 0 of a render-target texture, through a system-memory copy.
  DWORD ReadTexel(IDirect3DTexture9* texture, UINT x, UINT y) {
    DWORD value = 0xDEADBEEF;
    D3DSURFACE_DESC desc;
    if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return value;
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* copy = nullptr;
    texture->GetSurfaceLevel(0, &level);
    if (SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                         D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(m_pDevice->GetRenderTargetData(level, copy))) {
      D3DLOCKED_RECT rect;
      if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
        value =
            *reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch + x * 4);
        copy->UnlockRect();
      }
    }
    if (copy) copy->Release();
    if (level) level->Release();
    return value;
  }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3DDevice9* m_pDevice = nullptr;
  D3DPRESENT_PARAMETERS m_Params{};
  size_t m_LogMark = 0;
};
