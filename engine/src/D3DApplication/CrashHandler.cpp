// The unhandled-exception filter, the crash action and the report mail.
#include "Engine/D3DApplication/CrashHandler.h"

#include <dbghelp.h>

#include "Engine/D3DApplication/CrashMail.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/SystemUtils.h"

// Handles a crash in steps that share a dump path and a registry key. WriteCrashMiniDump writes
// the dump and then calls the crash hook. HandleCrash starts the program again with
// /SHOWEXCEPTION, or shows the report through g_pfnShowCrashReport if that start fails, and ends
// the process either way. SendCrashReport mails the files and calls g_pfnOnReportSent on success.
// The stored date of the last report makes HandleCrash exit quietly for the rest of that day.
void (*g_pfnOnReportSent)() = nullptr;
void (*g_pfnShowCrashReport)(const std::vector<std::string>& attachments) = nullptr;

namespace {

std::string& ProductKeyName() {
  // A function-local static is built on first use, so the name can be set even from another file's
  // static initialiser.
  static std::string name;
  return name;
}

const char kReportDateValue[] = "LastErrorReportTime";

MINIDUMPWRITEDUMP FindMiniDumpWriter() {
  HMODULE dbghelp = nullptr;
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut off; the program's own folder is then skipped and
  // the normal library search below is used.
  if (n > 0 && n < MAX_PATH) {
    std::string own(path, n);
    std::size_t slash = own.find_last_of("\\/");
    own = (slash == std::string::npos ? std::string() : own.substr(0, slash + 1)) + "DBGHELP.DLL";
    dbghelp = LoadLibraryA(own.c_str());
  }
  // The library is never freed, since the returned function pointer is valid only while it stays
  // loaded.
  if (!dbghelp) dbghelp = LoadLibraryA("DBGHELP.DLL");
  if (!dbghelp) return nullptr;
  return reinterpret_cast<MINIDUMPWRITEDUMP>(
      reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
}

}  // namespace

// Call this before the report date is read or stored, as both build their key from this name.
void SetCrashProductKeyName(const std::string& name) {
  ProductKeyName() = name;
}

std::string GetCrashRegistryKey() {
  return std::string(kMakerRegistryKey) + "\\" + ProductKeyName();
}

// The dump writer and HandleCrash both ask here, so the path reported is the path written.
// GetTempPathA's result already ends in a backslash.
std::string GetCrashMiniDumpPath() {
  char folder[MAX_PATH] = {};
  DWORD n = GetTempPathA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return ".\\minidump.dmp";
  return std::string(folder, n) + "minidump.dmp";
}

LONG WINAPI WriteCrashMiniDump(EXCEPTION_POINTERS* pointers) {
  bool written = false;
  if (MINIDUMPWRITEDUMP write = FindMiniDumpWriter()) {
    HANDLE file = CreateFileA(GetCrashMiniDumpPath().c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // FALSE says that pointers is an address in this process, the one being dumped.
      MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
      written = write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr,
                      nullptr) != FALSE;
      CloseHandle(file);
    }
  }
  // The hook runs whether or not a dump was written.
  if (g_pfnOnCrash) g_pfnOnCrash();
  // After a written dump the process ends without the system's own error handling; otherwise the
  // exception is passed on to it.
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

std::string GetCrashReportDate() {
  char date[16] = {};
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "ddMMyy", date, sizeof(date)) <= 0)
    return std::string();
  return date;
}

// A value that cannot be read, or a date that cannot be formed, counts as not sent, so the report
// is offered.
bool WasCrashReportSentToday() {
  std::string stored;
  if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, GetCrashRegistryKey(), kReportDateValue, &stored, true)))
    return false;
  std::string today = GetCrashReportDate();
  return !today.empty() && stored == today;
}

bool StoreLastErrorReportTime() {
  std::string today = GetCrashReportDate();
  if (today.empty()) return false;
  return SUCCEEDED(
      WriteRegistryString(HKEY_CURRENT_USER, GetCrashRegistryKey(), kReportDateValue, today, true));
}

void HandleCrash() {
  if (WasCrashReportSentToday()) ExitProcess(1);
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) ExitProcess(1);
  // The name is taken before the log is closed, and the log is closed before the second process
  // starts.
  std::string logFile = g_Log.GetFileName();
  g_Log.Close();
  // The quotes keep a program path with spaces together as one argument.
  std::string commandLine = "\"" + std::string(path, n) + "\" /SHOWEXCEPTION";
  // CreateProcessA takes a non-const command line, hence the writable copy with its own
  // terminating null.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = 1;  // SW_SHOWNORMAL
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    // Closing the handles does not end the new process; it runs on after this one exits.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ExitProcess(1);
  }
  if (g_pfnShowCrashReport) g_pfnShowCrashReport({logFile, GetCrashMiniDumpPath()});
  ExitProcess(1);
}

// Read results are not checked here; an empty host or recipient is refused later by
// CrashMail::Send.
CrashReportSettings ReadCrashReportSettings() {
  CrashReportSettings s;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "CrashReportMailHost", &s.mailHost, true);
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "CrashReportRecipient", &s.recipient, true);
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "CrashReportSenderName", &s.senderName, true);
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "CrashReportSenderAddress", &s.senderAddress,
                     true);
  return s;
}

std::string CrashReportAttachmentName(const std::string& path) {
  std::size_t slash = path.find_last_of('\\');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  // Only a final lower-case ".log" is changed: "C:\logs\engine.log" gives "engine.txt", while
  // "engine.log.dmp" keeps its name.
  if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0)
    name.replace(dot, 4, ".txt");
  return name;
}

bool SendCrashReport(const std::vector<std::string>& attachments, const CrashReportSettings& settings) {
  CrashMail mail;
  mail.SetRecipient(settings.recipient);
  mail.SetSender(settings.senderName, settings.senderAddress);
  mail.SetSubject("Crash report data");
  for (const std::string& path : attachments) {
    // The layer's paths may use either separator; the name is what follows the last of them.
    std::size_t slash = path.find_last_of("\\/");
    std::string name = CrashReportAttachmentName(slash == std::string::npos ? path : path.substr(slash + 1));
    // A file that cannot be read is left out, and the mail still goes with the others.
    mail.AddAttachment(path, name);
  }
  std::string error;
  if (!mail.Send(settings.mailHost, &error)) {
    CLog::Printf(&g_Log, "Crash report could not be sent: %s\n", error.c_str());
    return false;
  }
  if (g_pfnOnReportSent) g_pfnOnReportSent();
  return true;
}
