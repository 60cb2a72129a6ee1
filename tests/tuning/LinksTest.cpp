// Parameter links, the change handler and the rename rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Utils/TuningControl.h"
#include "TuningTestSupport.h"

namespace {

// Records every call as one line of text.
struct Calls {
  std::vector<std::string> lines;
  // Values are written as hundredths cut to an integer, so 0.5 becomes "50" and the expected lines
  // need no float formatting.
  void Add(const std::string& what, std::initializer_list<float> values) {
    std::string line = what;
    for (float v : values) line += " " + std::to_string(static_cast<int>(v * 100));
    lines.push_back(line);
  }
};

// Writes into the same list as the links, which lets a test check the order between handler and
// links. The list is not owned and must outlive the handler.
struct RecordingHandler : public TuningControl::CChangeHandler {
  explicit RecordingHandler(Calls* calls) : calls(calls) {}
  void OnParameterChanged(const std::string& name, float value) override {
    calls->Add("handler " + name, {value});
  }
  Calls* calls;
};

class Links : public testing::Test {
 protected:
  TuningControl tuning;
  Calls calls;
};

TEST_F(Links, OneNameLinkRunsAtRegistrationAndCreatesItsParameter) {
  ASSERT_TRUE(tuning.GetLoader().ParseLine("#Known 2"));
  tuning.AddParameterLink("Known", [this](float v) { calls.Add("known", {v}); });
  tuning.AddParameterLink("New.Name", [this](float v) { calls.Add("new", {v}); });
  // Each link ran once while being registered: with the loaded 2 for the known name, and with 0
  // for the one that registration had to create.
  EXPECT_EQ((std::vector<std::string>{"known 200", "new 0"}), calls.lines);
  EXPECT_TRUE(tuning.HasParameter("New.Name"));
  // The line loaded it hidden because of its #; linking it makes it visible and marks its value as
  // used.
  EXPECT_FALSE(tuning.GetLeaf("Known")->description.hidden);
  EXPECT_TRUE(tuning.GetLeaf("Known")->GetValue(0).used);
}

TEST_F(Links, TwoNameLinkOnRegistrationUpdateAndEdit) {
  *tuning.GetValuePtr("A") = 1;
  *tuning.GetValuePtr("B") = 2;
  tuning.AddParameterLink2("A", "B", [this](float a, float b) { calls.Add("ab", {a, b}); });
  // Registration calls the link once, however many names it has.
  EXPECT_EQ(1u, calls.lines.size());
  tuning.UpdateAllLinks();
  // The link is filed under both of its names, so a full update calls it twice: 1 + 2 = 3.
  EXPECT_EQ(3u, calls.lines.size());
  calls.lines.clear();
  *tuning.GetValuePtr("B") = 5;
  // Writing through the pointer notifies nobody; this call does. The link then runs once and
  // receives both stored values, not just the changed one.
  tuning.OnValueChanged("B", 5);
  EXPECT_EQ((std::vector<std::string>{"ab 100 500"}), calls.lines);
}

TEST_F(Links, ThreeAndFourNameLinksGetAllCurrentValuesInArgumentOrder) {
  *tuning.GetValuePtr("C.x") = 1;
  *tuning.GetValuePtr("C.y") = 2;
  *tuning.GetValuePtr("C.z") = 3;
  tuning.AddParameterLink3("C.z", "C.x", "C.y", [this](float a, float b, float c) {
    calls.Add("3", {a, b, c});
  });
  tuning.AddParameterLink4("C.x", "C.y", "C.z", "C.w", [this](float a, float b, float c, float d) {
    calls.Add("4", {a, b, c, d});
  });
  // The arguments follow the order of the names in the call, so C.z comes first in the three-name
  // link. The missing C.w is created with 0.
  EXPECT_EQ((std::vector<std::string>{"3 300 100 200", "4 100 200 300 0"}), calls.lines);
  EXPECT_TRUE(tuning.HasParameter("C.w"));
}

TEST_F(Links, EditCallsHandlerFirstThenLinksByArityInRegistrationOrder) {
  RecordingHandler handler(&calls);
  tuning.SetChangeHandler(&handler);
  tuning.AddParameterLink2("X", "Y", [this](float x, float y) { calls.Add("xy", {x, y}); });
  tuning.AddParameterLink("X", [this](float v) { calls.Add("first", {v}); });
  tuning.AddParameterLink("Y", [this](float v) { calls.Add("other", {v}); });
  tuning.AddParameterLink("X", [this](float v) { calls.Add("second", {v}); });
  // Drops the calls made by the registrations, so that only the edit is recorded.
  calls.lines.clear();
  *tuning.GetValuePtr("X") = 0.5f;
  tuning.OnValueChanged("X", 0.5f);
  // The two-name link was registered first but runs last, because one-name links go before it. The
  // link on Y is not called, although the pair also reads Y.
  EXPECT_EQ((std::vector<std::string>{"handler X 50", "first 50", "second 50", "xy 50 0"}), calls.lines);
  calls.lines.clear();
  // Runs the same links in the same order but leaves out the change handler.
  tuning.FireLinks("X");
  EXPECT_EQ((std::vector<std::string>{"first 50", "second 50", "xy 50 0"}), calls.lines);
}

TEST_F(Links, UpdateAllWalksTablesByArityThenKeyOrder) {
  tuning.AddParameterLink2("M", "A", [this](float, float) { calls.Add("ma", {}); });
  tuning.AddParameterLink("Z", [this](float) { calls.Add("z", {}); });
  tuning.AddParameterLink("B", [this](float) { calls.Add("b", {}); });
  calls.lines.clear();
  tuning.UpdateAllLinks();
  // The one-name table comes first, in the order B, Z and not in that of registration. The pair
  // follows once under A and once under M.
  EXPECT_EQ((std::vector<std::string>{"b", "z", "ma", "ma"}), calls.lines);
}

TEST_F(Links, RemovedLinksAreNeverCalledAgain) {
  const TuningControl::LinkId one = tuning.AddParameterLink("P", [this](float) { calls.Add("one", {}); });
  const TuningControl::LinkId two =
      tuning.AddParameterLink2("P", "Q", [this](float, float) { calls.Add("two", {}); });
  tuning.AddParameterLink("P", [this](float) { calls.Add("kept", {}); });
  // Entries are counted per name, not per link: 1 + 2 + 1 = 4.
  EXPECT_EQ(4u, tuning.GetLinkEntryCount());
  tuning.RemoveParameterLink(one);
  // One id removes the entries under both P and Q.
  tuning.RemoveParameterLink(two);
  // 0 is the id a refused registration returns, so removing it must change nothing.
  tuning.RemoveParameterLink(0);
  EXPECT_EQ(1u, tuning.GetLinkEntryCount());
  calls.lines.clear();
  tuning.OnValueChanged("P", 1);
  tuning.OnValueChanged("Q", 1);
  tuning.UpdateAllLinks();
  // One call comes from the edit of P and one from the full update; the edit of Q reaches no link.
  EXPECT_EQ((std::vector<std::string>{"kept", "kept"}), calls.lines);
}

TEST_F(Links, GroupRemovesItsLinksWhenItsOwnerDies) {
  {
    TuningControl::CLinkGroup group(&tuning);
    group.AddParameterLink("G", [this](float) { calls.Add("g", {}); });
    group.AddParameterLink3("G", "H", "I", [this](float, float, float) { calls.Add("ghi", {}); });
    // The group counts links, so this is 2, while the tree holds four entries for them.
    EXPECT_EQ(2u, group.GetCount());
  }
  EXPECT_EQ(0u, tuning.GetLinkEntryCount());
  calls.lines.clear();
  tuning.OnValueChanged("G", 1);
  tuning.UpdateAllLinks();
  EXPECT_TRUE(calls.lines.empty());
}

// The group is declared outside the inner block so that the tree dies first.
TEST_F(Links, GroupOutlivingItsTreeDoesNothing) {
  TuningControl::CLinkGroup group;
  {
    TuningControl shortLived;
    group.SetTuning(&shortLived);
    group.AddParameterLink("A", [](float) {});
  }
  // The dying tree clears the group's pointer. After that, adding returns 0 and removing has
  // nothing to do, instead of reaching into a destroyed tree.
  EXPECT_EQ(nullptr, group.GetTuning());
  EXPECT_EQ(0u, group.AddParameterLink("A", [](float) {}));
  group.RemoveAll();
}

TEST_F(Links, HandlerRemovingLinksWhileItRuns) {
  auto owner = std::make_unique<TuningControl::CLinkGroup>(&tuning);
  tuning.AddParameterLink("K", [&](float v) {
    calls.Add("first", {});
    // Registration calls this handler at once with the new parameter's 0. Without the test for a
    // positive value the group would be gone before its own link is added below.
    if (v > 0) owner.reset();
  });
  owner->AddParameterLink("K", [this](float) { calls.Add("owned", {}); });
  calls.lines.clear();
  tuning.OnValueChanged("K", 1);
  // The owned link was next in line for the same edit, but must be skipped once its group has
  // died.
  EXPECT_EQ((std::vector<std::string>{"first"}), calls.lines);
}

TEST_F(Links, EmptyHandlerIsRefused) {
  LogCapture log;
  // An empty std::function throws when it is called, so it is turned away here with id 0 and a log
  // message, and the edit below has nothing to run.
  EXPECT_EQ(0u, tuning.AddParameterLink("E", std::function<void(float)>()));
  EXPECT_EQ(0u, tuning.GetLinkEntryCount());
  EXPECT_NE(std::string::npos, log.Text().find("empty handler"));
  tuning.OnValueChanged("E", 1);
}

TEST_F(Links, DestroyedChangeHandlerIsDetached) {
  {
    RecordingHandler handler(&calls);
    tuning.SetChangeHandler(&handler);
    EXPECT_EQ(&handler, tuning.GetChangeHandler());
  }
  // The handler detaches itself when destroyed, so the edit that follows does not call a dead
  // object.
  EXPECT_EQ(nullptr, tuning.GetChangeHandler());
  tuning.OnValueChanged("A", 1);
  EXPECT_TRUE(calls.lines.empty());

  // A handler that outlives its tree, and one moved to a second tree.
  RecordingHandler handler(&calls);
  {
    TuningControl other;
    other.SetChangeHandler(&handler);
  }
  tuning.SetChangeHandler(&handler);
  TuningControl second;
  second.SetChangeHandler(&handler);
  // A handler serves one tree at a time: setting it on the second takes it away from the first.
  EXPECT_EQ(nullptr, tuning.GetChangeHandler());
  second.OnValueChanged("A", 1);
  EXPECT_EQ(1u, calls.lines.size());
}

// Rename rules.
TEST_F(Links, RenameRuleMovesOneNameLinksAndHidesTheOldParameter) {
  ASSERT_TRUE(tuning.GetLoader().ParseLine("BumpMaterials.Stone.Tile 4"));
  tuning.AddParameterLink("Scene.Materials.bump_Stone_12.Tile", [this](float v) { calls.Add("tile", {v}); });
  tuning.AddParameterLink("Scene.Materials.Bump_Moss_3.Scale", [this](float v) { calls.Add("scale", {v}); });
  tuning.AddParameterLink("Scene.Other.Value", [this](float v) { calls.Add("other", {v}); });
  calls.lines.clear();
  // The lazy group stops at the first underscore after the name, so "bump_Stone_12" gives "Stone"
  // and the link moves to BumpMaterials.Stone.Tile.
  ASSERT_TRUE(tuning.AddRenameRule(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2"));
  // Moved links run at once with the value of their new name: 4 was loaded for Stone, and the Moss
  // parameter is created with 0. The unmatched link is not called.
  EXPECT_EQ((std::vector<std::string>{"scale 0", "tile 400"}), calls.lines);
  EXPECT_TRUE(tuning.GetLeaf("Scene.Materials.bump_Stone_12.Tile")->description.hidden);
  EXPECT_FALSE(tuning.GetLeaf("Scene.Other.Value")->description.hidden);
  EXPECT_TRUE(tuning.HasParameter("BumpMaterials.Moss.Scale"));
  EXPECT_TRUE(tuning.GetLeaf("BumpMaterials.Moss.Scale")->GetValue(0).used);

  calls.lines.clear();
  tuning.OnValueChanged("Scene.Materials.bump_Stone_12.Tile", 9);
  // The old parameter still exists but no longer has any links.
  EXPECT_TRUE(calls.lines.empty());
  tuning.OnValueChanged("BumpMaterials.Stone.Tile", 9);
  EXPECT_EQ((std::vector<std::string>{"tile 900"}), calls.lines);
  calls.lines.clear();
  tuning.UpdateAllLinks();
  // No link was lost or doubled by the move: tile, scale and the untouched one.
  EXPECT_EQ(3u, calls.lines.size());

  // Links made after the rule keep their names.
  tuning.AddParameterLink("Scene.Materials.bump_Wood_1.Tile", [](float) {});
  // A rule is applied to the links present when it is added, so this matching name is neither
  // moved nor hidden.
  EXPECT_FALSE(tuning.GetLeaf("Scene.Materials.bump_Wood_1.Tile")->description.hidden);
}

// A rule that gives a name back unchanged still moves its links in place, shows the parameter again and
// calls the handlers.
TEST_F(Links, RenameRuleOntoTheSameNameCallsTheLinksAgain) {
  *tuning.GetValuePtr("Keep.Me") = 3;
  tuning.AddParameterLink("Keep.Me", [this](float v) { calls.Add("first", {v}); });
  tuning.AddParameterLink("Keep.Me", [this](float v) { calls.Add("second", {v}); });
  calls.lines.clear();
  // In the format, & stands for the whole matched name, so every name maps to itself.
  ASSERT_TRUE(tuning.AddRenameRule("Keep\\..*", "&"));
  EXPECT_EQ((std::vector<std::string>{"first 300", "second 300"}), calls.lines);
  EXPECT_FALSE(tuning.GetLeaf("Keep.Me")->description.hidden);
  // Moving in place keeps the registration order and adds no second entries.
  EXPECT_EQ(2u, tuning.GetLinkEntryCount());
}

// An empty result means that the pattern did not match the name.
struct FormatCase {
  const char* pattern;
  const char* format;
  const char* name;
  const char* result;
};

class RenameFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RenameFormat, SedStyle) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.AddRenameRule(GetParam().pattern, GetParam().format));
  EXPECT_EQ(GetParam().result, tuning.ApplyRenameRules(GetParam().name));
}

