// Monitors and display modes from XRandR (one monitor of the headless screen without X): the monitor
// handles and their rectangles, display devices, the modes of each output and mode changes where the
// server allows them.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/VideoAdapters.h"
#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

// An id of 0 marks a mode without a RandR mode behind it, as on the headless screen.
// ChangeDisplaySettingsExA can match such a mode but refuses to switch to it.
struct Mode {
  int width = 0;
  int height = 0;
  int hz = 0;
  unsigned long id = 0;
};

// A snapshot of one monitor, filled anew for each query. Its rectangle is in the coordinates of
// the X screen, with right and bottom exclusive.
struct Monitor {
  RECT rect{};
  bool primary = false;
  // Stays 60 when the output's current mode cannot be found.
  int hz = 60;
  std::string output;
  unsigned long outputId = 0;
  // Zero when the output has no CRTC or none could be read; a mode change then fails.
  unsigned long crtc = 0;
  // Sorted by width, height and rate, without duplicates of the three.
  std::vector<Mode> modes;
};

// Divides the pixel clock by the pixels of a whole frame, blanking included, and rounds: 148500000
// / (2200 * 1125) gives 60. Interlaced modes count fields, hence twice the rate, and
// double-scanned ones draw each line twice, hence half. Incomplete timings give 60.
int RefreshOf(const XRRModeInfo& m) {
  if (!m.hTotal || !m.vTotal || !m.dotClock) return 60;
  double rate =
      static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * static_cast<double>(m.vTotal));
  if (m.modeFlags & RR_Interlace) rate *= 2;
  if (m.modeFlags & RR_DoubleScan) rate /= 2;
  int hz = static_cast<int>(rate + 0.5);
  return hz > 0 ? hz : 60;
}

// Builds the list that the rest works on. The caller must hold S().m. The result has at least one
// monitor and its first entry is marked primary, so callers use front() and index 0 without a
// check.
std::vector<Monitor> MonitorsLocked() {
  std::vector<Monitor> list;
  ::Display* d = DisplayLocked();
  if (!d) {
    Monitor m;
    m.rect = RECT{0, 0, S().screenW, S().screenH};
    m.primary = true;
    m.hz = S().screenHz;
    m.output = "headless";
    m.modes.push_back(Mode{S().screenW, S().screenH, S().screenHz, 0});
    list.push_back(m);
    return list;
  }
  ::Window root = DefaultRootWindow(d);
  int event, error;
  // Without the extension both this and the monitor array stay null and count stays 0, so the loop
  // is skipped and the fallback after it supplies the monitor.
  XRRScreenResources* res =
      XRRQueryExtension(d, &event, &error) ? XRRGetScreenResourcesCurrent(d, root) : nullptr;
  int count = 0;
  XRRMonitorInfo* mons = res ? XRRGetMonitors(d, root, True, &count) : nullptr;
  for (int i = 0; i < count; ++i) {
    Monitor m;
    m.rect = RECT{mons[i].x, mons[i].y, mons[i].x + mons[i].width, mons[i].y + mons[i].height};
    m.primary = mons[i].primary != 0;
    // A monitor can span several outputs; the first one stands for it and gives its name, CRTC and
    // modes.
    if (mons[i].noutput > 0) {
      m.outputId = mons[i].outputs[0];
      XRROutputInfo* out = XRRGetOutputInfo(d, res, mons[i].outputs[0]);
      if (out) {
        m.output.assign(out->name, static_cast<std::size_t>(out->nameLen));
        m.crtc = out->crtc;
        unsigned long current = 0;
        if (out->crtc) {
          XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc);
          if (crtc) {
            current = crtc->mode;
            XRRFreeCrtcInfo(crtc);
          }
        }
        // The output lists only mode ids; their sizes and timings are found in the shared table of
        // the screen resources.
        for (int k = 0; k < out->nmode; ++k)
          for (int j = 0; j < res->nmode; ++j) {
            const XRRModeInfo& info = res->modes[j];
            if (info.id != out->modes[k]) continue;
            Mode mode{static_cast<int>(info.width), static_cast<int>(info.height), RefreshOf(info), info.id};
            // Done before the duplicate test, so the current rate is set even if this mode is then
            // dropped.
            if (info.id == current) m.hz = mode.hz;
            bool seen = false;
            // Rates are whole numbers here, so 59.94 and 60 Hz of one size look the same; the
            // first in the output's order is kept.
            for (const Mode& x : m.modes)
              seen |= x.width == mode.width && x.height == mode.height && x.hz == mode.hz;
            if (!seen) m.modes.push_back(mode);
          }
        XRRFreeOutputInfo(out);
      }
    }
    // EnumDisplaySettingsExA hands out these positions as mode numbers, and the search in
    // ChangeDisplaySettingsExA relies on rates rising within one size.
    std::sort(m.modes.begin(), m.modes.end(), [](const Mode& a, const Mode& b) {
      return std::tie(a.width, a.height, a.hz) < std::tie(b.width, b.height, b.hz);
    });
    list.push_back(m);
  }
  if (mons) XRRFreeMonitors(mons);
  if (res) XRRFreeScreenResources(res);
  if (list.empty()) {  // no RandR 1.5: the screen as one monitor
    Monitor m;
    m.rect = RECT{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    m.primary = true;
    m.output = "screen";
    m.modes.push_back(Mode{m.rect.right, m.rect.bottom, 60, 0});
    list.push_back(m);
  }
  // The primary monitor comes first, as Windows numbers it DISPLAY1.
  std::stable_sort(list.begin(), list.end(),
                   [](const Monitor& a, const Monitor& b) { return a.primary > b.primary; });
  // The server may name no primary monitor. The first in its order then takes the part.
  if (!list.front().primary) list.front().primary = true;
  return list;
}

