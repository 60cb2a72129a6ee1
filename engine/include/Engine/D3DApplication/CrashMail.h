// The crash report mail: To, From and Subject lines, then the attachments as Base64 MIME parts, sent as
// one SMTP upload with libcurl.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

typedef void CURL;

// Base64 with the standard alphabet, "=" completing the last group, no line breaks.
std::string EncodeBase64(const void* bytes, std::size_t length);

class CrashMail {
 public:
  CrashMail() = default;
  CrashMail(const CrashMail&) = delete;
  CrashMail& operator=(const CrashMail&) = delete;
  ~CrashMail();

  void SetRecipient(const std::string& address);
  void SetSender(const std::string& displayName, const std::string& address);
  void SetSubject(const std::string& text);
  // Reads the file whole into 72-character Base64 lines; an empty name takes the path's last component.
  // A file that does not open is left out. False when it was left out.
  bool AddAttachment(const std::string& path, const std::string& name);
  // Appends the MIME part of the attachments once.
  void BuildMessage();
  // Uploads the message to the mail exchanger ("host" on port 25, or "host:port") for the recipient, over
  // STARTTLS where the server offers it. True when the server accepted the message; otherwise false with
  // curl's reason in *error.
  bool Send(const std::string& mailHost, std::string* error);

  const std::vector<std::string>& GetLines() const { return m_Lines; }

  // The upload's reader: one line per call, at most size * count bytes of it.
  static std::size_t ReadLine(char* buffer, std::size_t size, std::size_t count, void* mail);

 private:
  struct Attachment {
    std::string name;
    std::vector<std::string> lines;
  };

  CURL* m_pCurl = nullptr;
  std::string m_strRecipient;
  std::vector<std::string> m_Lines;
  bool m_bBuilt = false;
  std::vector<Attachment> m_Attachments;
  unsigned m_uNextLine = 0;
  std::size_t m_uLineOffset = 0;  // bytes of the next line already delivered
};
