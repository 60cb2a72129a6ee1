// Listing, attributes, folders, moving, copying and deleting files.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <platform/Prefix.h>

#include "files/FileSupport.h"
#include "kernel/Objects.h"

using namespace dmplat::files;

namespace {

bool Folded(char a, char b) {
  // The casts matter: tolower is undefined for negative values other than EOF, which a plain char
  // above 0x7F can be.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// '*' and '?' without regard to case; "*.*" matches every name, as on Windows.
bool MatchMask(const char* mask, const char* name) {
  if (std::strcmp(mask, "*.*") == 0) mask = "*";
  // The last '*' seen and the place in the name where its match currently ends. Going back to the
  // latest star is enough, since an earlier one could not gain anything by taking more.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = mask++;
      resume = name;
    } else if (*mask == '?' || (*mask && Folded(*mask, *name))) {
      ++mask;
      ++name;
    } else if (star) {
      // Lets the star swallow one more character and tries again. "*ab" on "aab": 'a' fits, 'b'
      // fails on the second 'a', so the match restarts there and succeeds.
      mask = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  // Whatever is left of the mask now needs characters the name does not have: "a?" does not match
  // "a".
  return *mask == 0;
}

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The status is taken while listing, so later calls report the entry as it was then.
struct FoundEntry {
  std::string name;
  struct stat st;
};

// A finished listing plus a cursor: next is the index of the first entry not yet handed out, and
// files created or deleted later do not change what is returned.
class FindObject final : public dmplat::kernel::KernelObject {
 public:
  std::vector<FoundEntry> entries;
  std::size_t next = 0;
};

void FillFindData(const FoundEntry& e, LPWIN32_FIND_DATAA data) {
  // The zeroes also do work further down: they terminate cFileName and leave the size of a folder
  // at 0.
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(e.st);
  data->ftCreationTime = ToFileTime(e.st.st_ctim);
  data->ftLastAccessTime = ToFileTime(e.st.st_atim);
  data->ftLastWriteTime = ToFileTime(e.st.st_mtim);
  if (!S_ISDIR(e.st.st_mode)) {
    auto size = static_cast<std::uint64_t>(e.st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xffffffffu);
  }
  // Longer names are cut to 259 bytes, which keeps the last byte as terminator.
  std::size_t n = std::min<std::size_t>(e.name.size(), MAX_PATH - 1);
  std::memcpy(data->cFileName, e.name.data(), n);
}

// Lexical normalisation of an absolute host path: no "." or ".." parts, single separators.
std::string Normalise(const std::string& path, bool keepTrailing) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The "<=" lets a path ending in '/' yield one last empty part, which is dropped; start then
  // moves past the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // At the root there is nothing to pop, so "/../a" becomes "/a". Links are not resolved:
      // "/a/link/../b" becomes "/a/b" wherever the link leads.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  // The root returns before keepTrailing is looked at, or it would need its own case to avoid a
  // doubled slash.
  if (out.empty()) return "/";
  if (keepTrailing) out += "/";
  return out;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    // ERANGE means the buffer is too small and is retried at twice the size; other failures, such
    // as a current folder that was deleted, fall back to the root.
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// On false, errno still holds the cause, which CopyHostFile reads straight after the call.
bool CopyContents(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // write may take fewer bytes than asked, so the rest of the block is offered again from done.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

// Lets a failing BOOL function set the last error and return in one statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Shared by CopyFileA and the move across file systems. The checks on the target must all come
// before the second open, because O_TRUNC empties an existing file at once.
BOOL CopyHostFile(const std::string& from, const std::string& to, bool failIfExists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(PathError(from, errno));
  struct stat st;
  // Opening a folder read-only succeeds, so it has to be caught on the descriptor.
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    return Fail(ERROR_ACCESS_DENIED);
  }
  struct stat target;
  if (stat(to.c_str(), &target) == 0) {
    if (failIfExists) {
      close(in);
      return Fail(ERROR_FILE_EXISTS);
    }
    // Device and inode are compared instead of names, which also catches a hard link or a symbolic
    // link to the source.
    if (target.st_dev == st.st_dev && target.st_ino == st.st_ino) {  // onto itself: would empty it
      close(in);
      return Fail(ERROR_SHARING_VIOLATION);
    }
    if (S_ISDIR(target.st_mode)) {
      close(in);
      return Fail(ERROR_ACCESS_DENIED);
    }
  }
  // O_EXCL covers a target that appears after the stat above; it then ends in the same
  // ERROR_FILE_EXISTS. The source's permission bits pass through the umask and apply only to a
  // newly made file.
  int out =
      open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), st.st_mode & 0777);
  if (out < 0) {
    int e = errno;
    close(in);
    return Fail(e == EEXIST ? ERROR_FILE_EXISTS : PathError(to, e));
  }
  bool ok = CopyContents(in, out);
  // Kept before futimens and close can overwrite it; it has meaning only when the copy failed.
  int e = errno;
  timespec times[2] = {st.st_atim, st.st_mtim};  // the copy keeps the time of last writing
  if (ok) futimens(out, times);
  // Some file systems report a failed write only at close, so this counts as a copy error, but
  // never replaces an earlier one.
  if (close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  close(in);
  if (!ok) {
    // No partly written target is left behind.
    unlink(to.c_str());
    return Fail(dmplat::kernel::ErrorFromErrno(e));
  }
  return TRUE;
}

}  // namespace