// A handle is the list position plus 0x40001, so it is not null for any monitor and needs no
// release. It names a position in the list, not a particular output.
HMONITOR HandleOf(std::size_t index) {
  return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x40001 + index));
}

// Accepts only handles that fit the present list: with two monitors 0x40001 gives 0, 0x40002 gives
// 1 and 0x40003 gives -1.
int IndexOf(HMONITOR h, std::size_t count) {
  std::uintptr_t v = reinterpret_cast<std::uintptr_t>(h);
  if (v < 0x40001 || v >= 0x40001 + count) return -1;
  return static_cast<int>(v - 0x40001);
}

// Names count from 1 and positions from 0, so the primary monitor is \\.\DISPLAY1.
std::string DeviceName(std::size_t index) {
  return "\\\\.\\DISPLAY" + std::to_string(index + 1);
}

// A null name means the primary monitor, an unknown one gives -1. Case does not matter.
int DeviceIndex(LPCSTR name, const std::vector<Monitor>& list) {
  if (!name) return 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (_stricmp(name, DeviceName(i).c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// Answers for a place that no monitor covers. Flags other than the two tested here give null.
HMONITOR Fallback(const std::vector<Monitor>& list, POINT p, DWORD flags) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  std::size_t best = 0;
  long long bestDist = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RECT& r = list[i].rect;
    // Zero inside the monitor's span. The right edge is exclusive, hence the + 1: with a monitor
    // from 0 to 1920, x = 1920 is 1 away and x = -5 is 5 away.
    long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
    long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
    long long dist = dx * dx + dy * dy;
    // Squared distances order the monitors as well as true ones do. On a tie the earlier monitor
    // stays, so the primary one wins.
    if (bestDist < 0 || dist < bestDist) {
      bestDist = dist;
      best = i;
    }
  }
  return HandleOf(best);
}

// Takes the mutex only while the list is built. Callers work on their own copy, which a later mode
// change does not alter.
std::vector<Monitor> Monitors() {
  std::lock_guard<std::mutex> lock(S().m);
  return MonitorsLocked();
}

void FillMode(DEVMODEA* dm, const Monitor& m, const Mode& mode) {
  // The caller sets these two before the call and the clearing below would wipe them, so they are
  // saved and put back.
  WORD size = dm->dmSize;
  WORD extra = dm->dmDriverExtra;
  // Clears no more than the size the caller declared, capped at the structure known here; a size
  // of 0 clears all of it.
  std::memset(dm, 0, std::min<std::size_t>(size ? size : sizeof(DEVMODEA), sizeof(DEVMODEA)));
  dm->dmSize = size;
  dm->dmDriverExtra = extra;
  std::snprintf(reinterpret_cast<char*>(dm->dmDeviceName), sizeof dm->dmDeviceName, "%s", m.output.c_str());
  dm->dmSpecVersion = 0x0401;
  dm->dmFields =
      DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_POSITION | DM_DISPLAYFLAGS;
  // The place of the monitor on the desktop, the same for all modes listed for it.
  dm->dmPosition = POINT{m.rect.left, m.rect.top};
  dm->dmBitsPerPel = 32;
  dm->dmPelsWidth = static_cast<DWORD>(mode.width);
  dm->dmPelsHeight = static_cast<DWORD>(mode.height);
  dm->dmDisplayFrequency = static_cast<DWORD>(mode.hz);
}

// The mode each monitor had before its first change, by list position, for going back when no mode
// is given. Used only by ChangeDisplaySettingsExA, with S().m held. The map is never freed, so it
// stays usable while static objects are destroyed at exit.
std::map<int, Mode>& StartModes() {
  static std::map<int, Mode>* modes = new std::map<int, Mode>;
  return *modes;
}

}  // namespace

