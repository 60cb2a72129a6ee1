// Threads: CreateThread, suspension, exit codes, Sleep.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kernel/Objects.h"

namespace dmplat::kernel {

namespace {

// Runs Win32 threads on detached pthreads, with a shared ThreadObject holding the id, suspend
// count, priority and exit code. CreateThread fills the object and hands it to ThreadMain, which
// publishes the id, waits at the gate until the suspend count is 0, runs the procedure and calls
// Finish. The handle functions resolve a handle back to that object and use it under its lock or
// through its atomics. Waiters sleep on seq and test done.
class ThreadObject final : public KernelObject {
 public:
  bool Waitable() const override { return true; }
  bool NeedsPolling() const override { return false; }
  WaitResult TryWait() override { return done.load() ? WaitResult::Signaled : WaitResult::NotSignaled; }
  WaitResult Wait(const Deadline& deadline) override {
    for (;;) {
      // seq is read before done: if Finish runs in between, seq no longer equals seen and the
      // futex wait does not sleep through the end.
      std::uint32_t seen = seq.load();
      if (done.load()) return WaitResult::Signaled;
      if (!FutexWait(&seq, seen, deadline, false)) return TryWait();
    }
  }
  // The order matters: the code is stored before done, so whoever sees done reads the final code,
  // and seq changes before the wake.
  void Finish(DWORD code) {
    exitCode.store(code);
    done.store(1);
    seq.fetch_add(1);
    FutexWakeAll(&seq, false);
    NotifyLocalChange();
  }

  std::atomic<std::uint32_t> done{0};
  std::atomic<std::uint32_t> seq{0};
  // Reads STILL_ACTIVE (259) until Finish; a procedure that itself returns 259 looks the same
  // here, and only done tells them apart.
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  std::atomic<DWORD> tid{0};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
  bool ours = false;  // made by CreateThread

  std::mutex lock;
  // Signals two events, the id being published and the count reaching 0, so each wait needs its
  // own predicate.
  std::condition_variable resumed;
  DWORD suspendCount = 0;
  bool started = false;  // past its start gate (running its procedure)
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;

  // Blocks the calling thread (which must be this one) while the count is above 0.
  void Gate(std::unique_lock<std::mutex>& held) {
    resumed.wait(held, [&] { return suspendCount == 0; });
  }
};

thread_local std::shared_ptr<ThreadObject> t_self;

void* ThreadMain(void* arg) {
  auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(arg);
  std::shared_ptr<ThreadObject> self = std::move(*holder);
  // The heap holder carried a reference through the void pointer; this thread owns it once
  // pthread_create has succeeded.
  delete holder;
  t_self = self;
  {
    std::unique_lock<std::mutex> held(self->lock);
    self->tid.store(CurrentThreadId());
    self->resumed.notify_all();  // CreateThread waits for the id
    self->Gate(held);
    self->started = true;
  }
  // Runs with the lock released, so other calls can take it meanwhile.
  DWORD code = self->start(self->parameter);
  self->Finish(code);
  return nullptr;
}

std::shared_ptr<ThreadObject> ThreadOf(HANDLE handle) {
  return std::dynamic_pointer_cast<ThreadObject>(ResolveHandle(handle));
}

}  // namespace

ObjectPtr CurrentThreadObject() {
  if (!t_self) {
    t_self = std::make_shared<ThreadObject>();
    t_self->tid.store(CurrentThreadId());
    // A thread not made by CreateThread has no gate to pass, so it counts as running from the
    // start.
    t_self->started = true;
  }
  return t_self;
}

}  // namespace dmplat::kernel

using namespace dmplat::kernel;

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                               LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                               DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->ours = true;
  thread->start = lpStartAddress;
  thread->parameter = lpParameter;
  thread->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Small requests are raised to 1 MiB: 65536 becomes 1048576. Zero keeps the host's default.
  if (dwStackSize > 0) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(dwStackSize, 1u << 20));
  auto* holder = new std::shared_ptr<ThreadObject>(thread);
  pthread_t id;
  int r = pthread_create(&id, &attr, ThreadMain, holder);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete holder;
    SetLastError(r == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(r));
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> held(thread->lock);
    // Returns for a suspended thread too, since the id is published before the gate.
    thread->resumed.wait(held, [&] { return thread->tid.load() != 0; });
  }
  if (lpThreadId) *lpThreadId = thread->tid.load();
  return AddHandle(thread);
}

extern "C" DWORD ResumeThread(HANDLE hThread) {
  auto thread = ThreadOf(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> held(thread->lock);
  DWORD previous = thread->suspendCount;
  // With a count of 2 the first call returns 2 and the thread stays blocked; the second returns 1
  // and wakes it.
  if (thread->suspendCount > 0 && --thread->suspendCount == 0) thread->resumed.notify_all();
  return previous;
}

extern "C" DWORD SuspendThread(HANDLE hThread) {
  auto thread = ThreadOf(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::unique_lock<std::mutex> held(thread->lock);
  bool self = thread->tid.load() == CurrentThreadId();
  // Another thread can be held only before its gate. The lock keeps started from changing between
  // this test and the increment.
  if (!self && thread->started) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  DWORD previous = thread->suspendCount++;
  // Blocks here, releasing the lock, until ResumeThread calls from other threads bring the count
  // to 0.
  if (self) thread->Gate(held);
  return previous;
}

extern "C" BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = ThreadOf(hThread);
  if (!thread) {
    // The main thread of a process made by CreateProcess answers with the process's code.
    ObjectPtr other = LookupHandle(hThread);
    if (other && other->Waitable() && lpExitCode) {
      HANDLE dup = AddHandle(other);
      BOOL ok = GetExitCodeProcess(dup, lpExitCode);
      CloseHandle(dup);
      return ok;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->exitCode.load();
  return TRUE;
}

extern "C" BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  auto thread = ThreadOf(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  thread->priority.store(nPriority);  // remembered; the host scheduler is left alone
  return TRUE;
}

extern "C" int GetThreadPriority(HANDLE hThread) {
  auto thread = ThreadOf(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return thread->priority.load();
}

extern "C" HANDLE GetCurrentThread() {
  return DM_CURRENT_THREAD_HANDLE;
}

extern "C" DWORD GetCurrentThreadId() {
  return CurrentThreadId();
}

extern "C" void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // Taken as a number, INFINITE would end after about 49.7 days, so it loops instead.
  if (dwMilliseconds == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
