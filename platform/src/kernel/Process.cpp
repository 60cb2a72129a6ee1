// Processes: start (posix_spawn), wait (pidfd), exit codes, termination, the command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <platform/CommandLine.h>
#include <platform/Prefix.h>

#include "kernel/Objects.h"

extern char** environ;

namespace dmplat::kernel {

namespace {

// CreateProcessA puts the unsplit command line into this variable of the child, and
// BuildCommandLine reads it back there.
constexpr const char* kCommandLineVariable = "DUSKMIRE_CMDLINE";

// The descriptor becomes readable when the process ends. Without the system call the result is -1
// with ENOSYS, and the callers fall back to looking at the pid from time to time.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// One process as this process sees it; shared by every handle to it.
struct ProcessState {
  pid_t pid = 0;
  int pidfd = -1;
  bool child = false;  // started by us: we reap it and learn its exit code
  bool self = false;
  // Guards ended, exitCode, terminated and terminateCode. The fields pid, pidfd, child and self
  // are set before the state is shared and stay as they are.
  std::mutex lock;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;  // TerminateProcess from this process
  UINT terminateCode = 0;

  ~ProcessState();

  // Looks whether the process has ended, without blocking.
  bool Poll() {
    // The lock is held across waitpid, so one thread reaps the child and records its code while
    // others wait and then see ended. After that the pid is not asked again, since the system may
    // give it to another process.
    std::lock_guard<std::mutex> held(lock);
    if (ended || self) return ended;
    if (child) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        Record(status);
      } else if (r < 0 && errno == ECHILD) {
        ended = true;  // reaped elsewhere; the code is lost
        exitCode = terminated ? terminateCode : 0;
      }
    } else if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) Gone();
    } else if (kill(pid, 0) != 0 && errno == ESRCH) {
      Gone();
    }
    return ended;
  }

  // The caller holds the lock. An exit with 3 gives 3, and death by signal 11 gives 128 + 11 =
  // 139. After TerminateProcess with code 7 the child dies by SIGKILL and gives 7 instead of 137.
  void Record(int status) {
    ended = true;
    if (WIFEXITED(status)) {
      exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      exitCode = (terminated && WTERMSIG(status) == SIGKILL) ? terminateCode
                                                             : static_cast<DWORD>(128 + WTERMSIG(status));
    }
  }

  void Gone() {
    ended = true;
    exitCode = terminated ? terminateCode : 0;  // the code of a process we did not start is not known
  }
};

std::mutex& OrphanLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<pid_t>& Orphans() {
  static auto* v = new std::vector<pid_t>;
  return *v;
}

// Children whose handles were all closed before they ended are reaped later, so they do not linger.
void ReapOrphans() {
  std::lock_guard<std::mutex> held(OrphanLock());
  auto& list = Orphans();
  // The last entry moves into the place of a reaped one, so the index stays put to look at the
  // moved entry next.
  for (std::size_t i = 0; i < list.size();) {
    int status;
    pid_t r = waitpid(list[i], &status, WNOHANG);
    if (r == list[i] || (r < 0 && errno == ECHILD)) {
      list[i] = list.back();
      list.pop_back();
    } else {
      ++i;
    }
  }
}

// This waitpid reaps a child that has ended unnoticed. A result of 0 means it still runs, so its
// pid goes on the list for ReapOrphans. The last owner is gone by now, so the state needs no lock.
ProcessState::~ProcessState() {
  if (child && !ended) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == 0) {
      std::lock_guard<std::mutex> held(OrphanLock());
      Orphans().push_back(pid);
    }
  }
  if (pidfd >= 0) close(pidfd);
}

// Children by pid, so that OpenProcess on a child shares what CreateProcess knows about it.
std::mutex& ChildLock() {
  static auto* m = new std::mutex;
  return *m;
}
// The pointers are weak, so the map does not keep a state alive after its handles are closed.
// OpenProcess erases an expired entry when it meets one.
std::map<pid_t, std::weak_ptr<ProcessState>>& Children() {
  static auto* map = new std::map<pid_t, std::weak_ptr<ProcessState>>;
  return *map;
}

