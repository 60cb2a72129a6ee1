// The handle table, futex helpers and the waits.
#include "kernel/Objects.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

namespace dmplat::kernel {

namespace {

// An index into slots gives the handle value, so the vector is not compacted: closing a handle
// leaves a null pointer in its place and puts the index on free. The lock guards both vectors
// together.
struct HandleTable {
  std::mutex lock;
  std::vector<ObjectPtr> slots;
  std::vector<std::size_t> free;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives to the very end of the process
  return *table;
}

// Undoes the arithmetic of AddHandle: handle 4 gives slot 0, handle 12 gives slot 2. The pseudo
// handles -1 and -2 fail the multiple-of-4 test. The slot may still lie past the end of the table,
// so callers compare it with slots.size() under the lock.
bool SlotOf(HANDLE handle, std::size_t* slot) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0 || (value & 3) != 0 || value > (std::uintptr_t{1} << 40)) return false;
  *slot = value / 4 - 1;
  return true;
}

// Splits the time for the kernel: 1.5 s becomes tv_sec 1 and tv_nsec 500000000. A negative time is
// raised to zero because the kernel refuses a negative timespec.
timespec ToTimespec(Clock::time_point at) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  if (ns < 0) ns = 0;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

}  // namespace

// Zero milliseconds gives a deadline that has passed at once. The wait loops look at their objects
// before they check the deadline, so such a wait still takes a signal that is already there.
Deadline Deadline::After(DWORD milliseconds) {
  Deadline d;
  if (milliseconds == INFINITE) return d;
  d.infinite = false;
  d.at = Clock::now() + std::chrono::milliseconds(milliseconds);
  return d;
}

// The result is finite even when this deadline is infinite, so a sleeping loop comes back to look
// again. With a 5 ms slice, a deadline 3 ms away stays at 3 ms and one 20 ms away becomes 5 ms.
Deadline Deadline::Capped(std::chrono::milliseconds slice) const {
  Deadline d;
  d.infinite = false;
  d.at = Clock::now() + slice;
  if (!infinite && at < d.at) d.at = at;
  return d;
}

WaitResult KernelObject::Wait(const Deadline& deadline) {
  // Objects without a blocking wait of their own are looked at again every few milliseconds.
  for (;;) {
    WaitResult r = TryWait();
    if (r != WaitResult::NotSignaled) return r;
    if (deadline.Passed()) return WaitResult::NotSignaled;
    // The count is read after the look at the object, so a change between the two does not cut
    // this sleep short; the 5 ms cap bounds the delay.
    std::uint32_t seen = LocalChanges().load();
    FutexWait(&LocalChanges(), seen, deadline.Capped(std::chrono::milliseconds(5)), false);
  }
}

// The slot freed last is used first, so the value of a closed handle can soon stand for a
// different object. Without free slots the table grows: with three slots in use, the new object
// gets slot 3 and handle 16.
HANDLE AddHandle(ObjectPtr object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::size_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

// The reference is copied under the lock, so the object stays alive for the caller even if another
// thread closes the handle meanwhile. A freed slot yields null, like a handle out of range.
ObjectPtr LookupHandle(HANDLE handle) {
  std::size_t slot;
  if (!SlotOf(handle, &slot)) return nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (slot >= t.slots.size()) return nullptr;
  return t.slots[slot];
}

bool RemoveHandle(HANDLE handle) {
  std::size_t slot;
  if (!SlotOf(handle, &slot)) return false;
  ObjectPtr dropped;  // destroyed outside the table lock
  HandleTable& t = Table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    // The test for an empty slot keeps a second close from putting the same index on the free list
    // twice, which would later give two objects one handle.
    if (slot >= t.slots.size() || !t.slots[slot]) return false;
    dropped = std::move(t.slots[slot]);
    t.slots[slot].reset();
    t.free.push_back(slot);
  }
  return true;
}

// The pseudo handles have no slot, so they must be recognised before the table is asked.
ObjectPtr ResolveHandle(HANDLE handle) {
  if (handle == DM_CURRENT_PROCESS_HANDLE) return CurrentProcessObject();
  if (handle == DM_CURRENT_THREAD_HANDLE) return CurrentThreadObject();
  return LookupHandle(handle);
}

// The kernel compares the word with expected as it puts the thread to sleep, so a change made
// after the caller read the word is not slept through. FUTEX_WAIT_BITSET takes an absolute time,
// so repeated calls with one deadline do not lengthen the wait. Waiter and waker must agree on
// shared, or they do not meet.
bool FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const Deadline& deadline,
               bool shared) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex word");
  int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  timespec ts;
  timespec* tsp = nullptr;
  if (!deadline.infinite) {
    if (deadline.Passed()) return false;
    ts = ToTimespec(deadline.at);
    tsp = &ts;
  }
  long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected, tsp, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
  if (r == -1 && errno == ETIMEDOUT) return false;
  return true;  // woken, value changed (EAGAIN) or interrupted: the caller looks again
}

// The word must be changed before this call; otherwise a woken thread finds the old value and
// sleeps again. The count is the largest int, which wakes every waiter.
void FutexWakeAll(std::atomic<std::uint32_t>* word, bool shared) {
  int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, 0x7fffffff, nullptr, nullptr, 0);
}

