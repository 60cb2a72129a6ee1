// The crash report dialog (resource 199): the user chooses whether the log and the minidump are mailed.
#include <Engine/D3DApplication/CrashHandler.h>
#include <Engine/D3DApplication/D3DApplication.h>

namespace {

const int kDontSend = 200;
const int kSend = 202;

}  // namespace

INT_PTR CALLBACK CrashReportDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Centred on the primary screen.
      RECT r;
      GetWindowRect(dialog, &r);
      int x = static_cast<int>(GetSystemMetrics(SM_CXSCREEN) * 0.5 - (r.right - r.left) / 2);
      int y = static_cast<int>(GetSystemMetrics(SM_CYSCREEN) * 0.5 - (r.bottom - r.top) / 2);
      SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kSend) {
        EndDialog(dialog, kSend);
        return TRUE;
      }
      if (LOWORD(wParam) == kDontSend || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, kDontSend);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dialog, kDontSend);
      return TRUE;
    default:
      return FALSE;
  }
}

bool RunCrashReportDialog(const std::vector<std::string>& attachments, const CrashReportSettings& settings) {
  HINSTANCE instance = g_hD3DAppInstance ? g_hD3DAppInstance : GetModuleHandleA(nullptr);
  INT_PTR answer = DialogBoxParamA(instance, MAKEINTRESOURCEA(199), nullptr, CrashReportDialogProc, 0);
  // Nothing is sent unless the user pressed "Send Error Report".
  if (answer != kSend) return false;
  return SendCrashReport(attachments, settings);
}

void ShowCrashReportDialog(const std::vector<std::string>& attachments) {
  RunCrashReportDialog(attachments, ReadCrashReportSettings());
  ExitProcess(1);
}
