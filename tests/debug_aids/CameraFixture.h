// A headless window that has the focus and the cursor, the DirectInput mouse acquired, and input injected
// the way the window layer receives it; the controlled camera is made per test and ended afterwards.
#pragma once

#include <Engine/D3DApplication/DirectInputMouse.h>
#include <Engine/Scene/ControlledCamera.h>
#include <Engine/Utils/Log.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <platform/WindowTest.h>
#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

class CameraFixture : public testing::Test {
 protected:
  static constexpr int kLeft = 100, kTop = 100, kWidth = 400, kHeight = 300;

  void SetUp() override {
    ASSERT_TRUE(dmplat::WindowTestHeadless());
    static ATOM atom = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "DebugAidsWindow";
      return RegisterClassA(&wc);
    }();
    ASSERT_NE(atom, 0);
    m_hWnd = CreateWindowExA(0, "DebugAidsWindow", "", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth, kHeight,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(m_hWnd);
    SetForegroundWindow(m_hWnd);
    SetFocus(m_hWnd);
    DirectInputMouse::GetInstance()->Acquire();
    MoveTo(300, 250);
    DeleteFileA(CControlledCamera::GetStatesFilePath().c_str());
    DeleteFileA((CControlledCamera::GetStatesFilePath() + ".damaged").c_str());
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    CControlledCamera::Destroy();
    for (int vk : m_Held) dmplat::WindowTestKey(vk, false);
    for (int button : m_Buttons) dmplat::WindowTestMouseButton(button, false);
    if (m_bCaps) Tap(VK_CAPITAL);
    Pump();
    DestroyWindow(m_hWnd);
    Pump();
  }

  // The camera of this test, bound to the test window.
  CControlledCamera* Make(Camera* source = nullptr) {
    CControlledCamera* camera = CControlledCamera::Create(source);
    camera->SetWindow(m_hWnd);
    return camera;
  }

  // This window's messages only: the camera's thread timer stays undispatched, so the tests step it.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, m_hWnd, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  void Hold(int vk) {
    dmplat::WindowTestKey(vk, true);
    m_Held.push_back(vk);
    Pump();
  }
  void Release(int vk) {
    dmplat::WindowTestKey(vk, false);
    for (size_t i = 0; i < m_Held.size(); ++i)
      if (m_Held[i] == vk) m_Held.erase(m_Held.begin() + static_cast<long>(i--));
    Pump();
  }
  void Tap(int vk) {
    dmplat::WindowTestKey(vk, true);
    dmplat::WindowTestKey(vk, false);
    if (vk == VK_CAPITAL) m_bCaps = !m_bCaps;
    Pump();
  }
  // Buttons: 1 left, 2 middle, 3 right, 4 wheel up.
  void Button(int button, bool down) {
    dmplat::WindowTestMouseButton(button, down);
    if (down && button <= 3) m_Buttons.push_back(button);
    Pump();
  }
  void MoveTo(int x, int y) {
    dmplat::WindowTestMouseMove(x, y);
    Pump();
  }
  POINT Cursor() const {
    POINT p{0, 0};
    GetCursorPos(&p);
    return p;
  }
  std::string NewLog() const { return g_Log.GetText().substr(m_LogStart); }

  HWND m_hWnd = nullptr;
  std::vector<int> m_Held;
  std::vector<int> m_Buttons;
  bool m_bCaps = false;
  size_t m_LogStart = 0;
};

// A Windows path of the layer as the host's file functions take it.
inline std::string Host(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Vectors equal to a few float steps of their size.
inline testing::AssertionResult Near(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected,
                                     float tolerance = 1e-3f) {
  if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
      std::fabs(actual.z - expected.z) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                     << ") instead of (" << expected.x << ", " << expected.y << ", "
                                     << expected.z << ")";
}
