// The compiled form of one effect description: its name, the texture maps it needs and its techniques.
#pragma once

#include <Engine/Graphics/Technique.h>

#include <string>
#include <utility>
#include <vector>

class Effect {
 public:
  Effect() = default;
  Effect(const Effect&) = default;
  Effect& operator=(const Effect&) = default;

  // Appends a copy (new id, own variables) that takes the effect's name.
  void AddTechnique(const Technique& technique);
  void AddConditionTexture(const char* name, const char* type);
  std::string GetName() const { return m_strName; }
  void SetName(const std::string& name) { m_strName = name; }
  // Empties name, techniques and condition textures.
  void Clear();

  std::vector<Technique> m_Techniques;
  std::string m_strName;
  std::vector<std::pair<std::string, std::string>> m_ConditionTextures;  // {map name, type or ""}
  bool m_bMetaEffect = false;
  bool m_bLoaded = false;
  std::string m_strFileName;
};
