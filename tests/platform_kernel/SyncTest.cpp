// Events, mutexes, threads, waits and critical sections inside one process.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>

namespace {

// Runs small thread bodies against events, mutexes and critical sections and reads the outcome
// back through waits and exit codes. The bodies that wait return their wait result, so
// GetExitCodeThread tells the test what happened inside the thread. Limits of 20000 ms only keep a
// failure from hanging, while waits of 50 or 100 ms show that something is still blocked. Some
// threads get pointers to locals of the test, so the test has to wait for them before it returns.
DWORD WINAPI WaitOnEvent(LPVOID p) {
  return WaitForSingleObject(static_cast<HANDLE>(p), 20000);
}

// Returns without ReleaseMutex, so a mutex taken here is abandoned when the thread ends.
DWORD WINAPI TakeMutexAndEnd(LPVOID p) {
  return WaitForSingleObject(static_cast<HANDLE>(p), 20000);
}

// The parameter carries a number and not an address; the cast keeps its low 32 bits.
DWORD WINAPI ReturnParameter(LPVOID p) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
}

// value is a plain long that only cs protects: a lock that let two threads in at once could lose
// increments. cs must be initialised before the threads start and deleted after they have ended.
struct Counter {
  CRITICAL_SECTION cs;
  long value = 0;
};

DWORD WINAPI CountUnderLock(LPVOID p) {
  auto* c = static_cast<Counter*>(p);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&c->cs);
    // The same thread enters twice, so the lock is free for others only after the second leave
    // below.
    EnterCriticalSection(&c->cs);  // re-entrant
    ++c->value;
    LeaveCriticalSection(&c->cs);
    LeaveCriticalSection(&c->cs);
  }
  return 0;
}

DWORD WINAPI SuspendSelfThenFinish(LPVOID p) {
  auto* stage = static_cast<std::atomic<int>*>(p);
  // Stored before the suspension, so a reader that sees 1 cannot conclude that the thread is
  // suspended yet. The 2 is stored only after somebody has resumed it.
  stage->store(1);
  SuspendThread(GetCurrentThread());
  stage->store(2);
  return 0;
}

}  // namespace

