// Small helpers every suite may use.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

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

// Running this test program again as a helper process: its arguments, its path, a start with
// "<program> <tail>" and the wait for its exit code (closing both handles; 1000 on time-out, 1001 when it
// never started).
std::vector<std::string> OwnArguments();
std::string SelfPath();
PROCESS_INFORMATION StartSelf(const std::string& tail);
DWORD FinishProcess(PROCESS_INFORMATION& pi, DWORD timeoutMs);

}  // namespace dmtest