std::atomic<std::uint32_t>& LocalChanges() {
  static std::atomic<std::uint32_t> changes{0};
  return changes;
}

// Call this after the object's new state is in place. A waiter that read the count earlier then
// either wakes or finds its value outdated, and its next look sees the change.
void NotifyLocalChange() {
  LocalChanges().fetch_add(1);
  FutexWakeAll(&LocalChanges(), false);
}

DWORD CurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

// Several errno values share one Win32 code, so the mapping cannot be reversed. An unlisted value
// becomes ERROR_INVALID_FUNCTION, so a failure does not turn into ERROR_SUCCESS.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EIO:
      return ERROR_READ_FAULT;
    case EFAULT:
      return ERROR_NOACCESS;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case ESRCH:
      return ERROR_INVALID_PARAMETER;
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace dmplat::kernel

using namespace dmplat::kernel;

namespace {

// The index is added to the base code: a signal on the third object gives WAIT_OBJECT_0 + 2.
DWORD ResultCode(WaitResult r, DWORD index) {
  switch (r) {
    case WaitResult::Signaled:
      return WAIT_OBJECT_0 + index;
    case WaitResult::Abandoned:
      return WAIT_ABANDONED_0 + index;
    case WaitResult::NotSignaled:
      return WAIT_TIMEOUT;
    case WaitResult::Failed:
      break;
  }
  return WAIT_FAILED;
}

}  // namespace

extern "C" BOOL CloseHandle(HANDLE hObject) {
  if (hObject == DM_CURRENT_PROCESS_HANDLE || hObject == DM_CURRENT_THREAD_HANDLE) return TRUE;
  if (!RemoveHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle, DWORD, BOOL,
                                DWORD dwOptions) {
  auto isSelf = [](HANDLE process) {
    if (process == DM_CURRENT_PROCESS_HANDLE) return true;
    // GetProcessId gives 0 for a handle that is not a process, which does not match our own id.
    return GetProcessId(process) == GetCurrentProcessId();
  };
  if (!isSelf(hSourceProcessHandle) || (lpTargetHandle && !isSelf(hTargetProcessHandle))) {
    SetLastError(ERROR_NOT_SUPPORTED);  // handles live in one process only
    return FALSE;
  }
  // The new handle refers to the same object, not to a copy. Duplicating a pseudo handle therefore
  // yields an ordinary table handle to the current thread or process object.
  ObjectPtr object = ResolveHandle(hSourceHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpTargetHandle) *lpTargetHandle = AddHandle(object);
  // Without lpTargetHandle this just closes the source. An unknown source has already failed
  // above.
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  return TRUE;
}

// The local reference keeps the object alive during the wait, even if its handle is closed by
// another thread.
extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  ObjectPtr object = ResolveHandle(hHandle);
  if (!object || !object->Waitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  WaitResult r = object->Wait(Deadline::After(dwMilliseconds));
  if (r == WaitResult::Failed) return WAIT_FAILED;  // the object set the error
  return ResultCode(r, 0);
}

extern "C" DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                        DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<ObjectPtr> objects(nCount);
  bool polling = false;
  for (DWORD i = 0; i < nCount; ++i) {
    objects[i] = ResolveHandle(lpHandles[i]);
    if (!objects[i] || !objects[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    for (DWORD j = 0; bWaitAll && j < i; ++j) {
      if (lpHandles[j] == lpHandles[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);  // Windows refuses duplicates in a wait for all
        return WAIT_FAILED;
      }
    }
    // One object that needs polling makes the whole wait wake up regularly.
    polling = polling || objects[i]->NeedsPolling();
  }
  if (nCount == 1) return WaitForSingleObject(lpHandles[0], dwMilliseconds);

  Deadline deadline = Deadline::After(dwMilliseconds);
  for (;;) {
    // Read before the objects are looked at: a change during the looks makes the futex call return
    // at once instead of being missed.
    std::uint32_t seen = LocalChanges().load();
    if (!bWaitAll) {
      // The lowest index wins when several objects are signalled, and only that object is taken.
      for (DWORD i = 0; i < nCount; ++i) {
        WaitResult r = objects[i]->TryWait();
        if (r == WaitResult::Failed) return WAIT_FAILED;
        if (r != WaitResult::NotSignaled) return ResultCode(r, i);
      }
    } else {
      // Takes the objects in order and gives them back in reverse if one is missing. With three
      // objects and the third not ready, taken stops at 2 and objects 1 and 0 are undone. The
      // value nCount in abandoned means none was; otherwise it keeps the first such index.
      DWORD taken = 0;
      DWORD abandoned = nCount;
      for (; taken < nCount; ++taken) {
        WaitResult r = objects[taken]->TryWait();
        if (r == WaitResult::Failed) {
          while (taken > 0) objects[--taken]->Undo();
          return WAIT_FAILED;
        }
        if (r == WaitResult::NotSignaled) break;
        if (r == WaitResult::Abandoned && abandoned == nCount) abandoned = taken;
      }
      if (taken == nCount) return abandoned < nCount ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
      while (taken > 0) objects[--taken]->Undo();
    }
    if (deadline.Passed()) return WAIT_TIMEOUT;
    Deadline until = polling ? deadline.Capped(std::chrono::milliseconds(5)) : deadline;
    FutexWait(&LocalChanges(), seen, until, false);
  }
}
