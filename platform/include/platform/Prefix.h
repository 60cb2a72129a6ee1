// The layer's prefix folder: the registry store and the stand-ins for the Windows folders live here.
// DUSKMIRE_PREFIX moves it (every test uses a fresh one); otherwise it is $XDG_DATA_HOME/duskmire or
// ~/.local/share/duskmire.
#pragma once

#include <string>

namespace dmplat {

// The prefix folder, created when missing. Read anew on every call, so a test can move it.
std::string PrefixDir();

// A folder below the prefix ("Windows/System32", "Temp", ...), created when missing; no trailing slash.
std::string PrefixSubdir(const std::string& relative);

// Joins two parts of a file system path with one '/'.
std::string JoinPath(const std::string& a, const std::string& b);

// A path as the Windows interfaces take it, made a host path: '\' becomes '/', and a drive letter
// ("C:\x", "c:x") stands for the folder "drive_c" below the prefix ("C:" alone is that folder). Other
// paths (relative, or absolute host paths) keep their place. Used by every file function of the layer.
std::string HostPath(const std::string& windowsPath);

}  // namespace dmplat