// An ended process stays signalled and a wait takes nothing from it, so Undo is not overridden.
// Its end does not bump LocalChanges, so NeedsPolling keeps its default of true.
class ProcessObject final : public KernelObject {
 public:
  explicit ProcessObject(std::shared_ptr<ProcessState> state) : state_(std::move(state)) {}
  bool Waitable() const override { return true; }
  WaitResult TryWait() override { return state_->Poll() ? WaitResult::Signaled : WaitResult::NotSignaled; }
  // Poll alone decides whether the process has ended; the sleeps below just set the time of the
  // next look, so their results are ignored.
  WaitResult Wait(const Deadline& deadline) override {
    for (;;) {
      if (state_->Poll()) return WaitResult::Signaled;
      if (deadline.Passed()) return WaitResult::NotSignaled;
      int timeout = 10;  // without a pidfd, look again every 10 ms
      if (state_->pidfd >= 0) {
        if (deadline.infinite) {
          timeout = -1;
        } else {
          auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now()).count();
          // The cast to milliseconds cuts fractions off: with 0.4 ms left it gives 0, and the loop
          // would spin. Adding 1 makes it sleep past the deadline instead. The upper bound keeps
          // the value within an int, and a longer wait simply goes round again.
          timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, 1 << 30)));
        }
        pollfd p{state_->pidfd, POLLIN, 0};
        poll(&p, 1, timeout);
      } else {
        if (!deadline.infinite) {
          auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now()).count();
          timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, timeout)));
        }
        poll(nullptr, 0, timeout);
      }
    }
  }
  const std::shared_ptr<ProcessState>& State() const { return state_; }

 private:
  std::shared_ptr<ProcessState> state_;
};

// Null for an unknown handle and for an object of another kind. GetCurrentProcess() is resolved
// too.
std::shared_ptr<ProcessState> StateOf(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<ProcessObject>(ResolveHandle(handle));
  return object ? object->State() : nullptr;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The length must exceed 4, so that cutting the ending off leaves a name.
bool EndsWithExe(const std::string& s) {
  return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".exe") == 0;
}

// The file to run for the program name: as given, then without a trailing ".exe"; a bare name is looked
// up in the current folder, then along PATH.
std::string FindProgram(const std::string& program) {
  std::string host = HostPath(program);
  auto tryPath = [](const std::string& p) -> std::string {
    if (IsExecutableFile(p)) return p;
    if (EndsWithExe(p) && IsExecutableFile(p.substr(0, p.size() - 4))) return p.substr(0, p.size() - 4);
    return {};
  };
  // A name with a slash is tried in that one place. A bare "tool.exe" that is not in the current
  // folder is tried with PATH "/usr/bin:/bin" as /usr/bin/tool.exe, /usr/bin/tool, /bin/tool.exe
  // and /bin/tool.
  if (host.find('/') != std::string::npos) return tryPath(host);
  if (std::string found = tryPath(host); !found.empty()) return found;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      if (std::string found = tryPath(JoinPath(dir, host)); !found.empty()) return found;
    }
    start = end + 1;
  }
  return {};
}

// Empty parts between two NULs are kept, because they are empty arguments, but the NUL at the end
// adds none: "a\0\0b\0" gives "a", "" and "b".
std::vector<std::string> ReadNulSeparated(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    parts.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string BuildCommandLine() {
  std::vector<std::string> argv = ReadNulSeparated("/proc/self/cmdline");
  // Started by CreateProcess: the exact line, when it still describes our arguments.
  if (const char* passed = std::getenv(kCommandLineVariable)) {
    std::vector<std::string> split = SplitCommandLine(passed);
    // The variable is inherited further down, so a program started by other means may see the line
    // of an ancestor; differing arguments reveal that. The program name is left out of the
    // comparison. The sizes must be compared first, because std::equal reads argv as far as split
    // reaches.
    if (split.size() == argv.size() && std::equal(split.begin() + (split.empty() ? 0 : 1), split.end(),
                                                  argv.begin() + (argv.empty() ? 0 : 1)))
      return passed;
  }
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    line += i == 0 ? QuoteProgramName(argv[i]) : QuoteArgument(argv[i]);
  }
  return line;
}

UINT g_errorMode = 0;

}  // namespace

// With self set, Poll does not report an end, so a wait on the own process runs until its
// deadline. The object is created once and shared by all handles to it.
ObjectPtr CurrentProcessObject() {
  static auto* self = [] {
    auto state = std::make_shared<ProcessState>();
    state->pid = getpid();
    state->self = true;
    return new ObjectPtr(std::make_shared<ProcessObject>(state));
  }();
  return *self;
}

}  // namespace dmplat::kernel

using namespace dmplat::kernel;
using dmplat::HostPath;
using dmplat::QuoteProgramName;
using dmplat::SplitCommandLine;

