// Queues: timers in both forms, posting and sending between threads, time-outs, quitting, filters and
// registered messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "XServer.h"
#include "platform/WindowTest.h"

using namespace usertest;

namespace {

// Checks message queues on one thread and between two: timers, sends and posts, filters, quitting,
// registered names and system commands. The single-thread tests post or set something, pump or
// read the queue, and compare what comes out with the order expected. WorkerWindow supplies the
// other side: a thread with its own window and loop, which answers sends, can be made to stall,
// and ends when told by a thread message. Results cross back to the test through atomics, and the
// thread must be joined before its exit code is read.
std::vector<UINT_PTR> g_callbackIds;
// A timer callback has no parameter for user data, so the ids go into a global, which the test
// clears first.
void CALLBACK TimerCallback(HWND, UINT msg, UINT_PTR id, DWORD) {
  if (msg == WM_TIMER) g_callbackIds.push_back(id);
}

TEST(Timers, WindowAndCallbackTimersRepeatUntilKilled) {
  HWND hwnd = MakeWindow(WS_POPUP, 0, 0, 10, 10);
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(SetTimer(hwnd, 7, 20, nullptr), 7u);
  g_callbackIds.clear();
  // Without a window the id passed in is ignored and a new one is chosen, so the two thread timers
  // must get different ids.
  UINT_PTR thread = SetTimer(nullptr, 0, 30, TimerCallback);
  ASSERT_NE(thread, 0u);
  UINT_PTR thread2 = SetTimer(nullptr, 0, 30, TimerCallback);
  EXPECT_NE(thread2, thread);
  auto ticks = [&] {
    int n = 0;
    for (const MSG& m : RecorderOf(hwnd).log)
      if (m.message == WM_TIMER && m.wParam == 7) ++n;
    return n;
  };
  DWORD start = GetTickCount();
  EXPECT_TRUE(PumpUntil([&] { return ticks() >= 3 && g_callbackIds.size() >= 4; }, 2000));
  // The limit is 50 and not 60 to leave room for the coarse steps of GetTickCount.
  EXPECT_GE(GetTickCount() - start, 50u);  // three rounds of 20 ms cannot come sooner
  EXPECT_NE(std::find(g_callbackIds.begin(), g_callbackIds.end(), thread), g_callbackIds.end());
  EXPECT_TRUE(KillTimer(hwnd, 7));
  EXPECT_TRUE(KillTimer(nullptr, thread));
  EXPECT_TRUE(KillTimer(nullptr, thread2));
  EXPECT_FALSE(KillTimer(hwnd, 7));
  int before = ticks();
  std::size_t callbacks = g_callbackIds.size();
  // 120 ms is six periods of the window timer and four of the callback timers, so one still
  // running would show up in the counts.
  PumpFor(120);
  EXPECT_EQ(ticks(), before);
  EXPECT_EQ(g_callbackIds.size(), callbacks);
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x12345670), 1, 10, nullptr), 0u);
  DestroyWindow(hwnd);
}

TEST(Timers, GetMessageWaitsForTheTimer) {
  UINT_PTR id = SetTimer(nullptr, 0, 40, nullptr);
  MSG m;
  DWORD start = GetTickCount();
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, id);
  EXPECT_GE(GetTickCount() - start, 30u);
  KillTimer(nullptr, id);
}

// A window owned by a second thread that runs its own message loop.
struct WorkerWindow {
  std::thread thread;
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<DWORD> tid{0};
  std::atomic<int> exitCode{-1};
  // Static because Proc is a static function without access to an instance; every WorkerWindow
  // shares these two.
  static std::atomic<DWORD> procThread;
  static std::atomic<bool> block;

  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP + 1) {
      procThread = GetCurrentThreadId();
      return static_cast<LRESULT>(w + 100);
    }
    if (m == WM_APP + 2) {
      while (block) Sleep(5);
      return 1;
    }
    return DefWindowProcA(h, m, w, l);
  }

  void Start() {
    // Runs once per process, since registering the same class name a second time would fail.
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = "DuskmireWorker";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    thread = std::thread([this] {
      // Stored before the window is created. Start waits for hwnd, so when it returns tid is set
      // as well.
      tid = GetCurrentThreadId();
      hwnd = CreateWindowExA(0, "DuskmireWorker", "worker", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
      MSG m;
      BOOL r;
      // GetMessageA returns 0 for WM_QUIT and -1 for an error, so only a positive result keeps the
      // loop going.
      while ((r = GetMessageA(&m, nullptr, 0, 0)) > 0) {
        // PostQuitMessage acts on the calling thread's queue, so the test cannot call it for the
        // worker and posts this message instead. A message sent to a thread has no window, hence
        // the check for null.
        if (!m.hwnd && m.message == WM_APP + 3) PostQuitMessage(static_cast<int>(m.wParam));
        DispatchMessageA(&m);
      }
      exitCode = static_cast<int>(m.wParam);
      // Done here because only the thread that created a window can destroy it.
      DestroyWindow(hwnd);
    });
    while (!hwnd) Sleep(1);
  }
};
std::atomic<DWORD> WorkerWindow::procThread{0};
std::atomic<bool> WorkerWindow::block{false};

