// A tree built and loaded while the program's globals are still being constructed.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Utils/TuningControl.h"

namespace {

struct EarlyTree {
  EarlyTree() {
    const std::string text = "Early.Value 2.5 0.1 <0, 10>\n";
    loaded = tuning.LoadControlText(text.data(), text.size());
  }
  TuningControl tuning;
  bool loaded = false;
};

EarlyTree g_Early;

TEST(StaticTree, LoadsDuringStaticInitialisation) {
  EXPECT_TRUE(g_Early.loaded);
  ASSERT_TRUE(g_Early.tuning.HasParameter("Early.Value"));
  EXPECT_EQ(2.5f, *g_Early.tuning.GetValuePtr("Early.Value"));
  EXPECT_EQ(-1, g_Early.tuning.GetLeaf("Early.Value")->description.step);
}

}  // namespace
