// The window tests run against their own Xvfb, started before the first test on a display number the
// server picks itself and stopped after the last. The headless tests run in a second copy of the program
// without a display; the cross-process tests start further copies as helpers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace usertest {

// True when this process is the headless copy.
bool IsHeadlessChild();

// The test's own connection to the Xvfb (for XTest and for looking at windows); null when there is none.
Display* TestDisplay();

// Skips the current test when no X server could be started (Xvfb missing).
#define REQUIRE_X()                                              \
  do {                                                           \
    if (!usertest::TestDisplay()) {                              \
      GTEST_SKIP() << "Xvfb is not installed: no X server test"; \
    }                                                            \
  } while (0)

// Reads, translates and dispatches this thread's messages until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000);
// Pumps for a while.
void PumpFor(int ms);
// Pumps until a count has not changed for 100 ms (at most 2 s) and returns it.
std::size_t SettledCount(const std::function<std::size_t()>& count);

// Waits for the X server to have handled everything the test connection sent.
void SyncX();

// A window class with a procedure that records messages; the table maps messages to results.
struct Recorder {
  std::vector<MSG> log;
  std::vector<UINT> Messages(const std::vector<UINT>& keep) const;
  void Clear() { log.clear(); }
};
Recorder& RecorderOf(HWND hwnd);
const char* RecordingClass();  // "DuskmireRecorder"
HWND MakeWindow(DWORD style, int x, int y, int w, int h, DWORD exStyle = 0, HWND parent = nullptr);

// This test program again, without a display and in a prefix of its own, running the tests of the gtest
// filter; `extraEnv` ("NAME=value" entries) is set for it alone.
PROCESS_INFORMATION StartHeadlessCopy(const std::string& gtestFilter,
                                      const std::vector<std::string>& extraEnv = {});

// This program's path and a helper run of it: "<program> --user-child <role> <args>".
std::string SelfPath();
PROCESS_INFORMATION StartChild(const std::string& roleAndArgs);
DWORD FinishChild(PROCESS_INFORMATION& pi, DWORD timeoutMs = 20000);

}  // namespace usertest
