/*
 * Checks how the effect manager lists effect files, picks one by name pattern or exact name,
 * parses it on demand, caches evaluated meta effects and informs observers. The tests write small
 * XML files into the fixture's folders, let Manager() build the list, and then compare the effects
 * it returns by name or by pointer. Pointer equality stands for sharing: the same address means
 * that nothing was parsed or copied again. The material set name, the cache and the observer list
 * live in the manager, so they last until DestroyInstance(), and the order of the calls within a
 * test matters.
 */
#include <Engine/Graphics/EffectManager.h>

#include <string>
#include <vector>

#include "EffectManagerFixture.h"

namespace {

// Builds a plain effect with one Texture element for each map and one technique with one pass.
// Empty maps leave the Condition element without textures. A different technique name tells apart
// two files that carry the same effect name.
std::string EffectXml(const std::string& name, const std::vector<std::string>& maps,
                      const std::string& technique = "T") {
  std::string xml = "<?xml version=\"1.0\"?>\n<Effect>\n  <Name>" + name + "</Name>\n  <Condition>\n";
  for (const std::string& map : maps) xml += "    <Texture>" + map + "</Texture>\n";
  xml += "  </Condition>\n  <Technique><Name>" + technique +
         "</Name><Pass><RenderState State=\"CullMode\" Value=\"None\"/></Pass></Technique>\n</Effect>\n";
  return xml;
}

// A null effect becomes a readable string, so a failed lookup shows up as a mismatch in the
// comparison instead of a null access.
std::string NameOf(Effect* effect) {
  return effect ? effect->GetName() : "<none>";
}

// Logs each notification as "name:effect" into a list shared by several recorders, which shows
// both who was called and in what order. The base class registers a recorder on construction,
// copies included, and unregisters it on destruction. The list is borrowed and must outlive the
// recorder.
class Recorder : public EffectUpdateObserver {
 public:
  explicit Recorder(std::vector<std::string>* calls, const std::string& name)
      : m_pCalls(calls), m_strName(name) {}
  void OnEffectUpdated(const std::shared_ptr<Effect>& effect) override {
    // Recorded before the removal below, so the call is on the list even when the victim is this
    // recorder itself.
    m_pCalls->push_back(m_strName + ":" + (effect ? effect->GetName() : ""));
    // Changes the observer list from inside a callback, while NotifyEffectUpdated is still walking
    // it.
    if (m_pVictim) EffectManager::GetExistingInstance()->RemoveObserver(m_pVictim);
  }
  std::vector<std::string>* m_pCalls;
  std::string m_strName;
  // Null means that nobody is removed. It must be reset before the observer it points to is
  // destroyed.
  EffectUpdateObserver* m_pVictim = nullptr;
};

// The pattern has to match the whole effect name, and the condition textures have to fit as well.
// With a set name, the manager first tries the pattern with that name and a dot in front, then the
// plain pattern.
TEST_F(EffectManagerTest, ChoiceByPatternWithAndWithoutTheMaterialSetName) {
  WriteFront("basic.xml", EffectXml("BasicDiffuse", {"Diffuse"}));
  WriteFront("hw_basic.xml", EffectXml("HW.Basic_D", {"Diffuse"}));
  WriteFront("hw_bump.xml", EffectXml("HW.Basic_DB", {"Diffuse", "Bump"}));
  WriteFront("mix.xml", EffectXml("MatDiffMix_D", {"Diffuse"}));
  // BasicText with Diffuse fits the first query too, so it could be returned there if .txt files
  // were listed.
  WriteFront("notes.txt", EffectXml("BasicText", {"Diffuse"}));

  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "Basic.*")), "BasicDiffuse");
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "HW.*")), "HW.Basic_D");
  // "Basic" is merely the beginning of BasicDiffuse, and a partial match does not count.
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "Basic")), "<none>");
  // Upper and lower case are different.
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "basic.*")), "<none>");
  // HW.Basic_DB has both textures, but its name begins with "HW.", so without a set name "Basic.*"
  // does not reach it.
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse", "Bump"}, "Basic.*")), "<none>");

  Manager()->SetMaterialSetName("HW");
  // BasicDiffuse still fits the plain pattern; HW.Basic_D wins because the pattern with the set
  // name is tried first.
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "Basic.*")), "HW.Basic_D");
  // The order of the maps does not matter: the file lists Diffuse before Bump.
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Bump", "Diffuse"}, "Basic.*")), "HW.Basic_DB");
  // Without an effect under the set name the plain pattern still finds one.
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "MatDiffMix.*")), "MatDiffMix_D");
  // A null pattern finds nothing and, as the next check shows, writes nothing to the log either.
  EXPECT_EQ(Manager()->FindEffect({"Diffuse"}, nullptr), nullptr);
  EXPECT_TRUE(NewLog().empty()) << NewLog();

  // A broken pattern is reported and finds nothing.
  EXPECT_EQ(Manager()->FindEffect({"Diffuse"}, "Basic("), nullptr);
  // The message quotes the pattern as it was tried: set name in front, and the dot between them
  // escaped so that it matches a literal dot.
  EXPECT_NE(NewLog().find("bad effect name pattern 'HW\\.Basic('"), std::string::npos) << NewLog();
}

