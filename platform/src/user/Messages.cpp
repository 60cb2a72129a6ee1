// Message queues, one per thread: posting, sending (within the thread, across threads and across
// processes), retrieval in Win32's order (sent, posted and input, quit, paint, timers), timers, dispatch,
// key translation and registered messages.
#include <unistd.h>

#include <algorithm>

#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

// Gives each thread that uses messages a ThreadQueue, made on first use by CurrentQueue and
// retired here when the thread ends. Posted messages, sent messages and timers sit in the queue,
// while quit and paint are flags that Retrieve turns into messages when nothing earlier matches.
// Sending to another thread puts a SentMessage in its queue and waits in AwaitReply, which keeps
// serving the sender's own incoming messages so that two threads sending to each other do not
// block. One mutex, S().m, guards the queues and windows and is released around window procedures,
// since these call back into the same functions.
struct QueueHolder {
  QueuePtr queue;
  ~QueueHolder() {
    if (!queue) return;
    std::vector<SentPtr> orphans;
    {
      std::lock_guard<std::mutex> lock(S().m);
      // Retiring the queue and taking its unanswered messages happen under one lock, so no sender
      // can add a message that would be missed.
      queue->alive = false;
      orphans.assign(queue->sent.begin(), queue->sent.end());
      queue->sent.clear();
      S().queues.erase(queue->threadId);
    }
    for (auto& s : orphans) {
      // Set before the reply, which marks the message done: AwaitReply then reports failure
      // instead of taking the 0 for an answer. The replies run after the lock is released because
      // the one from SendToThread takes it itself.
      s->abandoned = true;
      if (s->reply) s->reply(0);
    }
  }
};
thread_local QueueHolder t_queue;

// Needs S().m held for the descendant test. A filter of -1 accepts only messages without a window,
// any other window also accepts its descendants, and a range of 0 to 0 means every message.
bool Matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter && !IsDescendantLocked(filter, m.hwnd)) {
    return false;
  }
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

bool InRange(UINT msg, UINT min, UINT max) {
  return (min == 0 && max == 0) || (msg >= min && msg <= max);
}

// The wheel message lies just past this range, so it skips the hit test in Retrieve, and
// GetQueueStatus has to name it separately.
bool IsMouseMessage(UINT m) {
  return m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK;
}

void UpdateKeysLocked(ThreadQueue& q, const QueuedMessage& e) {
  auto set = [&](int vk, bool down) {
    if (vk <= 0 || vk > 255) return;
    // Bit 0x80 means down and bit 0x01 is the toggle, flipped only when a key goes from up to
    // down. Starting at 0: press 0x81, auto-repeat 0x81, release 0x01, press 0x80, release 0.
    if (down && !(q.keys[vk] & 0x80)) q.keys[vk] ^= 0x01;
    q.keys[vk] = static_cast<BYTE>((q.keys[vk] & 0x01) | (down ? 0x80 : 0));
  };
  UINT m = e.msg.message;
  if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_KEYUP || m == WM_SYSKEYUP) {
    set(e.keyVk, e.keyDown);
    auto both = [&](int generic, int left, int right) {
      // The generic key stays down while either side is held: releasing left Shift with right
      // Shift still pressed leaves VK_SHIFT down.
      if (e.keyVk == left || e.keyVk == right || e.keyVk == generic)
        set(generic, (q.keys[left] & 0x80) || (q.keys[right] & 0x80) || (e.keyVk == generic && e.keyDown));
    };
    both(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    both(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    both(VK_MENU, VK_LMENU, VK_RMENU);
  } else if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) {
    set(VK_LBUTTON, m == WM_LBUTTONDOWN);
  } else if (m == WM_RBUTTONDOWN || m == WM_RBUTTONUP) {
    set(VK_RBUTTON, m == WM_RBUTTONDOWN);
  } else if (m == WM_MBUTTONDOWN || m == WM_MBUTTONUP) {
    set(VK_MBUTTON, m == WM_MBUTTONDOWN);
  }
}

