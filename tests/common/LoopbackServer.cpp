/*
 * Runs a small TCP server on the loopback address with one worker thread. The constructor binds,
 * listens and starts Run, which accepts a connection, lets the handler talk over it, closes it and
 * only then counts it. LoopbackConnection keeps bytes read past a line or block in m_Buffer for
 * the next call. The stop flag and the count are atomic because the test's thread and the worker
 * share them.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace dmtest {
namespace {

// Port 0 in the zeroed address makes the kernel pick a free port, and getsockname reads back which
// one. On failure the result is -1 and *port is left as it was.
int BindLoopback(unsigned short* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

bool LoopbackConnection::Fill(int timeoutMs) {
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[4096];
  ssize_t n = read(m_fd, chunk, sizeof(chunk));
  if (n <= 0) return false;
  m_Buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool LoopbackConnection::ReadLine(std::string* line, int timeoutMs) {
  for (;;) {
    std::size_t end = m_Buffer.find('\n');
    if (end != std::string::npos) {
      *line = m_Buffer.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      m_Buffer.erase(0, end + 1);
      return true;
    }
    if (!Fill(timeoutMs)) return false;
  }
}

bool LoopbackConnection::ReadBytes(std::size_t n, std::string* out, int timeoutMs) {
  while (m_Buffer.size() < n)
    if (!Fill(timeoutMs)) return false;
  *out = m_Buffer.substr(0, n);
  m_Buffer.erase(0, n);
  return true;
}

bool LoopbackConnection::Write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE that would
    // end the test program. The loop is needed because send may take only part of the text.
    ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

LoopbackServer::LoopbackServer(Handler handler) : m_Handler(std::move(handler)) {
  m_Listen = BindLoopback(&m_Port);
  if (m_Listen < 0 || listen(m_Listen, 16) != 0) {
    if (m_Listen >= 0) close(m_Listen);
    m_Listen = -1;
    m_Port = 0;
    return;
  }
  m_Thread = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  m_Stop.store(true);
  // The join comes before the close, so Run never polls a descriptor that is already closed.
  if (m_Thread.joinable()) m_Thread.join();
  if (m_Listen >= 0) close(m_Listen);
}

void LoopbackServer::Run() {
  while (!m_Stop.load()) {
    pollfd p{m_Listen, POLLIN, 0};
    // The 50 ms limit brings the loop back to m_Stop even when no client ever connects.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    LoopbackConnection connection(fd);
    m_Handler(connection);
    close(fd);
    m_Connections.fetch_add(1);
  }
}

unsigned short UnusedLoopbackPort() {
  unsigned short port = 0;
  int fd = BindLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace dmtest