// An effect fits when it has as many condition textures as there are maps and each map is among
// them. Subsets and supersets are refused, and texture names are case-sensitive.
TEST_F(EffectManagerTest, ConditionTexturesMustBeExactlyTheMaps) {
  WriteFront("a.xml", EffectXml("Basic_DB", {"Diffuse", "Bump"}));
  WriteFront("b.xml", EffectXml("Basic_None", {}));
  WriteFront("c.xml", EffectXml("Basic_D", {"Diffuse"}));
  struct Case {
    std::vector<std::string> maps;
    const char* expected;
  };
  // Repeated maps are counted, not merged: two Diffuse maps make a count of 2, which rules out
  // Basic_D with its one texture, while Basic_DB has two and contains Diffuse. Bump is therefore
  // never asked for in that case. No maps at all fit just the effect without condition textures.
  const Case cases[] = {
      {{"Diffuse"}, "Basic_D"},
      {{"Diffuse", "Bump"}, "Basic_DB"},
      {{"Bump", "Diffuse"}, "Basic_DB"},
      {{"Diffuse", "Diffuse"}, "Basic_DB"},
      {{}, "Basic_None"},
      {{"Bump"}, "<none>"},
      {{"Diffuse", "Bump", "Light"}, "<none>"},
      {{"diffuse"}, "<none>"},
  };
  // "Basic.*" fits all three names, so the textures alone decide.
  for (const Case& c : cases) EXPECT_EQ(NameOf(Manager()->FindEffect(c.maps, "Basic.*")), c.expected);
}

// The lookup makes two passes: first set name, dot and name, then the bare name. The name is
// compared literally, not as a pattern.
TEST_F(EffectManagerTest, GetEffectByNamePrefersTheMaterialSetName) {
  WriteFront("depth.xml", EffectXml("WaterDepth", {}));
  WriteFront("hw_depth.xml", EffectXml("HW.WaterDepth", {}));
  WriteFront("dot.xml", EffectXml(".Lonely", {}));
  EXPECT_EQ(NameOf(Manager()->GetEffectByName("WaterDepth")), "WaterDepth");
  // With no set name the first pass looks for ".<name>".
  EXPECT_EQ(NameOf(Manager()->GetEffectByName("Lonely")), ".Lonely");
  EXPECT_EQ(Manager()->GetEffectByName("Missing"), nullptr);
  EXPECT_EQ(Manager()->GetEffectByName(nullptr), nullptr);
  Manager()->SetMaterialSetName("HW");
  EXPECT_EQ(NameOf(Manager()->GetEffectByName("WaterDepth")), "HW.WaterDepth");
  // As a pattern this would fit WaterDepth; taken literally, no effect has that name.
  EXPECT_EQ(Manager()->GetEffectByName("Water.*"), nullptr);
}

// The second call logs the message but still changes the name, as the check for "LW" shows.
TEST_F(EffectManagerTest, SetMaterialSetNameTwiceLogsOnce) {
  const std::string message =
      "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't be "
      "changed.\n";
  Manager()->SetMaterialSetName("HW");
  EXPECT_EQ(NewLog().find(message), std::string::npos);
  Manager()->SetMaterialSetName("LW");
  EXPECT_EQ(Manager()->GetMaterialSetName(), "LW");
  std::string log = NewLog();
  // Compares the whole new log, so a repeated message or an additional line from elsewhere also
  // fails the test.
  EXPECT_EQ(log, message);
}

