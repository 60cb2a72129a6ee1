// Helper program of the single-instance tests, started by them:
//   hold <mutex> <quit event> <answer quit: 0|1>  owns the mutex and waits (exit 5 when asked to quit)
//   take <mutex> <quit event>                     the handshake of a starting player (exit 0 when it owns
//                                                  the mutex, 1 when it gave up)
//   wait                                           only waits, as an unrelated program
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AppFixture.h"

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "hold") == 0) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, argv[2]);
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 2;
    HANDLE quit = CreateEventA(nullptr, FALSE, FALSE, argv[3]);
    std::printf("ready\n");
    std::fflush(stdout);
    const bool answer = std::strcmp(argv[4], "1") == 0;
    for (int i = 0; i < 300; ++i) {
      if (WaitForSingleObject(quit, 100) == WAIT_OBJECT_0 && answer) return 5;
    }
    return 4;
  }
  if (argc >= 4 && std::strcmp(argv[1], "take") == 0) {
    apptest::TestScreensaver app("");
    return app.TakeInstance(argv[2], argv[3]) ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
    Sleep(30000);
    return 4;
  }
  return 3;
}
