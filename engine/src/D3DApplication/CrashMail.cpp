// Composing the crash report mail and handing it to libcurl's SMTP upload.
#include "Engine/D3DApplication/CrashMail.h"

#include <curl/curl.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// Builds a mail in memory as a list of text lines and sends it through libcurl. The setters append
// header lines in the order they are called, and AddAttachment stores each file as base64 lines
// apart from them. Send starts the transfer, during which libcurl calls ReadLine for data; the
// first such call has BuildMessage join the attachments to the headers. The setters and
// AddAttachment must therefore be called before Send. This string is the core of the separator
// between attachments.
const char kBoundary[] = "cd42448edf10bca4640bc7d6365e1961";

// The file's bytes through the layer's file calls, so Windows paths work too; false when it does not open.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
  // Sharing for writing lets a file be read while another handle still has it open for writing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD size = GetFileSize(file, nullptr);
  bool ok = size != INVALID_FILE_SIZE;
  if (ok) {
    bytes->resize(size);
    DWORD got = 0;
    // An empty file succeeds without a read; a short read counts as failure, so no partly filled
    // buffer is reported as good.
    ok = size == 0 || (ReadFile(file, bytes->data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

// Each three bytes become four characters of six bits, with '=' for what the last group lacks. The
// two bytes 4D 61 give v = 0x4D6100, indices 19, 22 and 4, and so "TWE=".
std::string EncodeBase64(const void* bytes, std::size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (std::size_t i = 0; i < length; i += 3) {
    unsigned v = static_cast<unsigned>(p[i]) << 16;
    if (i + 1 < length) v |= static_cast<unsigned>(p[i + 1]) << 8;
    if (i + 2 < length) v |= p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < length ? kAlphabet[v & 63] : '=';
  }
  return out;
}

CrashMail::~CrashMail() {
  // Send clears the pointer after its own cleanup, so the handle is not released twice.
  if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

void CrashMail::SetRecipient(const std::string& address) {
  m_Lines.push_back("To: <" + address + ">\r\n");
  // The bare address is kept as well, since Send needs it for the envelope.
  m_strRecipient = address;
}

void CrashMail::SetSender(const std::string& displayName, const std::string& address) {
  m_Lines.push_back("From: " + displayName + " <" + address + ">\r\n");
}

void CrashMail::SetSubject(const std::string& text) {
  m_Lines.push_back("Subject: " + text + "\r\n");
}

bool CrashMail::AddAttachment(const std::string& path, const std::string& name) {
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  Attachment a;
  a.name = name;
  if (a.name.empty()) {
    std::size_t slash = path.find_last_of("\\/");
    a.name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  std::string text = EncodeBase64(bytes.data(), bytes.size());
  // A line of 72 characters holds 18 whole groups, or 54 bytes. A file of 100 bytes encodes to 136
  // characters and gives lines of 72 and 64.
  for (std::size_t at = 0; at < text.size(); at += 72) a.lines.push_back(text.substr(at, 72) + "\r\n");
  m_Attachments.push_back(std::move(a));
  return true;
}

void CrashMail::BuildMessage() {
  // ReadLine calls this for every piece it delivers, so the flag keeps the attachments from being
  // appended again.
  if (m_bBuilt) return;
  m_bBuilt = true;
  const std::size_t n = m_Attachments.size();
  if (n == 0) return;
  const std::string boundary = std::string("==") + kBoundary + "==";
  // A single attachment needs no boundary: its headers simply continue those of the mail. From two
  // on, each part gets a delimiter line and the last is followed by the closing one.
  if (n >= 2) {
    m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    m_Lines.push_back("\r\n");
  }
  for (const Attachment& a : m_Attachments) {
    if (n >= 2) m_Lines.push_back("--" + boundary + "\r\n");
    m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + a.name + "\"\r\n");
    m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
    // The second line break is the blank line that ends the headers before the encoded data.
    m_Lines.push_back("Content-Disposition: attachment; filename=\"" + a.name + "\"\r\n\r\n");
    m_Lines.insert(m_Lines.end(), a.lines.begin(), a.lines.end());
    m_Lines.push_back("\r\n\r\n");
  }
  if (n >= 2) m_Lines.push_back("--" + boundary + "--\r\n");
}

// Static because libcurl calls it as a plain function, with the object in the last argument.
// Returning 0 ends the upload, so no stored line may be empty; each one here ends in a line break.
std::size_t CrashMail::ReadLine(char* buffer, std::size_t size, std::size_t count, void* mail) {
  auto* self = static_cast<CrashMail*>(mail);
  if (size == 0 || count == 0) return 0;
  self->BuildMessage();
  if (self->m_uNextLine >= self->m_Lines.size()) return 0;
  const std::string& line = self->m_Lines[self->m_uNextLine];
  // A line longer than the buffer goes out in pieces: 74 bytes into a buffer of 50 are sent as 50
  // and then 24, with m_uLineOffset keeping the place.
  std::size_t n = std::min(size * count, line.size() - self->m_uLineOffset);
  std::memcpy(buffer, line.data() + self->m_uLineOffset, n);
  self->m_uLineOffset += n;
  if (self->m_uLineOffset >= line.size()) {
    ++self->m_uNextLine;
    self->m_uLineOffset = 0;
  }
  return n;
}

bool CrashMail::Send(const std::string& mailHost, std::string* error) {
  if (mailHost.empty() || m_strRecipient.empty()) {
    if (error) *error = "no mail exchanger or recipient is set";
    return false;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  m_pCurl = curl_easy_init();
  if (!m_pCurl) {
    if (error) *error = "curl_easy_init failed";
    return false;
  }
  const bool hasPort = mailHost.find(':') != std::string::npos && mailHost.front() != '[';
  std::string url = "smtp://" + mailHost + (hasPort ? "" : ":25");
  // The envelope sender is the recipient too: the report is addressed from the support address to itself.
  curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m_strRecipient + ">").c_str());
  std::string from = "<" + m_strRecipient + ">";
  // libcurl keeps pointers to this buffer and to the rcpt list, so both must outlive the transfer.
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(m_pCurl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(m_pCurl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(m_pCurl, CURLOPT_READFUNCTION, &CrashMail::ReadLine);
  curl_easy_setopt(m_pCurl, CURLOPT_READDATA, this);
  curl_easy_setopt(m_pCurl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(m_pCurl, CURLOPT_ERRORBUFFER, message);
  // Rewinding lets a second Send deliver the same message from its first line.
  m_uNextLine = 0;
  m_uLineOffset = 0;
  CURLcode code = curl_easy_perform(m_pCurl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(m_pCurl);
  m_pCurl = nullptr;
  // The buffer stays empty when libcurl has no details; the general text for the code is used
  // then.
  if (code != CURLE_OK && error) *error = message[0] ? message : curl_easy_strerror(code);
  return code == CURLE_OK;
}
