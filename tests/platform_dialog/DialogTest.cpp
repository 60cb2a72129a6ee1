// Modal dialogs from RT_DIALOG templates: the player's crash report dialog shown on the test's Xvfb,
// answered by XTest clicks and keys from another thread while the dialog's own loop runs, its drawn
// controls read back from the X server; the same dialog without a display; templates that are refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "XServer.h"
#include "XSnapshot.h"
#include "platform/WindowSystem.h"
#include "user/DialogTemplate.h"

// After the test headers: X11's macros (None, Bool) would break them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace usertest;

namespace {

const int kSend = 202;
const int kDontSend = 200;

// How the test answers the dialog.
enum class How { ClickSend, ClickDontSend, Enter, Escape, PressSendReleaseOutside };

// Two threads share this: ReportProc writes commands and initSeen on the thread that runs the
// dialog, while the answering thread fills the pixel fields. RunDialog joins that thread before it
// returns, so a test may read all fields without a lock once RunDialog is back.
struct DialogRun {
  How how = How::ClickSend;
  std::vector<UINT> commands;  // ids of the WM_COMMAND messages the procedure saw
  bool initSeen = false;
  bool pixelsChecked = false;
  std::string pixelProblem;
  std::thread answer;
};
// RunDialog sets this around the modal call because it passes 0 as the dialog's parameter.
// ReportProc dereferences it on WM_INITDIALOG, so the procedure can be handed straight to
// DialogBoxParamA only where no dialog comes up, as in the test of refused templates.
DialogRun* g_run = nullptr;

// Polls up to 200 times with 10 ms pauses, about two seconds in all. A window is viewable once it
// and its ancestors are mapped; before that, a click would miss it.
bool WaitViewable(Display* d, unsigned long xwindow) {
  for (int i = 0; i < 200; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, xwindow, &a) && a.map_state == IsViewable) return true;
    usleep(10000);
  }
  return false;
}

// The drawn dialog: button face around, a black frame at the default button's edge, text in the first
// static text.
void CheckPixels(HWND dialog, DialogRun* run) {
  Snapshot shot(dmplat::WindowSystemXWindow(dialog));
  if (!shot.ok()) {
    run->pixelProblem = "no image of the dialog";
    return;
  }
  // Kept beside the test program for people to look at (the prefix is emptied by the headless copy).
  shot.SavePng(std::string(DM_SHOT_DIR) + "/crash-report.png");
  // The corners are built from x, y, width and height in dialog units. MapDialogRect turns them
  // into pixels by the dialog's font, so the probes below follow the font's size instead of fixed
  // pixel positions.
  RECT send = {137, 65, 137 + 67, 65 + 14};
  MapDialogRect(dialog, &send);
  RECT text = {7, 7, 7 + 197, 7 + 24};
  MapDialogRect(dialog, &text);
  auto near = [](Pixel p, int r, int g, int b) {
    return std::abs(p.r - r) < 8 && std::abs(p.g - g) < 8 && std::abs(p.b - b) < 8;
  };
  Pixel face = shot.at(3, 3);
  // Two neighbouring columns halfway down the button's left side must both be black: a plain
  // one-pixel border would satisfy the first probe and fail the second.
  Pixel edge = shot.at(send.left, (send.top + send.bottom) / 2);
  Pixel inner = shot.at(send.left + 1, (send.top + send.bottom) / 2);
  int dark = 0;
  for (int y = text.top; y < text.bottom; ++y)
    for (int x = text.left; x < text.right; ++x) dark += shot.at(x, y).r < 96;
  if (!near(face, 240, 240, 240)) run->pixelProblem += "background is not the button face; ";
  if (!near(edge, 0, 0, 0) || !near(inner, 0, 0, 0))
    run->pixelProblem += "default button has no double frame; ";
  if (dark < 50) run->pixelProblem += "static text was not drawn; ";
  // Set even when problems were noted. It stays false where the dialog never became viewable or
  // gave no image, so a check that failed can be told from one that did not run.
  run->pixelsChecked = true;
}

