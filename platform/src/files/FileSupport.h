// Shared helpers of the file functions.
#pragma once

#include <sys/stat.h>

#include <string>

#include <windows.h>

namespace dmplat::files {

// Checks a path argument and makes it a host path. False with the last error set: a null path
// (ERROR_INVALID_PARAMETER), an empty one (ERROR_PATH_NOT_FOUND), MAX_PATH characters or more
// (ERROR_FILENAME_EXCED_RANGE).
bool TakePath(LPCSTR path, std::string* host);

// The error for a failed call on host path `host` with errno `error`: a missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists, else ERROR_PATH_NOT_FOUND.
DWORD PathError(const std::string& host, int error);

FILETIME ToFileTime(const timespec& ts);

// Windows attributes of an entry.
DWORD AttributesOf(const struct stat& st);

// Copies text for the functions that return a length: the length without the terminator when it fits in
// `size` characters, else the size needed with the terminator (nothing is written then).
DWORD ReturnText(const std::string& text, DWORD size, LPSTR buffer);

// The stand-in Windows folders below the prefix ("drive_c/Windows/System32", ...), created when missing.
std::string WindowsFolder(const std::string& relative);

}  // namespace dmplat::files