TEST(Queues, SendRunsOnTheOwnerThreadAndPostQuitEndsItsLoop) {
  WorkerWindow w;
  w.Start();
  // Proc answers with wParam + 100, so 5 gives 105, and the 1 sent below gives 101.
  EXPECT_EQ(SendMessageA(w.hwnd, WM_APP + 1, 5, 0), 105);
  EXPECT_EQ(WorkerWindow::procThread.load(), w.tid.load());
  EXPECT_NE(WorkerWindow::procThread.load(), GetCurrentThreadId());
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeoutA(w.hwnd, WM_APP + 1, 1, 0, SMTO_NORMAL, 1000, &result));
  EXPECT_EQ(result, 101u);
  // A receiver that does not answer in time makes the send fail with a time-out.
  WorkerWindow::block = true;
  DWORD start = GetTickCount();
  EXPECT_FALSE(SendMessageTimeoutA(w.hwnd, WM_APP + 2, 0, 0, SMTO_NORMAL, 100, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(GetTickCount() - start, 90u);
  // Has to come before the quit request: while blocked the worker sits inside Proc, never reads
  // its queue, and the join below would not return.
  WorkerWindow::block = false;
  EXPECT_TRUE(PostThreadMessageA(w.tid, WM_APP + 3, 17, 0));
  w.thread.join();
  EXPECT_EQ(w.exitCode.load(), 17);
  // The thread has ended, so its id no longer names a queue.
  EXPECT_FALSE(PostThreadMessageA(w.tid, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(Queues, PostedMessagesComeInOrderAndFiltersSelect) {
  HWND a = MakeWindow(WS_POPUP, 0, 0, 10, 10);
  HWND b = MakeWindow(WS_POPUP, 0, 0, 10, 10);
  PumpFor(20);
  for (int i = 0; i < 3; ++i) PostMessageA(a, WM_APP + 10 + i, static_cast<WPARAM>(i), 0);
  PostMessageA(b, WM_USER + 1, 0, 0);
  MSG m;
  // The window filter finds b's message although three for a were posted before it.
  EXPECT_TRUE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
  // The range skips a's first message and matches the second. PM_NOREMOVE leaves it queued, so the
  // loop below still finds all three in order.
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_APP + 11, WM_APP + 12, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 11));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageA(&m, a, WM_APP, WM_APP + 20, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 10 + i));
    EXPECT_EQ(m.hwnd, a);
  }
  EXPECT_FALSE(PeekMessageA(&m, a, WM_APP, WM_APP + 20, PM_REMOVE));
  PostQuitMessage(3);
  PostMessageA(a, WM_APP, 0, 0);
  // Posted messages come before the quit.
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x7770), WM_APP, 0, 0));
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(Queues, RegisteredMessagesAreSharedByName) {
  UINT a = RegisterWindowMessageA("DuskmireTestMessage");
  EXPECT_GE(a, 0xC000u);
  // Names are compared without regard to case, and the same name gives the same number, from
  // 0xC000 up.
  EXPECT_EQ(RegisterWindowMessageA("duskmiretestmessage"), a);
  UINT b = RegisterWindowMessageA("DuskmireOtherMessage");
  EXPECT_NE(b, a);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

TEST(Queues, SystemCommandsReachTheDefaultProcedure) {
  HWND hwnd = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  ASSERT_TRUE(hwnd);
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(hwnd));
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(SendMessageA(hwnd, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
  // Waking from a suspend reaches the window as two broadcasts, in Windows' order.
  dmplat::WindowTestSystemResumed();
  std::vector<WPARAM> power;
  // The log also holds the query sent above, so three broadcasts are expected and not two.
  for (const MSG& m : RecorderOf(hwnd).log)
    if (m.message == WM_POWERBROADCAST) power.push_back(m.wParam);
  EXPECT_EQ(power, (std::vector<WPARAM>{PBT_APMQUERYSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND}));
  EXPECT_EQ(DefWindowProcA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(50, 50)), HTCLIENT);
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);  // becomes WM_CLOSE, which destroys the window
  EXPECT_FALSE(IsWindow(hwnd));
  // The recorder is looked up by a handle whose window is already gone, so its log has to outlive
  // the window.
  EXPECT_EQ(RecorderOf(hwnd).Messages({WM_CLOSE, WM_DESTROY}), (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
}

}  // namespace
