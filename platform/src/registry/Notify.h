// Change notifications of registry keys (RegNotifyChangeKeyValue). A notification keeps a digest of what
// its filter looks at; whenever the cached tree changes (a write here, or another process's file seen by the
// folder watcher) the digests are compared and the changed ones set their events.
#pragma once

#include <winreg.h>

#include <cstdint>

#include "registry/State.h"

namespace dmplat::registry {

// Arms a notification on key (reached as hive and upper-case path) for the handle owner (0 for a hive).
// Called with the mutex held.
LSTATUS ArmWatch(std::uintptr_t owner, std::size_t hive, const std::vector<std::u16string>& path,
                 const Key& key, bool subtree, DWORD filter, HANDLE event);

// Sets and drops the notifications whose key changed (or went away) in the current tree.
void CheckWatches();

// Completes the notifications armed on a handle being closed.
void FireWatchesOf(std::uintptr_t owner);

}  // namespace dmplat::registry