// The application name, when given, chooses the file to run, while the arguments, the first
// included, come from the command line. Without it the first argument names the program. The
// security attributes, inheritance flag, creation flags and startup information are not used.
extern "C" BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID lpEnvironment,
                               LPCSTR lpCurrentDirectory, LPSTARTUPINFOA, LPPROCESS_INFORMATION pi) {
  ReapOrphans();
  if ((!lpApplicationName || !*lpApplicationName) && (!lpCommandLine || !*lpCommandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!pi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string line =
      (lpCommandLine && *lpCommandLine) ? std::string(lpCommandLine) : QuoteProgramName(lpApplicationName);
  std::vector<std::string> args = SplitCommandLine(line);
  std::string program = (lpApplicationName && *lpApplicationName) ? std::string(lpApplicationName)
                                                                  : (args.empty() ? std::string() : args[0]);
  if (args.empty()) args.push_back(program);
  if (program.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::string file = FindProgram(program);
  if (file.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string folder;
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    folder = HostPath(lpCurrentDirectory);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  // The environment: ours or the given block ("name=value\0...\0\0"), with the exact command line added.
  std::vector<std::string> env;
  std::string prefix = std::string(kCommandLineVariable) + "=";
  if (lpEnvironment) {
    // Steps from string to string; the empty string at the end of the block stops the loop.
    for (const char* p = static_cast<const char*>(lpEnvironment); *p; p += std::strlen(p) + 1)
      env.push_back(p);
  } else {
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
  }
  // An inherited entry must go first, or the child could find the line of an earlier program
  // before its own.
  env.erase(
      std::remove_if(env.begin(), env.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }),
      env.end());
  env.push_back(prefix + line);

  std::vector<char*> argv;
  // These pointers lead into the strings of args and env, so neither vector may change until
  // posix_spawn has returned.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec, so the child is given an empty mask and default
  // actions. SIGKILL and SIGSTOP are left out because their action cannot be changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int r = posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    // posix_spawn returns the error number itself, so errno is not consulted.
    SetLastError(r == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(r));
    return FALSE;
  }

  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  state->child = true;
  // Our child has not been reaped yet, so its pid cannot belong to another process. A result of -1
  // is accepted; waits then look every 10 ms.
  state->pidfd = PidfdOpen(pid);
  {
    std::lock_guard<std::mutex> held(ChildLock());
    // Replaces the entry of an earlier child that had the same pid.
    Children()[pid] = state;
  }
  // Both handles share one state, so either one shows the end and the exit code. The state lives
  // until both are closed, and any handle from OpenProcess as well.
  pi->hProcess = AddHandle(std::make_shared<ProcessObject>(state));
  pi->hThread = AddHandle(std::make_shared<ProcessObject>(state));  // the main thread ends with the process
  pi->dwProcessId = static_cast<DWORD>(pid);
  pi->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

extern "C" BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES pa,
                               LPSECURITY_ATTRIBUTES ta, BOOL inherit, DWORD flags, LPVOID lpEnvironment,
                               LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW, LPPROCESS_INFORMATION pi) {
  auto narrow = [](LPCWSTR w, std::string* out) {
    if (!w) return false;
    // With length -1 the count includes the terminator, which the resize below removes again. A
    // null or unconvertible string makes narrow return false and is passed on as null.
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out->assign(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, &(*out)[0], n, nullptr, nullptr);
    out->resize(static_cast<std::size_t>(n - 1));
    return true;
  };
  std::string app, line, dir;
  bool hasApp = narrow(lpApplicationName, &app);
  bool hasLine = narrow(lpCommandLine, &line);
  bool hasDir = narrow(lpCurrentDirectory, &dir);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  return CreateProcessA(hasApp ? app.c_str() : nullptr, hasLine ? &line[0] : nullptr, pa, ta, inherit, flags,
                        lpEnvironment, hasDir ? dir.c_str() : nullptr, &si, pi);
}

extern "C" HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  ReapOrphans();
  if (dwProcessId == GetCurrentProcessId()) return AddHandle(CurrentProcessObject());
  {
    std::lock_guard<std::mutex> held(ChildLock());
    auto it = Children().find(static_cast<pid_t>(dwProcessId));
    if (it != Children().end()) {
      if (auto state = it->second.lock()) {
        // Sharing the state lets this handle report the real exit code too. A child that has ended
        // is not opened here and goes through the checks below like any other pid.
        if (!state->Poll()) return AddHandle(std::make_shared<ProcessObject>(state));
      } else {
        Children().erase(it);
      }
    }
  }
  // A pid of 0 would make kill address our own process group, and a larger value would turn
  // negative as a pid_t, which also has a special meaning there.
  if (dwProcessId == 0 || dwProcessId > 0x7fffffff) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pid_t pid = static_cast<pid_t>(dwProcessId);
  // As a standard user on Windows, a process reaches only the processes of its own user.
  struct stat owner;
  const std::string procDir = "/proc/" + std::to_string(pid);
  if (stat(procDir.c_str(), &owner) == 0 && owner.st_uid != geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int fd = PidfdOpen(pid);
  // ENOSYS is no failure here: the state is then made without a pidfd, after the kill below has
  // shown that the process exists.
  if (fd < 0 && errno != ENOSYS) {
    SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno));
    return nullptr;
  }
  if (fd < 0 && kill(pid, 0) != 0 && errno == ESRCH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = std::make_shared<ProcessState>();
  state->pid = pid;
  state->pidfd = fd;
  return AddHandle(std::make_shared<ProcessObject>(state));
}

extern "C" BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto state = StateOf(hProcess);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (state->self) {
    std::fflush(nullptr);
    // The system keeps 8 bits of an exit code: 256 ends up as 0 and 259 as 3.
    _exit(static_cast<int>(uExitCode & 0xff));
  }
  if (state->Poll()) {
    SetLastError(ERROR_ACCESS_DENIED);  // already ended
    return FALSE;
  }
  {
    // Noted before the signal is sent, so that whichever thread first sees the end finds the code
    // to report. The call does not wait for the process to end.
    std::lock_guard<std::mutex> held(state->lock);
    state->terminated = true;
    state->terminateCode = uExitCode;
  }
  if (kill(state->pid, SIGKILL) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD, LPSTR lpExeName, PDWORD lpdwSize) {
  auto state = StateOf(hProcess);
  if (!state || !lpExeName || !lpdwSize) {
    SetLastError(state ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const pid_t pid = state->self ? getpid() : state->pid;
  std::vector<char> buf(4096);
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  // readlink cuts a long path without an error, so a completely filled buffer counts as a failure.
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
    SetLastError(n < 0 && errno == ENOENT ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The terminator needs room as well: a path of 12 characters needs a size of at least 13. On
  // success the size is set to the length without it.
  if (static_cast<DWORD>(n) + 1 > *lpdwSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpExeName, buf.data(), static_cast<std::size_t>(n));
  lpExeName[n] = '\0';
  *lpdwSize = static_cast<DWORD>(n);
  return TRUE;
}

extern "C" BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto state = StateOf(hProcess);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Brings the state up to date first. Poll takes the same lock, which is not recursive, so it has
  // to run before the lock is taken here.
  state->Poll();
  std::lock_guard<std::mutex> held(state->lock);
  *lpExitCode = state->ended ? state->exitCode : STILL_ACTIVE;
  return TRUE;
}

extern "C" DWORD GetProcessId(HANDLE Process) {
  auto state = StateOf(Process);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(state->pid);
}

extern "C" HANDLE GetCurrentProcess() {
  return DM_CURRENT_PROCESS_HANDLE;
}

extern "C" DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

extern "C" void ExitProcess(UINT uExitCode) {
  // _exit skips the exit handlers and static destructors, and with them the flushing of stdio, so
  // that is done by hand.
  std::fflush(nullptr);
  _exit(static_cast<int>(uExitCode & 0xff));
}

// Built on the first call and kept, so the pointer stays valid. Anything the caller writes into
// the buffer shows up in later calls.
extern "C" LPSTR GetCommandLineA() {
  static std::string* line = new std::string(BuildCommandLine());
  return &(*line)[0];
}

extern "C" LPWSTR GetCommandLineW() {
  static std::u16string* line = [] {
    const char* a = GetCommandLineA();
    int n = MultiByteToWideChar(CP_ACP, 0, a, -1, nullptr, 0);
    // The size from the first conversion includes the terminator, which is cut off below. If the
    // conversion fails, the size of 1 shrinks to an empty string.
    auto* w = new std::u16string(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, a, -1, &(*w)[0], n);
    w->resize(w->size() - 1);
    return w;
  }();
  return &(*line)[0];
}

extern "C" UINT SetErrorMode(UINT uMode) {
  UINT previous = g_errorMode;
  g_errorMode = uMode;
  return previous;
}

extern "C" void OutputDebugStringA(LPCSTR lpOutputString) {
  if (lpOutputString) std::fputs(lpOutputString, stderr);
}
