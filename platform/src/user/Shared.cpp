// What processes share about windows: top-level windows are published as files below the prefix
// ("User/Windows/<handle>.win": process, style, X window, class and title) so that FindWindow and
// EnumWindows of another process see them; each process holds a shared lock on "<pid>.lock" while it
// lives, so the files of a dead process are recognised and removed. Messages between processes travel as
// datagrams on an abstract local socket per process (posts, and sends that wait for the answer); only
// senders of the same user are accepted. Registered message names are numbered in one shared list
// ("User/Atoms"), so every process gets the same number for a name.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/Prefix.h"
#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

constexpr std::uint32_t kMagic = 0x444D5755;  // "DMWU"
enum : std::uint32_t { kPost = 1, kSend = 2, kReply = 3 };

// Sent as raw bytes, so both ends must agree on this layout. The explicit pad fills the tail to 48
// bytes. In a reply, id repeats that of the request and lParam carries the result.
struct Packet {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t hwnd;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint64_t id;
  std::uint32_t msg;
  std::uint32_t pad;
};

std::string WindowsDir() {
  return PrefixSubdir("User/Windows");
}

// The hexadecimal digits are the only place the handle is stored; SharedList parses them back out
// of the file name.
std::string HandleName(HWND hwnd) {
  char name[32];
  std::snprintf(name, sizeof name, "%llx.win",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return name;
}

// The socket address of a process: its id and a digest of the prefix folder (processes of one prefix
// only see each other).
socklen_t AddressOf(DWORD pid, sockaddr_un* addr) {
  // Folds in one byte at a time by xor and multiply. Sender and receiver compute this separately,
  // so a change here must reach every process of the prefix at once.
  std::uint64_t h = 1469598103934665603ull;
  for (char c : PrefixDir()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Writing starts at the second byte; the leading zero byte is what makes the name abstract, so
  // no file appears on disk.
  int n = std::snprintf(addr->sun_path + 1, sizeof addr->sun_path - 1, "duskmire-user-%016llx-%u",
                        static_cast<unsigned long long>(h), static_cast<unsigned>(pid));
  // The length stops right after the printed text, because in an abstract name every counted byte
  // is significant, trailing zeros included.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
}

// started means that a start was tried, not that it succeeded; lockFd stays -1 after a failure.
// SharedAtom guards atoms with the State mutex.
struct SharedState {
  bool started = false;
  int lockFd = -1;
  int sock = -1;
  std::string dir;
  std::map<std::string, UINT> atoms;
};

SharedState& Sh() {
  // Allocated and never freed, so it stays usable while static objects are being destroyed at
  // exit.
  static SharedState* s = new SharedState;
  return *s;
}

// Runs on its own detached thread and hands posts and sends to DeliverRemote. A reply kind is
// ignored here, since answers go to the temporary socket that SendPacket opens.
void Receive(int sock) {
  for (;;) {
    Packet p{};
    sockaddr_un from{};
    iovec iov{&p, sizeof p};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n = recvmsg(sock, &mh, 0);
    if (n < 0) {
      // An interrupted call is retried; any other error ends the thread and with it the receiving.
      if (errno == EINTR) continue;
      return;
    }
    // Stays false unless the kernel attached credentials, so a datagram without them is dropped.
    bool sameUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        sameUser = cred.uid == getuid();
      }
    if (n != static_cast<ssize_t>(sizeof p) || p.magic != kMagic || !sameUser) continue;
    HWND hwnd = ToHwnd(p.hwnd);
    if (p.kind == kPost) {
      DeliverRemote(hwnd, p.msg, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam), false,
                    nullptr);
    } else if (p.kind == kSend) {
      socklen_t len = mh.msg_namelen;
      std::uint64_t id = p.id;
      // The callback holds copies of the address and id because the locals are gone in the next
      // round of the loop. The answer leaves through the receiving socket to the sender's
      // automatic address.
      DeliverRemote(hwnd, p.msg, static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam), true,
                    [sock, from, len, id](LRESULT r) {
                      Packet answer{kMagic, kReply, 0, 0, static_cast<std::int64_t>(r), id, 0, 0};
                      sendto(sock, &answer, sizeof answer, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&from), len);
                    });
    }
  }
}

