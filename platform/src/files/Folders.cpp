// The Windows folders and volumes: all below the prefix folder.
#include <cstring>
#include <string>

#include <shlobj.h>
#include <windows.h>

#include "files/FileSupport.h"

using namespace dmplat::files;

namespace {

// The folder of a CSIDL below "drive_c", or null for one this layer does not know.
const char* SpecialFolder(int csidl) {
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return "Users/User/Desktop";
    case CSIDL_PROGRAMS:
      return "Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
    case CSIDL_STARTUP:
      return "Users/User/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup";
    case CSIDL_PERSONAL:
      return "Users/User/Documents";
    case CSIDL_MYMUSIC:
      return "Users/User/Music";
    case CSIDL_MYVIDEO:
      return "Users/User/Videos";
    case CSIDL_MYPICTURES:
      return "Users/User/Pictures";
    case CSIDL_FONTS:
      return "Windows/Fonts";
    case CSIDL_APPDATA:
      return "Users/User/AppData/Roaming";
    case CSIDL_LOCAL_APPDATA:
      return "Users/User/AppData/Local";
    case CSIDL_COMMON_APPDATA:
      return "ProgramData";
    case CSIDL_COMMON_DOCUMENTS:
      return "Users/Public/Documents";
    case CSIDL_WINDOWS:
      return "Windows";
    case CSIDL_SYSTEM:
    case CSIDL_SYSTEMX86:
      return "Windows/System32";
    case CSIDL_PROGRAM_FILES:
      return "Program Files";
    case CSIDL_PROGRAM_FILESX86:
      return "Program Files (x86)";
    case CSIDL_PROFILE:
      return "Users/User";
    default:
      return nullptr;
  }
}

// Shared tail of the directory queries. The size comes before the buffer here, while the exported
// functions take the buffer first, so keep an eye on the order when adding a caller.
UINT ReturnFolder(const char* relative, UINT size, LPSTR buffer) {
  return static_cast<UINT>(ReturnText(WindowsFolder(relative), size, buffer));
}

// The drive letter of a root such as "C:\"; 0 when the text is not a drive root.
char DriveOf(LPCSTR root) {
  // A null root stands for the default drive, so it passes as "C:\" would. The letter keeps the
  // case it was given; the caller folds it.
  if (!root) return 'c';
  char c = root[0];
  bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (!letter || root[1] != ':' || (root[2] != '\\' && root[2] != '/') || root[3] != 0) return 0;
  return c;
}

}  // namespace

extern "C" DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  // The separator is added here because callers of GetTempPathA append a file name directly to the
  // result.
  return ReturnText(WindowsFolder("Temp") + "/", nBufferLength, lpBuffer);
}

extern "C" UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return ReturnFolder("Windows/System32", uSize, lpBuffer);
}

extern "C" UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return ReturnFolder("Windows", uSize, lpBuffer);
}

// The create argument has no effect, since SHGetFolderPathA makes the folder either way. pszPath
// has no size parameter and must hold MAX_PATH characters.
extern "C" BOOL SHGetSpecialFolderPathA(HWND, LPSTR pszPath, int csidl, BOOL) {
  HRESULT hr = SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, pszPath);
  return SUCCEEDED(hr) ? TRUE : FALSE;
}

extern "C" HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  const char* relative = SpecialFolder(csidl);
  // Both checks come before WindowsFolder, so an unknown csidl or a null buffer creates nothing on
  // disk.
  if (!pszPath || !relative) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return E_INVALIDARG;
  }
  std::string path = WindowsFolder(relative);  // made when missing, as the folders of a real system exist
  // MAX_PATH is 260 and counts the terminating null, so the longest path that fits has 259
  // characters. A longer one leaves an empty string in the buffer.
  if (path.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    pszPath[0] = 0;
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  std::memcpy(pszPath, path.c_str(), path.size() + 1);
  return S_OK;
}

extern "C" BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                      LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                      LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                      DWORD nFileSystemNameSize) {
  char drive = DriveOf(lpRootPathName);
  if (!drive) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const std::string volume = "";
  const std::string system = "NTFS";
  // Both buffers are checked before anything is written, so a call that fails here leaves every
  // output untouched. The size must cover the null: for "NTFS" 4 bytes fail and 5 pass. Each
  // output may be null when the caller does not want it.
  if ((lpVolumeNameBuffer && nVolumeNameSize < volume.size() + 1) ||
      (lpFileSystemNameBuffer && nFileSystemNameSize < system.size() + 1)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (lpVolumeNameBuffer) std::memcpy(lpVolumeNameBuffer, volume.c_str(), volume.size() + 1);
  if (lpFileSystemNameBuffer) std::memcpy(lpFileSystemNameBuffer, system.c_str(), system.size() + 1);
  // Clearing bit 0x20 turns a lower-case letter into upper case, so "c:\" and "C:\" report the
  // same serial: 'c' is 0x63, becomes 0x43, and gives 0x44530043. Different drives get different
  // serials.
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = 0x44530000u | static_cast<unsigned char>(drive & ~0x20);
  if (lpMaximumComponentLength) *lpMaximumComponentLength = 255;
  if (lpFileSystemFlags) *lpFileSystemFlags = 0x00000003;  // case-sensitive search, case-preserved names
  return TRUE;
}
