// An SMTP server on 127.0.0.1 for tests of mail senders: it offers STARTTLS where asked to (and refuses
// it when the client takes it, so the session goes on in the clear), can refuse the recipient, and keeps
// what every session gave it.
#pragma once

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"

namespace dmtest {

// What one SMTP session gave the sink.
struct SmtpRecord {
  bool askedStartTls = false;
  std::string mailFrom, rcptTo, data;
};

class SmtpSink {
 public:
  explicit SmtpSink(bool offerTls, bool refuseRecipient = false)
      : m_Server([this, offerTls, refuseRecipient](dmtest::LoopbackConnection& c) {
          Serve(c, offerTls, refuseRecipient);
        }) {}
  std::string Host() const { return "127.0.0.1:" + std::to_string(m_Server.Port()); }
  std::vector<SmtpRecord> Records() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Records;
  }

 private:
  void Serve(dmtest::LoopbackConnection& c, bool offerTls, bool refuseRecipient) {
    SmtpRecord r;
    c.Write("220 sink ESMTP\r\n");
    std::string line;
    while (c.ReadLine(&line)) {
      std::string verb = line.substr(0, line.find(' '));
      for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (verb == "EHLO") {
        c.Write(offerTls ? "250-sink\r\n250-STARTTLS\r\n250 SIZE 10000000\r\n"
                         : "250-sink\r\n250 SIZE 10000000\r\n");
      } else if (verb == "STARTTLS") {
        r.askedStartTls = true;
        c.Write("454 4.7.0 TLS not available now\r\n");
      } else if (verb == "MAIL") {
        r.mailFrom = line;
        c.Write("250 OK\r\n");
      } else if (verb == "RCPT") {
        r.rcptTo = line;
        c.Write(refuseRecipient ? "550 5.1.1 no such user\r\n" : "250 OK\r\n");
      } else if (verb == "DATA") {
        c.Write("354 go on\r\n");
        while (c.ReadLine(&line) && line != ".") r.data += line + "\r\n";
        c.Write("250 queued\r\n");
      } else if (verb == "QUIT") {
        c.Write("221 bye\r\n");
        break;
      } else {
        c.Write("250 OK\r\n");
      }
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Records.push_back(r);
  }

  std::mutex m_Mutex;
  std::vector<SmtpRecord> m_Records;
  dmtest::LoopbackServer m_Server;
};

}  // namespace dmtest