TEST_F(EffectManagerTest, EffectsAreParsedOnFirstUseAndShared) {
  // The unknown state gives one parser message each time the file is parsed.
  std::string xml = EffectXml("Basic_D", {"Diffuse"});
  // 8 is the length of "CullMode", so exactly that word is replaced.
  xml.replace(xml.find("CullMode"), 8, "NoSuchState");
  WriteFront("basic.xml", xml);
  WriteFront("depth.xml", EffectXml("WaterDepth", {}));
  // A reference to the manager's own list, read again below to see which entries were parsed in
  // the meantime.
  const auto& entries = Manager()->GetEntries();
  ASSERT_EQ(entries.size(), 2u);
  // Making the list reads the headers without building Effect objects.
  for (const auto& entry : entries) EXPECT_FALSE(entry.HasEffect()) << entry.GetFileName();

  // The first lookup that picks basic.xml parses it; the entry then keeps the effect.
  Effect* first = Manager()->FindEffect({"Diffuse"}, "Basic.*");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_strFileName, "basic.xml");
  EXPECT_FALSE(first->m_bMetaEffect);
  EXPECT_EQ(first->m_Techniques.size(), 1u);
  // A plain effect gets the manager's Lua environment too, although it has no blocks to run.
  EXPECT_EQ(first->m_MetaText.m_pEnvironment, Manager()->GetLuaEnvironment());
  // Another pattern and the exact name both lead to the object that already exists.
  EXPECT_EQ(Manager()->FindEffect({"Diffuse"}, "Basic_D"), first);
  EXPECT_EQ(Manager()->GetEffectByName("Basic_D"), first);
  const std::string log = NewLog();
  const std::string header = "Messages on load effect file basic.xml:\n";
  size_t at = log.find(header);
  ASSERT_NE(at, std::string::npos) << log;
  // The header occurs once after three successful lookups, so the file was parsed once.
  EXPECT_EQ(log.find(header, at + 1), std::string::npos) << log;
  // depth.xml was never chosen and stays unparsed.
  for (const auto& entry : entries) EXPECT_EQ(entry.HasEffect(), entry.GetFileName() == "basic.xml");

  // A file added after the list was made is not seen.
  WriteFront("late.xml", EffectXml("Basic_Late", {"Light"}));
  EXPECT_EQ(Manager()->FindEffect({"Light"}, "Basic.*"), nullptr);
}

TEST_F(EffectManagerTest, TheOrderOfTheChainDecidesWhichEffectIsFound) {
  WriteFront("front.xml", EffectXml("Basic_Front", {"Diffuse"}));
  WriteBack("back.xml", EffectXml("Basic_Back", {"Diffuse"}));
  // The same file name in both folders: both are listed once, and the front copy is opened.
  WriteFront("same.xml", EffectXml("Same", {}, "FrontCopy"));
  WriteBack("same.xml", EffectXml("Same", {}, "BackCopy"));
  // Both effects fit the pattern and the texture, so the position of their folders decides.
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "Basic.*")), "Basic_Front");
  Effect* same = Manager()->GetEffectByName("Same");
  ASSERT_NE(same, nullptr);
  ASSERT_EQ(same->m_Techniques.size(), 1u);
  EXPECT_EQ(same->m_Techniques[0].GetName(), "FrontCopy");
  size_t sameCount = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const auto& entry : Manager()->GetEntries()) sameCount += entry.GetFileName() == "same.xml";
  EXPECT_EQ(sameCount, 1u);

  // The list belongs to the manager and was built from the old order. Without this call the new
  // order of the chain would not change which entry comes first.
  EffectManager::DestroyInstance();
  m_Chain.RemoveStorage(&m_Back);
  // True puts the storage at the front of the chain, ahead of m_Front.
  m_Chain.AddStorage(&m_Back, true);
  EXPECT_EQ(NameOf(Manager()->FindEffect({"Diffuse"}, "Basic.*")), "Basic_Back");
  EXPECT_EQ(Manager()->GetEffectByName("Same")->m_Techniques[0].GetName(), "BackCopy");
}