// Publishing starts with the process lock and the receiving socket.
bool StartLocked() {
  SharedState& sh = Sh();
  if (sh.started) return sh.lockFd >= 0;
  // Set before the work, so a failed start is not retried; later calls only report whether the
  // lock was obtained.
  sh.started = true;
  sh.dir = WindowsDir();
  std::string lockPath = JoinPath(sh.dir, std::to_string(getpid()) + ".lock");
  // The descriptor is deliberately left open: the kernel drops the lock when the process ends,
  // however it ends. O_CLOEXEC keeps an executed child program from holding it any longer.
  sh.lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (sh.lockFd < 0 || flock(sh.lockFd, LOCK_SH) != 0) {
    std::fprintf(stderr, "Cannot publish windows in %s: %s\n", sh.dir.c_str(), std::strerror(errno));
    if (sh.lockFd >= 0) close(sh.lockFd);
    sh.lockFd = -1;
    return false;
  }
  sh.sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  socklen_t len = AddressOf(static_cast<DWORD>(getpid()), &addr);
  int on = 1;
  // Credentials are switched on before the bind, so no datagram can arrive at the address without
  // them.
  if (sh.sock >= 0 && setsockopt(sh.sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
      bind(sh.sock, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    std::thread(Receive, sh.sock).detach();
  } else {
    std::fprintf(stderr, "Cannot receive messages from other processes: %s\n", std::strerror(errno));
  }
  // A socket failure still counts as started: the windows are published, but messages from other
  // processes do not arrive.
  return true;
}

bool WriteAtomically(const std::string& path, const std::string& data) {
  // The temporary file lies beside the target, so the rename replaces it in one step and readers
  // see the old or the new entry. A name such as "1a.win.tmp42" does not end in ".win", so
  // SharedList passes over it.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Reads what SharedPublish writes, for example "42 0 7 6 Static 5 Hello": process 42, style 0, X
// window 7, then a 6-byte class and a 5-byte title. The lengths let both contain spaces. The out
// entry is touched only once everything has parsed.
bool ParseEntry(const std::string& data, SharedWindow* out) {
  std::istringstream in(data);
  unsigned long long pid = 0, style = 0, xw = 0;
  std::size_t clsLen = 0, textLen = 0;
  if (!(in >> pid >> style >> xw >> clsLen)) return false;
  // Drops exactly one separator, so a name that begins with a space keeps it.
  in.get();
  // The length comes from a file, so it is bounded before memory is allocated for it.
  if (clsLen > 4096) return false;
  std::string cls(clsLen, '\0');
  if (!in.read(&cls[0], static_cast<std::streamsize>(clsLen))) return false;
  if (!(in >> textLen) || textLen > 65536) return false;
  in.get();
  std::string text(textLen, '\0');
  if (textLen && !in.read(&text[0], static_cast<std::streamsize>(textLen))) return false;
  out->pid = static_cast<DWORD>(pid);
  out->style = static_cast<DWORD>(style);
  out->xwindow = static_cast<unsigned long>(xw);
  out->cls = cls;
  out->text = text;
  return true;
}

bool ProcessAlive(const std::string& dir, DWORD pid) {
  // Also covers a process that has not created its lock file yet.
  if (pid == static_cast<DWORD>(getpid())) return true;
  std::string path = JoinPath(dir, std::to_string(pid) + ".lock");
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // The exclusive lock cannot be had while the owner holds its shared one, so failure means alive.
  // Success means nobody holds it, and the stale lock file is removed.
  bool alive = flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!alive) unlink(path.c_str());
  close(fd);
  return alive;
}

}  // namespace

// Rewrites the whole entry each time, so it serves both the first publication and later changes. A
// failed write is not reported to the caller.
void SharedPublish(const Window& w) {
  if (w.desktop || !StartLocked()) return;  // each process has its own desktop windows
  std::ostringstream out;
  out << getpid() << ' ' << w.style << ' ' << w.xwindow << ' ' << w.cls->name.size() << ' ' << w.cls->name
      << ' ' << w.text.size() << ' ' << w.text;
  WriteAtomically(JoinPath(Sh().dir, HandleName(w.hwnd)), out.str());
}

void SharedRemove(HWND hwnd) {
  if (!Sh().started || Sh().lockFd < 0) return;
  unlink(JoinPath(Sh().dir, HandleName(hwnd)).c_str());
}

std::vector<SharedWindow> SharedList() {
  std::vector<SharedWindow> list;
  std::string dir = WindowsDir();
  // Remembers the answer per process, so one with many windows is probed once per listing.
  std::map<DWORD, bool> alive;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".win") == 0) names.push_back(name);
    }
    closedir(d);
  }
  for (const std::string& name : names) {
    std::ifstream in(JoinPath(dir, name), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SharedWindow s;
    // Parsing stops at the dot: "1a.win" gives 0x1a.
    s.hwnd = ToHwnd(std::strtoull(name.c_str(), nullptr, 16));
    // The process named in the file must match the one derived from the handle. Entries that fail
    // here are skipped but not deleted.
    if (!ParseEntry(data, &s) || OwnerPidOf(s.hwnd) != s.pid) continue;
    auto it = alive.find(s.pid);
    if (it == alive.end()) it = alive.emplace(s.pid, ProcessAlive(dir, s.pid)).first;
    if (!it->second) {
      unlink(JoinPath(dir, name).c_str());  // left by a process that has ended
      continue;
    }
    list.push_back(s);
  }
  return list;
}

