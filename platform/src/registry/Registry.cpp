// The Reg* functions over the store file "Registry/registry.dat" of the prefix folder.
//
// Every call sees the latest state: the file's identity (device and inode) is compared with the one the
// cached tree came from, and a changed file is read again. Writers replace the file as a whole (temporary
// file, fsync, rename) while holding an exclusive lock on "registry.lock", and read the latest file under
// that lock before they change it, so two processes writing at once lose nothing. The cached file stays
// open, so its inode cannot be reused by a later file and mistaken for it.
#include <dirent.h>
#include <fcntl.h>
#include <platform/Prefix.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winbase.h>
#include <winerror.h>
#include <winreg.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "registry/Store.h"
#include "registry/Text.h"

namespace dmplat::registry {
namespace {

constexpr const char* kStoreName = "registry.dat";
constexpr const char* kLockName = "registry.lock";
constexpr const char* kTempPrefix = "registry.dat.tmp.";

std::mutex g_mutex;  // guards everything below

struct Cache {
  std::string path;
  int fd = -1;          // the file the tree was read from (or written to)
  bool loaded = false;  // the tree reflects path: its file, or its absence
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  Store store;
};
Cache g_cache;

struct HandleRec {
  std::size_t hive = 0;
  std::vector<std::u16string> path;  // upper-case names from the hive root
  std::uint64_t id = 0;              // the key's id: a key deleted and made anew is another key
  REGSAM access = 0;
};
std::map<std::uintptr_t, HandleRec> g_handles;
std::uintptr_t g_nextHandle = 0x10000;

std::string StoreDir() {
  return PrefixSubdir("Registry");
}

// A pending change notification. The event is a duplicate of the caller's handle, closed once it is set.
struct Watch {
  std::string storePath;
  std::uintptr_t owner = 0;  // the key handle it was armed on
  std::size_t hive = 0;
  std::vector<std::u16string> path;
  std::uint64_t id = 0;
  bool subtree = false;
  DWORD filter = 0;
  HANDLE event = nullptr;
  std::string digest;  // what the filter looks at, as it was when armed
};
std::vector<Watch> g_watches;

void AppendBytes(std::string* out, const std::string& bytes) {
  std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
  out->append(reinterpret_cast<const char*>(&n), sizeof n);
  out->append(bytes);
}

std::string U16Bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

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
      out->append(reinterpret_cast<const char*>(&sub->id), sizeof sub->id);
    }
  }
  if (subtree)
    for (const auto& sub : key.subkeys) Digest(*sub, filter, true, where + u'\\' + sub->upper, out);
}

