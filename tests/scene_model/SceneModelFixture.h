// A fixed-step global clock for object animation, a headless device handed to the render manager, and
// helpers that build pack messages.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <Scene.pb.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <initializer_list>
#include <string>
#include <utility>

class SceneModelTest : public testing::Test {
 protected:
  // The clock goes in first, so that objects a derived fixture makes are its children.
  SceneModelTest() { SetGlobalTimer(&m_Clock); }

  void SetUp() override {
    m_Clock.SetTime(0.0f);
    m_Clock.SetSpeed(0.01f);
    g_pBillboardCamera = nullptr;
    g_pCurrentCamera = nullptr;
    SetCameraMaxAspectRatio(1.7777778f);
  }

  void TearDown() override {
    g_pBillboardCamera = nullptr;
    g_pCurrentCamera = nullptr;
    SetGlobalTimer(nullptr);
    if (m_pDevice) {
      CRenderManager::GetInstance()->SetDevice(nullptr);
      m_Device.Release();
    }
  }

  // A headless device with its recorder on, handed to the render manager.
  void MakeDevice() {
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(640, 480)));
    m_pD3D = m_Device.D3D();
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  // Moves the global clock to t seconds.
  void At(float t) { m_Clock.SetTime(t); }

  static void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m) {
    out->clear_values();
    for (int i = 0; i < 16; ++i) out->add_values(m[i]);
  }

  static D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
  }

  // Object properties with one translation key (x, 0, 0) per time in milliseconds.
  static ScenePack::ObjectProperties Keys(const std::string& name,
                                          std::initializer_list<std::pair<int, float>> keys,
                                          int animTimeEnd) {
    ScenePack::ObjectProperties p;
    p.set_name(name);
    p.set_animtimestart(0);
    p.set_animtimeend(animTimeEnd);
    for (const auto& key : keys) {
      ScenePack::MatrixFrame* frame = p.add_matrixframe();
      frame->set_time(key.first);
      SetMatrix(frame->mutable_matrix(), Translation(key.second, 0.0f, 0.0f));
    }
    return p;
  }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
};

inline void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance = 1e-4f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}