// Runs every message sent to this thread. Called and returns with the lock held.
void ProcessSentLocked(const QueuePtr& q, std::unique_lock<std::mutex>& lk) {
  while (!q->sent.empty()) {
    SentPtr s = q->sent.front();
    // Taken off before the lock is released, so a nested retrieval inside the window procedure
    // cannot run the same message twice. The local pointer keeps it alive meanwhile.
    q->sent.pop_front();
    ++q->inSend;
    // Window procedures send, post and look up windows, all of which take this lock, so holding it
    // here would deadlock.
    lk.unlock();
    LRESULT r = 0;
    if (s->call)
      s->call();
    else
      r = CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
    if (s->reply) s->reply(r);
    lk.lock();
    --q->inSend;
  }
}

// Waits for a message sent to another thread to be answered, answering this thread's own incoming
// messages meanwhile. False on time-out.
bool AwaitReply(const SentPtr& s, const QueuePtr& self, DWORD timeoutMs) {
  auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lk(S().m);
  for (;;) {
    // This may release the lock to run messages, and the reply can arrive during that time, so
    // done is tested afterwards and before any wait.
    ProcessSentLocked(self, lk);
    if (s->done) return !s->abandoned;
    if (timeoutMs == INFINITE) {
      self->cv.wait(lk);
    } else if (self->cv.wait_until(lk, until) == std::cv_status::timeout && !s->done) {
      // Time is up, but messages that arrived with the deadline are still served, and a reply that
      // came in the meantime counts.
      ProcessSentLocked(self, lk);
      if (s->done) return !s->abandoned;
      return false;
    }
  }
}

bool SendToThread(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs,
                  LRESULT* result) {
  QueuePtr self = CurrentQueue();
  auto s = std::make_shared<SentMessage>();
  s->hwnd = w->hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  // Weak, so a late reply does not keep the queue of an ended thread alive. The reply holds the
  // message itself as a raw pointer, because a shared one would make the message own itself.
  std::weak_ptr<ThreadQueue> weakSelf = self;
  SentMessage* raw = s.get();
  s->reply = [raw, weakSelf](LRESULT r) {
    std::lock_guard<std::mutex> lock(S().m);
    raw->result = r;
    raw->done = true;
    if (QueuePtr q = weakSelf.lock()) q->cv.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(S().m);
    QueuePtr target = QueueOfLocked(w->threadId);
    if (!target) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    target->sent.push_back(s);
    target->cv.notify_all();
  }
  bool ok = AwaitReply(s, self, timeoutMs);
  std::lock_guard<std::mutex> lock(S().m);
  if (!ok) {
    // Too late: the receiver may still run it, but its answer goes nowhere.
    s->reply = nullptr;
    // Withdraws the message if no thread has started on it yet, so it will not run after the
    // sender has given up.
    for (auto& e : S().queues) {
      auto& list = e.second->sent;
      list.erase(std::remove(list.begin(), list.end(), s), list.end());
    }
    SetLastError(s->abandoned ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
    return false;
  }
  *result = s->result;
  return true;
}

// Collects handles under the lock so that callers can send without holding it. A window destroyed
// in between is caught by the lookup of the later send or post.
std::vector<HWND> BroadcastTargets() {
  std::vector<HWND> list;
  std::lock_guard<std::mutex> lock(S().m);
  for (auto& e : S().windows)
    if (!e.second->parent && e.second->created) list.push_back(e.second->hwnd);
  return list;
}

}  // namespace

// Takes S().m when it creates the queue, so call it before locking that mutex. A thread that never
// got here has no queue, and posting to it fails.
QueuePtr CurrentQueue() {
  if (!t_queue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(S().m);
    S().queues[q->threadId] = q;
    t_queue.queue = q;
  }
  return t_queue.queue;
}

QueuePtr QueueOfLocked(DWORD threadId) {
  auto it = S().queues.find(threadId);
  return it == S().queues.end() || !it->second->alive ? nullptr : it->second;
}

