// CScreensaverApp: the camera debug keys of a debugging session and the controlled camera's share of the
// run's input. The keys are off unless the tuning value "Debug.ControlledCamera" is above 0.
#include <Engine/Scene/ControlledCamera.h>
#include <Engine/Scene/Scene.h>

#include "ScreensaverApp.h"

bool CScreensaverApp::CameraDebugKeysEnabled() {
  const float* on = m_Tuning.GetValuePtr("Debug.ControlledCamera");
  return on && *on > 0.0f;
}

CControlledCamera* CScreensaverApp::CurrentControlledCamera() const {
  if (!m_pMainScene || !m_pMainScene->m_pCurrentCamera) return nullptr;
  if (m_pMainScene->m_pCurrentCamera->GetName() != "ControlledCamera") return nullptr;
  return dynamic_cast<CControlledCamera*>(m_pMainScene->m_pCurrentCamera);
}

bool CScreensaverApp::OfferKeyToControlledCamera(WPARAM key) {
  CControlledCamera* camera = CurrentControlledCamera();
  return camera && camera->IsControlKey(static_cast<unsigned>(key));
}

void CScreensaverApp::SwitchToControlledCamera() {
  if (m_pMainScene)
    m_pMainScene->m_pCurrentCamera = CControlledCamera::Create(m_pMainScene->m_pCurrentCamera);
}
