// Events, mutexes, critical sections and interlocked operations.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "kernel/Named.h"
#include "kernel/Objects.h"

namespace dmplat::kernel {

namespace {

// Win32 events, mutexes, critical sections and interlocked operations, built on futexes, robust
// pthread mutexes and compiler atomics. The create and open calls turn a name into state mapped
// between processes, or put unnamed state on the heap, then wrap it in a KernelObject and add that
// to the handle table. Later calls find the object by handle and act on its state, while mutex
// ownership is recorded per thread in t_owned. Setting an event or letting go of a mutex calls
// NotifyLocalChange, so waits on several objects look again. The atomics must be lock-free because
// processes share them through mapped memory.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared atomics");

struct EventState {
  // 1 while signalled, else 0. It is kept apart from seq so that an auto-reset event can be taken
  // without disturbing the word the waiters sleep on.
  std::atomic<std::uint32_t> signaled;
  std::atomic<std::uint32_t> seq;  // futex word, bumped by every SetEvent
  std::uint32_t manual;
};

// The owning thread holds `hold`, a robust mutex: when the owner's process dies the next locker is told
// (EOWNERDEAD). A thread of this process that ends while owning sets `abandoned` and lets go.
struct MutexState {
  pthread_mutex_t hold;
  // Set by a thread that ends while owning and cleared by the next locker in Took(). EOWNERDEAD
  // covers the death of an owner that never got to unlock.
  std::atomic<std::uint32_t> abandoned;
};
// Named state is built in place inside the mapping, which offers just kNamedStateSize bytes, so a
// state that grows past that must fail to compile.
static_assert(sizeof(EventState) <= kNamedStateSize && sizeof(MutexState) <= kNamedStateSize, "state size");

// Builds the state in raw memory, either a heap block or a fresh named mapping. It must run once
// per object, before another thread or process can see the state.
void InitEvent(void* memory, bool manual, bool initial) {
  auto* s = new (memory) EventState;
  s->signaled.store(initial ? 1 : 0);
  s->seq.store(0);
  s->manual = manual ? 1 : 0;
}

void InitMutex(void* memory, bool shared) {
  auto* s = new (memory) MutexState;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  // Without this attribute a pthread mutex works only within one process, so named mutexes need it
  // and unnamed ones do not.
  if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&s->hold, &attr);
  pthread_mutexattr_destroy(&attr);
  s->abandoned.store(0);
}

class EventObject final : public KernelObject {
 public:
  EventObject(EventState* state, std::shared_ptr<void> keep, bool shared)
      : state_(state), keep_(std::move(keep)), shared_(shared) {}
  bool Waitable() const override { return true; }
  // Set() calls NotifyLocalChange only in its own process, so a shared event has to be polled by
  // waits on several objects.
  bool NeedsPolling() const override { return shared_; }
  WaitResult TryWait() override {
    if (state_->manual) return state_->signaled.load() ? WaitResult::Signaled : WaitResult::NotSignaled;
    std::uint32_t one = 1;
    // The exchange from 1 to 0 is atomic, so of several threads woken by one SetEvent just one
    // gets the signal and the others see 0.
    return state_->signaled.compare_exchange_strong(one, 0) ? WaitResult::Signaled : WaitResult::NotSignaled;
  }
  WaitResult Wait(const Deadline& deadline) override {
    for (;;) {
      // seq must be read before the signal is tested. If Set() runs between the two steps, seq no
      // longer matches and FutexWait returns at once; read the other way round, that wake-up would
      // be lost and the thread could sleep on a signalled event.
      std::uint32_t seq = state_->seq.load();
      WaitResult r = TryWait();
      if (r != WaitResult::NotSignaled) return r;
      // One last try after the deadline takes a signal that arrived just as time ran out. A
      // deadline already passed thus still tests the event.
      if (!FutexWait(&state_->seq, seq, deadline, shared_)) return TryWait();
    }
  }
  void Undo() override {
    // A manual-reset event lost nothing in TryWait, so there is nothing to return. An auto-reset
    // one goes through Set() so that threads that went to sleep meanwhile are woken.
    if (!state_->manual) Set();
  }
  void Set() {
    // The signal is stored before seq is bumped, so a waiter that sees the new seq also finds the
    // signal. All waiters are woken, and those that miss an auto-reset signal go back to sleep.
    state_->signaled.store(1);
    state_->seq.fetch_add(1);
    FutexWakeAll(&state_->seq, shared_);
    NotifyLocalChange();
  }
  void Reset() { state_->signaled.store(0); }

