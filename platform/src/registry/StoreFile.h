// The store file "Registry/registry.dat" of the prefix folder as this process sees it.
//
// Every call sees the latest state: the file's identity (device and inode) is compared with the one the
// cached tree came from, and a changed file is read again. Writers replace the file as a whole (temporary
// file, fsync, rename, folder fsync) while holding an exclusive lock on "registry.lock", and read the latest
// file under that lock before they change it, so two processes writing at once lose nothing.
#pragma once

#include <winerror.h>
#include <winreg.h>

#include <string>
#include <utility>

#include "registry/State.h"

namespace dmplat::registry {

std::string StoreDir();

// The exclusive lock that writers of the store hold.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock();
  LSTATUS Acquire(const std::string& dir);

 private:
  int fd_ = -1;
};

// Brings the cached tree up to the store file's current state; a damaged file is set aside. Called with
// the state's mutex held; haveLock says whether the caller also holds the store lock.
LSTATUS Refresh(bool haveLock);

// Under the store lock every temporary file is a leftover of a writer that died before its rename.
void RemoveLeftoverTemps(const std::string& dir);

// Writes the cached tree as the new store file. Called with the mutex and the store lock held.
LSTATUS WriteStore(const std::string& dir);

// Runs change(store, changed) on the latest tree under the store lock and writes the tree when change
// reports a change. Called with the mutex held.
template <class F>
LSTATUS Modify(F&& change) {
  std::string dir = StoreDir();
  StoreLock lock;
  if (LSTATUS e = lock.Acquire(dir)) return e;
  if (LSTATUS e = Refresh(true)) return e;
  RemoveLeftoverTemps(dir);
  bool changed = false;
  LSTATUS e = std::forward<F>(change)(State().cache.store, changed);
  if (e != ERROR_SUCCESS || !changed) return e;
  return WriteStore(dir);
}

}  // namespace dmplat::registry
