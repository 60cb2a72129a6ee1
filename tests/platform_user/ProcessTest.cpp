// Windows seen from other processes: a second process finds a window by class, reads its title, posts
// and sends to it; windows of a process that was killed disappear; the helper roles of this program.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "TestSupport.h"
#include "XServer.h"

using namespace usertest;

namespace {

using dmtest::OwnArguments;

// Each failed check returns its own number, so the exit code the parent compares tells which step
// broke; 0 is success, 99 an unknown role or too few arguments for it. The caller must pass at
// least three arguments, since a[2] is read at once.
int RunChild(const std::vector<std::string>& a) {
  const std::string& role = a[2];
  if (role == "find" && a.size() >= 5) {
    HWND h = FindWindowA(a[3].c_str(), nullptr);
    if (!h) return 10;
    char title[64];
    GetWindowTextA(h, title, sizeof title);
    if (a[4] != title) return 11;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // The parent made the window, so the owner's id must equal this process's parent id.
    if (pid != static_cast<DWORD>(getppid())) return 12;
    char cls[64];
    if (!GetClassNameA(h, cls, sizeof cls) || a[3] != cls) return 13;
    UINT reg = RegisterWindowMessageA("DuskmireCrossProcess");
    if (!PostMessageA(h, reg, 42, 43)) return 14;
    DWORD_PTR r = 0;
    // The parent's recording procedure answers WM_APP + 6 with three times wParam, so 5 must come
    // back as 15. The answer needs the parent to pump messages within the five seconds.
    if (!SendMessageTimeoutA(h, WM_APP + 6, 5, 0, SMTO_NORMAL, 5000, &r) || r != 15) return 15;
    struct Look {
      HWND want;
      bool found;
    } look{h, false};
    EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
          auto* k = reinterpret_cast<Look*>(l);
          if (w == k->want) k->found = true;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&look));
    if (!look.found) return 16;
    return 0;
  }
  if (role == "holder") {  // a window in a message loop; WM_APP + 9 ends it with its wParam
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DuskmireHolder";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "DuskmireHolder", "held", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    if (!h) return 20;
    MSG m;
    // WM_QUIT and an error both end the loop and lead to 21.
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
      if (m.message == WM_APP + 9) return static_cast<int>(m.wParam);
    return 21;
  }
  if (role == "running" && a.size() >= 4) {
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return (running ? 1 : 0) == std::atoi(a[3].c_str()) ? 0 : 30;
  }
  return 99;
}

struct ChildDispatch {
  // The constructor of this global runs before main, so a child plays its role and leaves without
  // running a test. Without --user-child it does nothing.
  ChildDispatch() {
    std::vector<std::string> args = OwnArguments();
    if (args.size() >= 3 && args[1] == "--user-child") {
      int code = RunChild(args);
      // _Exit runs no destructors and need not flush streams, so the output is flushed first.
      std::fflush(nullptr);
      std::_Exit(code);
    }
  }
} g_dispatch;

bool Ended(const PROCESS_INFORMATION& pi) {
  // A zero timeout only asks for the state, so PumpUntil can call this again and again without
  // blocking.
  return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
}

TEST(CrossProcess, SecondProcessFindsTheWindowByClassAndPostsToIt) {
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  ASSERT_TRUE(hwnd);
  SetWindowTextA(hwnd, "cross target");
  UINT reg = RegisterWindowMessageA("DuskmireCrossProcess");
  // The quotes keep the title one argument; without them the child would compare the title with
  // "cross" alone.
  PROCESS_INFORMATION pi = StartChild(std::string("find ") + RecordingClass() + " \"cross target\"");
  // Waiting without pumping would leave the child's sent message unanswered until its timeout.
  EXPECT_TRUE(PumpUntil([&] { return Ended(pi); }, 20000));
  EXPECT_EQ(FinishChild(pi), 0u);
  PumpFor(50);
  bool posted = false, sent = false;
  for (const MSG& m : RecorderOf(hwnd).log) {
    posted |= m.message == reg && m.wParam == 42 && m.lParam == 43;
    sent |= m.message == WM_APP + 6 && m.wParam == 5;
  }
  EXPECT_TRUE(posted);
  EXPECT_TRUE(sent);
  DestroyWindow(hwnd);
}

TEST(CrossProcess, WindowsOfAnEndedProcessAreGone) {
  PROCESS_INFORMATION pi = StartChild("holder");
  HWND h = nullptr;
  PumpUntil([&] { return (h = FindWindowA("DuskmireHolder", "held")) != nullptr; }, 10000);
  ASSERT_TRUE(h);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_TRUE(PostMessageA(h, WM_APP + 9, 7, 0));
  // The wParam of the posted message, 7, comes back as the exit code.
  EXPECT_EQ(FinishChild(pi), 7u);
  EXPECT_FALSE(FindWindowA("DuskmireHolder", nullptr));

  pi = StartChild("holder");
  PumpUntil([&] { return (h = FindWindowA("DuskmireHolder", "held")) != nullptr; }, 10000);
  ASSERT_TRUE(h);
  // A killed holder cannot destroy its own window. FinishChild comes before the checks so that
  // they look at a process that has ended.
  TerminateProcess(pi.hProcess, 1);
  FinishChild(pi);
  EXPECT_FALSE(FindWindowA("DuskmireHolder", nullptr));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessageA(h, WM_APP + 9, 7, 0));
  DWORD_PTR r;
  EXPECT_FALSE(SendMessageTimeoutA(h, WM_APP, 0, 0, SMTO_NORMAL, 200, &r));
}

}  // namespace