TEST_F(EffectManagerTest, BrokenHeaders) {
  // Name and texture are complete, but the elements around them are never closed. The entry gets
  // an empty header, not the part that could be read.
  WriteFront("broken.xml", "<Effect><Name>Basic_Broken</Name><Condition><Texture>Diffuse</Texture>");
  WriteFront("empty.xml", "");
  WriteFront("other.xml", "<Other><Name>Basic_Other</Name></Other><Effect><Name>Never</Name></Effect>");
  const auto& entries = Manager()->GetEntries();
  // Files with unusable headers stay in the list.
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    if (entry.GetFileName() == "other.xml") {
      // The first top-level element gives the header.
      EXPECT_EQ(entry.GetEffectName(), "Basic_Other");
    } else {
      EXPECT_EQ(entry.GetEffectName(), "") << entry.GetFileName();
      EXPECT_TRUE(entry.GetConditionTextures().empty()) << entry.GetFileName();
    }
  }
  // Would find broken.xml if the part of its header before the break were kept.
  EXPECT_EQ(Manager()->FindEffect({"Diffuse"}, "Basic.*"), nullptr);
  // The empty pattern matches an empty name, and no maps match no textures, so one of the entries
  // with an empty header is returned. It yields an Effect object even though its file is not
  // complete XML.
  EXPECT_NE(Manager()->FindEffect({}, ""), nullptr);
  // other.xml is chosen by its header; its parse reads the top-level Effect.
  EXPECT_EQ(NameOf(Manager()->FindEffect({}, "Basic.*")), "Never");
}

// The manager hands out a meta effect unevaluated. A user copies it, evaluates the copy with its
// own variables and stores the result under file name and values, so each combination of values is
// built once.
TEST_F(EffectManagerTest, MetaEffectsStayUncompiledAndCompilationsAreCached) {
  WriteFront(
      "mix.xml",
      "<Effect>\n  <Name>MatDiffMix_D</Name>\n  <Condition><Texture>Diffuse</Texture></Condition>\n"
      "  <Technique><Name><![CDATA[Mix<lua>require('Utils') print(Var('MatDiffMixType'))</lua>]]></Name>"
      "<Pass/></Technique>\n</Effect>\n");
  Effect* meta = Manager()->FindEffect({"Diffuse"}, "MatDiffMix.*");
  ASSERT_NE(meta, nullptr);
  EXPECT_TRUE(meta->m_bMetaEffect);
  // Recognised as a meta effect but not built: name and condition come from the raw text, while
  // techniques wait for BuildFromMetaText().
  EXPECT_FALSE(meta->m_bLoaded);
  EXPECT_TRUE(meta->m_Techniques.empty());
  EXPECT_EQ(meta->GetName(), "MatDiffMix_D");
  EXPECT_EQ(meta->m_ConditionTextures.size(), 1u);

  // What a material does with it.
  auto compile = [&](int type) {
    // Works on a copy because the manager shares the original; the check near the end that meta
    // has no techniques depends on it.
    Effect copy = *meta;
    g_CurrentMetaTextName = copy.m_strFileName;
    CLuaMetaText::Variables variables;
    int value = type;
    // Update() reports the variables that the Lua code read but was not given. They are supplied
    // and the text runs again, since a new value can lead the code to read further names. For this
    // file MatDiffMixType is missing in the first round and present in the next.
    while (true) {
      CLuaMetaText::NameSet missing = copy.m_MetaText.Update(variables);
      if (missing.empty()) break;
      // The map holds pointers to the local value, so it is of use just within this call; the
      // cache key therefore needs the plain numbers copied below.
      for (const std::string& name : missing) variables[name] = &value;
    }
    std::map<std::string, int> values;
    // A null pointer counts as 0, the same number that Lua reads for it.
    for (const auto& v : variables) values[v.first] = v.second ? *v.second : 0;
    EXPECT_EQ(Manager()->FindCompiledMetaEffect(MetaEffectKey(copy.m_strFileName, values)), nullptr);
    // Parses the text produced by the last Update(), so it has to come after the loop.
    copy.BuildFromMetaText();
    Manager()->AddCompiledMetaEffect(copy.m_strFileName, values, copy);
    return MetaEffectKey(copy.m_strFileName, values);
  };
  MetaEffectKey two = compile(2);
  // Same file, other value: the key differs and a second compilation is stored beside the first.
  MetaEffectKey five = compile(5);
  Effect* cachedTwo = Manager()->FindCompiledMetaEffect(two);
  Effect* cachedFive = Manager()->FindCompiledMetaEffect(five);
  ASSERT_NE(cachedTwo, nullptr);
  ASSERT_NE(cachedFive, nullptr);
  EXPECT_NE(cachedTwo, cachedFive);
  ASSERT_EQ(cachedTwo->m_Techniques.size(), 1u);
  EXPECT_EQ(cachedTwo->m_Techniques[0].GetName(), "Mix2");
  EXPECT_EQ(cachedFive->m_Techniques[0].GetName(), "Mix5");
  EXPECT_TRUE(cachedTwo->m_bLoaded);
  EXPECT_TRUE(meta->m_Techniques.empty());

  // Adding under a key already held keeps the object and takes the new contents.
  Effect replacement = *cachedFive;
  replacement.m_Techniques[0].SetName("Replaced");
  Manager()->AddCompiledMetaEffect(five.m_strName, five.m_Values, replacement);
  // Pointers handed out earlier stay valid and see the new contents.
  EXPECT_EQ(Manager()->FindCompiledMetaEffect(five), cachedFive);
  EXPECT_EQ(cachedFive->m_Techniques[0].GetName(), "Replaced");
  EXPECT_TRUE(NewLog().empty()) << NewLog();
}

