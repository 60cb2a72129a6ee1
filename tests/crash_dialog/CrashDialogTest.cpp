// The report run's dialog: Enter sends the log and the minidump to the SMTP sink and stores the date,
// Escape sends nothing; without a display the dialog answers as closed and nothing is sent; the run
// ends with exit code 1 either way.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "Engine/D3DApplication/CrashHandler.h"
#include "Engine/Utils/SystemUtils.h"
#include "SmtpSink.h"
#include "TestSupport.h"
#include "XServer.h"
#include "platform/WindowSystem.h"

// After the test headers: X11's macros (None, Bool) would break them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace usertest;

namespace {

int g_sent = 0;
void CountSent() {
  ++g_sent;
}

std::vector<std::string> Attachments() {
  std::string dir = dmtest::MakeTempDir("report");
  dmtest::WriteFile(dir + "/Duskmire 3D Screensaver.log", "log line\n");
  dmtest::WriteFile(dir + "/minidump.dmp", std::string("MDMP\x93\xa7", 6));
  return {dir + "/Duskmire 3D Screensaver.log", dir + "/minidump.dmp"};
}

CrashReportSettings SettingsFor(const std::string& host) {
  return CrashReportSettings{host, "support@brindlecove.test", "Duskmire Player", "player@brindlecove.test"};
}

// Presses a key in the dialog once it shows, and reports where it was.
void PressWhenShown(KeySym key, RECT* where) {
  Display* d = TestDisplay();
  for (int i = 0; i < 300; ++i) {
    HWND dialog = FindWindowA("#32770", "Error");
    XWindowAttributes a;
    if (dialog && XGetWindowAttributes(d, dmplat::WindowSystemXWindow(dialog), &a) &&
        a.map_state == IsViewable) {
      GetWindowRect(dialog, where);
      usleep(100000);
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, CurrentTime);
      XSync(d, False);
      return;
    }
    usleep(10000);
  }
}

TEST(CrashReportDialog, TheUserDecidesWhatIsSent) {
  if (IsHeadlessChild()) GTEST_SKIP() << "needs the X server";
  REQUIRE_X();
  struct Case {
    const char* name;
    KeySym key;
    bool sent;
  };
  for (const Case& c : {Case{"Enter sends", XK_Return, true}, Case{"Escape does not", XK_Escape, false}}) {
    SCOPED_TRACE(c.name);
    dmtest::SmtpSink sink(false);
    g_sent = 0;
    g_pfnOnReportSent = CountSent;
    RECT where{};
    std::thread press(PressWhenShown, c.key, &where);
    EXPECT_EQ(RunCrashReportDialog(Attachments(), SettingsFor(sink.Host())), c.sent);
    press.join();
    g_pfnOnReportSent = nullptr;
    EXPECT_EQ(g_sent, c.sent ? 1 : 0);
    std::vector<dmtest::SmtpRecord> records = sink.Records();
    ASSERT_EQ(records.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_NE(records[0].data.find("filename=\"Duskmire 3D Screensaver.txt\""), std::string::npos);
      EXPECT_NE(records[0].data.find("filename=\"minidump.dmp\""), std::string::npos);
    }
    // Centred on the primary screen (800 x 600).
    int w = where.right - where.left, h = where.bottom - where.top;
    EXPECT_GT(w, 0);
    EXPECT_EQ(where.left, 400 - w / 2);
    EXPECT_EQ(where.top, 300 - h / 2);
  }
}

TEST(CrashReportDialog, WithoutDisplayNothingIsSentAndTheRunEndsWithOne) {
  if (!IsHeadlessChild()) {
    dmtest::SmtpSink sink(false);
    PROCESS_INFORMATION pi =
        StartHeadlessCopy("CrashReportDialog.WithoutDisplayNothingIsSentAndTheRunEndsWithOne",
                          {"DM_CRASH_DIALOG_SINK=" + sink.Host()});
    EXPECT_EQ(dmtest::FinishProcess(pi, 20000), 1u);
    EXPECT_TRUE(sink.Records().empty());
    return;
  }
  const char* host = std::getenv("DM_CRASH_DIALOG_SINK");
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "CrashReportMailHost", host ? host : "",
                      Is64BitWindows());
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "CrashReportRecipient",
                      "support@brindlecove.test", Is64BitWindows());
  ShowCrashReportDialog(Attachments());
}

}  // namespace