void WakeLocked(DWORD threadId) {
  QueuePtr q = QueueOfLocked(threadId);
  if (q) q->cv.notify_all();
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return 0;
    // Only the pointer is read under the lock; the procedure runs without it. A window already
    // gone answers 0.
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool PostLocked(HWND hwnd, DWORD threadId, const QueuedMessage& m) {
  if (hwnd) {
    WindowPtr w = FindLocked(hwnd);
    if (!w) return false;
    // The window decides the thread; the threadId passed in counts only when there is no window.
    threadId = w->threadId;
  }
  QueuePtr q = QueueOfLocked(threadId);
  if (!q) return false;
  q->posted.push_back(m);
  q->cv.notify_all();
  return true;
}

// On the owning thread the call runs before this returns. From another thread it is queued as a
// sent message without a reply, so the caller does not wait, and it is dropped when the window or
// its queue is gone.
void RunOnOwner(HWND hwnd, std::function<void()> call) {
  DWORD tid;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (!w) return;
    tid = w->threadId;
    if (tid != GetCurrentThreadId()) {
      QueuePtr q = QueueOfLocked(tid);
      if (!q) return;
      auto s = std::make_shared<SentMessage>();
      s->call = std::move(call);
      q->sent.push_back(s);
      q->cv.notify_all();
      return;
    }
  }
  call();
}

void DeliverRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool send,
                   std::function<void(LRESULT)> reply) {
  std::lock_guard<std::mutex> lock(S().m);
  WindowPtr w = FindLocked(hwnd);
  if (!w) {
    if (reply) reply(0);
    return;
  }
  if (!send) {
    QueuedMessage m;
    m.msg = MSG{hwnd, msg, wParam, lParam, Now(), S().cursor};
    // The reply is not called for a posted message.
    PostLocked(hwnd, 0, m);
    return;
  }
  QueuePtr q = QueueOfLocked(w->threadId);
  if (!q) {
    if (reply) reply(0);
    return;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  // Nothing waits here: the owning thread calls the reply with the result once it has run the
  // message.
  s->reply = std::move(reply);
  q->sent.push_back(s);
  q->cv.notify_all();
}

// Retrieval shared by GetMessage and PeekMessage.
static bool Retrieve(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait) {
  QueuePtr q = CurrentQueue();
  std::unique_lock<std::mutex> lk(S().m);
  for (;;) {
    // Comes first on each round, so sent messages overtake posted ones even when the filter
    // matches nothing.
    ProcessSentLocked(q, lk);
    bool eaten = false;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!Matches(it->msg, filter, min, max)) continue;
      QueuedMessage e = *it;
      // Looking without removing leaves everything as it was: no key state change, no hit test, no
      // activation.
      if (!remove) {
        *out = e.msg;
        return true;
      }
      q->posted.erase(it);
      if (e.input) {
        // Key state changes as messages are taken out, not as input arrives, so a handler sees the
        // keys as they stood at its message.
        UpdateKeysLocked(*q, e);
        if (e.msg.message == WM_KEYDOWN || e.msg.message == WM_SYSKEYDOWN) {
          // Kept for TranslateMessage, which reuses the character that came with this very key
          // press.
          q->lastKey = e.msg;
          q->lastKeyChar = e.keyChar;
        }
      }
      q->last = e.msg;
      if (e.input && IsMouseMessage(e.msg.message) && e.msg.hwnd) {
        // The window learns what the mouse is over, and a click may activate (or be eaten).
        lk.unlock();
        HWND hwnd = e.msg.hwnd;
        LPARAM screen = MAKELPARAM(e.msg.pt.x, e.msg.pt.y);
        LRESULT hit = SendMessageA(hwnd, WM_NCHITTEST, 0, screen);
        bool eat = false;
        bool down = e.msg.message == WM_LBUTTONDOWN || e.msg.message == WM_RBUTTONDOWN ||
                    e.msg.message == WM_MBUTTONDOWN;
        HWND top = TopLevelOf(hwnd);
        // Only a press in a top-level window that is not active asks about activation; clicks
        // within the active one pass straight through.
        if (down && top && GetActiveWindow() != top) {
          LRESULT ma = SendMessageA(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                    MAKELPARAM(static_cast<WORD>(hit), e.msg.message));
          if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0) ActivateWindow(top, true);
          // MA_ACTIVATEANDEAT activates and swallows the click, while MA_NOACTIVATEANDEAT only
          // swallows it.
          eat = ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT;
        }
        SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                     MAKELPARAM(static_cast<WORD>(hit), e.msg.message));
        lk.lock();
        if (eat) {
          eaten = true;
          // The list may have changed while the lock was released, so the iterator is no longer
          // usable and the search starts over.
          break;
        }
      }
      *out = e.msg;
      return true;
    }
    if (eaten) continue;
    // Reached only when no posted message matches, so what was posted before PostQuitMessage is
    // still delivered first. Any window filter holds the quit back.
    if (q->quit && !filter && InRange(WM_QUIT, min, max)) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, Now(), S().cursor};
      if (remove) q->quit = false;
      return true;
    }
    // Paint messages are made from the window's flag, which is not cleared here, so the same
    // window is reported again until something else clears updatePending.
    if (InRange(WM_PAINT, min, max)) {
      for (auto& e : S().windows) {
        Window& w = *e.second;
        if (!w.updatePending || w.threadId != q->threadId || !w.created) continue;
        if (filter && filter != w.hwnd && !IsDescendantLocked(filter, w.hwnd)) continue;
        if (filter == reinterpret_cast<HWND>(-1)) continue;
        *out = MSG{w.hwnd, WM_PAINT, 0, 0, Now(), S().cursor};
        return true;
      }
    }
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    if (InRange(WM_TIMER, min, max)) {
      for (Timer& t : q->timers) {
        if (filter == reinterpret_cast<HWND>(-1)
                ? t.hwnd != nullptr
                : (filter && t.hwnd != filter && !IsDescendantLocked(filter, t.hwnd)))
          continue;
        if (t.due <= now) {
          *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), Now(), S().cursor};
          if (remove) {
            // Counted from the retrieval and not from the old due time, so missed periods merge: a
            // 100 ms timer due at 100 but fetched at 350 gives one message and is next due at 450.
            t.due = now + std::chrono::milliseconds(t.elapse);
            q->last = *out;
          }
          return true;
        }
        // The earliest timer still ahead limits the wait below. With none the thread sleeps until
        // notified, and each wake-up checks everything from the top.
        next = std::min(next, t.due);
      }
    }
    if (!wait) return false;
    if (next == Clock::time_point::max())
      q->cv.wait(lk);
    else
      q->cv.wait_until(lk, next);
  }
}

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" {

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Neither TRUE nor FALSE: a loop that tests only for nonzero treats this error as a message.
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1)) {
    std::lock_guard<std::mutex> lock(S().m);
    if (!FindLocked(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
  }
  Retrieve(msg, hwnd, min, max, true, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Even when this returns FALSE, messages sent to the thread have been run.
  return Retrieve(msg, hwnd, min, max, (removeFlags & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL WaitMessage(void) {
  QueuePtr q = CurrentQueue();
  MSG m;
  if (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
  std::unique_lock<std::mutex> lk(S().m);
  auto next = Clock::time_point::max();
  for (Timer& t : q->timers) next = std::min(next, t.due);
  // Something may have arrived between the peek and taking the lock, and its notification would be
  // lost, so both lists are checked again before sleeping.
  if (q->posted.empty() && q->sent.empty()) {
    if (next == Clock::time_point::max())
      q->cv.wait(lk);
    else
      q->cv.wait_until(lk, next);
  }
  return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageA(GetCurrentThreadId(), msg, wParam, lParam);
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : BroadcastTargets()) PostMessageA(h, msg, wParam, lParam);
    // Windows of this process were served by the loop above, so its own entries in the shared list
    // are skipped to avoid a second copy.
    for (const SharedWindow& s : SharedList())
      if (s.pid != static_cast<DWORD>(getpid())) SharedPost(s.hwnd, msg, wParam, lParam);
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> lock(S().m);
    QueuedMessage m;
    m.msg = MSG{hwnd, msg, wParam, lParam, Now(), S().cursor};
    if (PostLocked(hwnd, 0, m)) return TRUE;
  }
  // Only a handle that is not local is tried in other processes; a local one that was not found
  // belongs to a window that is gone.
  if (!IsLocalHwnd(hwnd) && SharedPost(hwnd, msg, wParam, lParam)) return TRUE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(S().m);
  QueuedMessage m;
  m.msg = MSG{nullptr, msg, wParam, lParam, Now(), S().cursor};
  if (!PostLocked(nullptr, threadId, m)) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                            PDWORD_PTR result) {
  if (hwnd == HWND_BROADCAST) {
    // The time-out applies to one recipient at a time: three threads that do not answer within
    // 5000 ms hold the caller for about 15 seconds.
    for (HWND h : BroadcastTargets()) SendMessageTimeoutA(h, msg, wParam, lParam, 0, timeout, nullptr);
    for (const SharedWindow& s : SharedList()) {
      LRESULT r;
      if (s.pid != static_cast<DWORD>(getpid())) SharedSend(s.hwnd, msg, wParam, lParam, timeout, &r);
    }
    if (result) *result = 0;
    return TRUE;
  }
  WindowPtr w;
  {
    std::lock_guard<std::mutex> lock(S().m);
    w = FindLocked(hwnd);
  }
  LRESULT r = 0;
  if (w) {
    // On the caller's own thread the procedure is called directly, so the time-out has no effect
    // there.
    if (w->threadId == GetCurrentThreadId()) {
      r = CallProc(hwnd, msg, wParam, lParam);
    } else if (!SendToThread(w, msg, wParam, lParam, timeout, &r)) {
      return 0;
    }
  } else if (hwnd && !IsLocalHwnd(hwnd)) {
    if (!SharedSend(hwnd, msg, wParam, lParam, timeout, &r)) return 0;
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The answer goes through result; the return value only tells success from failure.
  if (result) *result = static_cast<DWORD_PTR>(r);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR r = 0;
  if (hwnd == HWND_BROADCAST) {
    SendMessageTimeoutA(hwnd, msg, wParam, lParam, 0, 5000, &r);
    return 0;
  }
  WindowPtr w;
  {
    std::lock_guard<std::mutex> lock(S().m);
    w = FindLocked(hwnd);
  }
  // The direct path within a thread. Otherwise the wait has no limit, and a failed send leaves r
  // at 0, which looks the same as an answer of 0.
  if (w && w->threadId == GetCurrentThreadId()) return CallProc(hwnd, msg, wParam, lParam);
  SendMessageTimeoutA(hwnd, msg, wParam, lParam, SMTO_NORMAL, INFINITE, &r);
  return static_cast<LRESULT>(r);
}

BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : BroadcastTargets()) SendNotifyMessageA(h, msg, wParam, lParam);
    for (const SharedWindow& s : SharedList())
      if (s.pid != static_cast<DWORD>(getpid())) SharedPost(s.hwnd, msg, wParam, lParam);
    return TRUE;
  }
  {
    std::unique_lock<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(hwnd);
    if (w) {
      if (w->threadId == GetCurrentThreadId()) {
        // CallProc locks S().m itself, so the lock must be released first.
        lock.unlock();
        CallProc(hwnd, msg, wParam, lParam);
        return TRUE;
      }
      QueuePtr q = QueueOfLocked(w->threadId);
      if (!q) return FALSE;
      auto s = std::make_shared<SentMessage>();
      s->hwnd = hwnd;
      s->msg = msg;
      s->wParam = wParam;
      s->lParam = lParam;
      // Without a reply nobody waits, yet the message still runs ahead of posted ones in the
      // target thread.
      q->sent.push_back(s);
      q->cv.notify_all();
      return TRUE;
    }
  }
  if (hwnd && !IsLocalHwnd(hwnd)) return SharedPost(hwnd, msg, wParam, lParam) ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // Tested before the window check so that timers without a window reach their procedure too.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, Now());
    return 0;
  }
  if (!msg->hwnd) return 0;
  {
    std::lock_guard<std::mutex> lock(S().m);
    WindowPtr w = FindLocked(msg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window procedure runs only on the thread that owns the window, so dispatching from another
    // one is refused.
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  char c;
  const MSG& k = q->lastKey;
  // Comparing every field, time included, tells whether this is the key press last retrieved,
  // whose stored character is then used. For any other message the character is worked out from
  // the current key state.
  if (k.hwnd == msg->hwnd && k.message == msg->message && k.wParam == msg->wParam &&
      k.lParam == msg->lParam && k.time == msg->time && q->lastKeyChar)
    c = q->lastKeyChar;
  else
    c = CharOfKey(static_cast<int>(msg->wParam), q->keys);
  if (!c) return FALSE;
  QueuedMessage m;
  m.msg = *msg;
  m.msg.message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  // The unsigned cast keeps characters above 127 positive: 0xE9 stays 0xE9 and is not
  // sign-extended.
  m.msg.wParam = static_cast<unsigned char>(c);
  // Put at the front so that the character comes right after its key press, before any further
  // keys already queued.
  q->posted.push_front(m);
  return TRUE;
}

void PostQuitMessage(int code) {
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  // A flag and not a queued message, so a second call before retrieval merely replaces the exit
  // code.
  q->quit = true;
  q->quitCode = code;
  q->cv.notify_all();
}

DWORD GetMessageTime(void) {
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  return q->last.time;
}

DWORD GetMessagePos(void) {
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  return static_cast<DWORD>(MAKELONG(q->last.pt.x, q->last.pt.y));
}

BOOL InSendMessage(void) {
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  // Counts messages run through ProcessSentLocked, RunOnOwner calls among them; a direct call
  // within the thread does not raise it.
  return q->inSend > 0;
}

DWORD GetQueueStatus(UINT flags) {
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  DWORD now = 0;
  for (auto& m : q->posted) {
    if (!m.input)
      now |= QS_POSTMESSAGE;
    else if (m.msg.message == WM_MOUSEMOVE)
      now |= QS_MOUSEMOVE;
    else if (IsMouseMessage(m.msg.message) || m.msg.message == WM_MOUSEWHEEL)
      now |= QS_MOUSEBUTTON;
    else
      now |= QS_KEY;
  }
  if (!q->sent.empty()) now |= QS_SENDMESSAGE;
  for (auto& e : S().windows)
    if (e.second->updatePending && e.second->threadId == q->threadId) now |= QS_PAINT;
  auto t = Clock::now();
  for (auto& timer : q->timers)
    if (timer.due <= t) now |= QS_TIMER;
  now &= flags;
  // Both halves hold the same bits: a due timer alone, 0x10, gives 0x00100010.
  return (now << 16) | now;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // Short periods are raised to the minimum, so with the usual 10 ms an elapse of 0 or 1 becomes
  // 10.
  elapse = std::max<UINT>(USER_TIMER_MINIMUM, std::min<UINT>(elapse, USER_TIMER_MAXIMUM));
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  if (hwnd) {
    WindowPtr w = FindLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->threadId != q->threadId) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  Timer* slot = nullptr;
  for (Timer& t : q->timers)
    if (t.hwnd == hwnd && t.id == id && (hwnd || id)) slot = &t;
  if (!slot) {
    q->timers.push_back(Timer{});
    slot = &q->timers.back();
    slot->hwnd = hwnd;
    if (!hwnd) {
      // Thread timers get an id of their own, never one in use.
      for (;;) {
        UINT_PTR candidate = q->nextTimerId++;
        // Id 0 is skipped because a return of 0 means failure. An id the caller passed for a new
        // timer without a window is ignored.
        if (candidate == 0) continue;
        bool used = false;
        for (Timer& t : q->timers)
          if (&t != slot && !t.hwnd && t.id == candidate) used = true;
        if (!used) {
          slot->id = candidate;
          break;
        }
      }
    } else {
      slot->id = id;
    }
  }
  slot->elapse = elapse;
  slot->proc = proc;
  slot->due = Clock::now() + std::chrono::milliseconds(elapse);
  q->cv.notify_all();
  // A window timer with id 0 reports 1 so that success is nonzero, but its stored id remains 0,
  // and that is what KillTimer needs.
  return hwnd ? (id ? id : 1) : slot->id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(S().m);
  DWORD tid = GetCurrentThreadId();
  if (hwnd) {
    WindowPtr w = FindLocked(hwnd);
    // Timers sit in the queue of the thread that owns the window, so they can be stopped from
    // another thread as well.
    if (w) tid = w->threadId;
  }
  QueuePtr q = QueueOfLocked(tid);
  if (q) {
    auto& list = q->timers;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != list.end()) {
      // Timer messages are made from this list on retrieval and not queued, so nothing is left
      // over to arrive later.
      list.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
