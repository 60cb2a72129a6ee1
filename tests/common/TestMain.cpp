// Test entry point: every test program starts on an empty platform prefix folder.
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  dmtest::ResetPrefix();
  return RUN_ALL_TESTS();
}
