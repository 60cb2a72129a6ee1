// The tuning tree: lookups, kept pointers, values and their editing operations.
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <string>
#include <vector>

#include "Engine/Utils/TuningControl.h"
#include "TuningTestSupport.h"

namespace {

TEST(Tree, LookupCreatesBranchesAndLeafOnce) {
  TuningControl tuning;
  LogCapture log;
  // Asking for an unknown name builds the branches Raven and Wings and the leaf Speed, with the
  // value 0.
  float* p = tuning.GetValuePtr("Raven.Wings.Speed");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0.0f, *p);
  EXPECT_EQ(p, tuning.GetValuePtr("Raven.Wings.Speed"));
  // The second lookup must find the existing branch; a duplicate would make this 2.
  ASSERT_EQ(1u, tuning.GetRoot().children.size());
  TuningControl::CBranch* raven = tuning.GetRoot().FindBranch("Raven");
  ASSERT_NE(nullptr, raven);
  ASSERT_NE(nullptr, raven->FindBranch("Wings"));
  EXPECT_NE(nullptr, raven->FindBranch("Wings")->FindLeaf("Speed"));
  // Asking through GetValuePtr marks the first component as used.
  EXPECT_TRUE(tuning.GetLeaf("Raven.Wings.Speed")->GetValue(0).used);
  EXPECT_EQ("", log.Text());
}

// A branch keeps child branches and leaves in separate lists, so `A.B` can be both at once.
TEST(Tree, BranchAndLeafMayShareAName) {
  TuningControl tuning;
  tuning.GetValuePtr("A.B.C");
  // B exists here as a branch, and HasParameter answers for leaves alone.
  EXPECT_FALSE(tuning.HasParameter("A.B"));
  // C is a leaf, so there is no branch C in which to look for D.
  EXPECT_FALSE(tuning.HasParameter("A.B.C.D"));
  EXPECT_TRUE(tuning.HasParameter("A.B.C"));
  EXPECT_EQ(1u, tuning.GetRoot().children.size());
  // GetLeaf adds the leaf B beside the branch B, leaving one entry in each of A's lists.
  tuning.GetLeaf("A.B");
  EXPECT_TRUE(tuning.HasParameter("A.B"));
  TuningControl::CBranch* a = tuning.GetRoot().FindBranch("A");
  EXPECT_EQ(1u, a->children.size());
  EXPECT_EQ(1u, a->leaves.size());
}

TEST(Tree, EmptyNamePartsAddressBranchesWithEmptyNames) {
  TuningControl tuning;
  *tuning.GetValuePtr("A..B") = 2;
  TuningControl::CBranch* a = tuning.GetRoot().FindBranch("A");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, a->FindBranch(""));
  EXPECT_EQ(2.0f, *tuning.GetValuePtr("A..B"));
  // `A..B` has three parts, the middle one empty, so its leaf lies one level deeper than `A.B`
  // would.
  EXPECT_FALSE(tuning.HasParameter("A.B"));
}

TEST(Tree, GetOrAddSetsTheDefaultOnlyForNewNames) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("#Water.Tile 7"));
  // The loaded 7 wins over the default 5.
  EXPECT_EQ(7.0f, *tuning.GetOrAddValuePtr("Water.Tile", 5.0f));
  // The `#` line had hidden the parameter; asking for it from code shows it again.
  EXPECT_FALSE(tuning.GetLeaf("Water.Tile")->description.hidden);
  float* fresh = tuning.GetOrAddValuePtr("Water.New", 0.25f);
  EXPECT_EQ(0.25f, *fresh);
  // The default goes into the current value and the reference stays 0, so a parameter added this
  // way counts as a change.
  EXPECT_EQ(0.0f, tuning.GetLeaf("Water.New")->GetValue(0).reference);
  EXPECT_TRUE(tuning.GetRoot().HasChanges());
}

