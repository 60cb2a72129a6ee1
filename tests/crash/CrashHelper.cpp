// The program the crash tests start: it installs the crash filter and then faults in the way its first
// argument names. Started again with "/SHOWEXCEPTION" it writes its arguments to $CRASH_MARKER and ends.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Engine/D3DApplication/CrashHandler.h"
#include "Engine/Utils/Log.h"

namespace {

constexpr std::uint64_t kStackMarker = 0x5EED5EED0BADF00Dull;

// The marker lives in this frame's stack when the fault happens, so the dump's stack memory holds it.
__attribute__((noinline)) void FaultWrite(std::uintptr_t address) {
  volatile std::uint64_t marker[4] = {kStackMarker, kStackMarker, kStackMarker, kStackMarker};
  *reinterpret_cast<volatile int*>(address) = marker[0] == kStackMarker ? 42 : 0;
  std::printf("%d\n", static_cast<int>(marker[1] & 1));
}

// The processor must fault here, not the undefined-behaviour checker report it first.
__attribute__((noinline, no_sanitize("undefined"))) int DivideBy(volatile int d) {
  return 1000 / d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "/SHOWEXCEPTION") == 0) {
    const char* marker = std::getenv("CRASH_MARKER");
    if (!marker) return 3;
    std::FILE* f = std::fopen(marker, "w");
    if (!f) return 4;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
    std::fclose(f);
    return 0;
  }
  if (argc < 2) return 2;
  std::string mode = argv[1];
  SetCrashProductKeyName("Duskmire 3D Screensaver");
  if (mode.rfind("restart-", 0) == 0) {
    if (const char* log = std::getenv("CRASH_LOG")) g_Log.Open(log);
    CLog::Printf(&g_Log, "before the crash\n");
    g_pfnOnCrash = HandleCrash;
    mode = mode.substr(8);
  }
  SetUnhandledExceptionFilter(WriteCrashMiniDump);
  if (mode == "segv") FaultWrite(0x1234);
  if (mode == "fpe") std::printf("%d\n", DivideBy(0));
  if (mode == "abort") std::abort();
  if (mode == "ill") __builtin_trap();
  return 9;
}
