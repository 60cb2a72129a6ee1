// Our own effect descriptions, found by name in the program's resources, parse without a message.
#include <Engine/Utils/Storage.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectsFixture.h"

namespace {

// Reads effect descriptions from the program's resources and runs them through the parser and the
// device. One test lists the resources by pattern, parses each, and applies every pass of every
// technique; the other looks closely at one named effect. Both get their text through
// ReadResource(), which returns an empty string when the name can't be opened.
std::string ReadResource(const std::string& name) {
  Storage::CResourceStorage storage;
  Storage::IStorageFile* file = storage.Open(name.c_str());
  if (!file) return std::string();
  std::string text(static_cast<size_t>(file->GetSize()), '\0');
  file->Read(&text[0], file->GetSize());
  storage.Close(file);
  return text;
}

TEST_F(EffectsTest, EveryEffectResourceParsesCleanly) {
  Storage::CResourceStorage storage;
  std::vector<std::string> names;
  storage.Find(".*\\.xml", &names);
  // A search that found nothing would skip the loop and pass, so a minimum number of files is
  // required first.
  ASSERT_GE(names.size(), 3u);
  for (const std::string& name : names) {
    const std::string text = ReadResource(name);
    ASSERT_FALSE(text.empty()) << name;
    const std::vector<std::string> messages = Parse(text);
    EXPECT_TRUE(m_bParsed) << name;
    EXPECT_TRUE(messages.empty()) << name << ": " << messages[0];
    EXPECT_FALSE(m_Effect.GetName().empty()) << name;
    EXPECT_FALSE(m_Effect.m_Techniques.empty()) << name;
    for (const Technique& t : m_Effect.m_Techniques) {
      // The loop holds a const technique and the passes are applied through non-const references,
      // hence the copy.
      Technique copy = t;
      // The push and pop enclose all passes of a technique, so the states they set do not carry
      // over into the next one.
      Manager()->PushStates();
      for (Pass& pass : copy.m_Passes) pass.Apply();
      Manager()->PopStates();
    }
    // A device holds a reference to what is bound to it, so the last pass's objects would
    // otherwise outlive their effect.
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetVertexDeclaration(nullptr);
  }
}

TEST_F(EffectsTest, DiffuseLightReusesItsVertexShaderInTheGlowPass) {
  Parse(ReadResource("EXAMPLEDIFFUSELIGHT.XML"));
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  const Technique& t = m_Effect.m_Techniques[0];
  ASSERT_EQ(t.m_Passes.size(), 2u);
  // Equal pointers show that the second pass shares the first pass's shader object and has no
  // compiled copy of its own.
  EXPECT_EQ(t.m_Passes[1].m_VertexShaders.at(0).m_pShader, t.m_Passes[0].m_VertexShaders.at(0).m_pShader);
  EXPECT_EQ(t.m_Variables.at("LightScale").m_Params[3], "LightMap.Scale");
  ASSERT_EQ(m_Effect.m_ConditionTextures.size(), 2u);
  EXPECT_EQ(m_Effect.m_ConditionTextures[1].first, "Light");
}

}  // namespace