// Kept pointers stay valid while the tree grows and while vector components come and go.
TEST(Tree, KeptPointersSurviveInsertions) {
  TuningControl tuning;
  std::vector<float*> kept;
  std::vector<std::string> names;
  // The remainders spread 300 leaves over 7 groups with 3 branches each; i = 10 gives
  // `Group3.Sub1.Value10`. Old and new branches thus keep growing in turn while earlier pointers
  // are held.
  for (int i = 0; i < 300; ++i) {
    names.push_back("Group" + std::to_string(i % 7) + ".Sub" + std::to_string(i % 3) + ".Value" +
                    std::to_string(i));
    kept.push_back(tuning.GetValuePtr(names.back()));
    *kept.back() = static_cast<float>(i);
  }
  for (int i = 0; i < 300; ++i) {
    // The address is compared before the kept pointer is read, and ASSERT ends the test at the
    // first mismatch.
    ASSERT_EQ(kept[i], tuning.GetValuePtr(names[i]));
    ASSERT_EQ(static_cast<float>(i), *kept[i]);
  }
}

TEST(Tree, FirstComponentKeepsItsAddressThroughVectorEdits) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("V[] 1; 2; 3"));
  float* first = tuning.GetValuePtr("V");
  TuningControl::CLeaf* leaf = tuning.GetLeaf("V");
  // InsertValue puts a zero after the given index, so 2 and 3 move apart and 3 stays last: 3 + 50
  // = 53 components.
  for (int i = 0; i < 50; ++i) leaf->InsertValue(1);
  EXPECT_EQ(first, &leaf->GetValue(0).current);
  EXPECT_EQ(53u, leaf->GetValueCount());
  // Index -1 inserts in front of all others. The storage of component 0 stays where it is and the
  // values move through it, so the old 1 is now component 1.
  leaf->InsertValue(-1);  // a new first component: the kept pointer reads it
  EXPECT_EQ(first, &leaf->GetValue(0).current);
  EXPECT_EQ(0.0f, *first);
  EXPECT_EQ(1.0f, leaf->GetValue(1).current);
  ASSERT_TRUE(leaf->RemoveValue(0));
  EXPECT_EQ(first, &leaf->GetValue(0).current);
  EXPECT_EQ(1.0f, *first);
  while (leaf->GetValueCount() > 1) ASSERT_TRUE(leaf->RemoveValue(0));
  // The last remaining component cannot be removed, so a kept pointer has something to point at.
  EXPECT_FALSE(leaf->RemoveValue(0));
  EXPECT_EQ(first, &leaf->GetValue(0).current);
  // Removing from the front drops 1, 2 and the fifty zeros, which leaves the original last value.
  EXPECT_EQ(3.0f, *first);
}

// The parameter stays asked for (and so is saved visible) whatever happens to its first component.
TEST(Tree, UsedMarkStaysOnTheFirstComponent) {
  // The mark belongs to position 0, not to the value that happened to stand there when it was set.
  struct Case {
    const char* name;
    bool insertFirst;
  } cases[] = {{"new first component", true}, {"first component removed", false}};
  for (const Case& c : cases) {
    TuningControl tuning;
    ASSERT_TRUE(tuning.GetLoader().ParseLine("V[] 1; 2; 3"));
    tuning.GetValuePtr("V");
    TuningControl::CLeaf* leaf = tuning.GetLeaf("V");
    if (c.insertFirst)
      leaf->InsertValue(-1);
    else
      ASSERT_TRUE(leaf->RemoveValue(0));
    EXPECT_TRUE(leaf->GetValue(0).used) << c.name;
    // The mark must not travel with the old first value to index 1, nor be copied to it.
    for (std::size_t i = 1; i < leaf->GetValueCount(); ++i) EXPECT_FALSE(leaf->GetValue(i).used) << c.name;
  }
}

