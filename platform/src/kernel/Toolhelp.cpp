// Tool-help process snapshots over /proc.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tlhelp32.h>

#include "kernel/Objects.h"

namespace dmplat::kernel {

namespace {

// Lists the running processes from /proc and hands them out one at a time through a snapshot
// handle. CreateToolhelp32Snapshot reads every numeric directory once, sorts the results by
// process id and stores them in a SnapshotObject, so later starts and exits do not show.
// Process32First and Process32Next both go through Step, which moves a cursor kept in that object;
// the first rewinds it, the second carries on from where it stands.
struct ProcessEntry {
  DWORD pid;
  DWORD parent;
  DWORD threads;
  std::string exe;
};

class SnapshotObject final : public KernelObject {
 public:
  std::vector<ProcessEntry> entries;
  // Index of the entry to hand out next. It belongs to the object, so all walks over the same
  // snapshot share one position.
  std::size_t next = 0;
};

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened gives an empty string, which ReadEntry takes as a process that
  // has gone. Reading to the end of the stream is needed because files in /proc report a size of
  // zero.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program's file name: from /proc/<pid>/exe, else the first argument, else the kernel's short name.
std::string ExeName(const std::string& dir, const std::string& comm) {
  std::string name;
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the returned length delimits the text. It returns -1
  // where the link may not be read or does not exist, as for kernel threads.
  ssize_t n = readlink((dir + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n > 0) {
    std::string target(buffer, static_cast<std::size_t>(n));
    // Linux adds this suffix to the link target once the running executable has been unlinked:
    // "/opt/app (deleted)" has to yield "app".
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
      target.resize(target.size() - deleted.size());
    name = BaseName(target);
  }
  if (name.empty()) {
    // Arguments are separated by zero bytes, so the text up to the first one is the program as it
    // was started. Kernel threads have an empty command line and go on to the short name.
    std::string cmdline = ReadAll(dir + "/cmdline");
    name = BaseName(cmdline.substr(0, cmdline.find('\0')));
  }
  if (name.empty()) name = comm;
  // "bash" becomes "bash.exe", while a name with a dot anywhere, such as "python3.11", stays as it
  // is.
  if (name.find('.') == std::string::npos) name += ".exe";
  // Leaves room for the terminating zero, which Fill relies on when it copies the name without a
  // length check.
  if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
  return name;
}

bool ReadEntry(DWORD pid, ProcessEntry* out) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::string stat = ReadAll(dir + "/stat");
  // The name may itself contain blanks and parentheses, so it ends at the last ")": "7 (a) b) S 1"
  // gives "a) b".
  std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::string comm = stat.substr(open + 1, close - open - 1);
  // After ")": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
  // cstime priority nice num_threads ...
  std::vector<std::string> fields;
  // Splitting starts after the name, so field 0 is the state, 1 the parent's id and 17 the number
  // of threads.
  std::size_t pos = close + 1;
  while (fields.size() < 18) {
    pos = stat.find_first_not_of(' ', pos);
    if (pos == std::string::npos) break;
    std::size_t end = stat.find(' ', pos);
    fields.push_back(stat.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end;
  }
  if (fields.size() < 18) return false;
  if (fields[0] == "Z" || fields[0] == "X") return false;  // ended, not yet waited for
  out->pid = pid;
  out->parent = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  out->threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  out->exe = ExeName(dir, comm);
  return true;
}

bool Fill(const ProcessEntry& entry, LPPROCESSENTRY32 pe) {
  // The caller's size is saved because the memset that clears the whole structure would erase it.
  DWORD size = pe->dwSize;
  std::memset(pe, 0, sizeof *pe);
  pe->dwSize = size;
  pe->th32ProcessID = entry.pid;
  pe->cntThreads = entry.threads;
  pe->th32ParentProcessID = entry.parent;
  pe->pcPriClassBase = 8;
  std::memcpy(pe->szExeFile, entry.exe.c_str(), entry.exe.size() + 1);
  return true;
}

BOOL Step(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first) {
  auto snapshot = LookupAs<SnapshotObject>(hSnapshot);
  if (!snapshot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Tested before the cursor is touched, so a call with a bad buffer neither rewinds the walk nor
  // skips an entry.
  if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) snapshot->next = 0;
  // Also covers a snapshot without entries. The cursor stays at the end, so further calls of
  // Process32Next fail in the same way.
  if (snapshot->next >= snapshot->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return Fill(snapshot->entries[snapshot->next++], lppe) ? TRUE : FALSE;
}

}  // namespace

}  // namespace dmplat::kernel

using namespace dmplat::kernel;

extern "C" HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  // Other flags are ignored as long as the process flag is among them.
  if (!(dwFlags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  DIR* proc = opendir("/proc");
  if (!proc) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<SnapshotObject>();
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Skips names that are not entirely a number, such as "self" or "..", and ids outside the
    // positive 32-bit range.
    if (!end || *end || pid == 0 || pid > 0x7fffffff) continue;
    ProcessEntry entry;
    // A process may end between the directory listing and this read; it is then left out and the
    // snapshot goes on.
    if (ReadEntry(static_cast<DWORD>(pid), &entry)) snapshot->entries.push_back(entry);
  }
  closedir(proc);
  // readdir promises no order, so sorting gives callers ascending process ids.
  std::sort(snapshot->entries.begin(), snapshot->entries.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return AddHandle(snapshot);
}

extern "C" BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
  return Step(hSnapshot, lppe, true);
}

extern "C" BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
  return Step(hSnapshot, lppe, false);
}
