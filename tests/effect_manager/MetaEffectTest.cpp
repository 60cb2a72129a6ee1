/*
 * Checks how an Effect loads a text with Lua blocks and becomes a usable effect. LoadMetaEffect()
 * keeps the text and takes name and condition textures from the raw source, without running Lua,
 * so the effect can be chosen early. After that, Update() on its meta text evaluates the blocks
 * and BuildFromMetaText() parses the result as XML, in that order. The raw scan accepts just
 * elements that stand on one line, which is why several tests compare the header before and after
 * the build.
 */
#include <Engine/Graphics/Effect.h>

#include <string>

#include "EffectManagerFixture.h"

namespace {

class MetaEffectTest : public EffectManagerTest {
 protected:
  // The base has to run first: it discards the old manager, and Environment() then comes from the
  // new one.
  void SetUp() override {
    EffectManagerTest::SetUp();
    m_Effect.m_MetaText.m_pEnvironment = Environment();
  }
  bool Load(const std::string& text) { return m_Effect.LoadMetaEffect(text.data(), text.size()); }
  // Lists the condition textures in order as "name", or "name:type" where a type was given.
  std::vector<std::string> Conditions() const {
    std::vector<std::string> names;
    for (const auto& c : m_Effect.m_ConditionTextures)
      names.push_back(c.first + (c.second.empty() ? "" : ":" + c.second));
    return names;
  }
  Effect m_Effect;
};

// The technique's name and its number of passes come from the variables.
const char kMix[] =
    "<Effect>\n"
    "  <Name>MatDiffMix_D</Name>\n"
    "  <Condition>\n"
    "    <Texture>Diffuse</Texture>\n"
    "  </Condition>\n"
    "  <Technique>\n"
    "    <Name><![CDATA[Mix<lua>print(Variable.MatDiffMixType)</lua>]]></Name>\n"
    "    <lua>for i = 1, Variable.Passes do print('<Pass><RenderState State=\"CullMode\" "
    "Value=\"None\"/></Pass>') end</lua>\n"
    "  </Technique>\n"
    "</Effect>\n";

TEST_F(MetaEffectTest, NameBeforeEvaluationConditionAfterBuild) {
  // Loading does not evaluate: the name is found because its element stands on one line of the
  // source.
  ASSERT_TRUE(Load(kMix));
  EXPECT_TRUE(m_Effect.m_bMetaEffect);
  EXPECT_FALSE(m_Effect.m_bLoaded);
  EXPECT_EQ(m_Effect.GetName(), "MatDiffMix_D");
  // The Condition element spans several lines: nothing before evaluation.
  EXPECT_TRUE(m_Effect.m_ConditionTextures.empty());
  EXPECT_TRUE(m_Effect.m_Techniques.empty());

  int type = 2;
  int passes = 3;
  CLuaMetaText::Variables variables{{"MatDiffMixType", &type}, {"Passes", &passes}};
  // An empty set means that the text read no variable beyond these two.
  EXPECT_TRUE(m_Effect.m_MetaText.Update(variables).empty());
  m_Effect.BuildFromMetaText();
  EXPECT_TRUE(m_Effect.m_bLoaded);
  // Found now, because the build reads the evaluated text as XML, where line breaks do not matter.
  EXPECT_EQ(Conditions(), std::vector<std::string>{"Diffuse"});
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  // The block in the name printed 2, and the loop printed one Pass element for each of the 3
  // passes.
  EXPECT_EQ(m_Effect.m_Techniques[0].GetName(), "Mix2");
  EXPECT_EQ(m_Effect.m_Techniques[0].m_Passes.size(), 3u);
  EXPECT_TRUE(NewLog().empty()) << NewLog();
}

TEST_F(MetaEffectTest, OneLineBlocks) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<std::string> conditions;
    bool secondConditionLogged;
  };
  // The raw scan knows nothing of Lua or XML structure: a Name inside a string of Lua code counts,
  // and one that is never closed gives no name. Later names are ignored silently, while a second
  // Condition is ignored with a message.
  const Case cases[] = {
      {"<Effect><Name>A</Name><Condition><Texture>Diffuse</Texture><Texture "
       "Type=\"Cube\">Environment</Texture>"
       "</Condition><lua></lua></Effect>",
       "A",
       {"Diffuse", "Environment:Cube"},
       false},
      {"<Condition><Texture>Bump</Texture></Condition>\n<Condition><Texture>Light</Texture></"
       "Condition><lua></lua>",
       "",
       {"Bump"},
       true},
      // The first one-line block counts; a Name split over lines is skipped for a later one-line one.
      {"<Name>\nSplit</Name><Name>Second</Name><Name>Third</Name><lua></lua>", "Second", {}, false},
      {"<lua>print('<Name>Generated</Name>')</lua>", "Generated", {}, false},
      {"<Name>Open<lua></lua>", "", {}, false},
  };
  for (const Case& c : cases) {
    Effect effect;
    // The fixture's mark covers the whole test, so each case takes its own; otherwise the message
    // of the second case would also count for the later ones.
    size_t mark = g_Log.GetText().size();
    ASSERT_TRUE(effect.LoadMetaEffect(c.text, std::string(c.text).size())) << c.text;
    EXPECT_EQ(effect.GetName(), c.name) << c.text;
    std::vector<std::string> names;
    for (const auto& t : effect.m_ConditionTextures)
      names.push_back(t.first + (t.second.empty() ? "" : ":" + t.second));
    EXPECT_EQ(names, c.conditions) << c.text;
    bool logged =
        g_Log.GetText().find("Error: second Condition block in meta effect \n", mark) != std::string::npos;
    EXPECT_EQ(logged, c.secondConditionLogged) << c.text;
  }
  // The scan handles a fixed set of block names; any other is reported in the log.
  m_Effect.ReadMetaEffectBlock("Technique");
  EXPECT_NE(NewLog().find("Error: unknown block name 'Technique' in meta effect \n"), std::string::npos);
}