TEST(Values, SetValueClampsAndNormalisesBool) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("F 1 <0, 2>"));
  ASSERT_TRUE(tuning.GetLoader().ParseLine("B 0 (bool)"));
  TuningControl::CValue& f = tuning.GetLeaf("F")->GetValue(0);
  f.SetValue(5);
  EXPECT_EQ(2.0f, f.current);
  f.SetValue(-1);
  EXPECT_EQ(0.0f, f.current);
  TuningControl::CValue& b = tuning.GetLeaf("B")->GetValue(0);
  // For a bool, any clearly nonzero number becomes 1, while 1e-11 below is close enough to zero to
  // become 0.
  b.SetValue(0.3f);
  EXPECT_EQ(1.0f, b.current);
  b.SetValue(1e-11f);
  EXPECT_EQ(0.0f, b.current);
}

TEST(Values, ChangeValueCyclesLabels) {
  TuningControl tuning;
  // Labels are stepped in the order written, not by size: up from a = 1.33 goes to b = 1.25, and
  // down from a wraps round to d = 1.6.
  ASSERT_TRUE(tuning.GetLoader().ParseLine("AR 1.33 {a = 1.33} {b = 1.25} {c = 1.78} {d = 1.6}"));
  TuningControl::CLeaf* leaf = tuning.GetLeaf("AR");
  leaf->ChangeValue(0, +1);
  EXPECT_FLOAT_EQ(1.25f, leaf->GetValue(0).current);
  leaf->GetValue(0).SetValue(1.33f);
  leaf->ChangeValue(0, -1);
  EXPECT_FLOAT_EQ(1.6f, leaf->GetValue(0).current);
  leaf->GetValue(0).SetValue(1.5f);
  EXPECT_EQ("--Undefined--", leaf->GetValue(0).GetText());
  leaf->ChangeValue(0, +1);  // no label matches: the first one
  EXPECT_FLOAT_EQ(1.33f, leaf->GetValue(0).current);
}

// A bool is not symmetric: stepping up stays at 1, but stepping down from 0 wraps to 1.
TEST(Values, ChangeValueStepsBoolAndNumbers) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("B 0 (bool)"));
  ASSERT_TRUE(tuning.GetLoader().ParseLine("F 1 0.01"));
  TuningControl::CLeaf* b = tuning.GetLeaf("B");
  b->ChangeValue(0, +1);
  EXPECT_EQ(1.0f, b->GetValue(0).current);
  b->ChangeValue(0, +1);
  EXPECT_EQ(1.0f, b->GetValue(0).current);
  b->ChangeValue(0, -1);
  EXPECT_EQ(0.0f, b->GetValue(0).current);
  b->ChangeValue(0, -1);
  EXPECT_EQ(1.0f, b->GetValue(0).current);
  TuningControl::CLeaf* f = tuning.GetLeaf("F");
  f->ChangeValue(0, +1);
  EXPECT_FLOAT_EQ(1.01f, f->GetValue(0).current);
  // The step is an exponent, so +1 turns 0.01 into 0.1, and 1.01 - 0.1 gives 0.91.
  f->AdjustStep(+1);
  f->ChangeValue(0, -1);
  EXPECT_FLOAT_EQ(0.91f, f->GetValue(0).current);
  f->ChangeValue(5, +1);  // no such component
  // The keys stop at the largest float; a non-number sets nothing.
  ASSERT_TRUE(tuning.GetLoader().ParseLine("Big 3e38"));
  TuningControl::CLeaf* big = tuning.GetLeaf("Big");
  // One step is now 1e38, so 3e38 + 1e38 already passes the largest float, about 3.4e38, and must
  // be held there instead of becoming infinite.
  big->description.step = 38;
  for (int delta : {+1, +1000}) {
    big->ChangeValue(0, delta);
    EXPECT_EQ(FLT_MAX, big->GetValue(0).current) << delta;
  }
  big->ChangeValue(0, -3);
  EXPECT_FLOAT_EQ(FLT_MAX - 3e38f, big->GetValue(0).current);
  big->ChangeValue(0, -1000);
  EXPECT_EQ(-FLT_MAX, big->GetValue(0).current);
  big->GetValue(0).SetValue(std::numeric_limits<float>::infinity());
  EXPECT_EQ(FLT_MAX, big->GetValue(0).current);
  // A known value is set first, so that the check after the NaN can tell "left alone" from "held
  // at a limit".
  big->GetValue(0).SetValue(2.0f);
  big->GetValue(0).SetValue(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(2.0f, big->GetValue(0).current);
  ASSERT_TRUE(tuning.GetLoader().ParseLine("I 1 (int)"));
  // An int parameter keeps a step of at least 10^0 = 1, so the exponent stays at 0.
  tuning.GetLeaf("I")->AdjustStep(-1);
  EXPECT_EQ(0, tuning.GetLeaf("I")->description.step);
}

