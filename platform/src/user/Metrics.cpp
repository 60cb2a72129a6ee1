// System metrics and the system parameters programs read and write: the screen saver's switch and
// time-out, the monitor power-off time-out, the screensaver-running flag, the desktop wallpaper and the
// work area. Settings are kept where Windows keeps them ("Control Panel\Desktop" of the current user) and
// given to the X server's screen saver and DPMS timers when a display is there.
#include <X11/Xlib.h>
#include "user/Dpms.h"

#include <cstdlib>
#include <cstring>

#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";

// Returns the fallback when the key cannot be opened, the value cannot be read or its type is not
// REG_SZ, so a caller cannot tell a missing setting from one that equals its fallback.
std::string ReadDesktop(const char* name, const std::string& fallback) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  char buffer[MAX_PATH + 1] = {};
  // One byte less than the zeroed buffer, so the text stays terminated even if the stored value
  // lacks its own zero. A value that does not fit makes the query fail and yields the fallback.
  DWORD size = MAX_PATH;
  DWORD type = 0;
  LSTATUS st = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || type != REG_SZ) return fallback;
  return std::string(buffer);
}

// Creates the key if it is not there yet. False means that nothing was stored, and the callers
// then leave the X server's timers alone.
bool WriteDesktop(const char* name, const std::string& value) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  // The size counts the terminating zero, which belongs to the data of a REG_SZ value.
  LSTATUS st = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return st == ERROR_SUCCESS;
}

int XScreenSaverTimeout() {
  std::lock_guard<std::mutex> lock(S().m);
  ::Display* d = DisplayLocked();
  if (!d) return -1;
  int timeout, interval, blank, expose;
  XGetScreenSaver(d, &timeout, &interval, &blank, &expose);
  return timeout;
}

void XSetScreenSaverTimeout(int seconds) {
  std::lock_guard<std::mutex> lock(S().m);
  ::Display* d = DisplayLocked();
  if (!d) return;
  int timeout, interval, blank, expose;
  // XSetScreenSaver replaces four settings at once, so the current ones are read first and only
  // the time-out differs.
  XGetScreenSaver(d, &timeout, &interval, &blank, &expose);
  XSetScreenSaver(d, seconds, interval, blank, expose);
  // The request would otherwise wait in Xlib's output buffer until some later call sends it.
  XFlush(d);
}

// Does nothing without a display or when the server or its screen lacks DPMS; the stored setting
// is kept all the same, since the caller writes it first.
void XSetPowerOff(int seconds) {
  std::lock_guard<std::mutex> lock(S().m);
  ::Display* d = DisplayLocked();
  int base, error;
  if (!d || !DPMSQueryExtension(d, &base, &error) || !DPMSCapable(d)) return;
  CARD16 standby, suspend, off;
  // The three DPMS timers are set together, so standby and suspend are read and handed back
  // unchanged. A time-out of 0 disables its stage.
  DPMSGetTimeouts(d, &standby, &suspend, &off);
  DPMSSetTimeouts(d, standby, suspend, static_cast<CARD16>(seconds));
  XFlush(d);
}

// The running flag is a named event that exists while a process holds it: a screensaver that ends or
// crashes clears it.
const char kRunningName[] = "Local\\Duskmire screensaver running";
// Null while this process does not hold the flag. The reference lets the set action store and
// clear the handle in place.
HANDLE& RunningHandle() {
  static HANDLE h = nullptr;
  return h;
}

int Width(const RECT& r) {
  return r.right - r.left;
}
int Height(const RECT& r) {
  return r.bottom - r.top;
}

}  // namespace

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" {

// Sizes of screens are asked afresh through the monitor list, which locks S().m, so this must not
// be called with that mutex held. The sizes of window parts are fixed numbers.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
      return Width(PrimaryMonitorRect());
    case SM_CYSCREEN:
      return Height(PrimaryMonitorRect());
    case SM_CYFULLSCREEN:
      // Leaves out the 23 pixels that SM_CYCAPTION reports: a monitor 1080 high gives 1057.
      return Height(PrimaryMonitorRect()) - 23;
    case SM_CXMAXIMIZED:
      // Wider than the monitor by the 8 pixels of SM_CXFRAME on both sides: 1920 gives 1936.
      return Width(PrimaryMonitorRect()) + 16;
    case SM_CYMAXIMIZED:
      return Height(PrimaryMonitorRect()) + 16;
    case SM_XVIRTUALSCREEN:
      // Negative when a monitor lies to the left of the primary one's origin.
      return VirtualScreenRect().left;
    case SM_YVIRTUALSCREEN:
      return VirtualScreenRect().top;
    case SM_CXVIRTUALSCREEN:
      return Width(VirtualScreenRect());
    case SM_CYVIRTUALSCREEN:
      return Height(VirtualScreenRect());
    case SM_CMONITORS:
      return MonitorCount();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return 8;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CYMENU:
      return 20;
    case SM_CXMIN:
      return 136;
    case SM_CYMIN:
      return 39;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_SAMEDISPLAYFORMAT:
      return 1;
    case SM_CMOUSEBUTTONS:
      return 3;
  }
  return 0;  // SM_SERVERR2, SM_REMOTESESSION and everything this system does not have
}

