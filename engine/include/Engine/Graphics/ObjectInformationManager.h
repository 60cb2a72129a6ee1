// The process-wide holder of the object-information overlay: its font, its text batch and the list of live
// scene objects that offer object information.
#pragma once

#include <Engine/Graphics/CachedText.h>
#include <Engine/Graphics/Font.h>

#include <vector>

class CObjectInformation;

class CObjectInformationManager {
 public:
  // Created on first use: the font from the file "NewFont.fnt" (a missing font leaves the batch drawing
  // nothing visible), the batch drawing with it.
  static CObjectInformationManager* GetInstance();
  static void Destroy();

  // Scene objects register on construction and remove themselves on destruction; the order of the others
  // is kept. Removing the selected object clears the selection.
  void Register(CObjectInformation* object);
  void Unregister(CObjectInformation* object);

  Font m_Font;
  CachedText m_Text;
  std::vector<CObjectInformation*> m_Objects;
  int m_iSelectedIndex = -1;
  CObjectInformation* m_pSelected = nullptr;

 private:
  CObjectInformationManager();
  ~CObjectInformationManager() = default;
  CObjectInformationManager(const CObjectInformationManager&) = delete;
  CObjectInformationManager& operator=(const CObjectInformationManager&) = delete;

  static CObjectInformationManager* s_pInstance;
};
