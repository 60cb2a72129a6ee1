// The crash report mail: composed MIME text, and the upload to an SMTP sink on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/D3DApplication/CrashHandler.h"
#include "Engine/D3DApplication/CrashMail.h"
#include "LoopbackServer.h"
#include "SmtpSink.h"
#include "TestSupport.h"

namespace {

using dmtest::SmtpRecord;
using dmtest::SmtpSink;

// Checks the crash report from its small pieces up to the whole mail sent to a local SMTP sink.
// The send tests write files to a temporary directory, call SendCrashReport and compare what the
// sink recorded, with PartBody cutting out an attachment and Decode64 restoring its bytes.
// Successful sends are counted through the global hook g_pfnOnReportSent, which the send tests set
// before sending and clear at their end. The constant is the multipart header's boundary with two
// dashes in front, the form that opens a part.
const std::string kBoundaryLine = "--==cd42448edf10bca4640bc7d6365e1961==";

// Collects six bits per character and emits a byte once eight are waiting: in "Zg==" Z is 25 and g
// is 32, giving 1632 in twelve bits, and 1632 >> 4 is 102, an 'f'. The four bits left over are
// dropped.
std::string Decode64(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : text) {
    int d = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    // Line ends and '=' padding carry no bits, so a body cut into lines decodes as one run.
    if (d < 0) continue;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

// The Base64 body of the part whose Content-Disposition names the file.
std::string PartBody(const std::string& message, const std::string& name) {
  std::size_t at = message.find("Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n");
  if (at == std::string::npos) return {};
  // The match starts at the header itself, so the first blank line from there ends the part's
  // headers and the next one ends its body.
  at = message.find("\r\n\r\n", at) + 4;
  std::size_t end = message.find("\r\n\r\n", at);
  return message.substr(at, end - at);
}

int g_reportsSent = 0;
void CountReport() {
  ++g_reportsSent;
}

// The support address serves as recipient and as envelope sender; the player's name and address
// appear in the From header.
CrashReportSettings SettingsFor(const std::string& host) {
  return CrashReportSettings{host, "support@brindlecove.test", "Duskmire Player", "player@brindlecove.test"};
}

TEST(CrashBase64, RfcVectorsAndLineCuts) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : vectors) EXPECT_EQ(EncodeBase64(in, std::strlen(in)), out) << in;
  // These 24 bits split into 62, 63, 62, 63, the two values whose characters are neither letters
  // nor digits.
  const unsigned char high[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(EncodeBase64(high, 3), "+/+/");

  // 100 bytes: 136 characters on two lines of 72 and 64.
  std::string path = dmtest::MakeTempDir("b64") + "/hundred.bin";
  ASSERT_TRUE(dmtest::WriteFile(path, std::string(100, 'x')));
  CrashMail mail;
  ASSERT_TRUE(mail.AddAttachment(path, ""));
  // The missing file must leave no part behind, or the mail below would not be six lines long.
  EXPECT_FALSE(mail.AddAttachment(path + ".missing", "x"));
  mail.BuildMessage();
  const auto& lines = mail.GetLines();
  // Single part: its own headers, then the two lines, then the empty closing lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Content-Type: application/x-msdownload; name=\"hundred.bin\"\r\n");
  EXPECT_EQ(lines[3].size(), 72u + 2);
  EXPECT_EQ(lines[4].size(), 64u + 2);
  EXPECT_EQ(lines[5], "\r\n\r\n");
}

TEST(CrashMailReader, DeliversLinesInPiecesThatFitTheBuffer) {
  CrashMail mail;
  mail.SetRecipient("a@b.test");
  mail.SetSubject("Crash report data");
  std::string all;
  // Shorter than either line (16 and 28 bytes), so ReadLine has to resume inside a line on the
  // next call.
  char buffer[7];
  for (int i = 0; i < 100; ++i) {
    std::size_t n = CrashMail::ReadLine(buffer, 1, sizeof(buffer), &mail);
    if (n == 0) break;
    ASSERT_LE(n, sizeof(buffer));
    all.append(buffer, n);
  }
  EXPECT_EQ(all, "To: <a@b.test>\r\nSubject: Crash report data\r\n");
  EXPECT_EQ(CrashMail::ReadLine(buffer, 0, 7, &mail), 0u);
}

TEST(CrashAttachmentName, LogBecomesTxt) {
  EXPECT_EQ(CrashReportAttachmentName("C:\\Windows\\System32\\Duskmire 3D Screensaver.log"),
            "Duskmire 3D Screensaver.txt");
  EXPECT_EQ(CrashReportAttachmentName("C:\\Temp\\minidump.dmp"), "minidump.dmp");
  EXPECT_EQ(CrashReportAttachmentName("README"), "README");
  // Only a .log at the very end is replaced, not one inside the name.
  EXPECT_EQ(CrashReportAttachmentName("old.log.bak"), "old.log.bak");
}

TEST(CrashReportSend, TwoAttachmentsReachTheSinkAsMimePartsOverStartTlsWhereOffered) {
  SmtpSink sink(true);
  ASSERT_NE(sink.Host(), "127.0.0.1:0");
  std::string dir = dmtest::MakeTempDir("send");
  std::string log = dir + "/Duskmire 3D Screensaver.log", dump = dir + "/minidump.dmp";
  // The explicit length 8 keeps the bytes after the embedded NUL, where a plain literal would be
  // cut off.
  std::string logText = "12:00:00:0000 - started\r\n", dumpBytes("MDMP\0\x01\x02\xff", 8);
  dumpBytes += std::string(300, '\x7f');
  ASSERT_TRUE(dmtest::WriteFile(log, logText));
  ASSERT_TRUE(dmtest::WriteFile(dump, dumpBytes));
  g_reportsSent = 0;
  g_pfnOnReportSent = CountReport;
  ASSERT_TRUE(SendCrashReport({log, dump}, SettingsFor(sink.Host())));
  EXPECT_EQ(g_reportsSent, 1);
  std::vector<SmtpRecord> records;
  // Polls for up to two seconds, 100 waits of 20 ms, in case the record appears after the send
  // returns.
  for (int i = 0; i < 100 && (records = sink.Records()).empty(); ++i) usleep(20000);
  ASSERT_EQ(records.size(), 1u);
  const SmtpRecord& r = records[0];
  EXPECT_TRUE(r.askedStartTls);
  EXPECT_NE(r.mailFrom.find("<support@brindlecove.test>"), std::string::npos);
  EXPECT_NE(r.rcptTo.find("<support@brindlecove.test>"), std::string::npos);
  const std::string& m = r.data;
  EXPECT_EQ(
      m.find("To: <support@brindlecove.test>\r\nFrom: Duskmire Player <player@brindlecove.test>\r\n"
             "Subject: Crash report data\r\n"
             "Content-Type: multipart/mixed; boundary=\"==cd42448edf10bca4640bc7d6365e1961==\"\r\n\r\n"),
      0u);
  // The CR LF keeps the closing boundary, which has two more dashes, from matching; first + 1
  // steps past the first hit.
  std::size_t first = m.find(kBoundaryLine + "\r\n"), second = m.find(kBoundaryLine + "\r\n", first + 1);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(m.find(kBoundaryLine + "--\r\n", second), std::string::npos);
  EXPECT_LT(m.find("filename=\"Duskmire 3D Screensaver.txt\""), second);
  EXPECT_GT(m.find("filename=\"minidump.dmp\""), second);
  EXPECT_EQ(Decode64(PartBody(m, "Duskmire 3D Screensaver.txt")), logText);
  EXPECT_EQ(Decode64(PartBody(m, "minidump.dmp")), dumpBytes);
  g_pfnOnReportSent = nullptr;
}

TEST(CrashReportSend, RefusedOrUnreachableReportIsAFailureAndNotCountedAsSent) {
  std::string dir = dmtest::MakeTempDir("refused");
  std::string dump = dir + "/minidump.dmp";
  ASSERT_TRUE(dmtest::WriteFile(dump, "MDMP"));
  g_reportsSent = 0;
  g_pfnOnReportSent = CountReport;
  {
    SmtpSink sink(false, true);
    EXPECT_FALSE(SendCrashReport({dump}, SettingsFor(sink.Host())));
  }
  // Nothing listens on this port, so the connection itself fails, where the sink above answers and
  // refuses.
  EXPECT_FALSE(
      SendCrashReport({dump}, SettingsFor("127.0.0.1:" + std::to_string(dmtest::UnusedLoopbackPort()))));
  EXPECT_FALSE(SendCrashReport({dump}, CrashReportSettings{}));
  EXPECT_EQ(g_reportsSent, 0);
  g_pfnOnReportSent = nullptr;
}

}  // namespace