void Answer(HWND dialog, POINT sendAt, POINT dontSendAt, POINT outside, How how, DialogRun* run) {
  Display* d = TestDisplay();
  if (!WaitViewable(d, dmplat::WindowSystemXWindow(dialog))) return;
  usleep(150000);  // the first paint
  CheckPixels(dialog, run);
  // The pointer moves first because a fake button event takes effect wherever the pointer is. The
  // sync and the 30 ms pause give the dialog's loop time to take the press before the release,
  // which may come at another point.
  auto click = [d](POINT p, POINT releaseAt) {
    XTestFakeMotionEvent(d, DefaultScreen(d), p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    usleep(30000);
    XTestFakeMotionEvent(d, DefaultScreen(d), releaseAt.x, releaseAt.y, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  };
  auto key = [d](KeySym sym) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
    XSync(d, False);
  };
  switch (how) {
    case How::ClickSend:
      click(sendAt, sendAt);
      break;
    case How::ClickDontSend:
      click(dontSendAt, dontSendAt);
      break;
    case How::Enter:
      key(XK_Return);
      break;
    case How::Escape:
      key(XK_Escape);
      break;
    case How::PressSendReleaseOutside:
      // Not a click; then the dialog is closed with Escape.
      click(sendAt, outside);
      // Gives a wrongly raised button command time to arrive before Escape. It would end the
      // dialog with kSend, and both the result and the command list would then differ from the
      // expected kDontSend and IDCANCEL.
      usleep(50000);
      key(XK_Escape);
      break;
  }
}

POINT CentreOnScreen(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

INT_PTR CALLBACK ReportProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  DialogRun* run = g_run;
  switch (msg) {
    case WM_INITDIALOG: {
      run->initSeen = true;
      if (TestDisplay()) {
        RECT r;
        GetWindowRect(dialog, &r);
        POINT outside = {r.left + 5, r.bottom - 3};
        // The controls already exist at WM_INITDIALOG, so their screen centres can be taken here.
        // The window may not be on screen yet, which is why Answer starts by waiting for it.
        run->answer = std::thread(Answer, dialog, CentreOnScreen(GetDlgItem(dialog, kSend)),
                                  CentreOnScreen(GetDlgItem(dialog, kDontSend)), outside, run->how, run);
      }
      return TRUE;
    }
    case WM_COMMAND:
      run->commands.push_back(LOWORD(wParam));
      if (LOWORD(wParam) == kSend) EndDialog(dialog, kSend);
      // Escape reaches the procedure as IDCANCEL. The id is recorded before it is mapped to
      // kDontSend, so the Escape cases expect IDCANCEL in the list but kDontSend as the result.
      if (LOWORD(wParam) == kDontSend || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, kDontSend);
      return TRUE;
    // Ends with the same result as the Don't send button but records no command, which lets the
    // headless test tell a close from an answer.
    case WM_CLOSE:
      EndDialog(dialog, kDontSend);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR RunDialog(DialogRun& run) {
  g_run = &run;
  INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(199), nullptr, ReportProc, 0);
  // The join must come before the run goes out of scope: the answering thread writes through its
  // pointer, and destroying a joinable std::thread ends the process. Without a display no thread
  // was started, hence the check.
  if (run.answer.joinable()) run.answer.join();
  g_run = nullptr;
  return result;
}

TEST(DialogBox, ReportDialogIsAnsweredByClicksAndKeys) {
  if (IsHeadlessChild()) GTEST_SKIP() << "needs the X server";
  REQUIRE_X();
  struct Case {
    const char* name;
    How how;
    INT_PTR result;
    std::vector<UINT> commands;
  };
  const Case cases[] = {
      {"click Send Error Report", How::ClickSend, kSend, {kSend}},
      {"click Don't send", How::ClickDontSend, kDontSend, {kDontSend}},
      {"Enter presses the default button", How::Enter, kSend, {kSend}},
      {"Escape cancels", How::Escape, kDontSend, {IDCANCEL}},
      {"a press let go outside is no click", How::PressSendReleaseOutside, kDontSend, {IDCANCEL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run;
    run.how = c.how;
    EXPECT_EQ(RunDialog(run), c.result);
    EXPECT_TRUE(run.initSeen);
    EXPECT_EQ(run.commands, c.commands);
    EXPECT_TRUE(run.pixelsChecked);
    EXPECT_EQ(run.pixelProblem, "");
    // The dialog is gone with its controls.
    EXPECT_EQ(FindWindowA("#32770", "Error"), nullptr);
  }
}

TEST(DialogBox, ControlsCarryTheTemplate) {
  DialogRun run;
  struct Probe {
    static INT_PTR CALLBACK Proc(HWND dialog, UINT msg, WPARAM, LPARAM) {
      // The checks are made inside WM_INITDIALOG and the dialog ends there, so it needs no input.
      // The outcome travels back as the EndDialog value, 1 or 0, because a static procedure cannot
      // reach the test's locals.
      if (msg != WM_INITDIALOG) return FALSE;
      char text[128] = {};
      GetDlgItemTextA(dialog, 202, text, sizeof(text));
      std::string send = text;
      GetDlgItemTextA(dialog, 201, text, sizeof(text));
      std::string first = text;
      GetWindowTextA(dialog, text, sizeof(text));
      std::string caption = text;
      RECT r = {0, 0, 211, 86};
      MapDialogRect(dialog, &r);
      RECT client;
      GetClientRect(dialog, &client);
      // DM_GETDEFID returns a flag in the high word and the id in the low word, hence the mask.
      // Comparing the client size with 211 by 86 dialog units shows that the template's size
      // leaves out caption and frame.
      bool ok = send == "Send Error Report" &&
                first.rfind("This 3D screensaver has encountered a problem\nand", 0) == 0 &&
                caption == "Error" && GetDlgCtrlID(GetDlgItem(dialog, 200)) == 200 &&
                GetDlgItem(dialog, 999) == nullptr && client.right == r.right && client.bottom == r.bottom &&
                (SendMessageA(dialog, DM_GETDEFID, 0, 0) & 0xFFFF) == 202;
      EndDialog(dialog, ok ? 1 : 0);
      return TRUE;
    }
  };
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(199), nullptr, Probe::Proc, 0), 1);
}

TEST(DialogBox, MissingOrBrokenTemplatesAreRefused) {
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(4711), nullptr, ReportProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), "broken", nullptr, ReportProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(EndDialog(nullptr, 1));
}

bool g_cancelSeen = false;
INT_PTR CALLBACK IgnoringProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND) g_cancelSeen = LOWORD(wParam) == IDCANCEL;
  return msg == WM_INITDIALOG;
}

