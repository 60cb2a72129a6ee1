// The scene player's entry: the night-scene application made with the program's command line, started and
// run; the exit code is the run's, or the start's failure.
#include <Engine/Utils/Log.h>
#include <windows.h>

#include <memory>
#include <string>

#include "app/DuskmireApp.h"

namespace {

// The arguments of the command line without the program's name, as a Windows program's entry gets them:
// the program's path must not count as a switch ("/work/..." holds "/w").
std::string Arguments() {
  const char* line = GetCommandLineA();
  if (!line) return std::string();
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::unique_ptr<CDuskmireApp> app = std::make_unique<CDuskmireApp>(Arguments());
  const HRESULT hr = app->Create(GetModuleHandleA(nullptr));
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "Start-up failed: 0x%08X\n", static_cast<unsigned>(hr));
    app.reset();
    g_Log.Close();
    return 1;
  }
  const int code = app->Run();
  app.reset();
  g_Log.Close();
  return code;
}