// Int text cuts toward zero, so 2.9 gives 2 and -2.9 gives -2, and a number too large for an int
// shows the largest int.
TEST(Values, TextByType) {
  TuningControl tuning;
  TuningControl::CStructLoader& loader = tuning.GetLoader();
  ASSERT_TRUE(loader.ParseLine("B1 0.5 (bool)"));
  ASSERT_TRUE(loader.ParseLine("B2 1e-11 (bool)"));
  ASSERT_TRUE(loader.ParseLine("I 2.9 (int)"));
  ASSERT_TRUE(loader.ParseLine("N -2.9 (int)"));
  ASSERT_TRUE(loader.ParseLine("F 1"));
  ASSERT_TRUE(loader.ParseLine("H 3e38 (int)"));
  EXPECT_EQ("true", tuning.GetLeaf("B1")->GetValue(0).GetText());
  EXPECT_EQ("false", tuning.GetLeaf("B2")->GetValue(0).GetText());
  EXPECT_EQ("2", tuning.GetLeaf("I")->GetValue(0).GetText());
  EXPECT_EQ("-2", tuning.GetLeaf("N")->GetValue(0).GetText());
  EXPECT_EQ("1.0000000000", tuning.GetLeaf("F")->GetValue(0).GetText());
  EXPECT_EQ("2147483647", tuning.GetLeaf("H")->GetValue(0).GetText());
  TuningControl::CValue& f = tuning.GetLeaf("F")->GetValue(0);
  // Text being typed is shown as it stands, even when unfinished, in place of the formatted value.
  f.editText = "1.";
  EXPECT_EQ("1.", f.GetText());
}

TEST(Values, CommitTextAppliesTheLeadingNumber) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("F 0 <0, 10>"));
  TuningControl::CValue& f = tuning.GetLeaf("F")->GetValue(0);
  // The rows run in order on one value, so each expected number depends on the row before. `2.5.`
  // applies its leading 2.5 but reports false; the next three hold no usable number and leave 2.5;
  // 25 and -3 are held to the range 0 to 10.
  struct {
    const char* text;
    bool whole;
    float value;
  } cases[] = {{"1.5", true, 1.5f}, {"25", true, 10.0f}, {"2.5.", false, 2.5f}, {"-", false, 2.5f},
               {".", false, 2.5f},  {"3e", false, 2.5f}, {"-3", true, 0.0f}};
  for (const auto& c : cases) {
    f.editText = c.text;
    EXPECT_EQ(c.whole, f.CommitText()) << c.text;
    EXPECT_FLOAT_EQ(c.value, f.current) << c.text;
    EXPECT_TRUE(f.editText.empty());
  }
  // The last commit emptied the edit text, and with nothing typed there is nothing to apply.
  EXPECT_FALSE(f.CommitText());
}

TEST(Tree, ChangesCountEveryLeaf) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.GetLoader().ParseLine("A.B 1"));
  EXPECT_FALSE(tuning.GetRoot().HasChanges());
  *tuning.GetValuePtr("A.B") = 1.0f + 1e-7f;
  // 1.0f + 1e-7f is the next float above 1, so the values do differ; HasChanges ignores a
  // difference this small.
  EXPECT_FALSE(tuning.GetRoot().HasChanges());
  *tuning.GetValuePtr("A.B") = 1.5f;
  EXPECT_TRUE(tuning.GetRoot().HasChanges());
  // An edit the editor's filter hides is a change all the same.
  tuning.GetLeaf("A.B")->SetFilterVisible(false);
  EXPECT_TRUE(tuning.GetRoot().HasChanges());
}

}  // namespace
