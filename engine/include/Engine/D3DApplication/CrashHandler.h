// Crash handling: the unhandled-exception filter that writes the minidump, the crash action that restarts
// the player in report mode (once a day), the stored date of the last sent report, and the report mail.
#pragma once

#include <windows.h>

#include <errhandlingapi.h>

#include <string>
#include <vector>

// The crash action (does not return), run after the dump and after the framework's fatal errors; the
// framework defines it.
extern void (*g_pfnOnCrash)();
// Run once a report has been sent.
extern void (*g_pfnOnReportSent)();
// Shows the report dialog for the attachments in the crashed process itself when the restart fails (does
// not return); the application sets it. Without it the process ends with exit code 1.
extern void (*g_pfnShowCrashReport)(const std::vector<std::string>& attachments);

// The product key name (the application's name) under the maker's key.
void SetCrashProductKeyName(const std::string& name);
// "Software\Brindlecove\" + the product key name.
std::string GetCrashRegistryKey();

// "minidump.dmp" in the temporary folder, else ".\minidump.dmp".
std::string GetCrashMiniDumpPath();

// The unhandled-exception filter.
LONG WINAPI WriteCrashMiniDump(EXCEPTION_POINTERS* pointers);

// The crash action: exit code 1 when a report was sent today; otherwise the player starts again with
// "/SHOWEXCEPTION" and this process ends with exit code 1.
void HandleCrash();

// Today's local date as "ddMMyy".
std::string GetCrashReportDate();
// Writes today's date as "LastErrorReportTime" under HKEY_CURRENT_USER and the crash key, where a normal
// user can write it. False when the write failed.
bool StoreLastErrorReportTime();
// True when "LastErrorReportTime" holds today's date.
bool WasCrashReportSentToday();

// Where the report goes: values of the maker's key, each empty unless the deployment sets it.
struct CrashReportSettings {
  std::string mailHost;       // "CrashReportMailHost": host, or host:port (port 25 otherwise)
  std::string recipient;      // "CrashReportRecipient"
  std::string senderName;     // "CrashReportSenderName"
  std::string senderAddress;  // "CrashReportSenderAddress"
};
CrashReportSettings ReadCrashReportSettings();

// The name an attachment is sent under: the path's last component, ".log" becoming ".txt".
std::string CrashReportAttachmentName(const std::string& path);

// What the report dialog does on "Send Error Report": composes and sends the mail with the attachments in
// order; only a report the server accepted runs g_pfnOnReportSent. False (logged) when it was not sent.
bool SendCrashReport(const std::vector<std::string>& attachments, const CrashReportSettings& settings);

// The report dialog (resource 199 of the program): "Send Error Report" ends it with 202, "Don't send",
// Escape and closing with 200; it is centred on the primary screen.
INT_PTR CALLBACK CrashReportDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Shows the dialog and, when the user chose to send, sends the report. True when it was sent.
bool RunCrashReportDialog(const std::vector<std::string>& attachments, const CrashReportSettings& settings);
// The report run's end: the dialog, the report when chosen, then the process ends with exit code 1.
[[noreturn]] void ShowCrashReportDialog(const std::vector<std::string>& attachments);