// For GetSystemMetrics and GetDeviceCaps.
RECT PrimaryMonitorRect() {
  return Monitors().front().rect;
}
int PrimaryMonitorHz() {
  return Monitors().front().hz;
}
int MonitorCount() {
  return static_cast<int>(Monitors().size());
}
// Takes one list and joins its rectangles: monitors from 0 to 1920 and from -1280 to 0 give a left
// of -1280 and a width of 3200.
RECT VirtualScreenRect() {
  std::vector<Monitor> list = Monitors();
  RECT r = list.front().rect;
  for (const Monitor& m : list) UnionRect(&r, &r, &m.rect);
  return r;
}

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" {

// Picks the monitor that shares the largest area with the rectangle. Without any overlap the flags
// decide, measured from the rectangle's centre.
HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return nullptr;
  std::vector<Monitor> list = Monitors();
  long long best = 0;
  int index = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    RECT x;
    if (!IntersectRect(&x, rect, &list[i].rect)) continue;
    long long area = static_cast<long long>(x.right - x.left) * (x.bottom - x.top);
    // Strictly greater, so with equal shares the earlier monitor stays, the primary one first of
    // all.
    if (area > best) {
      best = area;
      index = static_cast<int>(i);
    }
  }
  if (index >= 0) return HandleOf(static_cast<std::size_t>(index));
  // An empty rectangle overlaps nothing, so its top left corner is looked up as a point instead.
  if (rect->right <= rect->left || rect->bottom <= rect->top) {
    POINT p{rect->left, rect->top};
    for (std::size_t i = 0; i < list.size(); ++i)
      if (PtInRect(&list[i].rect, p)) return HandleOf(i);
  }
  POINT centre{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2};
  return Fallback(list, centre, flags);
}

