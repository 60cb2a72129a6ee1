// CDuskmireApp: loading the night scene's packs (their items counted first for the loading screen) and the
// frame's scene pass.
#include "DuskmireApp.h"

#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/MapId.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/TexMap.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>

// Builds one Scene out of several pack files and draws it with Direct3D 9's fixed-function
// pipeline. LoadScene adds the packs' items to the loading total, loads the packs with this object
// as the progress handler, and fits the current camera to the back buffer's shape. RenderScene
// depends on that scene and camera and draws nothing when either is missing. It walks the scene's
// object map each frame and leaves the number of meshes drawn for GetDrawnMeshes.
const char* const CDuskmireApp::kScenePacks[4] = {"Duskmire.SSS", "Raven.SSS", "Jack.SSS", "Bat.SSS"};

// The base constructor has already built its names from "Simple", so those that contain the
// product name are built again here. They must be in place before Create, which uses them for the
// log path, the window title and the registry key.
CDuskmireApp::CDuskmireApp(std::string commandLine) : CScreensaverApp(commandLine), m_uDrawnMeshes(0) {
  m_strProductName = "Duskmire";
  m_strApplicationName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "duskmire";
  // Still empty when the base constructor could not read a version from the program file.
  if (m_strVersion.empty()) m_strVersion = "1.0";
  // A depth buffer with stencil (D24S8): the Vulkan back end holds no 32-bit depth surface.
  m_dwMinDepthBits = 24;
  m_dwMinStencilBits = 8;
}

HRESULT CDuskmireApp::LoadScene() {
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  m_pMainScene = new Scene(m_pd3dDevice);
  // Every pack is counted before the first is loaded, so the total does not grow while progress is
  // shown. A count of zero or less adds nothing.
  for (const char* pack : kScenePacks) {
    const int items = m_pMainScene->ParseScenePack(pack);
    if (items > 0) m_uTotalItems += static_cast<unsigned>(items);
  }
  bool whole = true;
  // The call stands left of && so that it runs even after a failure: if the second pack fails, the
  // third and fourth still load and the result is E_FAIL.
  for (const char* pack : kScenePacks) whole = m_pMainScene->LoadScene(pack, this) && whole;
  if (Camera* camera = m_pMainScene->m_pCurrentCamera) {
    // A height of 0 would divide by zero, so the camera then keeps its own ratio. A back buffer of
    // 1920 by 1080 gives about 1.78.
    if (m_d3dsdBackBuffer.Height > 0)
      camera->SetAspectRatio(static_cast<float>(m_d3dsdBackBuffer.Width) / m_d3dsdBackBuffer.Height);
    camera->UpdateProjection();
  } else {
    CLog::Printf(&g_Log, "The scene has no camera: nothing is drawn\n");
  }
  return whole ? S_OK : E_FAIL;
}

// Until the scene's own pass draws through materials and the render queue, each mesh is drawn here on
// the fixed-function pipeline: its material's colours and diffuse texture, lit by the scene's lights over
// the scene's ambient light, every mesh of every visible object (no culling).
void CDuskmireApp::RenderScene() {
  m_uDrawnMeshes = 0;
  if (!m_pMainScene || !m_pMainScene->m_pCurrentCamera) return;
  m_pMainScene->SetCameraGlobals();
  if (GeomObject* root = m_pMainScene->GetRoot()) root->UpdateHierarchy();
  m_pMainScene->ApplyCamera();
  if (LightSystem* lights = m_pMainScene->GetLightSystem()) lights->Update(0);
  CRenderManager* rm = CRenderManager::GetInstance();
  IDirect3DDevice9* device = m_pd3dDevice;
  // Pairs with PopStates at the end. The early return stands before this line and the loops only
  // use continue; a return added in between would leave the state stack unbalanced.
  rm->PushStates();
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  rm->SetRenderState(D3DRS_LIGHTING, TRUE);
  rm->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  rm->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  rm->SetRenderState(D3DRS_ALPHAREF, 0x80);
  rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  for (const auto& entry : m_pMainScene->m_Objects) {
    if (!entry.second || entry.second->GetType() != OT_GEOM_OBJECT) continue;
    GeomObject* object = static_cast<GeomObject*>(entry.second);
    if (!object->m_bVisible) continue;
    device->SetTransform(D3DTS_WORLD, &object->m_WorldMatrix);
    rm->SetRenderState(D3DRS_AMBIENT, object->m_bAmbient ? object->m_dwAmbient : 0xFF202020);
    for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
      Mesh* mesh = object->GetMesh(i);
      if (!mesh || mesh->IsEmpty() || !mesh->m_pVertexBuffer || !mesh->m_pIndexBuffer) continue;
      mesh->m_pVertexBuffer->Update();
      mesh->m_pIndexBuffer->Update();
      // The device buffers are tested after both Update calls, so a buffer made or replaced there
      // is the one that counts.
      if (!mesh->m_pVertexBuffer->m_pBuffer || !mesh->m_pIndexBuffer->m_pBuffer || mesh->GetFaceCount() == 0)
        continue;
      IDirect3DBaseTexture9* texture = nullptr;
      if (Material* material = mesh->GetMaterial()) {
        device->SetMaterial(&material->m_Colors);
        MaterialEffect& maps = material->GetEffect();
        Map* diffuse = maps.IsPresent(MAP_DIFFUSE) ? maps.GetMap(MAP_DIFFUSE) : nullptr;
        if (diffuse) texture = diffuse->GetTexture();
      } else {
        D3DMATERIAL9 plain = {};
        plain.Diffuse = plain.Ambient = {0.7f, 0.7f, 0.7f, 1.0f};
        device->SetMaterial(&plain);
      }
      // A null texture is set as well, or the mesh would be drawn with the texture of the one
      // before it.
      device->SetTexture(0, texture);
      rm->SetTextureStageState(0, D3DTSS_COLORARG1, texture ? D3DTA_TEXTURE : D3DTA_DIFFUSE);
      rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, texture ? D3DTA_TEXTURE : D3DTA_DIFFUSE);
      device->SetFVF(mesh->GetFVF());
      device->SetStreamSource(0, mesh->m_pVertexBuffer->m_pBuffer, mesh->m_pVertexBuffer->m_uOffset,
                              mesh->GetStride());
      device->SetIndices(mesh->m_pIndexBuffer->m_pBuffer);
      // The base vertex is 0 because the stream offset already points at the mesh's first vertex.
      // The index offset is in bytes and indices take two bytes here, so an offset of 600 starts
      // at index 300. A failed draw is not counted.
      if (SUCCEEDED(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mesh->GetVertexCount(),
                                                 mesh->m_pIndexBuffer->m_uOffset / 2, mesh->GetFaceCount())))
        ++m_uDrawnMeshes;
    }
  }
  // The device holds a reference to a bound texture; this drops the last one.
  device->SetTexture(0, nullptr);
  rm->PopStates();
  if (m_iFrameCount == 0) CLog::Printf(&g_Log, "First frame: %u meshes drawn\n", m_uDrawnMeshes);
}