// \0 and & insert the whole match, \1 the first group, and \7 nothing as there is no such group; a
// backslash makes & or another backslash literal. The pattern must cover the whole name, so "A"
// does not match "AA".
INSTANTIATE_TEST_SUITE_P(
    Formats, RenameFormat,
    testing::Values(FormatCase{".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2",
                               "Scene.Materials.Bump_Stone_A_B.Tile", "BumpMaterials.Stone.Tile"},
                    FormatCase{"A\\.(.*)", "Whole.&", "A.b", "Whole.A.b"},
                    FormatCase{"A\\.(.*)", "\\0|\\1|\\7|\\&|\\\\", "A.b", "A.b|b||&|\\"},
                    FormatCase{"A\\.(.*)", "X", "B.A.b", ""}, FormatCase{"A", "B", "AA", ""}));

TEST(Rename, FirstMatchingRuleWinsAndBadPatternsAreRefused) {
  TuningControl tuning;
  LogCapture log;
  // The unclosed bracket is reported through the result and the log, and later rules can still be
  // added.
  EXPECT_FALSE(tuning.AddRenameRule("(", "x"));
  EXPECT_NE(std::string::npos, log.Text().find("bad rename pattern"));
  ASSERT_TRUE(tuning.AddRenameRule("A.*", "first"));
  ASSERT_TRUE(tuning.AddRenameRule("AB", "second"));
  // Both patterns match "AB"; the order of adding decides, not which one is more exact.
  EXPECT_EQ("first", tuning.ApplyRenameRules("AB"));
}

}  // namespace