// Reads the whole folder up front, keeps the entries that match, sorts them and returns the first;
// FindNextFileA only walks the stored list.
extern "C" HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  std::string host;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!TakePath(lpFileName, &host)) return INVALID_HANDLE_VALUE;
  std::size_t slash = host.rfind('/');
  // "/x" has its slash at 0 and needs "/" as folder, since the part before it is empty.
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
  std::string mask = slash == std::string::npos ? host : host.substr(slash + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    int e = errno;
    SetLastError(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : dmplat::kernel::ErrorFromErrno(e));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  std::vector<FoundEntry> dots, rest;
  while (dirent* d = readdir(dir)) {
    // A path ending in '/' has an empty mask; it matches nothing and ends in ERROR_FILE_NOT_FOUND.
    if (mask.empty() || !MatchMask(mask.c_str(), d->d_name)) continue;
    FoundEntry e;
    e.name = d->d_name;
    std::string full = dmplat::JoinPath(folder, e.name);
    // stat describes what a link points to; lstat takes over for a dangling link. An entry that
    // vanished since readdir fails both and is left out.
    if (stat(full.c_str(), &e.st) != 0 && lstat(full.c_str(), &e.st) != 0) continue;
    (e.name == "." || e.name == ".." ? dots : rest).push_back(std::move(e));
  }
  closedir(dir);
  // readdir promises no order. "." and ".." are sorted apart so that names such as "!a" cannot
  // come before them.
  std::sort(dots.begin(), dots.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  std::sort(rest.begin(), rest.end(), [](const FoundEntry& a, const FoundEntry& b) {
    std::string ua = Upper(a.name), ub = Upper(b.name);
    // Names that differ only in case fall back to byte order, which keeps the result fixed: "b",
    // "a", "A" become "A", "a", "b".
    return ua != ub ? ua < ub : a.name < b.name;
  });
  find->entries = std::move(dots);
  for (auto& e : rest) find->entries.push_back(std::move(e));
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FillFindData(find->entries[0], lpFindFileData);
  find->next = 1;
  return dmplat::kernel::AddHandle(find);
}

extern "C" BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto find = dmplat::kernel::LookupAs<FindObject>(hFindFile);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER);
  // The end of the list is a failure with its own code, and the cursor stays put, so further calls
  // give the same answer.
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  FillFindData(find->entries[find->next++], lpFindFileData);
  return TRUE;
}

extern "C" BOOL FindClose(HANDLE hFindFile) {
  // The typed lookup keeps this from closing a handle of another kind, such as one from
  // CreateFileA.
  if (!dmplat::kernel::LookupAs<FindObject>(hFindFile)) return Fail(ERROR_INVALID_HANDLE);
  dmplat::kernel::RemoveHandle(hFindFile);
  return TRUE;
}

