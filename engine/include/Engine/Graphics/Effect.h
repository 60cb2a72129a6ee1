// The compiled form of one effect description: its name, the texture maps it needs and its techniques.
#pragma once

#include <Engine/Graphics/LuaMetaText.h>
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

  // Meta effects (files with "<lua>" blocks). LoadMetaEffect stores the text as the meta text; false, with
  // nothing else changed, when it holds no block. Otherwise the effect becomes an unbuilt meta effect with
  // the name and Condition textures of its one-line "Name" and "Condition" blocks.
  bool LoadMetaEffect(const char* text, size_t length);
  void ReadMetaEffectBlock(const std::string& blockName);
  // Parses the meta text's result (after CLuaMetaText::Update) into techniques; sets the loaded flag.
  void BuildFromMetaText();

  std::vector<Technique> m_Techniques;
  std::string m_strName;
  std::vector<std::pair<std::string, std::string>> m_ConditionTextures;  // {map name, type or ""}
  CLuaMetaText m_MetaText;
  bool m_bMetaEffect = false;
  bool m_bLoaded = false;
  std::string m_strFileName;
};
