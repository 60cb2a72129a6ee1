// DirectDraw's display-driver enumeration and video-memory query, answered from the monitors of the window
// layer and the adapters Linux tells of (platform/VideoAdapters.h). One adapter drives every monitor here:
// X11 does not say which card scans out which output without DRM leases.
#include <ddraw.h>
#include <objbase.h>
#include <platform/VideoAdapters.h>
#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

#include "com/ComObject.h"
#include "ddraw/DdrawExports.h"

namespace dmplat::ddraw {

namespace {

// The GUID of monitor n's driver: ours, fixed, with n in the last byte.
GUID MonitorGuid(std::size_t n) {
  GUID g = {0x6D647764, 0x6973, 0x4B70, {0x8D, 0x4D, 0x44, 0x55, 0x53, 0x4B, 0x00, 0x00}};
  g.Data4[7] = static_cast<unsigned char>(n + 1);
  return g;
}

class DirectDraw final : public com::Object<IDirectDraw7> {
 public:
  DirectDraw() : Object(IID_IDirectDraw7) {}

  HRESULT GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override {
    if (!caps) return DDERR_INVALIDPARAMS;
    const DWORD known = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_TEXTURE;
    if (caps->dwCaps & ~known) return DDERR_INVALIDCAPS;
    const std::vector<VideoAdapter> adapters = VideoAdapters();
    if (adapters.empty() || !adapters[0].memoryKnown) return DDERR_NODIRECTDRAWHW;
    const VideoAdapter& a = adapters[0];
    // Free is the total less what the driver says is in use; a host that tells no use gives the total.
    const std::uint64_t used = a.usedKnown ? std::min(a.usedBytes, a.memoryBytes) : 0;
    if (total) *total = VideoMemoryDword(a.memoryBytes);
    if (free) *free = VideoMemoryDword(a.memoryBytes - used);
    return DD_OK;
  }
};

struct MonitorList {
  std::vector<HMONITOR> handles;
  std::vector<std::string> devices;
};

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<MonitorList*>(data);
  MONITORINFOEXA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(monitor, &info)) return TRUE;
  list->handles.push_back(monitor);
  list->devices.push_back(info.szDevice);
  return TRUE;
}

MonitorList Monitors() {
  MonitorList list;
  EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

}  // namespace

const ModuleExport* DdrawExports(std::size_t* count) {
  static const ModuleExport exports[] = {
      {"DirectDrawCreateEx", reinterpret_cast<void (*)()>(&DirectDrawCreateEx)},
      {"DirectDrawEnumerateExA", reinterpret_cast<void (*)()>(&DirectDrawEnumerateExA)},
  };
  *count = sizeof exports / sizeof exports[0];
  return exports;
}

}  // namespace dmplat::ddraw

extern "C" HRESULT WINAPI DirectDrawCreateEx(GUID* lpGuid, LPVOID* lplpDD, REFIID iid, IUnknown* pUnkOuter) {
  using namespace dmplat::ddraw;
  if (!lplpDD) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (!(iid == IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  // Null, or the two special values (hardware only, emulation only), or a monitor's driver.
  const auto special = reinterpret_cast<std::uintptr_t>(lpGuid);
  if (lpGuid && special > 2) {
    const std::size_t monitors = Monitors().handles.size();
    bool found = false;
    for (std::size_t n = 0; n < monitors && !found; ++n) found = *lpGuid == MonitorGuid(n);
    if (!found) return DDERR_INVALIDDIRECTDRAWGUID;
  }
  DirectDraw* dd = new (std::nothrow) DirectDraw();
  if (!dd) return E_OUTOFMEMORY;
  *lplpDD = static_cast<IDirectDraw7*>(dd);
  return DD_OK;
}

extern "C" HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext,
                                                 DWORD dwFlags) {
  using namespace dmplat::ddraw;
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  char description[] = "Primary Display Driver";
  char driver[] = "display";
  if (!lpCallback(nullptr, description, driver, lpContext, nullptr)) return DD_OK;
  if (!(dwFlags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  const MonitorList list = Monitors();
  const std::vector<dmplat::VideoAdapter> adapters = dmplat::VideoAdapters();
  const std::string name = adapters.empty() ? std::string("Display adapter") : adapters[0].name;
  for (std::size_t n = 0; n < list.handles.size(); ++n) {
    GUID guid = MonitorGuid(n);
    std::vector<char> desc(name.begin(), name.end());
    desc.push_back(0);
    std::vector<char> device(list.devices[n].begin(), list.devices[n].end());
    device.push_back(0);
    if (!lpCallback(&guid, desc.data(), device.data(), lpContext, list.handles[n])) break;
  }
  return DD_OK;
}
