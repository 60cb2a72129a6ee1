// The night-scene player on the screensaver application: the four packs of the scene in one Scene, drawn
// each frame from the pack's first camera.
#pragma once

#include "ScreensaverApp.h"

class CDuskmireApp : public CScreensaverApp {
 public:
  explicit CDuskmireApp(std::string commandLine);

  HRESULT LoadScene() override;
  void RenderScene() override;
  void DeleteScenario() override {}

  // The packs of the scene, in the order they load.
  static const char* const kScenePacks[4];
  // Meshes drawn in the last frame.
  unsigned GetDrawnMeshes() const { return m_uDrawnMeshes; }

 private:
  unsigned m_uDrawnMeshes;
};
