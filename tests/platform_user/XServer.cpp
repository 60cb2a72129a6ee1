// The tests' own Xvfb, message pumping, the recording window class and helper processes.
#include "XServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace usertest {

namespace {

// Stays null in a headless child and when the server does not start.
Display* g_display = nullptr;

// Starts Xvfb with the display number it chooses itself (-displayfd). The server is tied to this
// process: it gets SIGTERM when the test program ends, also when the program crashes.
class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    if (IsHeadlessChild()) {
      // The headless child must not find the parent's server through the inherited environment.
      unsetenv("DISPLAY");
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl took effect, the signal would never come; the changed
      // parent id shows this.
      if (getppid() != parent) _exit(127);
      close(fds[0]);
      // The write end stays open across exec, and Xvfb gets its number to write the display number
      // to.
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    // With its own copy closed, the parent reads end of file at once if Xvfb fails, and need not
    // wait ten seconds.
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The timeout applies to each byte. The digits end at a newline, so "7" and a newline give the
    // display ":7".
    while (poll(&p, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      std::fprintf(stderr, "Xvfb did not start (is it installed?): the X server tests are skipped\n");
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::string name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    g_display = XOpenDisplay(name.c_str());
    server_ = pid;
  }

 private:
  pid_t server_ = 0;
};

// Registered before main runs; gtest owns the object and deletes it.
[[maybe_unused]] testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new XvfbEnvironment);

std::mutex g_logLock;
// The map is built at first use. Its elements stay in place when others are added, so references
// from RecorderOf remain valid.
std::map<HWND, Recorder>& Logs() {
  static std::map<HWND, Recorder> logs;
  return logs;
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    // The lock ends before DefWindowProcA, which can send further messages to this procedure;
    // taking the mutex twice on one thread would hang.
    std::lock_guard<std::mutex> lock(g_logLock);
    Logs()[hwnd].log.push_back(MSG{hwnd, msg, wParam, lParam, GetTickCount(), POINT{0, 0}});
  }
  // The find role checks this: 5 must give 15.
  if (msg == WM_APP + 6) return static_cast<LRESULT>(wParam * 3);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

bool IsHeadlessChild() {
  const char* v = std::getenv("DM_USER_HEADLESS_CHILD");
  return v && std::strcmp(v, "1") == 0;
}

Display* TestDisplay() {
  return g_display;
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    // The condition is tested after the queue is drained, and at least once even with a timeout of
    // 0.
    if (done()) return true;
    // The unsigned difference stays right when the tick count wraps around.
    if (static_cast<int>(GetTickCount() - start) > timeoutMs) return false;
    Sleep(2);
  }
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

std::size_t SettledCount(const std::function<std::size_t()>& count) {
  std::size_t last = count();
  // At most 20 rounds of 100 ms, so a count that never settles cannot hang the test.
  for (int i = 0; i < 20; ++i) {
    PumpFor(100);
    std::size_t now = count();
    if (now == last) break;
    last = now;
  }
  return last;
}

void SyncX() {
  if (g_display) XSync(g_display, False);
}

std::vector<UINT> Recorder::Messages(const std::vector<UINT>& keep) const {
  std::vector<UINT> out;
  std::lock_guard<std::mutex> lock(g_logLock);
  for (const MSG& m : log)
    for (UINT k : keep)
      if (m.message == k) out.push_back(m.message);
  return out;
}

Recorder& RecorderOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_logLock);
  // A handle without messages gets an empty record.
  return Logs()[hwnd];
}

const char* RecordingClass() {
  // The class is registered once, at the first call.
  static bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "DuskmireRecorder";
    return RegisterClassExA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return "DuskmireRecorder";
}

HWND MakeWindow(DWORD style, int x, int y, int w, int h, DWORD exStyle, HWND parent) {
  return CreateWindowExA(exStyle, RecordingClass(), "recorded", style, x, y, w, h, parent, nullptr, nullptr,
                         nullptr);
}

std::string SelfPath() {
  return dmtest::SelfPath();
}

PROCESS_INFORMATION StartHeadlessCopy(const std::string& gtestFilter,
                                      const std::vector<std::string>& extraEnv) {
  std::string prefix = dmtest::PrefixDir();
  // The copy gets a prefix directory below this process's own, so the two do not share one.
  std::string own = prefix + "/headless";
  std::vector<std::string> names = {"DUSKMIRE_HEADLESS", "DM_USER_HEADLESS_CHILD"};
  setenv("DUSKMIRE_HEADLESS", "1", 1);
  setenv("DM_USER_HEADLESS_CHILD", "1", 1);
  setenv("DM_TEST_PREFIX", own.c_str(), 1);
  setenv("DUSKMIRE_PREFIX", own.c_str(), 1);
  for (const std::string& e : extraEnv) {
    // The split is at the first '=', so "A=b=c" sets A to "b=c"; without one the value is empty.
    std::size_t eq = e.find('=');
    names.push_back(e.substr(0, eq));
    setenv(names.back().c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
  }
  PROCESS_INFORMATION pi = dmtest::StartSelf("--gtest_filter=" + gtestFilter);
  // The copy takes its environment at the start, so the variables are undone right after it. Names
  // from extraEnv are removed, not set back to earlier values.
  for (const std::string& n : names) unsetenv(n.c_str());
  setenv("DM_TEST_PREFIX", prefix.c_str(), 1);
  setenv("DUSKMIRE_PREFIX", prefix.c_str(), 1);
  return pi;
}

PROCESS_INFORMATION StartChild(const std::string& roleAndArgs) {
  // ChildDispatch looks for this first argument.
  return dmtest::StartSelf("--user-child " + roleAndArgs);
}

DWORD FinishChild(PROCESS_INFORMATION& pi, DWORD timeoutMs) {
  return dmtest::FinishProcess(pi, timeoutMs);
}

}  // namespace usertest
