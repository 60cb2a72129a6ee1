/*
 * Translates between Windows conventions and the host's for the file functions: paths on the way
 * in, errors, times, attributes and text on the way out. TakePath comes first in a call and sets
 * the last error itself, whereas PathError only returns a code that the caller has to set. Nothing
 * here keeps state between calls.
 */
#include "files/FileSupport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <platform/Prefix.h>

#include "kernel/Objects.h"

namespace dmplat::files {

bool TakePath(LPCSTR path, std::string* host) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::size_t n = std::strlen(path);
  if (n == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // MAX_PATH counts the terminator, so 259 characters is the longest path accepted.
  if (n >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *host = HostPath(path);
  return true;
}

DWORD PathError(const std::string& host, int error) {
  if (error == ENOENT) {
    std::string folder = host;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are gone by now, so "/a/b/" looks for "/a" and not for "/a/b".
    std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                 : ERROR_PATH_NOT_FOUND;
  }
  return kernel::ErrorFromErrno(error);
}

FILETIME ToFileTime(const timespec& ts) {
  // Moves the start from 1970 to 1601; the next line counts in 100 ns steps and clamps earlier
  // times to 0.
  std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + 11644473600ll;
  std::uint64_t v = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds) * 10000000u + ts.tv_nsec / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v & 0xffffffffu);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = 0;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD ReturnText(const std::string& text, DWORD size, LPSTR buffer) {
  // "abc" with size 4 returns 3, with size 3 returns 4; a result below size therefore means
  // copied.
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

std::string WindowsFolder(const std::string& relative) {
  return PrefixSubdir(JoinPath("drive_c", relative));
}

}  // namespace dmplat::files