// The return value tells the caller that this is a plain effect. The name in the new text is not
// taken over, although the meta text already holds that source.
TEST_F(MetaEffectTest, TextWithoutBlocksChangesNothingButTheMetaText) {
  m_Effect.SetName("Keep");
  m_Effect.AddConditionTexture("Diffuse", nullptr);
  const std::string plain = "<Effect><Name>Other</Name></Effect>";
  EXPECT_FALSE(Load(plain));
  EXPECT_EQ(m_Effect.GetName(), "Keep");
  EXPECT_EQ(Conditions(), std::vector<std::string>{"Diffuse"});
  EXPECT_FALSE(m_Effect.m_bMetaEffect);
  EXPECT_EQ(m_Effect.m_MetaText.GetSource(), plain);
  EXPECT_FALSE(m_Effect.m_MetaText.HasBlocks());
}

TEST_F(MetaEffectTest, LoadingAgainClearsTheUpdatedFlagAndTheOldHeader) {
  ASSERT_TRUE(Load(kMix));
  // Passes is missing and reads as 0, so the loop prints nothing, but the text still counts as
  // updated.
  m_Effect.m_MetaText.Update({});
  EXPECT_EQ(m_Effect.m_MetaText.m_iUpdated, 1);
  ASSERT_TRUE(Load("<Condition><Texture>Bump</Texture></Condition><lua></lua>"));
  EXPECT_EQ(m_Effect.m_MetaText.m_iUpdated, 0);
  // The second text has no Name element, so the name is emptied and not left over from the first
  // load.
  EXPECT_EQ(m_Effect.GetName(), "");
  EXPECT_EQ(Conditions(), std::vector<std::string>{"Bump"});
}

// A failing block leaves an empty string in the evaluated text, here an empty State attribute. The
// parser reports it and carries on, so the technique and its pass are still built.
TEST_F(MetaEffectTest, LuaErrorsLeaveGapsAndTheParserMessagesAreLogged) {
  ASSERT_TRUE(
      Load("<Effect><Name>Broken</Name><Technique><Name>T</Name><Pass>"
           "<RenderState State=\"<lua>error('no state')</lua>\" Value=\"1\"/>"
           "<RenderState State=\"CullMode\" Value=\"None\"/></Pass></Technique></Effect>"));
  m_Effect.m_MetaText.Update({});
  m_Effect.BuildFromMetaText();
  EXPECT_TRUE(m_Effect.m_bLoaded);
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  EXPECT_EQ(m_Effect.m_Techniques[0].m_Passes.size(), 1u);
  const std::string log = NewLog();
  EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\nerror('no state')\nError message: "),
            std::string::npos)
      << log;
  // The parser's messages are headed by the effect's name, unlike those of a plain effect, which
  // name the file.
  EXPECT_NE(log.find("Messages on load meta effect Broken:\n"), std::string::npos) << log;
}

}  // namespace