 private:
  EventState* state_;
  // For an unnamed event this frees the heap block with its last user; for a named one it holds
  // the mapping open.
  std::shared_ptr<void> keep_;  // the memory of the state
  bool shared_;
};

// Mutexes the calling thread owns, by object identity, with their recursion counts. What a thread still
// owns when it ends is released as abandoned.
struct Owned {
  // Waits that succeeded less releases; `hold` itself is locked once whatever the count, and is
  // unlocked when this reaches 0.
  std::uint32_t count;
  MutexState* state;
  // Keeps the state alive while it is owned, even if the handles to the mutex are closed first.
  std::shared_ptr<void> keep;
};
struct OwnedMutexes {
  std::unordered_map<std::uint64_t, Owned> map;
  ~OwnedMutexes() {
    for (auto& entry : map) {
      // The flag is set before the unlock so that the next locker is sure to see it. The map, and
      // with it each `keep`, goes away after this loop, so the memory outlives the unlock.
      entry.second.state->abandoned.store(1);
      pthread_mutex_unlock(&entry.second.state->hold);
    }
    if (!map.empty()) NotifyLocalChange();
  }
};
thread_local OwnedMutexes t_owned;

class MutexObject final : public KernelObject {
 public:
  MutexObject(MutexState* state, std::shared_ptr<void> keep, std::uint64_t identity)
      : state_(state), keep_(std::move(keep)), identity_(identity) {}
  bool Waitable() const override { return true; }
  WaitResult TryWait() override {
    // `hold` is not a recursive mutex: the owner would get EBUSY here and block on itself in
    // Wait(), so ownership has to be checked before the lock is touched.
    if (Recurse()) return WaitResult::Signaled;
    return Took(pthread_mutex_trylock(&state_->hold));
  }
  WaitResult Wait(const Deadline& deadline) override {
    if (Recurse()) return WaitResult::Signaled;
    if (deadline.infinite) return Took(pthread_mutex_lock(&state_->hold));
    // deadline.at counts from the epoch of the steady clock, which is why the lock call names
    // CLOCK_MONOTONIC. 5250000000 ns becomes 5 s and 250000000 ns.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.at.time_since_epoch()).count();
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return Took(pthread_mutex_clocklock(&state_->hold, CLOCK_MONOTONIC, &ts));
  }
  void Undo() override { Release(); }
  bool Release() {
    auto it = t_owned.map.find(identity_);
    // Ownership belongs to the calling thread, so a thread that did not take the mutex gets
    // ERROR_NOT_OWNER even if another thread holds it.
    if (it == t_owned.map.end()) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    if (--it->second.count == 0) {
      // Erasing the entry could drop the last reference to the state, so the reference is moved to
      // a local that lives until after the unlock.
      std::shared_ptr<void> keep = std::move(it->second.keep);
      t_owned.map.erase(it);
      pthread_mutex_unlock(&state_->hold);
      NotifyLocalChange();
    }
    return true;
  }

 private:
  bool Recurse() {
    auto it = t_owned.map.find(identity_);
    if (it == t_owned.map.end()) return false;
    ++it->second.count;
    return true;
  }
  WaitResult Took(int r) {
    bool abandoned = false;
    if (r == EOWNERDEAD) {
      // The kernel handed over the lock of a dead owner. It must be marked consistent before it is
      // unlocked, or the mutex becomes unusable for everyone.
      pthread_mutex_consistent(&state_->hold);
      abandoned = true;
    } else if (r == EBUSY || r == ETIMEDOUT) {
      return WaitResult::NotSignaled;
    } else if (r != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WaitResult::Failed;
    }
    // Reading and clearing in one step reports the abandonment to one locker only. The caller owns
    // the mutex in that case too, and must release it.
    if (state_->abandoned.exchange(0)) abandoned = true;
    t_owned.map[identity_] = Owned{1, state_, keep_};
    return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
  }