HMONITOR MonitorFromPoint(POINT p, DWORD flags) {
  std::vector<Monitor> list = Monitors();
  // PtInRect leaves out the right and bottom edges, so a point on the border between two adjoining
  // monitors belongs to the right or lower one.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (PtInRect(&list[i].rect, p)) return HandleOf(i);
  return Fallback(list, p, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  // The rectangle of a minimized window is not used to choose a monitor; it gets the primary one,
  // like a window whose rectangle cannot be read, unless the caller asked for null.
  if (IsIconic(hwnd)) return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoA(HMONITOR h, LPMONITORINFO info) {
  // The size tells which of the two structures the caller passed, so it must match one of them
  // exactly.
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Monitor> list = Monitors();
  int i = IndexOf(h, list.size());
  if (i < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  info->rcMonitor = list[static_cast<std::size_t>(i)].rect;
  // No space is set aside for panels, in line with SPI_GETWORKAREA.
  info->rcWork = info->rcMonitor;
  info->dwFlags = list[static_cast<std::size_t>(i)].primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize == sizeof(MONITORINFOEXA))
    std::snprintf(reinterpret_cast<MONITORINFOEXA*>(info)->szDevice, CCHDEVICENAME, "%s",
                  DeviceName(static_cast<std::size_t>(i)).c_str());
  return TRUE;
}

BOOL EnumDisplayMonitors(HDC, LPCRECT clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The mutex is free again when the callback runs, so the callback may itself call functions that
  // list monitors.
  std::vector<Monitor> list = Monitors();
  for (std::size_t i = 0; i < list.size(); ++i) {
    RECT r = list[i].rect;
    // The callback gets only the part inside the clip: a monitor from 0 to 1920 with a clip from
    // 1000 to 3000 is reported as 1000 to 1920.
    if (clip && !IntersectRect(&r, &r, clip)) continue;
    if (!proc(HandleOf(i), nullptr, &r, data)) break;
  }
  return TRUE;
}

// Works on two levels: without a name the index runs over the outputs, with the name of one it
// describes the single monitor attached there. FALSE past the last index ends the caller's loop.
BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA dd, DWORD) {
  if (!dd || dd->cb < sizeof(DISPLAY_DEVICEA)) return FALSE;
  std::vector<Monitor> list = Monitors();
  if (!device) {
    if (index >= list.size()) return FALSE;
    const Monitor& m = list[index];
    std::snprintf(dd->DeviceName, sizeof dd->DeviceName, "%s", DeviceName(index).c_str());
    std::snprintf(dd->DeviceString, sizeof dd->DeviceString, "X11 output %s", m.output.c_str());
    dd->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (m.primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    // The adapter's PCI id where Linux tells one (WMI's controller ids contain it); one adapter drives
    // every output here.
    const std::vector<dmplat::VideoAdapter> adapters = dmplat::VideoAdapters();
    if (!adapters.empty())
      std::snprintf(dd->DeviceID, sizeof dd->DeviceID, "%s", adapters[0].pnpDeviceId.c_str());
    else
      std::snprintf(dd->DeviceID, sizeof dd->DeviceID, "X11\\%s", m.output.c_str());
    std::snprintf(dd->DeviceKey, sizeof dd->DeviceKey, "X11\\Outputs\\%s", m.output.c_str());
    return TRUE;
  }
  int i = DeviceIndex(device, list);
  // There is one monitor for each display name, so only index 0 exists.
  if (i < 0 || index != 0) return FALSE;
  std::snprintf(dd->DeviceName, sizeof dd->DeviceName, "%s\\Monitor0",
                DeviceName(static_cast<std::size_t>(i)).c_str());
  std::snprintf(dd->DeviceString, sizeof dd->DeviceString, "Generic monitor");
  dd->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_ACTIVE;
  std::snprintf(dd->DeviceID, sizeof dd->DeviceID, "MONITOR\\%s",
                list[static_cast<std::size_t>(i)].output.c_str());
  dd->DeviceKey[0] = 0;
  return TRUE;
}

BOOL EnumDisplaySettingsExA(LPCSTR device, DWORD mode, DEVMODEA* dm, DWORD) {
  if (!dm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<Monitor> list = Monitors();
  int i = DeviceIndex(device, list);
  if (i < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Monitor& m = list[static_cast<std::size_t>(i)];
  // These two are special values at the top of the DWORD range and must be tested before the range
  // check, which would reject them. Both report the monitor as it is now.
  if (mode == ENUM_CURRENT_SETTINGS || mode == ENUM_REGISTRY_SETTINGS) {
    Mode current{m.rect.right - m.rect.left, m.rect.bottom - m.rect.top, m.hz, 0};
    FillMode(dm, m, current);
    return TRUE;
  }
  // The usual end of a caller that counts up from 0: with 12 modes, number 11 is the last and 12
  // fails.
  if (mode >= m.modes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillMode(dm, m, m.modes[mode]);
  return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, DEVMODEA* dm) {
  return EnumDisplaySettingsExA(device, mode, dm, 0);
}

// Checks the request, looks for a listed mode that fits, and only then touches the server. The
// mutex is held from the listing to the end of the change, so that other threads do not see it
// half done.
LONG ChangeDisplaySettingsExA(LPCSTR device, DEVMODEA* dm, HWND, DWORD flags, LPVOID) {
  std::unique_lock<std::mutex> lock(S().m);
  // The variant without a lock of its own; Monitors() would wait for the mutex held here.
  std::vector<Monitor> list = MonitorsLocked();
  int i = DeviceIndex(device, list);
  if (i < 0) return DISP_CHANGE_BADPARAM;
  const Monitor& m = list[static_cast<std::size_t>(i)];
  Mode current{m.rect.right - m.rect.left, m.rect.bottom - m.rect.top, m.hz, 0};
  Mode want = current;
  auto started = StartModes().find(i);
  // Null asks for the mode recorded at the first change. With none recorded there is nothing to go
  // back to, which counts as success.
  if (!dm) {
    if (started == StartModes().end()) return DISP_CHANGE_SUCCESSFUL;
    want = started->second;
  } else {
    // The structure must reach through dmDisplayFrequency, the last field read here.
    if (dm->dmSize < offsetof(DEVMODEA, dmDisplayFrequency) + sizeof(DWORD)) return DISP_CHANGE_BADPARAM;
    if ((dm->dmFields & DM_BITSPERPEL) && dm->dmBitsPerPel != 32 && dm->dmBitsPerPel != 24)
      return DISP_CHANGE_BADMODE;
    if (dm->dmFields & DM_PELSWIDTH) want.width = static_cast<int>(dm->dmPelsWidth);
    if (dm->dmFields & DM_PELSHEIGHT) want.height = static_cast<int>(dm->dmPelsHeight);
    // Rates 0 and 1 stand for the hardware's default. They become 0 here, as does a rate not
    // given, and 0 matches any rate below.
    want.hz = (dm->dmFields & DM_DISPLAYFREQUENCY) && dm->dmDisplayFrequency > 1
                  ? static_cast<int>(dm->dmDisplayFrequency)
                  : 0;
  }
  const Mode* found = nullptr;
  for (const Mode& x : m.modes)
    if (x.width == want.width && x.height == want.height && (!want.hz || x.hz == want.hz)) {
      found = &x;
      // Prefers the current rate, otherwise ends on the highest, as rates rise. With 50, 60 and 75
      // Hz on offer, a current rate of 60 stops at 60, while 144 leaves 75.
      if (x.hz == current.hz) break;
    }
  if (!found) return DISP_CHANGE_BADMODE;
  // A test stops here, before the server or the recorded start mode is touched.
  if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
  if (found->width == current.width && found->height == current.height && found->hz == current.hz)
    return DISP_CHANGE_SUCCESSFUL;
  ::Display* d = DisplayLocked();
  if (!d || !m.crtc || !found->id) return DISP_CHANGE_FAILED;
  ::Window root = DefaultRootWindow(d);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (!res) return DISP_CHANGE_FAILED;
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, m.crtc);
  if (!crtc) {
    XRRFreeScreenResources(res);
    return DISP_CHANGE_FAILED;
  }
  // Recorded only once, so after several changes a null request still returns to the mode before
  // the first.
  if (started == StartModes().end()) StartModes()[i] = current;
  int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
  bool single = list.size() == 1;
  int mmW = DisplayWidthMM(d, DefaultScreen(d)), mmH = DisplayHeightMM(d, DefaultScreen(d));
  // A CRTC must lie within the X screen, so going from 1920x1080 to 2560x1440 the screen grows
  // first. The millimetres are scaled alike to keep the dots per inch. With several monitors the
  // screen size is left alone.
  if (single && (found->width > screenW || found->height > screenH))
    XRRSetScreenSize(d, root, found->width, found->height, mmW * found->width / std::max(screenW, 1),
                     mmH * found->height / std::max(screenH, 1));
  // Passes back the CRTC's position, rotation and outputs as read, so only the mode changes.
  Status st = XRRSetCrtcConfig(d, res, m.crtc, CurrentTime, crtc->x, crtc->y, found->id, crtc->rotation,
                               crtc->outputs, crtc->noutput);
  // Shrinking waits until the CRTC has its smaller mode; before that the old one would reach past
  // the new screen.
  if (st == RRSetConfigSuccess && single && (found->width < screenW || found->height < screenH))
    XRRSetScreenSize(d, root, found->width, found->height, mmW * found->width / std::max(screenW, 1),
                     mmH * found->height / std::max(screenH, 1));
  XRRFreeCrtcInfo(crtc);
  XRRFreeScreenResources(res);
  XSync(d, False);
  if (st != RRSetConfigSuccess) return DISP_CHANGE_FAILED;
  S().screenW = DisplayWidth(d, DefaultScreen(d));
  S().screenH = DisplayHeight(d, DefaultScreen(d));
  // Released before the broadcast, since a window procedure that handles WM_DISPLAYCHANGE may ask
  // for screen sizes, which takes the same mutex.
  lock.unlock();
  SendNotifyMessageA(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(found->width, found->height));
  return DISP_CHANGE_SUCCESSFUL;
}

LONG ChangeDisplaySettingsA(DEVMODEA* dm, DWORD flags) {
  return ChangeDisplaySettingsExA(nullptr, dm, nullptr, flags, nullptr);
}

}  // extern "C"
