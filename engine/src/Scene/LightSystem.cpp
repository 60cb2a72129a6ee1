// Device light slots of a scene's lights.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>

#include <cstring>

// Assigns the scene's enabled lights to device slots and mirrors the result in the render manager.
// AddLight enables a light and renumbers the list, while Update clears the slots, hands them out
// again in list order and rebuilds m_ActiveLights. Index -1 marks a light without a slot.
LightSystem::LightSystem() : m_pRenderManager(CRenderManager::GetInstance()) {}

void LightSystem::AddLight(Light* light) {
  if (!light) return;
  light->m_bEnabled = true;
  m_Lights.push_back(light);
  RenumberLights();
}

void LightSystem::RenumberLights() {
  int next = 0;
  for (Light* light : m_Lights) light->m_iDeviceLightIndex = light->m_bEnabled ? next++ : -1;
}

void LightSystem::Update(int unused) {
  (void)unused;
  CRenderManager* rm = m_pRenderManager;
  IDirect3DDevice9* device = rm->m_pDevice;
  rm->m_pLightSystem = this;
  for (int i = 0; i < CRenderManager::kLights; ++i) {
    if (!rm->m_Lights[i].m_bEnabled) continue;
    // The record and the counter change only when the device call succeeds, so they keep matching
    // the device.
    if (device && SUCCEEDED(device->LightEnable(i, FALSE))) {
      rm->m_Lights[i].m_bEnabled = FALSE;
      --rm->m_iEnabledLights;
    }
  }
  m_ActiveLights.clear();
  int slot = 0;
  for (Light* light : m_Lights) {
    if (!light->m_bEnabled) continue;
    if (slot >= kMaxActiveLights) {
      // No slot this frame: an index left from an earlier frame would let a draw switch another light off.
      light->m_iDeviceLightIndex = -1;
      continue;
    }
    light->m_iDeviceLightIndex = slot;
    const D3DXVECTOR3* position = light->GetPosition();
    light->m_Light.Position.x = position->x;
    light->m_Light.Position.y = position->y;
    light->m_Light.Position.z = position->z;
    if (device && SUCCEEDED(device->SetLight(slot, &light->m_Light)))
      std::memcpy(&rm->m_Lights[slot].m_Light, &light->m_Light, sizeof(D3DLIGHT9));
    // A slot that could not be switched off above is still marked enabled and must not be counted
    // twice.
    if (rm->m_Lights[slot].m_bEnabled != 1 && device && SUCCEEDED(device->LightEnable(slot, TRUE))) {
      rm->m_Lights[slot].m_bEnabled = 1;
      ++rm->m_iEnabledLights;
    }
    // Slots and active lights are assigned even without a device; only the device calls and their
    // records are skipped.
    m_ActiveLights.push_back(light);
    ++slot;
  }
}
