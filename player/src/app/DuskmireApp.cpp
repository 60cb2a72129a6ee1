// CDuskmireApp: loading the night scene's packs (their items counted first for the loading screen) and the
// frame's scene pass.
#include "DuskmireApp.h"

#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>

const char* const CDuskmireApp::kScenePacks[4] = {"Duskmire.SSS", "Raven.SSS", "Jack.SSS", "Bat.SSS"};

CDuskmireApp::CDuskmireApp(std::string commandLine) : CScreensaverApp(commandLine), m_uDrawnMeshes(0) {
  m_strProductName = "Duskmire";
  m_strApplicationName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "duskmire";
  if (m_strVersion.empty()) m_strVersion = "1.0";
}

HRESULT CDuskmireApp::LoadScene() {
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  m_pMainScene = new Scene(m_pd3dDevice);
  for (const char* pack : kScenePacks) {
    const int items = m_pMainScene->ParseScenePack(pack);
    if (items > 0) m_uTotalItems += static_cast<unsigned>(items);
  }
  bool whole = true;
  for (const char* pack : kScenePacks) whole = m_pMainScene->LoadScene(pack, this) && whole;
  if (Camera* camera = m_pMainScene->m_pCurrentCamera) {
    if (m_d3dsdBackBuffer.Height > 0)
      camera->SetAspectRatio(static_cast<float>(m_d3dsdBackBuffer.Width) / m_d3dsdBackBuffer.Height);
    camera->UpdateProjection();
  } else {
    CLog::Printf(&g_Log, "The scene has no camera: nothing is drawn\n");
  }
  return whole ? S_OK : E_FAIL;
}

void CDuskmireApp::RenderScene() {
  m_uDrawnMeshes = 0;
  if (!m_pMainScene || !m_pMainScene->m_pCurrentCamera) return;
  m_pMainScene->SetCameraGlobals();
  if (GeomObject* root = m_pMainScene->GetRoot()) root->UpdateHierarchy();
  m_pMainScene->ApplyCamera();
  if (LightSystem* lights = m_pMainScene->GetLightSystem()) lights->Update(0);
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  for (const auto& entry : m_pMainScene->m_Objects) {
    if (!entry.second || entry.second->GetType() != OT_GEOM_OBJECT) continue;
    GeomObject* object = static_cast<GeomObject*>(entry.second);
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i)
      m_uDrawnMeshes += object->RenderMesh(m_pd3dDevice, i);
  }
  rm->PopStates();
  if (m_iFrameCount == 0) CLog::Printf(&g_Log, "First frame: %u meshes drawn\n", m_uDrawnMeshes);
}
