// The screensaver application's camera debug keys and the controlled camera's share of the run's input:
// off without the tuning switch, F2 then puts the controlled camera in the scene, its keys and the mouse do
// not end the run while it is current, and ending the application writes its states file.
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/ControlledCamera.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "AppFixture.h"

namespace {

[[maybe_unused]] const int g_headless = setenv("DUSKMIRE_HEADLESS", "1", 1);

// The application with a scene of one camera, as a run holds it.
class SceneApp : public apptest::TestScreensaver {
 public:
  explicit SceneApp(IDirect3DDevice9* device) {
    m_pMainScene = new Scene(device);
    m_pCamera = new Camera("Camera01");
    D3DXMatrixTranslation(&m_pCamera->m_WorldMatrix, 1.0f, 2.0f, 3.0f);
    m_pMainScene->AddObject(m_pCamera);
    m_pMainScene->m_pCurrentCamera = m_pCamera;
  }
  ~SceneApp() override {
    delete m_pMainScene;
    m_pMainScene = nullptr;
    CControlledCamera::Destroy();
  }
  void SwitchOn() { *GetTuning().GetOrAddValuePtr("Debug.ControlledCamera", 0.0f) = 1.0f; }
  Camera* Current() const { return m_pMainScene ? m_pMainScene->m_pCurrentCamera : nullptr; }
  void EndResources() {
    delete m_pMainScene;
    m_pMainScene = nullptr;
    CControlledCamera::Destroy();
  }

  Camera* m_pCamera;
};

class DebugKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    SetGlobalTimer(&m_Clock);
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(64, 64)));
    m_pApp = std::make_unique<SceneApp>(m_Device.Device());
    m_pApp->SetActive(true);
    m_pApp->SetInputArmed(true);
    DeleteFileA(CControlledCamera::GetStatesFilePath().c_str());
  }
  void TearDown() override {
    m_pApp.reset();
    EndQueued();
    m_Device.Release();
    SetGlobalTimer(nullptr);
  }
  static bool EndQueued() {
    MSG msg;
    bool found = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) found = found || msg.message == WM_CLOSE;
    return found;
  }
  void Key(WPARAM key) { m_pApp->HandleMessage(nullptr, WM_KEYDOWN, key, 0); }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  std::unique_ptr<SceneApp> m_pApp;
};

TEST_F(DebugKeysTest, WithoutTheSwitchF2IsAnOrdinaryKey) {
  Key(VK_F2);
  EXPECT_EQ(m_pApp->Current(), m_pApp->m_pCamera);
  EXPECT_EQ(CControlledCamera::GetInstance(), nullptr);
  EXPECT_FALSE(m_pApp->IsActive());  // it ended the run like any key
  EXPECT_TRUE(EndQueued());
}

TEST_F(DebugKeysTest, F2PutsTheControlledCameraInAndF1TakesTheSceneCameraBack) {
  m_pApp->SwitchOn();
  Key(VK_F2);
  CControlledCamera* camera = CControlledCamera::GetInstance();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(m_pApp->Current(), camera);
  const D3DXVECTOR3 expected(1, 3, 2);  // the source's place, in the camera's own frame
  EXPECT_EQ(*camera->GetPosition(), expected);
  EXPECT_TRUE(m_pApp->IsActive());
  EXPECT_FALSE(EndQueued());
  Key(VK_F1);
  EXPECT_EQ(m_pApp->Current(), m_pApp->m_pCamera);
  Key(VK_F2);  // the same camera again
  EXPECT_EQ(m_pApp->Current(), camera);
}

TEST_F(DebugKeysTest, TheControlledCameraTakesItsKeysAndTheMouse) {
  m_pApp->SwitchOn();
  Key(VK_F2);
  for (WPARAM key : {WPARAM(VK_UP), WPARAM(VK_INSERT), WPARAM('7'), WPARAM(VK_CONTROL)}) {
    EXPECT_TRUE(m_pApp->OnKeyDown(nullptr, WM_KEYDOWN, key, 0)) << key;
    EXPECT_TRUE(m_pApp->IsActive()) << key;
  }
  EXPECT_FALSE(m_pApp->OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)));
  EXPECT_FALSE(m_pApp->OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(40, 50)));
  EXPECT_TRUE(m_pApp->IsActive());
  EXPECT_FALSE(EndQueued());
  // Another key still ends the run.
  EXPECT_FALSE(m_pApp->OnKeyDown(nullptr, WM_KEYDOWN, 'A', 0));
  EXPECT_FALSE(m_pApp->IsActive());
  EXPECT_TRUE(EndQueued());
}

TEST_F(DebugKeysTest, EndingTheResourcesWritesTheStatesFile) {
  m_pApp->SwitchOn();
  Key(VK_F2);
  ASSERT_NE(CControlledCamera::GetInstance(), nullptr);
  m_pApp->DeleteResources();
  EXPECT_EQ(CControlledCamera::GetInstance(), nullptr);
  std::string path = CControlledCamera::GetStatesFilePath();
  for (char& c : path)
    if (c == '\\') c = '/';
  EXPECT_EQ(dmtest::ReadFile(path).size(), CControlledCamera::kFileSize);
  EXPECT_NE(path.find("/Test/ControlledCameraStates.bin"), std::string::npos) << path;
}

}  // namespace
