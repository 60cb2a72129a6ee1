// The lights of one scene and their device light slots.
#pragma once

#include <vector>

class CRenderManager;
class Light;

class LightSystem {
 public:
  static const int kMaxActiveLights = 8;

  LightSystem();

  // Enables the light, appends it to the list and renumbers the lights.
  void AddLight(Light* light);
  // In list order: each enabled light gets the next index from 0, each disabled one -1.
  void RenumberLights();
  // Gives the enabled lights, in list order, the device slots 0-7 and publishes them as the active lights;
  // later enabled lights get the index -1.
  void Update(int unused);

  const std::vector<Light*>& GetLights() const { return m_Lights; }
  const std::vector<Light*>& GetActiveLights() const { return m_ActiveLights; }

  std::vector<Light*> m_Lights;        // not owned
  std::vector<Light*> m_ActiveLights;  // slot order, at most 8
  CRenderManager* m_pRenderManager;
};
