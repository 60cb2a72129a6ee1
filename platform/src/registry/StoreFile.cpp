// Reading, checking and replacing the store file under its lock; the cache of its tree.
#include "registry/StoreFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <platform/Prefix.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winerror.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "registry/Notify.h"

namespace dmplat::registry {
namespace {

constexpr const char* kStoreName = "registry.dat";
constexpr const char* kLockName = "registry.lock";
// The process id is appended to this. Files set aside as "registry.dat.damaged" do not match it,
// so the cleanup leaves them alone.
constexpr const char* kTempPrefix = "registry.dat.tmp.";

// Forgets which file the tree came from, so the next Refresh reads again. The path and the tree
// itself stay as they were.
void DropCache() {
  Cache& cache = State().cache;
  if (cache.fd >= 0) close(cache.fd);
  cache.fd = -1;
  cache.loaded = false;
  cache.exists = false;
}

// The tree now reflects the open file fd of path (which the cache takes over).
void KeepFile(const std::string& path, int fd, const struct stat& st) {
  // Overwrites cache.fd without closing it, so the caller must have closed the previous one.
  Cache& cache = State().cache;
  cache.path = path;
  cache.fd = fd;
  cache.dev = st.st_dev;
  cache.ino = st.st_ino;
  cache.exists = true;
  cache.loaded = true;
}

// Records absence as a loaded state: loaded is true while exists is false, which lets Refresh
// recognise a store that is still missing.
void SetEmpty(const std::string& path) {
  DropCache();
  Cache& cache = State().cache;
  cache.store.Clear();
  cache.path = path;
  cache.loaded = true;
}

bool ReadAll(int fd, std::string* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out->clear();
  // The size is only a hint for the allocation; the loop reads until end of file.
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

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the data, so the loop goes on from done; a result of 0 counts
    // as failure rather than looping forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Renames a damaged store out of the way (unless another process already did) and says so on stderr.
void SetAside(const std::string& dir, const std::string& path, int fd, const std::string& reason,
              bool haveLock) {
  StoreLock lock;
  // flock treats a second open of the lock file as another holder, so acquiring it again while the
  // caller has it would block forever.
  if (!haveLock) lock.Acquire(dir);
  // The path may already name a good file from another writer. Only if it is still the inode that
  // was read as damaged may it be renamed.
  struct stat now, held;
  if (stat(path.c_str(), &now) != 0 || fstat(fd, &held) != 0 || now.st_dev != held.st_dev ||
      now.st_ino != held.st_ino) {
    std::fprintf(stderr, "registry: the store %s was damaged (%s); it has been replaced meanwhile\n",
                 path.c_str(), reason.c_str());
    return;
  }
  std::string target = path + ".damaged";
  // Earlier damaged files are kept: the names tried are registry.dat.damaged,
  // registry.dat.2.damaged, registry.dat.3.damaged and so on.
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

}  // namespace

std::string StoreDir() {
  return PrefixSubdir("Registry");
}

StoreLock::~StoreLock() {
  // Closing the descriptor releases the lock. The lock file stays, so that all processes keep
  // locking the same inode.
  if (fd_ >= 0) close(fd_);
}

LSTATUS StoreLock::Acquire(const std::string& dir) {
  fd_ = open(JoinPath(dir, kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return ERROR_CANTWRITE;
  while (flock(fd_, LOCK_EX) != 0)
    if (errno != EINTR) return ERROR_CANTWRITE;
  return ERROR_SUCCESS;
}

LSTATUS Refresh(bool haveLock) {
  Cache& cache = State().cache;
  std::string dir = StoreDir();
  std::string path = JoinPath(dir, kStoreName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return ERROR_CANTREAD;
    // An absence already known is no change, so the watches are checked only when the tree really
    // became empty.
    if (!(cache.loaded && cache.path == path && !cache.exists)) {
      SetEmpty(path);
      CheckWatches();
    }
    return ERROR_SUCCESS;
  }
  // The identity suffices because WriteStore puts a new inode at the path each time, and the open
  // cache.fd keeps the old number from being reused.
  if (cache.loaded && cache.path == path && cache.exists && st.st_dev == cache.dev && st.st_ino == cache.ino)
    return ERROR_SUCCESS;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The file can vanish between stat and open, which is the same as not having found it.
    if (errno != ENOENT) return ERROR_CANTREAD;
    SetEmpty(path);
    CheckWatches();
    return ERROR_SUCCESS;
  }
  std::string bytes;
  struct stat held;
  // Identity is taken from the open descriptor, not from the earlier stat, because the path may
  // have been replaced in between and must match the bytes read.
  if (!ReadAll(fd, &bytes) || fstat(fd, &held) != 0) {
    close(fd);
    return ERROR_CANTREAD;
  }
  Store fresh;
  std::string reason;
  // Parsing goes into a separate Store, as a failed Parse leaves its target half filled. The
  // caller gets the error once; when the file has been moved away, the next call finds none and
  // succeeds with an empty tree.
  if (!Parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &fresh, &reason)) {
    SetAside(dir, path, fd, reason, haveLock);
    close(fd);
    SetEmpty(path);
    CheckWatches();
    return ERROR_REGISTRY_CORRUPT;
  }
  DropCache();
  cache.store = std::move(fresh);
  KeepFile(path, fd, held);
  CheckWatches();
  return ERROR_SUCCESS;
}

void RemoveLeftoverTemps(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::size_t prefixLen = std::strlen(kTempPrefix);
  while (struct dirent* e = readdir(d))
    if (std::strncmp(e->d_name, kTempPrefix, prefixLen) == 0) unlink(JoinPath(dir, e->d_name).c_str());
  closedir(d);
}

LSTATUS WriteStore(const std::string& dir) {
  Cache& cache = State().cache;
  std::string path = JoinPath(dir, kStoreName);
  std::string temp = JoinPath(dir, kTempPrefix + std::to_string(getpid()));
  std::string bytes = Serialize(cache.store);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat st;
  // The order matters: the data reaches the disk before the rename, so a crash leaves either the
  // old file or the complete new one. The rename keeps the inode, so the identity from fstat
  // remains right.
  bool ok = fd >= 0 && WriteAll(fd, bytes) && fsync(fd) == 0 && fstat(fd, &st) == 0 &&
            rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    DropCache();  // the next call reads the file as it stands
    return ERROR_CANTWRITE;
  }
  // Syncing the folder makes the rename itself durable. Failure is not reported, as the new file
  // is already in place.
  if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  // This descriptor is write-only and serves just to hold the inode; Refresh opens the file anew
  // when it has to read.
  if (cache.fd >= 0) close(cache.fd);
  KeepFile(path, fd, st);
  CheckWatches();
  return ERROR_SUCCESS;
}

}  // namespace dmplat::registry