TEST(Events, AutoResetWakesOneWaiterManualResetWakesAll) {
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE a = CreateThread(nullptr, 0, WaitOnEvent, autoEvent, 0, nullptr);
  HANDLE b = CreateThread(nullptr, 0, WaitOnEvent, autoEvent, 0, nullptr);
  HANDLE both[2] = {a, b};
  // It does not matter whether the threads are waiting yet: an auto-reset event stays set until
  // one wait takes it.
  SetEvent(autoEvent);
  DWORD first = WaitForMultipleObjects(2, both, FALSE, 20000);
  // first is used as an index below, so a timeout or failure has to stop the test here.
  ASSERT_LT(first, static_cast<DWORD>(WAIT_OBJECT_0 + 2));
  // The other waiter is still waiting: the one signal went to one thread.
  EXPECT_EQ(WaitForSingleObject(both[1 - first], 100), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(autoEvent);
  // A thread handle stays signalled once its thread has ended, so this really waits for the second
  // thread only.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(a, &code));
  EXPECT_EQ(code, static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(a);
  CloseHandle(b);

  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE c = CreateThread(nullptr, 0, WaitOnEvent, manual, 0, nullptr);
  HANDLE d = CreateThread(nullptr, 0, WaitOnEvent, manual, 0, nullptr);
  HANDLE pair[2] = {c, d};
  SetEvent(manual);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // stays set
  // Reset only after both threads have ended; earlier, a thread that was late to its wait would
  // miss the signal.
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(c);
  CloseHandle(d);
  CloseHandle(manual);
  CloseHandle(autoEvent);
}

TEST(Waits, TimeOutsAreHonoured) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 120), static_cast<DWORD>(WAIT_TIMEOUT));
  // Only the lower limit is checked, because a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  HANDLE two[2] = {e, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 60), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  SetEvent(two[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  // Only the manual event is set, so a wait for all fails and must leave both events as they are.
  EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(e);
  EXPECT_EQ(WaitForMultipleObjects(2, two, TRUE, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // taken by the wait for all

  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x7ff0), 0), static_cast<DWORD>(WAIT_FAILED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, two, FALSE, 0), static_cast<DWORD>(WAIT_FAILED));
  CloseHandle(two[1]);
  CloseHandle(e);
  // The handle was closed on the line before, so its value is no longer valid.
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Mutexes, RecursionOwnershipAndAbandonmentByAThread) {
  // TRUE makes the creating thread the owner, with a count of 1.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // owner again: count 2
  HANDLE t = CreateThread(nullptr, 0, TakeMutexAndEnd, m, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(t, 100), static_cast<DWORD>(WAIT_TIMEOUT));  // still held once
  EXPECT_TRUE(ReleaseMutex(m));
  // Two holds, two releases: this thread owns nothing any more, whether or not the other thread
  // has already taken the mutex.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  ASSERT_EQ(WaitForSingleObject(t, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 1;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(t);
  // The thread ended while owning it.
  EXPECT_EQ(WaitForSingleObject(m, 20000), static_cast<DWORD>(WAIT_ABANDONED));
  // An abandoned wait still hands over ownership, so the release succeeds. The next wait reports a
  // normal result, because abandonment is told only once.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST(Mutexes, NamedMutexOpenedTwiceInOneProcessIsOneObject) {
  HANDLE a = CreateMutexA(nullptr, TRUE, "Duskmire test local mutex");
  // The last error is read after a successful create too, as it alone tells a new object from an
  // existing one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // For an existing mutex the request for ownership is ignored. The count stays 1, the wait below
  // makes it 2, and the third release fails.
  HANDLE b = CreateMutexA(nullptr, TRUE, "Duskmire test local mutex");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(b, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // same owner: recursion
  EXPECT_TRUE(ReleaseMutex(b));
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_FALSE(ReleaseMutex(a));
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Threads, SuspendedStartResumeAndSelfSuspension) {
  HANDLE t =
      CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(77), CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // ResumeThread returns the suspend count from before the call, here the 1 from CREATE_SUSPENDED.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 77u);
  CloseHandle(t);

  std::atomic<int> stage{0};
  DWORD id = 0;
  HANDLE s = CreateThread(nullptr, 0, SuspendSelfThenFinish, &stage, 0, &id);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  while (stage.load() == 0) Sleep(1);
  // Resume only counts once the thread has suspended itself; until then it reports 0 and changes nothing.
  for (int i = 0; i < 20000 && ResumeThread(s) == 0; ++i) Sleep(1);
  // stage lives on this stack, so the thread must have ended before the test returns.
  EXPECT_EQ(WaitForSingleObject(s, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(stage.load(), 2);
  CloseHandle(s);
}

TEST(CriticalSections, SerialiseThreads) {
  Counter c;
  InitializeCriticalSection(&c.cs);
  HANDLE t[3];
  for (auto& h : t) h = CreateThread(nullptr, 0, CountUnderLock, &c, 0, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, t, TRUE, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Three threads with 20000 steps each.
  EXPECT_EQ(c.value, 60000);
  // Succeeds only if the threads' enters and leaves balanced out, since this thread does not own
  // the lock.
  EXPECT_TRUE(TryEnterCriticalSection(&c.cs));
  LeaveCriticalSection(&c.cs);
  DeleteCriticalSection(&c.cs);
  for (auto& h : t) CloseHandle(h);
}

TEST(Handles, DuplicateKeepsTheObject) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  CloseHandle(e);
  // The object lives as long as one handle to it is open, so the copy still works after the first
  // was closed.
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(copy);
  // A process handle is signalled when the process ends, so waiting for the running process times
  // out.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
}