extern "C" DWORD GetFileAttributesA(LPCSTR lpFileName) {
  std::string host;
  if (!TakePath(lpFileName, &host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(PathError(host, errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

// Works on the text alone, so the path need not exist. It does not go through TakePath, so the
// MAX_PATH limit is not applied here.
extern "C" DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string host = dmplat::HostPath(lpFileName);
  if (host.empty() || host[0] != '/') host = CurrentFolder() + "/" + host;
  bool trailing = host.back() == '/';
  std::string full = Normalise(host, trailing && host.size() > 1);
  DWORD r = ReturnText(full, nBufferLength, lpBuffer);
  if (lpFilePart) {
    *lpFilePart = nullptr;
    // r is below the buffer size only if the text was copied. For "/a/b.txt" the last slash is at
    // 2, so the file part starts at lpBuffer + 3; a path ending in '/' has none.
    if (r < nBufferLength && lpBuffer && full.back() != '/') *lpFilePart = lpBuffer + full.rfind('/') + 1;
  }
  return r;
}

extern "C" BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  std::string host;
  if (!TakePath(lpPathName, &host)) return FALSE;
  if (mkdir(host.c_str(), 0777) != 0) {
    int e = errno;
    // For mkdir ENOENT means a missing parent, so the check that PathError makes is not needed.
    return Fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : dmplat::kernel::ErrorFromErrno(e));
  }
  return TRUE;
}

extern "C" BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  std::string host;
  if (!TakePath(lpPathName, &host)) return FALSE;
  if (rmdir(host.c_str()) != 0) {
    int e = errno;
    return Fail(e == ENOTDIR ? ERROR_DIRECTORY : PathError(host, e));
  }
  return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR lpFileName) {
  std::string host;
  if (!TakePath(lpFileName, &host)) return FALSE;
  struct stat st;
  // lstat looks at the link itself, so a link to a folder can be deleted like a file while its
  // target stays.
  if (lstat(host.c_str(), &st) != 0) return Fail(PathError(host, errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(host.c_str()) != 0) return Fail(PathError(host, errno));
  return TRUE;
}

// fsync of a file or folder by host path; false with the last error set.
static BOOL SyncFile(const std::string& host, int flags = O_RDONLY) {
  const int fd = open(host.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Fail(dmplat::kernel::ErrorFromErrno(errno));
  const int r = fsync(fd);
  // Saved because close may change errno.
  const int e = errno;
  close(fd);
  return r == 0 ? TRUE : Fail(dmplat::kernel::ErrorFromErrno(e));
}

// A rename is durable once the folder that holds the new name is synced.
static BOOL SyncFolderOf(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  return SyncFile(folder, O_RDONLY | O_DIRECTORY);
}

// Tries a rename first and copies only when the two paths lie on different file systems. With
// MOVEFILE_WRITE_THROUGH success is reported only after the syncs have succeeded.
extern "C" BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  std::string from, to;
  if (!TakePath(lpExistingFileName, &from) || !TakePath(lpNewFileName, &to)) return FALSE;
  struct stat source;
  if (lstat(from.c_str(), &source) != 0) return Fail(PathError(from, errno));
  bool replace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
  int r;
  if (replace) {
    struct stat target;
    // rename could put a folder in place of an empty one, so a folder as target is refused
    // beforehand.
    if (stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    r = rename(from.c_str(), to.c_str());
  } else {
    // The kernel checks for the target and renames in one step, so no file created in between is
    // overwritten.
    r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without no-replace renames
      struct stat target;
      if (lstat(to.c_str(), &target) == 0) return Fail(ERROR_ALREADY_EXISTS);
      r = rename(from.c_str(), to.c_str());
    }
  }
  if (r == 0) return (dwFlags & MOVEFILE_WRITE_THROUGH) ? SyncFolderOf(to) : TRUE;
  int e = errno;
  if (e == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  if (e == EXDEV) {
    // CopyHostFile handles a single file, so a folder cannot cross file systems even with copying
    // allowed.
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(source.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyHostFile(from, to, !replace)) {
      // Makes an existing target give the same code whether the move was a rename or a copy.
      if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // The copy's contents are synced before the source is unlinked; if that fails, the source
    // stays.
    if ((dwFlags & MOVEFILE_WRITE_THROUGH) && !SyncFile(to)) return FALSE;
    unlink(from.c_str());
    return (dwFlags & MOVEFILE_WRITE_THROUGH) ? SyncFolderOf(to) : TRUE;
  }
  if (e == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);  // the source exists, so the target's folder is missing
  return Fail(dmplat::kernel::ErrorFromErrno(e));
}

extern "C" BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  // Replacing is not among the flags, so an existing target makes the move fail.
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

extern "C" BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  std::string from, to;
  if (!TakePath(lpExistingFileName, &from) || !TakePath(lpNewFileName, &to)) return FALSE;
  return CopyHostFile(from, to, bFailIfExists != FALSE);
}

extern "C" DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return ReturnText(CurrentFolder(), nBufferLength, lpBuffer);
}

extern "C" BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
  std::string host;
  if (!TakePath(lpPathName, &host)) return FALSE;
  // The current folder belongs to the process, so this changes how relative paths resolve in all
  // threads, and what CurrentFolder returns.
  if (chdir(host.c_str()) != 0) {
    int e = errno;
    return Fail(e == ENOTDIR ? ERROR_DIRECTORY : PathError(host, e));
  }
  return TRUE;
}
