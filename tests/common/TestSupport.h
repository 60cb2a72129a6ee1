// Small helpers every suite may use.
#pragma once

#include <string>

namespace dmtest {

// The prefix folder of this test program (DM_TEST_PREFIX, set by CTest), emptied and created anew.
std::string ResetPrefix();

// The prefix folder of this test program, without touching it.
std::string PrefixDir();

// A fresh empty folder below the prefix for one test.
std::string MakeTempDir(const std::string& name);

// Whole file contents; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);

}  // namespace dmtest
