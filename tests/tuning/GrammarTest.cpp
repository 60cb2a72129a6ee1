// The control-file grammar: which lines load, what they commit, and the syntax message with its column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Engine/Utils/TuningControl.h"
#include "TuningTestSupport.h"

namespace {

const char kSyntax[] = "Get : Error: Expected command or object tag [Line: ";
// The Russian text says that a non-vector parameter holds more than one value. It is logged when a
// name without [] is followed by a list: "A 1; 2" still loads but keeps only the last value, 2.
const char kNonVector[] = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";

// One row of the table: a single line and everything it may leave behind. A null name demands that
// the tree stays empty, whether or not the line was accepted.
struct LineCase {
  const char* line;
  bool ok;
  const char* name;           // parameter committed by the line, or null
  std::vector<float> values;  // its values
  const char* message;        // expected log text (a part of it), "" for none
};

class GrammarTable : public testing::TestWithParam<LineCase> {};

// Each row gets its own tree, so a parameter left by another row cannot satisfy the checks, and
// the capture is in place before the line is parsed.
TEST_P(GrammarTable, ParsesAndReports) {
  const LineCase& c = GetParam();
  TuningControl tuning;
  LogCapture log;
  // Acceptance and the log are independent: "A 1 x" returns true and commits 1, yet reports the
  // rest it could not read, while "A -inf" returns false without logging anything.
  EXPECT_EQ(c.ok, tuning.GetLoader().ParseLine(c.line));
  const std::string text = log.Text();
  // An empty message needs its own branch, because searching for an empty string succeeds in any
  // text and would hide an unexpected report.
  if (*c.message == '\0') {
    EXPECT_EQ("", text);
  } else {
    EXPECT_NE(std::string::npos, text.find(c.message)) << text;
  }
  if (c.name) {
    ASSERT_TRUE(tuning.HasParameter(c.name));
    TuningControl::CLeaf* leaf = tuning.GetLeaf(c.name);
    // A fatal check, since the loop below indexes the leaf by the expected count.
    ASSERT_EQ(c.values.size(), leaf->GetValueCount());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      // Loading a line sets the current value and the reference value alike.
      EXPECT_FLOAT_EQ(c.values[i], leaf->GetValue(i).current);
      EXPECT_FLOAT_EQ(c.values[i], leaf->GetValue(i).reference);
    }
  } else {
    // This also covers accepted lines such as comments, "%Fog.Color x" and "(Raven.MaxSpeed) x",
    // which succeed without creating a branch or a leaf.
    EXPECT_TRUE(tuning.GetRoot().children.empty());
    EXPECT_TRUE(tuning.GetRoot().leaves.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GrammarTable,
    testing::Values(
        LineCase{"Tuning.TabShift 15.0000000000 (int)", true, "Tuning.TabShift", {15}, ""},
        LineCase{"Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)",
                 true,
                 "Tuning.Pos.x",
                 {10},
                 ""},
        LineCase{"#Debug.DrawLabels 0.0000000000", true, "Debug.DrawLabels", {0}, ""},
        LineCase{"  #  Debug.DrawLabels 1", true, "Debug.DrawLabels", {1}, ""},
        LineCase{"A . B 1", true, "A.B", {1}, ""}, LineCase{"A.B [] 1; 2", true, "A.B", {1, 2}, ""},
        LineCase{"A.B[ ] 1", false, nullptr, {}, ""}, LineCase{"07.x 1", true, "07.x", {1}, ""},
        LineCase{"A inf", true, "A", {0}, ""}, LineCase{"A -inf", false, nullptr, {}, ""},
        LineCase{"A +.25", true, "A", {0.25f}, ""}, LineCase{"A 5.", true, "A", {5}, ""},
        LineCase{"A -1.5e+2", true, "A", {-150}, ""}, LineCase{"A 1 (bool) \r", true, "A", {1}, ""},
        LineCase{"A 1; 2", true, "A", {2}, kNonVector},
        LineCase{"A 1 {7a = 1}", true, "A", {1}, "[Line: 1; Column: 4]\n"},
        LineCase{"A 1; inf", true, "A", {1}, "[Line: 1; Column: 4]\n"},
        LineCase{"A 1 (int) 0.5", true, "A", {1}, "[Line: 1; Column: 10]\n"},
        LineCase{"A 1 (99999999999)", true, "A", {1}, "[Line: 1; Column: 4]\n"},
        LineCase{"A 1 1e", true, "A", {1}, "[Line: 1; Column: 4]\n"},
        LineCase{"A 1 (3.5)", true, "A", {1}, "[Line: 1; Column: 4]\n"},
        LineCase{"A.B 1 x",
                 true,
                 "A.B",
                 {1},
                 "Get : Error: Expected command or object tag [Line: 1; Column: 6]\n"},
        LineCase{"A 1 x", true, "A", {1}, "[Line: 1; Column: 4]\n"},
        LineCase{"A\t1 x", true, "A", {1}, "[Line: 1; Column: 6]\n"},
        LineCase{"AB\t1 x", true, "AB", {1}, "[Line: 1; Column: 6]\n"},
        LineCase{"ABCD\t1 x", true, "ABCD", {1}, "[Line: 1; Column: 10]\n"},
        LineCase{"A\r1 x", true, "A", {1}, "[Line: 2; Column: 2]\n"},
        LineCase{"A 1 \x80", true, "A", {1}, "[Line: 1; Column: 4]\n"}, LineCase{"A", false, nullptr, {}, ""},
        LineCase{"%", false, nullptr, {}, ""}, LineCase{"%Fog.Color x", true, nullptr, {}, ""},
        LineCase{"(Raven.MaxSpeed) x", true, nullptr, {}, ""},
        LineCase{"(Raven.MaxSpeed", false, nullptr, {}, ""}, LineCase{"; comment 1 2", true, nullptr, {}, ""},
        LineCase{"/ comment", true, nullptr, {}, ""}, LineCase{"// comment", true, nullptr, {}, ""},
        LineCase{"\\ comment", true, nullptr, {}, ""}, LineCase{"?", false, nullptr, {}, ""},
        LineCase{"\xc3\x84 1", false, nullptr, {}, ""}, LineCase{"\r", true, nullptr, {}, ""},
        LineCase{"", true, nullptr, {}, ""}, LineCase{" \t ", true, nullptr, {}, ""}));

// After the value come the step, the range in angle brackets, the type or precision in round
// brackets and the labels in braces; each may be left out.
TEST(Grammar, OptionalItemsInTheirOrder) {
  TuningControl tuning;
  TuningControl::CStructLoader& loader = tuning.GetLoader();
  ASSERT_TRUE(loader.ParseLine(
      "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)"));
  const TuningControl::CValueInfo& d = tuning.GetLeaf("Tuning.Colors.ActiveAdd.r")->description;
  // The step is kept as a power of ten, so 0.0099999998 becomes -2. The number in round brackets
  // is a precision and leaves the type at float.
  EXPECT_EQ(-2, d.step);
  EXPECT_EQ(-3, d.precision);
  EXPECT_TRUE(d.hasMin && d.hasMax);
  EXPECT_EQ(0.0f, d.min);
  EXPECT_EQ(1.0f, d.max);
  EXPECT_EQ(TuningControl::kTypeFloat, d.type);
  EXPECT_FALSE(d.hidden);

  ASSERT_TRUE(loader.ParseLine("Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)"));
  const TuningControl::CValueInfo& p = tuning.GetLeaf("Tuning.Pos.x")->description;
  EXPECT_EQ(1, p.step);
  EXPECT_TRUE(p.hasMin);
  // A bound may be missing: "<0.0000000000, >" sets the minimum only.
  EXPECT_FALSE(p.hasMax);
  EXPECT_EQ(TuningControl::kTypeInt, p.type);
  // The word int brings a precision of 0 with it, though the line names none.
  EXPECT_EQ(0, p.precision);

  ASSERT_TRUE(
      loader.ParseLine("ControlledCamera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} "
                       "{AR_16_9 = 1.780000} "
                       "{AR_16_10 = 1.600000}"));
  TuningControl::CLeaf* ar = tuning.GetLeaf("ControlledCamera.AspectRatio");
  ASSERT_EQ(4u, ar->description.labels.size());
  const char* names[] = {"AR_4_3", "AR_5_4", "AR_16_9", "AR_16_10"};
  const float values[] = {1.33f, 1.25f, 1.78f, 1.6f};
  for (int i = 0; i < 4; ++i) {
    // Labels stay in the order in which the line lists them, not sorted by name or value.
    EXPECT_EQ(names[i], ar->description.labels[i].name);
    EXPECT_FLOAT_EQ(values[i], ar->description.labels[i].value);
  }
  // 1.7799999714 and the label's 1.780000 are the same number in single precision, so the value is
  // shown by its label instead of its digits.
  EXPECT_TRUE(ar->GetValue(0).labelShown);
  EXPECT_EQ("AR_16_9", ar->GetValue(0).GetText());

  ASSERT_TRUE(loader.ParseLine("#Hidden.One 1 (bool)"));
  // The leading # hides the parameter but does not keep it from loading.
  EXPECT_TRUE(tuning.GetLeaf("Hidden.One")->description.hidden);
  EXPECT_EQ(TuningControl::kTypeBool, tuning.GetLeaf("Hidden.One")->description.type);
}

// Actions fire as their element matches, also inside an optional item that fails afterwards.
TEST(Grammar, ActionsOfAFailedOptionalItemStay) {
  TuningControl tuning;
  LogCapture log;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A 1 (3.5)"));
  // The 3 was stored before ".5" broke the match, and it is not rolled back.
  EXPECT_EQ(3, tuning.GetLeaf("A")->description.precision);
  ASSERT_TRUE(tuning.GetLoader().ParseLine("B 1 <1, 2"));
  const TuningControl::CValueInfo& b = tuning.GetLeaf("B")->description;
  // The closing bracket is missing, yet both bounds had already been stored.
  EXPECT_TRUE(b.hasMin && b.hasMax);
  EXPECT_EQ(1.0f, b.min);
  EXPECT_EQ(2.0f, b.max);
  ASSERT_TRUE(tuning.GetLoader().ParseLine("C 1 (99999999999)"));
  // Here the number itself does not fit a 32-bit integer, so its element never matches and no
  // action runs; the precision stays unset.
  EXPECT_EQ(TuningControl::kNoPrecision, tuning.GetLeaf("C")->description.precision);
  EXPECT_NE(std::string::npos, log.Text().find("[Line: 1; Column: 4]\n"));
}

TEST(Grammar, OverlongNamesAreRefused) {
  TuningControl tuning;
  std::string deep = "A";
  // One leading part plus 64 more makes 65, one above the limit.
  for (int i = 0; i < 64; ++i) deep += ".A";
  LogCapture log;
  // An overlong name does not fail the line. Only the log and the untouched tree show that it was
  // dropped, so callers cannot rely on the result to notice it.
  EXPECT_TRUE(tuning.GetLoader().ParseLine(deep + " 1"));
  EXPECT_TRUE(tuning.GetLoader().ParseLine("%" + deep));
  EXPECT_TRUE(tuning.GetRoot().children.empty());
  EXPECT_NE(std::string::npos, log.Text().find("more than 64 parts"));
  // Dropping the first "A." leaves exactly 64 parts, which shows that the limit itself is still
  // allowed.
  const std::string ok = deep.substr(2);  // 64 parts
  EXPECT_TRUE(tuning.GetLoader().ParseLine(ok + " 1"));
  EXPECT_TRUE(tuning.HasParameter(ok));
}

// The line still loads and its value is kept; only the type falls back. The Russian message says
// "unknown parameter type", and the space after the word is part of the text.
TEST(Grammar, UnknownTypeWordIsReportedAndFloatUsed) {
  TuningControl tuning;
  LogCapture log;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A 1 (double)"));
  EXPECT_NE(std::string::npos,
            log.Text().find("Ошибка файла настроек: неизвестный тип параметра: double \n"));
  EXPECT_EQ(TuningControl::kTypeFloat, tuning.GetLeaf("A")->description.type);
}

TEST(Grammar, BoolForcesStepAndPrecisionToZero) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A 1 100 (bool)"));
  // A step of 100 alone would be stored as 2; the type comes later in the line and overrides it.
  EXPECT_EQ(0, tuning.GetLeaf("A")->description.step);
  EXPECT_EQ(0, tuning.GetLeaf("A")->description.precision);
  ASSERT_TRUE(tuning.GetLoader().ParseLine("B 1 0.01 (int)"));
  // For int the exponent -2 of 0.01 is raised to 0, since a whole number cannot move by a
  // fraction. A step of 10 keeps its exponent 1, as the test of the optional items shows.
  EXPECT_EQ(0, tuning.GetLeaf("B")->description.step);
}

// The parameters are loaded first because a % line only opens what already exists.
TEST(Grammar, OpenStateAndSelectLines) {
  TuningControl tuning;
  TuningControl::CStructLoader& loader = tuning.GetLoader();
  ASSERT_TRUE(loader.ParseLine("Fog.Color.R 1"));
  ASSERT_TRUE(loader.ParseLine("Fog.Wave[] 1; 2; 3"));
  EXPECT_FALSE(tuning.GetRoot().FindBranch("Fog")->open);
  ASSERT_TRUE(loader.ParseLine("%Fog.Color x"));
  EXPECT_TRUE(tuning.GetRoot().FindBranch("Fog")->FindBranch("Color")->open);
  // Only the last part of the path is opened; its parent stays closed.
  EXPECT_FALSE(tuning.GetRoot().FindBranch("Fog")->open);
  // With the brackets the path names a vector leaf, so the leaf is opened and not a branch.
  ASSERT_TRUE(loader.ParseLine("%Fog.Wave[] "));
  EXPECT_TRUE(tuning.GetLeaf("Fog.Wave")->open);
  ASSERT_TRUE(loader.ParseLine("%Missing.Path "));
  // An unknown path is accepted and ignored, and no empty branch is left behind.
  EXPECT_EQ(nullptr, tuning.GetRoot().FindBranch("Missing"));
  ASSERT_TRUE(loader.ParseLine("(Raven.MaxSpeed) x"));
  // A name in round brackets only records the selection, split at its dots; the parameter need not
  // exist.
  EXPECT_EQ((std::vector<std::string>{"Raven", "MaxSpeed"}), loader.GetSelectedPath());
  EXPECT_FALSE(tuning.HasParameter("Raven.MaxSpeed"));
}

TEST(Grammar, RepeatedNameReportsAndLaterLineWins) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A.X 1 0.1 <0, 5>"));
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A.Y 2"));
  // Taken before the name is repeated, to compare the address afterwards.
  float* kept = tuning.GetValuePtr("A.X");
  LogCapture log;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A.X 3 (int)"));
  EXPECT_NE(std::string::npos, log.Text().find("ошибка файла настроек: неуникальное имя параметра ...A.X\n"));
  TuningControl::CLeaf* leaf = tuning.GetLeaf("A.X");
  // The leaf is updated in place, so pointers handed out by GetValuePtr stay valid when a later
  // line sets the same name again.
  EXPECT_EQ(kept, &leaf->GetValue(0).current);
  EXPECT_EQ(3.0f, *kept);
  // The description is replaced as a whole, not merged: the range of the first line is gone
  // because the second has none.
  EXPECT_FALSE(leaf->description.hasMin);
  EXPECT_EQ(TuningControl::kTypeInt, leaf->description.type);
  // The repeated leaf also keeps its position, ahead of Y.
  EXPECT_EQ("X", tuning.GetRoot().FindBranch("A")->leaves.front().first);
}