  MutexState* state_;
  std::shared_ptr<void> keep_;
  // Key into t_owned. Objects made from the same mapping carry the same serial, so they count as
  // one mutex for recursion and release.
  std::uint64_t identity_;
};

template <class State>
std::shared_ptr<void> OwnState(State* state) {
  // Deleter for unnamed state, matching the raw ::operator new and placement new that made it.
  // Named state must not come here, since its memory belongs to the mapping.
  return std::shared_ptr<void>(state, [](void* p) {
    if constexpr (std::is_same_v<State, MutexState>)
      pthread_mutex_destroy(&static_cast<MutexState*>(p)->hold);
    static_cast<State*>(p)->~State();
    ::operator delete(p);
  });
}

std::string NameOf(LPCSTR name) {
  return name ? std::string(name) : std::string();
}

std::string NameOf(LPCWSTR name) {
  if (!name) return {};
  // With length -1 the count includes the terminator: "abc" gives 4, and the string is cut back to
  // 3 characters below.
  int n = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

HANDLE MakeEvent(const std::string& name, bool manual, bool initial) {
  if (name.empty()) {
    void* memory = ::operator new(sizeof(EventState));
    InitEvent(memory, manual, initial);
    auto* state = static_cast<EventState*>(memory);
    HANDLE h = AddHandle(std::make_shared<EventObject>(state, OwnState(state), false));
    // Set after AddHandle so that a successful create ends with ERROR_SUCCESS, which callers use
    // to tell a new object from an existing one.
    SetLastError(ERROR_SUCCESS);
    return h;
  }
  bool existed = false;
  DWORD error = 0;
  auto mapping = OpenNamedObject(
      name, NamedKind::Event, true, [&](void* m) { InitEvent(m, manual, initial); }, &existed, &error);
  if (!mapping) {
    SetLastError(error);
    return nullptr;
  }
  auto* state = static_cast<EventState*>(mapping->Data());
  HANDLE h = AddHandle(std::make_shared<EventObject>(state, mapping, true));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE MakeMutex(const std::string& name, bool initialOwner) {
  std::shared_ptr<MutexObject> object;
  bool existed = false;
  if (name.empty()) {
    void* memory = ::operator new(sizeof(MutexState));
    InitMutex(memory, false);
    auto* state = static_cast<MutexState*>(memory);
    object = std::make_shared<MutexObject>(state, OwnState(state), NextObjectSerial());
  } else {
    DWORD error = 0;
    auto mapping = OpenNamedObject(
        name, NamedKind::Mutex, true, [](void* m) { InitMutex(m, true); }, &existed, &error);
    if (!mapping) {
      SetLastError(error);
      return nullptr;
    }
    object =
        std::make_shared<MutexObject>(static_cast<MutexState*>(mapping->Data()), mapping, mapping->Serial());
  }
  // Initial ownership is granted only to the creator. A caller that got an existing mutex sees
  // ERROR_ALREADY_EXISTS and has to wait for it like others.
  if (initialOwner && !existed) object->TryWait();
  HANDLE h = AddHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenNamed(LPCSTR lpName, NamedKind kind) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  DWORD error = 0;
  auto mapping = OpenNamedObject(
      lpName, kind, false, [](void*) {}, &existed, &error);
  if (!mapping) {
    SetLastError(error);
    return nullptr;
  }
  ObjectPtr object;
  if (kind == NamedKind::Event)
    object = std::make_shared<EventObject>(static_cast<EventState*>(mapping->Data()), mapping, true);
  else
    object =
        std::make_shared<MutexObject>(static_cast<MutexState*>(mapping->Data()), mapping, mapping->Serial());
  SetLastError(ERROR_SUCCESS);
  return AddHandle(object);
}

// Sits behind LockImpl, so InitializeCriticalSection must come before entering and
// DeleteCriticalSection after the last leave.
struct CriticalLock {
  std::recursive_mutex mutex;
};

}  // namespace

}  // namespace dmplat::kernel

using namespace dmplat::kernel;

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return MakeEvent(NameOf(lpName), bManualReset != FALSE, bInitialState != FALSE);
}

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return MakeEvent(NameOf(lpName), bManualReset != FALSE, bInitialState != FALSE);
}

extern "C" HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  return OpenNamed(lpName, NamedKind::Event);
}

extern "C" BOOL SetEvent(HANDLE hEvent) {
  auto event = LookupAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set();
  return TRUE;
}

extern "C" BOOL ResetEvent(HANDLE hEvent) {
  auto event = LookupAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Reset();
  return TRUE;
}

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  return MakeMutex(NameOf(lpName), bInitialOwner != FALSE);
}

extern "C" HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return MakeMutex(NameOf(lpName), bInitialOwner != FALSE);
}

extern "C" HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  return OpenNamed(lpName, NamedKind::Mutex);
}

extern "C" BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = LookupAs<MutexObject>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return mutex->Release() ? TRUE : FALSE;
}

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->LockImpl = new CriticalLock;
  cs->RecursionCount = 0;
  cs->OwningThread = 0;
  cs->SpinCount = 0;
}

extern "C" BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
  InitializeCriticalSection(cs);
  // Stored after the initialisation, which zeroes the field. The count is just kept; locking does
  // not use it.
  cs->SpinCount = dwSpinCount;
  return TRUE;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  static_cast<CriticalLock*>(cs->LockImpl)->mutex.lock();
  // The owner and the count are written only while the lock is held.
  cs->OwningThread = CurrentThreadId();
  ++cs->RecursionCount;
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!static_cast<CriticalLock*>(cs->LockImpl)->mutex.try_lock()) return FALSE;
  cs->OwningThread = CurrentThreadId();
  ++cs->RecursionCount;
  return TRUE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs->OwningThread != CurrentThreadId() || cs->RecursionCount <= 0) return;  // not the owner
  // The fields are updated before unlocking, because the next owner may write them as soon as the
  // lock is free. After two enters the first leave takes the count from 2 to 1 and keeps the
  // owner.
  if (--cs->RecursionCount == 0) cs->OwningThread = 0;
  static_cast<CriticalLock*>(cs->LockImpl)->mutex.unlock();
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<CriticalLock*>(cs->LockImpl);
  cs->LockImpl = nullptr;
}

extern "C" LONG InterlockedIncrement(LONG volatile* p) {
  return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
extern "C" LONG InterlockedDecrement(LONG volatile* p) {
  return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
extern "C" LONG InterlockedExchange(LONG volatile* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
extern "C" LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) {
  // Returns the value before the addition, unlike InterlockedIncrement and InterlockedDecrement,
  // which return the new one.
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
extern "C" LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comperand) {
  // On a mismatch the builtin writes the current value into comperand; on a match comperand
  // already equals it, so the old value is returned both ways. With *p at 5, comperand 5 and
  // exchange 9 store 9 and return 5; comperand 3 leaves 5 and returns 5.
  __atomic_compare_exchange_n(p, &comperand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comperand;
}
