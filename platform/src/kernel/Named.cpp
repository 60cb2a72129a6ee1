/*
 * Maps an object name to a file and hands out one shared mapping of it per process.
 * OpenNamedObject first asks the table of live mappings, then opens the file and uses flock to
 * learn whether it must build the state or join an existing one. The destructor of the mapping
 * undoes this and removes the file when nobody else holds it. Both paths take MapLock first and
 * the folder lock second, and this order must stay the same.
 */
#include "kernel/Named.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include <platform/Prefix.h>

#include "kernel/Objects.h"

namespace dmplat::kernel {

namespace {

constexpr std::uint32_t kMagic = 0x4A424F4B;  // "KOBJ"
constexpr std::size_t kFileSize = 4096;
constexpr std::size_t kDataOffset = 64;

struct Header {
  std::uint32_t magic;
  std::uint32_t kind;
};

// Recursive because OpenNamedObject can drop the last reference to a known mapping while it holds
// the lock; the destructor then locks again on the same thread.
std::recursive_mutex& MapLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::map<std::string, std::weak_ptr<NamedMapping>>& Mappings() {
  static auto* map = new std::map<std::string, std::weak_ptr<NamedMapping>>;
  return *map;
}

// "Local\" and "Global\" name the same space here: one user, one session.
std::string FileNameOf(const std::string& name) {
  std::string bare = name;
  for (const char* space : {"Local\\", "Global\\"}) {
    std::size_t n = std::char_traits<char>::length(space);
    if (bare.compare(0, n, space) == 0) {
      bare = bare.substr(n);
      break;
    }
  }
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Other bytes become % and two hex digits: "a b" turns into "a%20b". A leading dot is encoded
  // too, so no object can take the name of the ".lock" file or of a parent folder.
  for (unsigned char c : bare) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || (c == '.' && !out.empty());
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.empty()) out = "%";
  // The shortened form has 180 + 1 + 16 = 197 characters. The hash tells long names with the same
  // beginning apart, and "~" does not occur in a short name.
  if (out.size() > 200) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the whole name
    for (unsigned char c : bare) h = (h ^ c) * 1099511628211ull;
    std::string tail;
    for (int i = 0; i < 16; ++i) tail += hex[(h >> (60 - 4 * i)) & 15];
    out = out.substr(0, 180) + "~" + tail;
  }
  return out;
}

class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
    fd_ = open(JoinPath(folder, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // drops the lock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::uint64_t NextObjectSerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

NamedMapping::~NamedMapping() {
  std::lock_guard<std::recursive_mutex> guard(MapLock());
  auto it = Mappings().find(path_);
  // Another thread may have opened the name again before this destructor got the lock. Its entry
  // is not expired and must stay.
  if (it != Mappings().end() && it->second.expired()) Mappings().erase(it);
  FolderLock folder(path_.substr(0, path_.rfind('/')));
  if (base_) munmap(base_, kFileSize);
  // Nobody else holds the object: it ends, and so does its file.
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) unlink(path_.c_str());
  close(fd_);
}

std::shared_ptr<NamedMapping> OpenNamedObject(const std::string& name, NamedKind kind, bool create,
                                              const std::function<void(void*)>& init, bool* existed,
                                              DWORD* error) {
  *existed = false;
  if (name.size() >= MAX_PATH) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  std::string folder = PrefixSubdir("Kernel/Objects");
  std::string path = JoinPath(folder, FileNameOf(name));

  std::lock_guard<std::recursive_mutex> guard(MapLock());
  if (auto known = Mappings()[path].lock()) {
    if (known->Kind() != kind) {
      *error = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    *existed = true;
    return known;
  }

  FolderLock folderLock(folder);
  if (!folderLock.Held()) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh && !create) {  // a file left behind by processes that have ended
    unlink(path.c_str());
    close(fd);
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // The error code is computed before the call, so munmap and close cannot disturb errno.
  auto fail = [&](DWORD code, void* base) -> std::shared_ptr<NamedMapping> {
    if (base) munmap(base, kFileSize);
    close(fd);
    *error = code;
    return nullptr;
  };
  if (fresh) {
    // Cutting to zero first discards old contents, so init finds zeroed memory.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, kFileSize) != 0) return fail(ErrorFromErrno(errno), nullptr);
  } else {
    while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    struct stat st;
    // Touching a mapped page beyond the end of the file would raise SIGBUS.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kFileSize))
      return fail(ERROR_INVALID_HANDLE, nullptr);
  }
  void* base = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return fail(ErrorFromErrno(errno), nullptr);
  auto* header = static_cast<Header*>(base);
  void* data = static_cast<char*>(base) + kDataOffset;
  if (fresh) {
    header->kind = static_cast<std::uint32_t>(kind);
    init(data);
    // Written last, so that whoever reads the magic also sees the finished state.
    __atomic_store_n(&header->magic, kMagic, __ATOMIC_RELEASE);
    flock(fd, LOCK_SH);  // others may join now (they wait for the folder lock)
  } else {
    if (__atomic_load_n(&header->magic, __ATOMIC_ACQUIRE) != kMagic) return fail(ERROR_INVALID_HANDLE, base);
    if (header->kind != static_cast<std::uint32_t>(kind)) return fail(ERROR_INVALID_HANDLE, base);
    *existed = true;
  }
  std::shared_ptr<NamedMapping> mapping(new NamedMapping);
  mapping->path_ = path;
  mapping->fd_ = fd;
  mapping->base_ = base;
  mapping->data_ = data;
  mapping->kind_ = kind;
  mapping->serial_ = NextObjectSerial();
  Mappings()[path] = mapping;
  return mapping;
}

}  // namespace dmplat::kernel
