// The wallpaper's host under the desktop icons: the worker window that the Program Manager makes behind
// its icon view when asked with message 0x052C, or the Program Manager window itself as the fallback.
#include <mmsystem.h>
#include <windows.h>

#include "Engine/D3DApplication/D3DApplication.h"

namespace {

constexpr UINT kSpawnWorker = 0x052C;

HWND ProgramManager() {
  return FindWindowA("Progman", "Program Manager");
}

// Windows 8 (6.2) or later, from the version the system reports.
bool IsWindows8OrLater() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return false;
  return info.dwMajorVersion * 100 + info.dwMinorVersion >= 602;
}

}  // namespace

void CD3DApplication::ResetDesktopHost() {
  HWND progman = ProgramManager();
  if (progman) SendMessageA(progman, kSpawnWorker, 13, 1);
}

void CD3DApplication::FindDesktopHostWindow(bool forceProgman) {
  if (forceProgman) m_bProgmanFallback = true;
  HWND progman = ProgramManager();
  if (!progman) return;
  DWORD_PTR result = 0;
  SendMessageTimeoutA(progman, kSpawnWorker, 13, 0, SMTO_NORMAL, 1000, &result);
  SendMessageTimeoutA(progman, kSpawnWorker, 13, 1, SMTO_NORMAL, 1000, &result);
  if (m_bProgmanFallback) {
    m_hDesktopHost = progman;
    return;
  }
  // The worker behind the icon view appears some time after the message: look for it for up to 5 s.
  HWND candidate = nullptr;
  HWND previous = nullptr;
  DWORD start = GetTickCount();
  while (!candidate && GetTickCount() - start < 5000) {
    SleepPrecise(10);
    HWND worker = FindWindowExA(nullptr, previous, "WorkerW", nullptr);
    previous = worker;
    if (worker && FindWindowExA(worker, nullptr, "SHELLDLL_DefView", nullptr))
      candidate = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
  }
  if (candidate) {
    if (IsWindows8OrLater()) {
      m_hDesktopHost = candidate;
    } else {
      ShowWindow(candidate, SW_HIDE);
      m_hDesktopHost = progman;
    }
  }
  if (!m_hDesktopHost && !m_bProgmanFallback) FindDesktopHostWindow(true);
}