// Keys compare by file name first and then by the value map in its sorted order. A map that is the
// beginning of another comes first, and a variable's name counts before its value: A = 3 precedes
// B = -9 although 3 is larger.
TEST(MetaEffectKeyTest, Ordering) {
  using V = std::map<std::string, int>;
  const MetaEffectKey ordered[] = {
      {"a.xml", {}},          {"a.xml", V{{"A", -5}}}, {"a.xml", V{{"A", -5}, {"B", 0}}},
      {"a.xml", V{{"A", 3}}}, {"a.xml", V{{"B", -9}}}, {"b.xml", {}},
  };
  // Testing all pairs in both directions also covers a key against itself, which must not be less;
  // a std::map key needs that.
  for (size_t i = 0; i < std::size(ordered); ++i) {
    for (size_t j = 0; j < std::size(ordered); ++j)
      EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
  }
}

TEST_F(EffectManagerTest, Observers) {
  // Gives the recorders a manager to register with; the count below reaches 2 without a call to
  // AddObserver().
  Manager();
  std::vector<std::string> calls;
  {
    Recorder a(&calls, "a");
    Recorder b(&calls, "b");
    EXPECT_EQ(Manager()->GetObserverCount(), 2u);
    // Adding an observer again is not filtered out: a is now listed before and after b and is told
    // twice.
    Manager()->AddObserver(&a);
    auto effect = std::make_shared<Effect>();
    effect->SetName("E");
    Manager()->NotifyEffectUpdated(effect);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:E", "b:E", "a:E"}));

    // One call removes both entries of a, which takes the count from 3 to 1.
    Manager()->RemoveObserver(&a);
    EXPECT_EQ(Manager()->GetObserverCount(), 1u);
    calls.clear();
    {
      // Registers behind b, so b's callback runs while c is still waiting for its turn.
      Recorder c(&calls, "c");
      // b removes c while the list is told; c is not called after its removal.
      b.m_pVictim = &c;
      Manager()->NotifyEffectUpdated(effect);
      EXPECT_EQ(calls, (std::vector<std::string>{"b:E"}));
      // Cleared while c still exists; otherwise b, and the copy made from it below, would keep a
      // pointer to a destroyed recorder.
      b.m_pVictim = nullptr;
    }
    // The copy registers as an observer of its own, beside b.
    Recorder copy(b);
    EXPECT_EQ(Manager()->GetObserverCount(), 2u);
    EffectManager::DestroyInstance();
    EXPECT_EQ(EffectManager::GetExistingInstance(), nullptr);
  }
  // Observers that outlive the manager unregister without making a new one.
  EXPECT_EQ(EffectManager::GetExistingInstance(), nullptr);
}

// Creating a manager points the static require storage at its chain and sets the patterns;
// destroying it clears the storage again.
TEST_F(EffectManagerTest, TheManagerOwnsTheRequireSetUp) {
  Manager();
  EXPECT_EQ(CLuaMetaText::GetRequireStorage(), &m_Chain);
  EXPECT_EQ(CLuaMetaText::GetRequirePatterns(), (std::vector<std::string>{"?.lua", "?"}));
  EffectManager::DestroyInstance();
  EXPECT_EQ(CLuaMetaText::GetRequireStorage(), nullptr);
  Manager();
  // Still two patterns after a second manager, so they are replaced and not appended to the old
  // ones.
  EXPECT_EQ(CLuaMetaText::GetRequirePatterns().size(), 2u);
  const auto& functions = Environment()->m_Functions;
  // The order of registration is part of what is checked here, not just the names.
  ASSERT_EQ(functions.size(), 3u);
  EXPECT_EQ(functions[0].second, "PrintToLog");
  EXPECT_EQ(functions[1].second, "require");
  EXPECT_EQ(functions[2].second, "print");
  EXPECT_EQ(Environment()->m_strVariableTableName, "Variable");
}

}  // namespace