const Key* FindWatched(const Watch& w) {
  const Key* key = &g_cache.store.hives[w.hive];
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

void Fire(Watch& w) {
  SetEvent(w.event);
  CloseHandle(w.event);
}

// Sets and drops the notifications whose key changed (or went away) in the current tree.
void CheckWatches() {
  for (std::size_t i = 0; i < g_watches.size();) {
    Watch& w = g_watches[i];
    const Key* key = w.storePath == g_cache.path ? FindWatched(w) : nullptr;
    if (w.storePath == g_cache.path && (!key || DigestOf(*key, w) != w.digest)) {
      Fire(w);
      g_watches.erase(g_watches.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Other processes replace the store file; an inotify watch on its folder tells this process to look.
struct Watcher {
  pid_t pid = 0;
  int fd = -1;
};
Watcher g_watcher;
std::atomic<bool> g_exiting{false};
LSTATUS Refresh(bool haveLock);

void WatcherLoop(int fd) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_exiting) return;
    if (!g_watches.empty()) Refresh(false);
  }
}

void ForkPrepare() {
  g_mutex.lock();
}
void ForkParent() {
  g_mutex.unlock();
}
void ForkChild() {
  // The watcher thread does not exist in the child; it starts anew when the child arms a notification.
  if (g_watcher.fd >= 0) close(g_watcher.fd);
  g_watcher = Watcher{};
  g_mutex.unlock();
}
void AtExit() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_exiting = true;
}

// Called with g_mutex held.
void WatchFolder(const std::string& dir) {
  if (g_watcher.pid != getpid()) {
    static std::once_flag hooks;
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
    g_watcher = Watcher{};
    g_watcher.pid = getpid();
    g_watcher.fd = fd;
    std::thread(WatcherLoop, fd).detach();
  }
  // Every time: the folder may have been made anew since (adding the same folder again is harmless).
  if (inotify_add_watch(g_watcher.fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE) < 0)
    std::fprintf(stderr, "registry: cannot watch %s: %s\n", dir.c_str(), std::strerror(errno));
}

void DropCache() {
  if (g_cache.fd >= 0) close(g_cache.fd);
  g_cache.fd = -1;
  g_cache.loaded = false;
  g_cache.exists = false;
}

// The tree now reflects the open file fd of path (which the cache takes over).
void KeepFile(const std::string& path, int fd, const struct stat& st) {
  g_cache.path = path;
  g_cache.fd = fd;
  g_cache.dev = st.st_dev;
  g_cache.ino = st.st_ino;
  g_cache.exists = true;
  g_cache.loaded = true;
}

void SetEmpty(const std::string& path) {
  DropCache();
  g_cache.store.Clear();
  g_cache.path = path;
  g_cache.loaded = true;
}

class StoreLock {
 public:
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);
  }
  LSTATUS Acquire(const std::string& dir) {
    fd_ = open(JoinPath(dir, kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return ERROR_CANTWRITE;
    while (flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) return ERROR_CANTWRITE;
    return ERROR_SUCCESS;
  }

 private:
  int fd_ = -1;
};

bool ReadAll(int fd, std::string* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out->clear();
  out->reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

// Renames a damaged store out of the way (unless another process already did) and says so on stderr.
void SetAside(const std::string& dir, const std::string& path, int fd, const std::string& reason,
              bool haveLock) {
  StoreLock lock;
  if (!haveLock) lock.Acquire(dir);
  struct stat now, held;
  if (stat(path.c_str(), &now) != 0 || fstat(fd, &held) != 0 || now.st_dev != held.st_dev ||
      now.st_ino != held.st_ino) {
    std::fprintf(stderr, "registry: the store %s was damaged (%s); it has been replaced meanwhile\n",
                 path.c_str(), reason.c_str());
    return;
  }
  std::string target = path + ".damaged";
  for (int n = 2; access(target.c_str(), F_OK) == 0; ++n)
    target = path + "." + std::to_string(n) + ".damaged";
  if (rename(path.c_str(), target.c_str()) == 0) {
    std::fprintf(stderr, "registry: the store %s is damaged (%s); set aside as %s\n", path.c_str(),
                 reason.c_str(), target.c_str());
  } else {
    std::fprintf(stderr, "registry: the store %s is damaged (%s) and could not be set aside: %s\n",
                 path.c_str(), reason.c_str(), std::strerror(errno));
  }
}

// Brings the cached tree up to the store file's current state.
LSTATUS Refresh(bool haveLock) {
  std::string dir = StoreDir();
  std::string path = JoinPath(dir, kStoreName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return ERROR_CANTREAD;
    if (!(g_cache.loaded && g_cache.path == path && !g_cache.exists)) {
      SetEmpty(path);
      CheckWatches();
    }
    return ERROR_SUCCESS;
  }
  if (g_cache.loaded && g_cache.path == path && g_cache.exists && st.st_dev == g_cache.dev &&
      st.st_ino == g_cache.ino)
    return ERROR_SUCCESS;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return ERROR_CANTREAD;
    SetEmpty(path);
    CheckWatches();
    return ERROR_SUCCESS;
  }
  std::string bytes;
  struct stat held;
  if (!ReadAll(fd, &bytes) || fstat(fd, &held) != 0) {
    close(fd);
    return ERROR_CANTREAD;
  }
  Store fresh;
  std::string reason;
  if (!Parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &fresh, &reason)) {
    SetAside(dir, path, fd, reason, haveLock);
    close(fd);
    SetEmpty(path);
    CheckWatches();
    return ERROR_REGISTRY_CORRUPT;
  }
  DropCache();
  g_cache.store = std::move(fresh);
  KeepFile(path, fd, held);
  CheckWatches();
  return ERROR_SUCCESS;
}