// Uses a fresh socket per packet. Without an answer pointer, true means only that the datagram was
// handed over, not that the message was handled.
static bool SendPacket(const Packet& p, DWORD pid, DWORD timeoutMs, Packet* answer) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  // A waiting sender needs an address for the reply; passing only the family makes the kernel
  // choose one.
  if (answer &&
      bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0) {  // an automatic name
    close(fd);
    return false;
  }
  sockaddr_un to;
  socklen_t len = AddressOf(pid, &to);
  bool ok = sendto(fd, &p, sizeof p, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), len) == sizeof p;
  if (ok && answer) {
    ok = false;
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs == INFINITE ? 0 : timeoutMs);
    std::string dir = WindowsDir();
    for (;;) {
      // Waits in slices of at most 200 ms so that the death of the receiver is noticed. A time-out
      // of 450 ms polls for up to 200, 200 and about 50; a time-out of 0 gives up without polling.
      int slice = 200;
      if (timeoutMs != INFINITE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        slice = static_cast<int>(std::min<long long>(left, 200));
      }
      pollfd pf{fd, POLLIN, 0};
      if (poll(&pf, 1, slice) > 0) {
        Packet r{};
        // A datagram that is not the reply to this request is discarded and the wait goes on.
        if (recv(fd, &r, sizeof r, 0) == sizeof r && r.magic == kMagic && r.kind == kReply && r.id == p.id) {
          *answer = r;
          ok = true;
          break;
        }
      } else if (!ProcessAlive(dir, pid)) {
        break;
      }
    }
  }
  close(fd);
  return ok;
}

bool SharedPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Packet p{kMagic, kPost, reinterpret_cast<std::uintptr_t>(hwnd), wParam, lParam, 0, msg, 0};
  return SendPacket(p, OwnerPidOf(hwnd), 0, nullptr);
}

bool SharedSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result) {
  // Tells this process's requests apart, across all of its threads.
  static std::atomic<std::uint64_t> serial{1};
  Packet p{kMagic, kSend, reinterpret_cast<std::uintptr_t>(hwnd), wParam, lParam, serial++, msg, 0};
  Packet answer{};
  if (!SendPacket(p, OwnerPidOf(hwnd), timeoutMs, &answer)) {
    // Every failure is reported as a time-out, a vanished receiver included, and result is left
    // untouched.
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  *result = static_cast<LRESULT>(answer.lParam);
  return true;
}

// Takes the State mutex itself, so callers must not hold it. The file work runs between the two
// locked sections; 0 means failure and is not cached.
UINT SharedAtom(const std::string& upperName) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = Sh().atoms.find(upperName);
    if (it != Sh().atoms.end()) return it->second;
  }
  std::string path = JoinPath(PrefixSubdir("User"), "Atoms");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Held from the read through the append, so two callers cannot give one number to different
  // names. It also separates threads, since each call opens the file anew.
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  std::string data;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(n));
  std::istringstream in(data);
  std::string line;
  UINT index = 0, found = 0;
  while (std::getline(in, line)) {
    // The number is the line's position: the third line is 0xC002. Lines must therefore never be
    // removed or reordered.
    if (line == upperName) found = 0xC000 + index;
    ++index;
  }
  // At most 0x4000 names fit, which keeps the numbers within 0xC000 to 0xFFFF.
  if (!found && index < 0x4000) {
    std::string add = upperName + "\n";
    if (lseek(fd, 0, SEEK_END) >= 0 && write(fd, add.data(), add.size()) == static_cast<ssize_t>(add.size()))
      found = 0xC000 + index;
  }
  // Closing releases the file lock, so it must follow the append.
  close(fd);
  if (found) {
    std::lock_guard<std::mutex> lock(S().m);
    Sh().atoms[upperName] = found;
  }
  return found;
}

}  // namespace dmplat::user

extern "C" UINT RegisterWindowMessageA(LPCSTR name) {
  using namespace dmplat::user;
  // A line break inside a name would make two lines of it and shift the numbers of all later
  // names.
  if (!name || !*name || std::strlen(name) > 255 || std::strchr(name, '\n')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Upper-casing makes names case-insensitive: "MyMsg" and "MYMSG" share one number.
  UINT id = SharedAtom(Upper(name));
  if (!id) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return id;
}
