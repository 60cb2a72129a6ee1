// The test program runs itself as a second process: "<program> --kernel-child <role> <args>...".
#pragma once

#include <windows.h>

#include <string>

namespace kerneltest {

// This program's own path.
std::string SelfPath();

// Starts the program in the given child role; the arguments are appended to the command line as given.
PROCESS_INFORMATION StartChild(const std::string& roleAndArgs);

// Waits up to 20 s for the process and returns its exit code (closing both handles); 1000 on time-out.
DWORD FinishChild(PROCESS_INFORMATION& pi);

// A name for kernel objects that no other test program uses.
std::string UniqueName(const std::string& base);

}  // namespace kerneltest
