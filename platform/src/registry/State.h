// Everything the registry of this process holds, in one place: the cached tree of the store file, the open
// key handles, the pending change notifications and the folder watcher. One mutex guards it all.
#pragma once

#include <sys/types.h>
#include <winreg.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "registry/Store.h"

namespace dmplat::registry {

// The tree as read from (or last written to) the store file, and which file that was.
struct Cache {
  std::string path;
  int fd = -1;          // kept open, so its inode cannot be reused by a later file and mistaken for it
  bool loaded = false;  // the tree reflects path: its file, or its absence
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  Store store;
};

struct HandleRec {
  std::size_t hive = 0;
  std::vector<std::u16string> path;  // upper-case names from the hive root
  std::uint64_t id = 0;              // the key's id: a key deleted and made anew is another key
  REGSAM access = 0;
};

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

// The inotify watch on the store's folder that tells this process another one replaced the file.
struct Watcher {
  pid_t pid = 0;
  int fd = -1;
};

struct RegistryState {
  std::mutex mutex;  // guards everything below
  Cache cache;
  std::map<std::uintptr_t, HandleRec> handles;
  std::uintptr_t nextHandle = 0x10000;
  std::vector<Watch> watches;
  Watcher watcher;
  std::atomic<bool> exiting{false};
};

RegistryState& State();

}  // namespace dmplat::registry