// Under the store lock every temporary file is a leftover of a writer that died before its rename.
void RemoveLeftoverTemps(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::size_t prefixLen = std::strlen(kTempPrefix);
  while (struct dirent* e = readdir(d))
    if (std::strncmp(e->d_name, kTempPrefix, prefixLen) == 0) unlink(JoinPath(dir, e->d_name).c_str());
  closedir(d);
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

LSTATUS WriteStore(const std::string& dir) {
  std::string path = JoinPath(dir, kStoreName);
  std::string temp = JoinPath(dir, kTempPrefix + std::to_string(getpid()));
  std::string bytes = Serialize(g_cache.store);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat st;
  bool ok = fd >= 0 && WriteAll(fd, bytes) && fsync(fd) == 0 && fstat(fd, &st) == 0 &&
            rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    DropCache();  // the next call reads the file as it stands
    return ERROR_CANTWRITE;
  }
  if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  if (g_cache.fd >= 0) close(g_cache.fd);
  KeepFile(path, fd, st);
  CheckWatches();
  return ERROR_SUCCESS;
}

// Runs change on the latest tree under the store lock and writes the tree when change reports a change.
template <class F>
LSTATUS Modify(F&& change) {
  std::string dir = StoreDir();
  StoreLock lock;
  if (LSTATUS e = lock.Acquire(dir)) return e;
  if (LSTATUS e = Refresh(true)) return e;
  RemoveLeftoverTemps(dir);
  bool changed = false;
  LSTATUS e = change(g_cache.store, changed);
  if (e != ERROR_SUCCESS || !changed) return e;
  return WriteStore(dir);
}

int HiveIndex(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  for (std::uint32_t i = 0; i < kHiveCount; ++i) {
    std::uint32_t base = 0x80000000u + i;
    if (v == static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int32_t>(base))) ||
        v == base)
      return static_cast<int>(i);
  }
  return -1;
}

struct Target {
  Key* key = nullptr;
  std::size_t hive = 0;
  std::vector<std::u16string> path;
};

LSTATUS Resolve(HKEY h, REGSAM need, Target* t) {
  if (int hive = HiveIndex(h); hive >= 0) {
    t->hive = static_cast<std::size_t>(hive);
    t->key = &g_cache.store.hives[hive];
    t->path.clear();
    return ERROR_SUCCESS;
  }
  auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (h == nullptr || it == g_handles.end()) return ERROR_INVALID_HANDLE;
  const HandleRec& rec = it->second;
  if ((rec.access & need) != need) return ERROR_ACCESS_DENIED;
  Key* key = &g_cache.store.hives[rec.hive];
  for (const auto& name : rec.path) {
    key = key->FindSubkey(name);
    if (!key) return ERROR_KEY_DELETED;
  }
  if (key->id != rec.id) return ERROR_KEY_DELETED;
  t->hive = rec.hive;
  t->key = key;
  t->path = rec.path;
  return ERROR_SUCCESS;
}

HKEY NewHandle(const Target& t, REGSAM access) {
  HandleRec rec;
  rec.hive = t.hive;
  rec.path = t.path;
  rec.id = t.key->id;
  rec.access = access;
  std::uintptr_t value = g_nextHandle;
  g_nextHandle += 4;
  g_handles.emplace(value, std::move(rec));
  return reinterpret_cast<HKEY>(value);
}

REGSAM NormalizeAccess(REGSAM sam) {
  REGSAM r = sam & ~static_cast<REGSAM>(KEY_WOW64_RES);
  if (sam & 0x80000000u) r |= KEY_READ;                        // GENERIC_READ
  if (sam & 0x40000000u) r |= KEY_WRITE;                       // GENERIC_WRITE
  if (sam & 0x20000000u) r |= KEY_EXECUTE;                     // GENERIC_EXECUTE
  if (sam & (0x10000000u | 0x02000000u)) r |= KEY_ALL_ACCESS;  // GENERIC_ALL, MAXIMUM_ALLOWED
  return r;
}