// Without a display the dialog is closed as soon as it is made.
TEST(DialogBox, HeadlessDialogAnswersAsClosed) {
  if (!IsHeadlessChild()) {
    // With a display the test starts itself again in a copy without one, picked by its full name,
    // and passes if that copy exits with 0. Renaming the test means changing this string too.
    PROCESS_INFORMATION pi = StartHeadlessCopy("DialogBox.HeadlessDialogAnswersAsClosed");
    EXPECT_EQ(dmtest::FinishProcess(pi, 20000), 0u);
    return;
  }
  DialogRun run;
  EXPECT_EQ(RunDialog(run), kDontSend);
  EXPECT_TRUE(run.initSeen);
  EXPECT_TRUE(run.commands.empty());  // closed, not answered
  // A procedure that ignores the close gets the cancel command, and the dialog answers IDCANCEL.
  g_cancelSeen = false;
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(199), nullptr, IgnoringProc, 0),
            IDCANCEL);
  EXPECT_TRUE(g_cancelSeen);
}

struct TemplateCase {
  const char* name;
  const char* text;
  bool ok;
  const char* error;  // part of the message
};

TEST(DialogTemplate, StatementsAndTheirFaults) {
  // A refused case must also give the right message, so a template refused for another reason
  // fails the test. The limits differ by field: the size 40000 is above 32767, the signed 16-bit
  // maximum, while the id 70000 is above 65535.
  const TemplateCase cases[] = {
      {"smallest", "DIALOG 0 0 1 1\n", true, ""},
      {"comments and blank lines", "# head\n\nDIALOG 1 2 30 40\r\n  # indented\n", true, ""},
      {"no DIALOG", "CAPTION \"x\"\n", false, "DIALOG comes first"},
      {"empty", "", false, "no DIALOG"},
      {"two DIALOGs", "DIALOG 0 0 1 1\nDIALOG 0 0 1 1\n", false, "line 2: a second DIALOG"},
      {"zero width", "DIALOG 0 0 0 10\n", false, "x y cx cy"},
      {"size beyond 16 bits", "DIALOG 0 0 40000 10\n", false, "x y cx cy"},
      {"unknown style", "DIALOG 0 0 1 1\nSTYLE WS_POPUP WS_FANCY\n", false, "unknown style WS_FANCY"},
      {"unterminated text", "DIALOG 0 0 1 1\nCAPTION \"open\n", false, "line 2: unterminated text"},
      {"control short of a field", "DIALOG 0 0 1 1\nLTEXT \"a\" 1 0 0 5\n", false, "takes a text, an id"},
      {"id beyond 16 bits", "DIALOG 0 0 1 1\nPUSHBUTTON \"a\" 70000 0 0 5 5\n", false, "takes a text, an id"},
      {"number with letters", "DIALOG 0 0 1x 1\n", false, "x y cx cy"},
      {"font without face", "DIALOG 0 0 1 1\nFONT 8\n", false, "FONT takes"},
      {"unknown statement", "DIALOG 0 0 1 1\nCOMBOBOX 1 2 3\n", false, "unknown statement COMBOBOX"},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    dmplat::user::DialogTemplate t;
    std::string error;
    EXPECT_EQ(dmplat::user::ParseDialogTemplate(text.data(), text.size(), &t, &error), c.ok) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  {
    // The explicit length of 16 keeps the final zero: the text before it has 15 characters, and a
    // string built from the plain literal would stop there.
    const std::string zero("DIALOG 0 0 1 1\n\0", 16);
    dmplat::user::DialogTemplate t;
    std::string error;
    EXPECT_FALSE(dmplat::user::ParseDialogTemplate(zero.data(), zero.size(), &t, &error));
    EXPECT_NE(error.find("zero byte"), std::string::npos);
  }
  // The player's template, field by field.
  std::string report =
      dmtest::ReadFile(std::string(DM_SOURCE_DIR) + "/player/resources/dialogs/CrashReport.dlg");
  dmplat::user::DialogTemplate t;
  std::string error;
  ASSERT_TRUE(dmplat::user::ParseDialogTemplate(report.data(), report.size(), &t, &error)) << error;
  EXPECT_EQ(t.cx, 211);
  EXPECT_EQ(t.cy, 86);
  EXPECT_EQ(t.caption, "Error");
  EXPECT_EQ(t.fontPoints, 8);
  EXPECT_EQ(t.fontFace, "MS Shell Dlg");
  EXPECT_EQ(t.style & (DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU),
            static_cast<DWORD>(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU));
  ASSERT_EQ(t.controls.size(), 4u);
  EXPECT_EQ(t.controls[1].text,
            "We have created an error report that you can send to us.\nWe will treat this report as "
            "confidencial and "
            "anonymous.\nPlease tell Brindlecove about this problem.");
  EXPECT_EQ(t.controls[3].id, 202);
  EXPECT_EQ(t.controls[3].style, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(t.controls[2].x, 89);
  EXPECT_EQ(t.controls[2].cx, 43);
}

}  // namespace
