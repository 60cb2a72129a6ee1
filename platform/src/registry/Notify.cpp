// Change notifications: digests of watched keys, and the watcher thread on the store folder.
#include "registry/Notify.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <winbase.h>
#include <winerror.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "registry/StoreFile.h"

namespace dmplat::registry {
namespace {

// The length prefix keeps neighbouring strings apart: "ab" then "c" and "a" then "bc" would
// otherwise give the same bytes. Host byte order is fine here, as digests are only compared within
// the process.
void AppendBytes(std::string* out, const std::string& bytes) {
  std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
  out->append(reinterpret_cast<const char*>(&n), sizeof n);
  out->append(bytes);
}

std::string U16Bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

// Writes a tagged record for each thing the filter looks at, prefixed with its place below the
// watched key. Values are compared by name, type and data, not by write time. A filter with
// neither of the two tested bits gives an empty digest, so such a watch ends only when its key
// goes away or its owner closes.
void Digest(const Key& key, DWORD filter, bool subtree, const std::u16string& where, std::string* out) {
  if ((filter & REG_NOTIFY_CHANGE_LAST_SET) && !key.values.empty()) {
    out->push_back('V');
    AppendBytes(out, U16Bytes(where));
    for (const Value& v : key.values) {
      AppendBytes(out, U16Bytes(v.name));
      out->append(reinterpret_cast<const char*>(&v.type), sizeof v.type);
      AppendBytes(out, v.data);
    }
  }
  if (filter & REG_NOTIFY_CHANGE_NAME) {
    for (const auto& sub : key.subkeys) {
      out->push_back('K');
      AppendBytes(out, U16Bytes(where + u'\\' + sub->upper));
      // The id tells a key deleted and made again under the same name from the one that was there
      // before.
      out->append(reinterpret_cast<const char*>(&sub->id), sizeof sub->id);
    }
  }
  if (subtree)
    for (const auto& sub : key.subkeys) Digest(*sub, filter, true, where + u'\\' + sub->upper, out);
}

// Walks from the hive by name each time instead of keeping a pointer, since the tree may have been
// replaced since arming. A different key at the same path has another id and counts as gone. An
// empty path yields the hive itself.
const Key* FindWatched(const Watch& w) {
  const Key* key = &State().cache.store.hives[w.hive];
  for (const auto& name : w.path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key->id == w.id ? key : nullptr;
}

std::string DigestOf(const Key& key, const Watch& w) {
  std::string d;
  Digest(key, w.filter, w.subtree, u"", &d);
  return d;
}

// Closes the watch's own duplicate of the event, so the caller must erase the watch right after
// and not fire it twice.
void Fire(Watch& w) {
  SetEvent(w.event);
  CloseHandle(w.event);
}

void WatcherLoop(int fd) {
  RegistryState& state = State();
  alignas(inotify_event) char buf[4096];
  for (;;) {
    // Blocks without the mutex. The event contents are never looked at: any activity in the folder
    // just leads to a refresh.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard<std::mutex> guard(state.mutex);
    // Tested under the mutex, so once AtExit has set the flag the thread leaves without touching
    // the tree.
    if (state.exiting) return;
    if (!state.watches.empty()) Refresh(false);
  }
}

// Holding the mutex across the fork means the child never inherits a half-changed state or a mutex
// locked by a thread it does not have. Both sides unlock it afterwards.
void ForkPrepare() {
  State().mutex.lock();
}
void ForkParent() {
  State().mutex.unlock();
}
void ForkChild() {
  // The watcher thread does not exist in the child; it starts anew when the child arms a notification.
  RegistryState& state = State();
  // The child closes only its own copy of the descriptor; the parent's watcher goes on.
  if (state.watcher.fd >= 0) close(state.watcher.fd);
  state.watcher = Watcher{};
  state.mutex.unlock();
}
void AtExit() {
  RegistryState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.exiting = true;
}

// Called with the mutex held.
void WatchFolder(const std::string& dir) {
  Watcher& watcher = State().watcher;
  // True before the first watch and in a child after a fork, the two cases where this process has
  // no watcher thread.
  if (watcher.pid != getpid()) {
    static std::once_flag hooks;
    // The hooks are registered once per process image; a forked child inherits them, so
    // registering again would run them twice and lock the mutex twice.
    std::call_once(hooks, [] {
      pthread_atfork(ForkPrepare, ForkParent, ForkChild);
      std::atexit(AtExit);
    });
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "registry: no inotify (%s); changes by other processes are noticed late\n",
                   std::strerror(errno));
      return;
    }
    watcher = Watcher{};
    watcher.pid = getpid();
    watcher.fd = fd;
    std::thread(WatcherLoop, fd).detach();
  }
  // Every time: the folder may have been made anew since (adding the same folder again is harmless).
  if (inotify_add_watch(watcher.fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE) < 0)
    std::fprintf(stderr, "registry: cannot watch %s: %s\n", dir.c_str(), std::strerror(errno));
}

}  // namespace

LSTATUS ArmWatch(std::uintptr_t owner, std::size_t hive, const std::vector<std::u16string>& path,
                 const Key& key, bool subtree, DWORD filter, HANDLE event) {
  RegistryState& state = State();
  Watch w;
  // The watch gets its own handle to the event, so it can still be set after the caller closes the
  // original.
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &w.event, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return ERROR_INVALID_HANDLE;
  w.storePath = state.cache.path;
  w.owner = owner;
  w.hive = hive;
  w.path = path;
  w.id = key.id;
  w.subtree = subtree;
  w.filter = filter;
  // Must come after subtree and filter are set, since DigestOf reads them from the watch.
  w.digest = DigestOf(key, w);
  state.watches.push_back(std::move(w));
  WatchFolder(StoreDir());
  return ERROR_SUCCESS;
}

void CheckWatches() {
  RegistryState& state = State();
  for (std::size_t i = 0; i < state.watches.size();) {
    Watch& w = state.watches[i];
    // Watches armed on another store path are left waiting, since the current tree says nothing
    // about their keys.
    const bool current = w.storePath == state.cache.path;
    const Key* key = current ? FindWatched(w) : nullptr;
    if (current && (!key || DigestOf(*key, w) != w.digest)) {
      Fire(w);
      // A watch fires once and is dropped. The index stays put because erasing moves the next
      // watch into this slot.
      state.watches.erase(state.watches.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void FireWatchesOf(std::uintptr_t owner) {
  auto& watches = State().watches;
  for (std::size_t i = 0; i < watches.size();) {
    if (watches[i].owner == owner) {
      Fire(watches[i]);
      watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace dmplat::registry