// Getters fill pvParam and return at once. Setters store the value first, then pass it to the X
// server, and go on to the common end, where the change may be broadcast.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni) {
  // Still false after a break for a null pvParam or a failed write, which the end turns into
  // ERROR_INVALID_PARAMETER.
  bool changed = false;
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
      if (!pvParam) break;
      *static_cast<BOOL*>(pvParam) = ReadDesktop("ScreenSaveActive", "1") != "0";
      return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
      if (!WriteDesktop("ScreenSaveActive", uiParam ? "1" : "0")) break;
      // Switching off sends 0 but leaves the stored time-out alone, so switching on can bring it
      // back: with "300" stored, off sends 0 and on sends 300.
      XSetScreenSaverTimeout(uiParam ? std::atoi(ReadDesktop("ScreenSaveTimeOut", "600").c_str()) : 0);
      changed = true;
      break;
    case SPI_GETSCREENSAVETIMEOUT: {
      if (!pvParam) break;
      int x = XScreenSaverTimeout();
      // The stored value wins over the server's. With none stored, a server time-out of 0 or the
      // -1 of no display becomes 600.
      std::string value = ReadDesktop("ScreenSaveTimeOut", std::to_string(x > 0 ? x : 600));
      *static_cast<int*>(pvParam) = std::atoi(value.c_str());
      return TRUE;
    }
    case SPI_SETSCREENSAVETIMEOUT:
      if (!WriteDesktop("ScreenSaveTimeOut", std::to_string(uiParam))) break;
      XSetScreenSaverTimeout(static_cast<int>(uiParam));
      changed = true;
      break;
    case SPI_GETPOWEROFFTIMEOUT:
      if (!pvParam) break;
      *static_cast<int*>(pvParam) = std::atoi(ReadDesktop("PowerOffTimeOut", "0").c_str());
      return TRUE;
    case SPI_SETPOWEROFFTIMEOUT:
      if (!WriteDesktop("PowerOffTimeOut", std::to_string(uiParam))) break;
      XSetPowerOff(static_cast<int>(uiParam));
      changed = true;
      break;
    case SPI_SETSCREENSAVERRUNNING: {
      // Tells only whether this process held the flag, not whether another one does.
      BOOL previous = RunningHandle() != nullptr;
      if (uiParam && !RunningHandle()) {
        // Created signalled and manual-reset, though only its existence counts. If another process
        // has the event already, this opens the same one, and the flag lasts until both handles
        // are closed.
        RunningHandle() = CreateEventA(nullptr, TRUE, TRUE, kRunningName);
      } else if (!uiParam && RunningHandle()) {
        CloseHandle(RunningHandle());
        RunningHandle() = nullptr;
      }
      if (pvParam) *static_cast<BOOL*>(pvParam) = previous;
      return TRUE;
    }
    case SPI_GETSCREENSAVERRUNNING: {
      if (!pvParam) break;
      BOOL running = RunningHandle() != nullptr;
      if (!running) {
        // Another process may hold the flag, so the name is looked up too. The handle is closed at
        // once, or the query itself would keep the flag alive.
        HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, kRunningName);
        running = h != nullptr;
        if (h) CloseHandle(h);
      }
      *static_cast<BOOL*>(pvParam) = running;
      return TRUE;
    }
    case SPI_GETDESKWALLPAPER: {
      // A zero size has no room for the terminator, and uiParam - 1 below would wrap round to a
      // huge number.
      if (!pvParam || uiParam == 0) break;
      std::string path = ReadDesktop("Wallpaper", "");
      // Cuts a long path to fit: with uiParam 5 and a path of 10 characters, 4 are copied and the
      // zero goes to index 4.
      std::size_t n = std::min<std::size_t>(path.size(), uiParam - 1);
      std::memcpy(pvParam, path.data(), n);
      static_cast<char*>(pvParam)[n] = 0;
      return TRUE;
    }
    case SPI_SETDESKWALLPAPER:
      if (!WriteDesktop("Wallpaper", pvParam ? static_cast<const char*>(pvParam) : "")) break;
      changed = true;
      break;
    case SPI_GETWORKAREA:
      if (!pvParam) break;
      *static_cast<RECT*>(pvParam) = PrimaryMonitorRect();
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (!changed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Reached by successful setters only; getters and the running flag have returned before.
  if (winIni & SPIF_SENDWININICHANGE) SendNotifyMessageA(HWND_BROADCAST, WM_SETTINGCHANGE, action, 0);
  return TRUE;
}

}  // extern "C"