// The step is stored as a decimal exponent computed in single precision.
struct StepCase {
  const char* step;
  int exponent;
  const char* written;  // ten to the exponent in single precision, as the save prints it
};

class StepExponent : public testing::TestWithParam<StepCase> {};

TEST_P(StepExponent, TruncatedSinglePrecisionLogarithm) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine(std::string("A 1 ") + GetParam().step));
  const int step = tuning.GetLeaf("A")->description.step;
  EXPECT_EQ(GetParam().exponent, step);
  char text[64];
  // The power is taken in float and only then widened for printing. In double, an exponent of -2
  // would print 0.0100000000 instead of 0.0099999998.
  std::snprintf(text, sizeof text, "%.10f", static_cast<double>(std::pow(10.0f, static_cast<float>(step))));
  EXPECT_STREQ(GetParam().written, text);
}

// Zero and negative steps have no logarithm and give 0, as does the tiny 1e-11. 1e300 is beyond
// the range of float and ends at 38, the largest whole power of ten a float can hold.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepExponent,
    testing::Values(StepCase{"0.01", -2, "0.0099999998"}, StepCase{"0.0099999998", -2, "0.0099999998"},
                    StepCase{"0.1", -1, "0.1000000015"}, StepCase{"0.001", -3, "0.0010000000"},
                    StepCase{"0.0001", -4, "0.0001000000"}, StepCase{"0.5", 0, "1.0000000000"},
                    StepCase{"1", 0, "1.0000000000"}, StepCase{"9.99", 0, "1.0000000000"},
                    StepCase{"10", 1, "10.0000000000"}, StepCase{"1000", 3, "1000.0000000000"},
                    StepCase{"0", 0, "1.0000000000"}, StepCase{"-5", 0, "1.0000000000"},
                    StepCase{"1e-11", 0, "1.0000000000"},
                    StepCase{"1e300", 38, "99999996802856924650656260769173209088.0000000000"}));

}  // namespace
