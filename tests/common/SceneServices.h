// Teardown shared by the tests that make scenes: the engine's singletons a test made and the lights it left
// in the render manager. Header only, for the test programs that link the scene model.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>

// The effect manager, the buffer pools and the object information go; the light cache is emptied.
inline void ReleaseSceneServices() {
  EffectManager::DestroyInstance();
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  CObjectInformationManager::Destroy();
  CRenderManager* manager = CRenderManager::GetInstance();
  for (auto& light : manager->m_Lights) light.m_bEnabled = FALSE;
  manager->m_iEnabledLights = 0;
  manager->m_pLightSystem = nullptr;
}
