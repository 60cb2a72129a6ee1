// A TCP server on 127.0.0.1 for tests of network clients: one thread accepts connections one after the
// other and hands each to the test's handler. Every wait is bounded.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace dmtest {

// One accepted connection with buffered line reading.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int fd) : m_fd(fd) {}
  // A line up to "\n" (returned with its "\r\n" cut off); false on end, error or after timeoutMs.
  bool ReadLine(std::string* line, int timeoutMs = 5000);
  // Exactly n bytes; false on end, error or timeout.
  bool ReadBytes(std::size_t n, std::string* out, int timeoutMs = 5000);
  bool Write(const std::string& text);

 private:
  bool Fill(int timeoutMs);
  int m_fd;
  std::string m_Buffer;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(LoopbackConnection&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // 0 when the socket could not be set up.
  unsigned short Port() const { return m_Port; }
  int Connections() const { return m_Connections.load(); }

 private:
  void Run();
  Handler m_Handler;
  int m_Listen = -1;
  unsigned short m_Port = 0;
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Connections{0};
  std::thread m_Thread;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
unsigned short UnusedLoopbackPort();

}  // namespace dmtest
