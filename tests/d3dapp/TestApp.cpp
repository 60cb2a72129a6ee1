/*
 * Carries the hooks that let a test drive the framework's frame loop and see what it did. Each
 * hook records its call, then hands control to the test's callback where one is set; with a manual
 * clock, sleeping only advances time.
 */
#include "TestApp.h"

#include <Engine/Utils/Log.h>

namespace apptest {

HRESULT TestApp::InitDeviceObjects() {
  return initObjectsResult;
}

HRESULT TestApp::Render() {
  ++renders;
  if (failRender) return E_FAIL;
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColor, 1.0f, 0);
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) m_pd3dDevice->EndScene();
  return S_OK;
}

HRESULT TestApp::UpdateFrame() {
  ++updates;
  return S_OK;
}

void TestApp::AfterFrame() {
  if (clock) frameTimes.push_back(clock->now);
  if (onFrame) onFrame(*this);
}

void TestApp::SleepPrecise(DWORD ms) {
  sleeps.push_back(ms);
  if (onSleep) onSleep(*this, ms);
  if (clock) {
    clock->now += ms * 0.001;
    return;
  }
  CD3DApplication::SleepPrecise(ms);
}

HRESULT StartApp(TestApp& app) {
  return app.Create(GetModuleHandleA(nullptr));
}

std::string NewLogText() {
  static size_t seen = 0;
  std::string text = g_Log.GetText();
  // A log shorter than the remembered position must have been emptied, so reading restarts at 0.
  if (seen > text.size()) seen = 0;
  std::string fresh = text.substr(seen);
  seen = text.size();
  return fresh;
}

}  // namespace apptest
