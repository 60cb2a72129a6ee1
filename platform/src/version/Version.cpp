// GetFileVersionInfo/VerQueryValue over the VERSION resource of the running program. Other files are
// ELF programs or data and carry no Windows version resource.
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <sys/stat.h>
#include <winerror.h>
#include <winver.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/FileSupport.h"
#include "version/VersionBlock.h"

namespace {

using dmplat::version::CheckResource;

// The checked version resource of the file, or null with the last error set.
const unsigned char* FindVersion(LPCSTR fileName, std::size_t* rootLength) {
  std::string host;
  if (!dmplat::files::TakePath(fileName, &host)) return nullptr;
  struct stat file, self;
  if (stat(host.c_str(), &file) != 0) {
    SetLastError(dmplat::files::PathError(host, errno));
    return nullptr;
  }
  // Device and inode are compared instead of path text, so a symbolic link or another spelling of
  // the program's path still matches. The resource calls below pass a null module and therefore
  // read the running program only.
  if (stat("/proc/self/exe", &self) != 0 || file.st_dev != self.st_dev || file.st_ino != self.st_ino) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
  if (!info) return nullptr;  // FindResourceA set the error
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, info)));
  DWORD size = SizeofResource(nullptr, info);
  // A length of 0 stands both for a resource that could not be loaded and for one that failed the
  // check, so both end in ERROR_INVALID_DATA.
  std::size_t length = data ? CheckResource(data, size) : 0;
  if (length == 0) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  *rootLength = length;
  return data;
}

}  // namespace

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::size_t length = 0;
  if (!FindVersion(lptstrFilename, &length)) return 0;
  return static_cast<DWORD>(dmplat::version::QueryBufferSize(length));
}

// Finds and checks the resource again, so the result does not depend on an earlier size call. The
// length test must come before FillQueryBuffer, which writes the full QueryBufferSize without
// knowing dwLen.
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::size_t length = 0;
  const unsigned char* data = FindVersion(lptstrFilename, &length);
  if (!data) return FALSE;
  if (dwLen < dmplat::version::QueryBufferSize(length)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  dmplat::version::FillQueryBuffer(data, length, static_cast<unsigned char*>(lpData));
  return TRUE;
}

// Values are returned as pointers into pBlock, so they last only as long as that buffer. Text
// values are also written into it, so it must be writable. The outputs are set only on success,
// and puLen may be null.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  void* value = nullptr;
  UINT length = 0;
  DWORD error =
      dmplat::version::Query(static_cast<const unsigned char*>(pBlock), lpSubBlock, &value, &length);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  *lplpBuffer = value;
  if (puLen) *puLen = length;
  return TRUE;
}

}  // extern "C"
