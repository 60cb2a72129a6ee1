/*
 * Collects techniques and condition textures; AddTechnique stamps each technique with the current
 * effect name, so the name must be set first.
 */
#include <Engine/Graphics/Effect.h>

void Effect::AddTechnique(const Technique& technique) {
  m_Techniques.push_back(technique);
  m_Techniques.back().SetEffectName(m_strName.c_str());
}

void Effect::AddConditionTexture(const char* name, const char* type) {
  m_ConditionTextures.emplace_back(name ? name : "", type ? type : "");
}

void Effect::Clear() {
  m_Techniques.clear();
  m_strName.clear();
  m_ConditionTextures.clear();
}
