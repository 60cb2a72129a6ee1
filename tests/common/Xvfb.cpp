// Starting a test program's own Xvfb.
#include "Xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace dmtest {

// Xvfb inherits the write end of the pipe and writes its display number and a newline there once
// it has chosen one, so "7" and a newline become ":7".
std::string StartXvfb(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended between fork and prctl, no death signal would come any more, so the
    // child compares parents and leaves by itself.
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent has to give up its write end, or read would not see the end of the pipe when the
  // child exits without a number.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::string();
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "Xvfb did not start (is it installed?): the X server tests are skipped\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::string();
  }
  std::string name = ":" + number;
  setenv("DISPLAY", name.c_str(), 1);
  return name;
}

}  // namespace dmtest
