// LoadControlFile in a program that carries no control file.
#include <gtest/gtest.h>

#include "Engine/Utils/TuningControl.h"

namespace {

TEST(LoadControlFile, MissingResourceLeavesAnEmptyOpenTree) {
  TuningControl tuning;
  EXPECT_FALSE(tuning.LoadControlFile());
  EXPECT_TRUE(tuning.GetRoot().children.empty());
  EXPECT_TRUE(tuning.GetRoot().leaves.empty());
  EXPECT_TRUE(tuning.GetRoot().open);
  EXPECT_EQ(&tuning.GetRoot(), tuning.GetCurrentNode());
  EXPECT_EQ(0.0f, *tuning.GetValuePtr("Any.Name"));
}

}  // namespace
