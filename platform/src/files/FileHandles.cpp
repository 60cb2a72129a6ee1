// File handles: CreateFileA, ReadFile, WriteFile and friends over file descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/FileSupport.h"
#include "kernel/Objects.h"

using namespace dmplat::files;

namespace {

// Owns the descriptor and closes it when the last shared_ptr goes. A call that got its object from
// FileOf therefore keeps the descriptor open until it returns, even if the handle is removed
// meanwhile.
class FileObject final : public dmplat::kernel::KernelObject {
 public:
  explicit FileObject(int fd) : fd(fd) {}
  ~FileObject() override { close(fd); }
  const int fd;
};

// An empty result stands for a handle that does not lead to a FileObject; the callers turn it into
// ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> FileOf(HANDLE h) {
  return dmplat::kernel::LookupAs<FileObject>(h);
}

}  // namespace

// Share mode, security attributes, flags and the template handle are ignored. The checks run from
// the name to the disposition to the existing entry, so a bad argument is refused before open can
// create or empty anything.
extern "C" HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                              DWORD dwCreationDisposition, DWORD, HANDLE) {
  if (lpFileName &&
      (std::strncmp(lpFileName, "\\\\.\\", 4) == 0 || std::strncmp(lpFileName, "//./", 4) == 0)) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // no devices here
    return INVALID_HANDLE_VALUE;
  }
  std::string host;
  if (!TakePath(lpFileName, &host)) return INVALID_HANDLE_VALUE;
  // GENERIC_ALL sets both flags. With neither read nor write asked for, the file is still opened
  // O_RDONLY, so the host must allow reading.
  bool read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
  bool write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  int flags = O_CLOEXEC | (read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY));
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Has to happen before open: afterwards a file just made by O_CREAT could not be told from one
  // that was there already.
  struct stat before;
  bool existed = stat(host.c_str(), &before) == 0;
  // An O_RDONLY open of a folder would succeed on the host, so folders are turned away here.
  if (existed && S_ISDIR(before.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int fd = open(host.c_str(), flags, 0666);
  if (fd < 0) {
    // Saved first, because PathError calls stat, which can change errno.
    int e = errno;
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : PathError(host, e));
    return INVALID_HANDLE_VALUE;
  }
  // Success with news: the handle is valid, yet the last error says ERROR_ALREADY_EXISTS when one
  // of these two dispositions found the file in place.
  bool reopened = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return dmplat::kernel::AddHandle(std::make_shared<FileObject>(fd));
}

// Repeats read until n bytes are in or the file ends. Reaching the end is no error: with 10 bytes
// left and n = 16 it returns TRUE with a count of 10, and the next call returns TRUE with 0.
extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead, LPOVERLAPPED) {
  auto file = FileOf(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD done = 0;
  while (done < n) {
    ssize_t r = read(file->fd, static_cast<char*>(lpBuffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // Bytes that arrived before the error are still reported.
      if (lpRead) *lpRead = done;
      SetLastError(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT);
      return FALSE;
    }
    if (r == 0) break;
    done += static_cast<DWORD>(r);
  }
  if (lpRead) *lpRead = done;
  return TRUE;
}

// Carries on after a short write: if 6 of 10 bytes are taken, the next round writes 4 from offset
// 6.
extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten, LPOVERLAPPED) {
  auto file = FileOf(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD done = 0;
  while (done < n) {
    ssize_t r = write(file->fd, static_cast<const char*>(lpBuffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      if (lpWritten) *lpWritten = done;
      // The descriptor belongs to a live object, so EBADF here means it was not opened for
      // writing.
      SetLastError(errno == ENOSPC ? ERROR_DISK_FULL
                                   : (errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT));
      return FALSE;
    }
    done += static_cast<DWORD>(r);
  }
  if (lpWritten) *lpWritten = done;
  return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = FileOf(hFile);
  struct stat st;
  if (!file || fstat(file->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so callers need the cleared last error to
  // tell a real size from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xffffffffu);
}

extern "C" DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                DWORD dwMoveMethod) {
  auto file = FileOf(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part the low one counts as unsigned: high -1 and low -16 join to -16, high 0 and
  // low -1 to 4294967295. Without it the low part is a signed 32-bit distance.
  std::int64_t distance =
      lpDistanceToMoveHigh
          ? static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                static_cast<DWORD>(lDistanceToMove))
          : lDistanceToMove;
  // An unknown method also lands on SEEK_END here, but the next check rejects it before whence is
  // used.
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : (dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END);
  if (dwMoveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t r = lseek(file->fd, static_cast<off_t>(distance), whence);
  if (r < 0) {
    // The method is already known to be valid, so EINVAL is read as a position before the start of
    // the file.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  auto position = static_cast<std::uint64_t>(r);
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position & 0xffffffffu);
}

// fsync waits for the device, so this can block; WriteFile does no syncing of its own.
extern "C" BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = FileOf(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return fsync(file->fd) == 0 ? TRUE : FALSE;
}