LSTATUS SplitPath(const std::u16string& sub, std::vector<std::u16string>* parts) {
  parts->clear();
  if (!sub.empty() && sub[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::size_t start = 0;
  while (start < sub.size()) {
    std::size_t end = sub.find(u'\\', start);
    if (end == std::u16string::npos) end = sub.size();
    if (end == start) return ERROR_BAD_PATHNAME;
    if (end - start > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    parts->push_back(sub.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

bool IsText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::u16string Utf16FromBytes(const std::string& b) {
  std::u16string out(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                   (static_cast<unsigned char>(b[2 * i + 1]) << 8));
  return out;
}

// Value data as the A functions see it: text types in code page 1252.
std::string DataForA(const Value& v) {
  return IsText(v.type) ? text::Utf16ToCp1252(Utf16FromBytes(v.data)) : v.data;
}

std::u16string NameArg(LPCSTR s) {
  return s ? text::Cp1252ToUtf16(s) : std::u16string();
}
std::u16string NameArg(LPCWSTR s) {
  return s ? text::Utf16FromZ(s) : std::u16string();
}

// Copies a name with its terminating zero into a buffer of cap characters.
LSTATUS PutName(const std::u16string& name, LPSTR buf, DWORD cap, DWORD* len) {
  std::string s = text::Utf16ToCp1252(name);
  if (s.size() + 1 > cap) return ERROR_MORE_DATA;
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  if (len) *len = static_cast<DWORD>(s.size());
  return ERROR_SUCCESS;
}
LSTATUS PutName(const std::u16string& name, LPWSTR buf, DWORD cap, DWORD* len) {
  if (name.size() + 1 > cap) return ERROR_MORE_DATA;
  std::memcpy(buf, name.data(), name.size() * sizeof(char16_t));
  buf[name.size()] = u'\0';
  if (len) *len = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

DWORD NameLength(const std::u16string& name, bool wide) {
  return static_cast<DWORD>(wide ? name.size() : text::Utf16ToCp1252(name).size());
}

LSTATUS PutData(const std::string& bytes, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (lpData) {
    if (*lpcbData < need) {
      *lpcbData = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(lpData, bytes.data(), need);
  }
  *lpcbData = need;
  return ERROR_SUCCESS;
}

void SetFileTime(PFILETIME ft, std::uint64_t t) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

// ---- the operations, shared by the A and W entry points ----

LSTATUS OpenKey(HKEY h, const std::u16string& sub, REGSAM sam, PHKEY out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(sub, &parts)) return e;
  std::lock_guard<std::mutex> guard(g_mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, 0, &t)) return e;
  for (const auto& part : parts) {
    std::u16string upper = text::FoldUpper(part);
    t.key = t.key->FindSubkey(upper);
    if (!t.key) return ERROR_FILE_NOT_FOUND;
    t.path.push_back(upper);
  }
  *out = NewHandle(t, NormalizeAccess(sam));
  return ERROR_SUCCESS;
}

LSTATUS CreateKey(HKEY h, const std::u16string& sub, REGSAM sam, PHKEY out, LPDWORD disposition) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(sub, &parts)) return e;
  std::lock_guard<std::mutex> guard(g_mutex);
  // Opening an existing key needs no write.
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, 0, &t)) return e;
  bool exists = true;
  for (const auto& part : parts) {
    std::u16string upper = text::FoldUpper(part);
    t.key = t.key->FindSubkey(upper);
    if (!t.key) {
      exists = false;
      break;
    }
    t.path.push_back(upper);
  }
  if (exists) {
    *out = NewHandle(t, NormalizeAccess(sam));
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  bool created = false;
  LSTATUS e = Modify([&](Store& store, bool& changed) -> LSTATUS {
    if (LSTATUS r = Resolve(h, 0, &t)) return r;
    if (HiveIndex(h) < 0 && !(g_handles[reinterpret_cast<std::uintptr_t>(h)].access & KEY_CREATE_SUB_KEY)) {
      // Somebody may have made the key meanwhile; only a key still missing needs the right.
      Key* k = t.key;
      for (const auto& part : parts)
        if (k) k = k->FindSubkey(text::FoldUpper(part));
      if (!k) return ERROR_ACCESS_DENIED;
    }
    std::uint64_t now = NowFileTime();
    for (const auto& part : parts) {
      std::u16string upper = text::FoldUpper(part);
      Key* next = t.key->FindSubkey(upper);
      if (!next) {
        next = t.key->AddSubkey(part, store.nextId++, now);
        t.key->lastWrite = now;
        created = changed = true;
      }
      t.key = next;
      t.path.push_back(upper);
    }
    return ERROR_SUCCESS;
  });
  if (e != ERROR_SUCCESS) return e;
  *out = NewHandle(t, NormalizeAccess(sam));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY h, const std::u16string& name, bool wide, LPDWORD reserved, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  if (reserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_QUERY_VALUE, &t)) return e;
  Value* v = t.key->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  return PutData(wide ? v->data : DataForA(*v), v->type, lpType, lpData, lpcbData);
}

LSTATUS SetValue(HKEY h, const std::u16string& name, bool wide, DWORD type, const BYTE* data, DWORD size) {
  if ((!data && size) || name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  if (!wide && IsText(type)) bytes = Utf16Bytes(text::Cp1252ToUtf16(bytes.data(), bytes.size()));
  std::lock_guard<std::mutex> guard(g_mutex);
  return Modify([&](Store&, bool& changed) -> LSTATUS {
    Target t;
    if (LSTATUS r = Resolve(h, KEY_SET_VALUE, &t)) return r;
    if (Value* v = t.key->FindValue(name)) {
      v->type = type;
      v->data = std::move(bytes);
    } else {
      t.key->values.push_back(Value{name, type, std::move(bytes)});
    }
    t.key->lastWrite = NowFileTime();
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteValue(HKEY h, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return Modify([&](Store&, bool& changed) -> LSTATUS {
    Target t;
    if (LSTATUS r = Resolve(h, KEY_SET_VALUE, &t)) return r;
    Value* v = t.key->FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    t.key->values.erase(t.key->values.begin() + (v - t.key->values.data()));
    t.key->lastWrite = NowFileTime();
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteKey(HKEY h, const std::u16string* sub) {
  if (!sub) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(*sub, &parts)) return e;
  std::lock_guard<std::mutex> guard(g_mutex);
  return Modify([&](Store& store, bool& changed) -> LSTATUS {
    Target t;
    if (LSTATUS r = Resolve(h, 0, &t)) return r;
    std::vector<std::u16string> full = t.path;
    for (const auto& part : parts) full.push_back(text::FoldUpper(part));
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive itself
    Key* parent = &store.hives[t.hive];
    for (std::size_t i = 0; i + 1 < full.size(); ++i) {
      parent = parent->FindSubkey(full[i]);
      if (!parent) return ERROR_FILE_NOT_FOUND;
    }
    Key* victim = parent->FindSubkey(full.back());
    if (!victim) return ERROR_FILE_NOT_FOUND;
    if (!victim->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveSubkey(full.back());
    parent->lastWrite = NowFileTime();
    changed = true;
    return ERROR_SUCCESS;
  });
}

template <class C>
LSTATUS EnumKey(HKEY h, DWORD index, C* name, LPDWORD cchName, C* cls, LPDWORD cchClass, PFILETIME time) {
  if (!name || !cchName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_ENUMERATE_SUB_KEYS, &t)) return e;
  if (index >= t.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const Key& sub = *t.key->subkeys[index];
  if (LSTATUS e = PutName(sub.name, name, *cchName, cchName)) return e;
  if (cchClass) {
    if (cls && *cchClass) cls[0] = 0;
    *cchClass = 0;
  }
  SetFileTime(time, sub.lastWrite);
  return ERROR_SUCCESS;
}

template <class C>
LSTATUS EnumValue(HKEY h, DWORD index, C* name, LPDWORD cchName, LPDWORD reserved, LPDWORD lpType,
                  LPBYTE lpData, LPDWORD lpcbData) {
  if (!name || !cchName || reserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  constexpr bool wide = sizeof(C) == 2;
  std::lock_guard<std::mutex> guard(g_mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_QUERY_VALUE, &t)) return e;
  if (index >= t.key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = t.key->values[index];
  if (LSTATUS e = PutName(v.name, name, *cchName, cchName)) return e;
  return PutData(wide ? v.data : DataForA(v), v.type, lpType, lpData, lpcbData);
}

template <class C>
LSTATUS QueryInfo(HKEY h, C* cls, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                  LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                  LPDWORD securityDescriptor, PFILETIME lastWrite) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  constexpr bool wide = sizeof(C) == 2;
  std::lock_guard<std::mutex> guard(g_mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_QUERY_VALUE, &t)) return e;
  const Key& key = *t.key;
  if (cchClass) {
    if (cls && *cchClass) cls[0] = 0;
    *cchClass = 0;
  }
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  for (const auto& sub : key.subkeys) maxSub = std::max(maxSub, NameLength(sub->name, wide));
  for (const Value& v : key.values) {
    maxName = std::max(maxName, NameLength(v.name, wide));
    maxData = std::max(maxData, static_cast<DWORD>(wide ? v.data.size() : DataForA(v).size()));
  }
  if (subKeys) *subKeys = static_cast<DWORD>(key.subkeys.size());
  if (maxSubKeyLen) *maxSubKeyLen = maxSub;
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = static_cast<DWORD>(key.values.size());
  if (maxValueNameLen) *maxValueNameLen = maxName;
  if (maxValueLen) *maxValueLen = maxData;
  if (securityDescriptor) *securityDescriptor = 0;
  SetFileTime(lastWrite, key.lastWrite);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace dmplat::registry

using namespace dmplat::registry;

extern "C" {

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, NameArg(lpSubKey), samDesired, phkResult);
}
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, NameArg(lpSubKey), samDesired, phkResult);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        struct _SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return CreateKey(hKey, NameArg(lpSubKey), samDesired, phkResult, lpdwDisposition);
}
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        struct _SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return CreateKey(hKey, NameArg(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (HiveIndex(hKey) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_mutex);
  auto value = reinterpret_cast<std::uintptr_t>(hKey);
  if (!g_handles.erase(value)) return ERROR_INVALID_HANDLE;
  // Closing the key completes its pending notifications.
  for (std::size_t i = 0; i < g_watches.size();) {
    if (g_watches[i].owner == value) {
      Fire(g_watches[i]);
      g_watches.erase(g_watches.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
  constexpr DWORD kChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                             REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  if ((dwNotifyFilter & ~static_cast<DWORD>(REG_LEGAL_CHANGE_FILTER)) || !(dwNotifyFilter & kChanges) ||
      (fAsynchronous && !hEvent))
    return ERROR_INVALID_PARAMETER;
  HANDLE own = nullptr;
  if (!fAsynchronous) {
    own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!own) return ERROR_NOT_ENOUGH_MEMORY;
    hEvent = own;
  }
  LSTATUS rc = [&]() -> LSTATUS {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (LSTATUS e = Refresh(false)) return e;
    Target t;
    if (LSTATUS e = Resolve(hKey, KEY_NOTIFY, &t)) return e;
    Watch w;
    if (!DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &w.event, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return ERROR_INVALID_HANDLE;
    w.storePath = g_cache.path;
    w.owner = HiveIndex(hKey) >= 0 ? 0 : reinterpret_cast<std::uintptr_t>(hKey);
    w.hive = t.hive;
    w.path = t.path;
    w.id = t.key->id;
    w.subtree = bWatchSubtree != FALSE;
    w.filter = dwNotifyFilter & kChanges;
    w.digest = DigestOf(*t.key, w);
    g_watches.push_back(std::move(w));
    WatchFolder(StoreDir());
    return ERROR_SUCCESS;
  }();
  if (own) {
    if (rc == ERROR_SUCCESS) WaitForSingleObject(own, INFINITE);
    CloseHandle(own);
  }
  return rc;
}

// Every change is on disk when its call returns; flushing only checks the handle.
LSTATUS RegFlushKey(HKEY hKey) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  return Resolve(hKey, 0, &t);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return QueryValue(hKey, NameArg(lpValueName), false, lpReserved, lpType, lpData, lpcbData);
}
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return QueryValue(hKey, NameArg(lpValueName), true, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetValue(hKey, NameArg(lpValueName), false, dwType, lpData, cbData);
}
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  return SetValue(hKey, NameArg(lpValueName), true, dwType, lpData, cbData);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return DeleteValue(hKey, NameArg(lpValueName));
}
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return DeleteValue(hKey, NameArg(lpValueName));
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  std::u16string sub = NameArg(lpSubKey);
  return DeleteKey(hKey, lpSubKey ? &sub : nullptr);
}
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  std::u16string sub = NameArg(lpSubKey);
  return DeleteKey(hKey, lpSubKey ? &sub : nullptr);
}

LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  return EnumKey<CHAR>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}
LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  return EnumKey<WCHAR>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return EnumKey<CHAR>(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return EnumKey<WCHAR>(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValue<CHAR>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValue<WCHAR>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  return QueryInfo<CHAR>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                         lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                         lpftLastWriteTime);
}
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return QueryInfo<WCHAR>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                          lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                          lpcbSecurityDescriptor, lpftLastWriteTime);
}

}  // extern "C"
