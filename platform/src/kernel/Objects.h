// Kernel objects and the process-wide handle table.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace dmplat::kernel {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// A point in time a wait ends at; "infinite" never comes.
struct Deadline {
  bool infinite = true;
  Clock::time_point at{};
  static Deadline After(DWORD milliseconds);
  bool Passed() const { return !infinite && Clock::now() >= at; }
  // The earlier of this deadline and now + slice.
  Deadline Capped(std::chrono::milliseconds slice) const;
};

enum class WaitResult { Signaled, Abandoned, NotSignaled, Failed };

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual bool Waitable() const { return false; }
  // Takes the signal when it is there (an auto-reset event resets, a mutex becomes owned).
  virtual WaitResult TryWait() { return WaitResult::NotSignaled; }
  // Blocks until the object is signalled (and taken) or the deadline passes (NotSignaled).
  virtual WaitResult Wait(const Deadline& deadline);
  // Gives back what a successful TryWait took (used when a wait for all objects cannot complete).
  virtual void Undo() {}
  // True when the object can change without this process noticing (other processes, the kernel), so a
  // wait on several objects must look at it again from time to time.
  virtual bool NeedsPolling() const { return true; }
};

using ObjectPtr = std::shared_ptr<KernelObject>;

// Handle values are multiples of 4 starting at 4; null, (HANDLE)-1 and (HANDLE)-2 are never handed out.
HANDLE AddHandle(ObjectPtr object);
ObjectPtr LookupHandle(HANDLE handle);
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Resolves GetCurrentThread() and GetCurrentProcess() too.
ObjectPtr ResolveHandle(HANDLE handle);

// Futex waits on a 32-bit word, private to the process or shared through a shared mapping.
// Returns false when the deadline passed.
bool FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const Deadline& deadline,
               bool shared);
void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared);

// Bumped whenever an object of this process changes state; waits on several objects sleep on it.
std::atomic<std::uint32_t>& LocalChanges();
void NotifyLocalChange();

DWORD CurrentThreadId();

// The objects behind GetCurrentThread() / GetCurrentProcess().
ObjectPtr CurrentThreadObject();
ObjectPtr CurrentProcessObject();

// Maps errno to a Win32 error code.
DWORD ErrorFromErrno(int error);

}  // namespace dmplat::kernel

#define DM_CURRENT_PROCESS_HANDLE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define DM_CURRENT_THREAD_HANDLE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)))
