// Owned threads that run their owner's Run. A thread is made suspended and first runs when its owner
// starts it; it parks on a condition variable (never by suspending itself), so a wake-up given between its
// look at the state and its wait is not lost, and it can be ended while parked.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

template <int N>
class CThreadT {
 public:
  CThreadT() : m_hThread(NULL), m_dwThreadId(0) {}
  virtual ~CThreadT() {
    if (m_hThread) CloseHandle(m_hThread);
  }
  virtual HANDLE GetThreadHandle() { return m_hThread; }

 protected:
  HANDLE m_hThread;
  DWORD m_dwThreadId;
};

template <class T, class Base>
class CThreadImpl : public Base {
 public:
  CThreadImpl() : m_bStarted(false), m_bQuit(false) {
    this->m_hThread =
        CreateThread(NULL, 0, &CThreadImpl::Procedure, this, CREATE_SUSPENDED, &this->m_dwThreadId);
  }
  ~CThreadImpl() override { EndThread(); }

  // Lets the thread run (the first call), and wakes it when it is parked.
  void StartThread() {
    if (!this->m_hThread) return;
    if (!m_bStarted.exchange(true)) ResumeThread(this->m_hThread);
    WakeThread();
  }
  // Call after changing what a parked thread waits for.
  void WakeThread() {
    { std::lock_guard<std::mutex> guard(m_WakeLock); }
    m_Wake.notify_all();
  }
  // Asks the thread to end, wakes it and waits for it. Never call from the thread itself.
  void EndThread() {
    if (!this->m_hThread || m_bEnded) return;
    m_bQuit = true;
    if (!m_bStarted.exchange(true)) ResumeThread(this->m_hThread);
    WakeThread();
    if (GetCurrentThreadId() != this->m_dwThreadId) WaitForSingleObject(this->m_hThread, INFINITE);
    m_bEnded = true;
  }
  bool QuitRequested() const { return m_bQuit; }

 protected:
  // On the thread: waits until `ready()` holds or the thread is asked to end; false when asked to end.
  template <class P>
  bool Park(P ready) {
    std::unique_lock<std::mutex> lock(m_WakeLock);
    m_Wake.wait(lock, [&] { return m_bQuit.load() || ready(); });
    return !m_bQuit;
  }
  // On the thread: sleeps `ms` milliseconds unless asked to end first; false when asked to end.
  bool Nap(DWORD ms) {
    std::unique_lock<std::mutex> lock(m_WakeLock);
    m_Wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_bQuit.load(); });
    return !m_bQuit;
  }

 private:
  static DWORD WINAPI Procedure(LPVOID self) {
    auto* impl = static_cast<CThreadImpl*>(self);
    if (impl->m_bQuit) return 0;
    return static_cast<T*>(impl)->Run();
  }

  std::atomic<bool> m_bStarted;
  std::atomic<bool> m_bQuit;
  bool m_bEnded = false;
  std::mutex m_WakeLock;
  std::condition_variable m_Wake;
};
