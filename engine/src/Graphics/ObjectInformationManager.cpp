// The holder of the object-information overlay.
#include "Engine/Graphics/ObjectInformationManager.h"

#include <algorithm>

// Keeps one lazily created manager with a list of registered objects and a selection stored as
// both pointer and index. Unregister has to keep these two in step; Destroy clears the pointer, so
// a later GetInstance builds a new manager.
CObjectInformationManager* CObjectInformationManager::s_pInstance = nullptr;

CObjectInformationManager::CObjectInformationManager() {
  m_Font.LoadFromFile("NewFont.fnt");
  m_Text.SetFont(&m_Font);
}

CObjectInformationManager* CObjectInformationManager::GetInstance() {
  if (!s_pInstance) s_pInstance = new CObjectInformationManager();
  return s_pInstance;
}

void CObjectInformationManager::Destroy() {
  delete s_pInstance;
  s_pInstance = nullptr;
}

void CObjectInformationManager::Register(CObjectInformation* object) {
  if (object) m_Objects.push_back(object);
}

void CObjectInformationManager::Unregister(CObjectInformation* object) {
  auto it = std::find(m_Objects.begin(), m_Objects.end(), object);
  if (it == m_Objects.end()) return;
  const int index = static_cast<int>(it - m_Objects.begin());
  m_Objects.erase(it);
  if (m_pSelected == object) {
    m_pSelected = nullptr;
    m_iSelectedIndex = -1;
  } else if (m_iSelectedIndex > index) {
    // Erasing shifts later entries down: with index 3 selected, removing entry 1 makes it 2.
    --m_iSelectedIndex;
  }
}
