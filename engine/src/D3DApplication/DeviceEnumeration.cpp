// The adapter and monitor tables and the creation of the one Direct3D device with its fallbacks.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/D3DApplication/DirectInputMouse.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <dxerr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// BuildDeviceList stops filling m_Adapters at this count. An adapter that ends up without a usable
// mode does not use up an entry.
const UINT kMaxAdapters = 10;
// Limits both the scratch list of modes per adapter and the entries written to the device's own
// table.
const DWORD kMaxModes = 150;

// The refresh rate is left out on purpose of the comparison: modes that differ in nothing else
// count as one, and callers may pass a mode whose rate is 0.
bool SameMode(const D3DModeInfo& a, DWORD w, DWORD h, D3DFORMAT f) {
  return a.Width == w && a.Height == h && a.Format == f;
}

}  // namespace

// Takes the first candidate that meets both configured minimums and that Direct3D accepts with the
// given format. On false, *depthFormat is left as it was, so the caller's initial value survives.
bool CD3DApplication::FindDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      D3DFORMAT* depthFormat) {
  struct Candidate {
    D3DFORMAT format;
    DWORD depth;
    DWORD stencil;
  };
  // Table order is the order of preference. With minimums of 16 depth and 8 stencil bits, D32 and
  // D24X8 fall out for having no stencil, and D24S8 is the first one put to the driver.
  static const Candidate kCandidates[] = {{D3DFMT_D32, 32, 0},   {D3DFMT_D24X8, 24, 0},
                                          {D3DFMT_D24S8, 24, 8}, {D3DFMT_D24X4S4, 24, 4},
                                          {D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1}};
  for (const Candidate& c : kCandidates) {
    if (m_dwMinDepthBits > c.depth || m_dwMinStencilBits > c.stencil) continue;
    // Two separate questions: whether the format exists as a depth surface in this display format,
    // and then whether it can be paired with the render target. A format may pass the first and
    // fail the second.
    if (FAILED(m_pD3D->CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, c.format)))
      continue;
    // The adapter format is passed twice because display and back buffer share one format
    // throughout this table.
    if (FAILED(m_pD3D->CheckDepthStencilMatch(adapter, type, adapterFormat, adapterFormat, c.format)))
      continue;
    *depthFormat = c.format;
    return true;
  }
  return false;
}

// Returns the position within the mode table of the device that matched. 0 is also the answer for
// an unknown adapter or a mode that is not listed, so a caller cannot tell "first mode" from "not
// found".
int CD3DApplication::FindModeIndex(UINT adapter, D3DDISPLAYMODE mode) {
  if (adapter >= m_dwNumAdapters) return 0;
  const D3DAdapterInfo& a = m_Adapters[adapter];
  for (DWORD d = 0; d < a.dwNumDevices; ++d) {
    for (DWORD m = 0; m < a.devices[d].dwNumModes; ++m) {
      if (SameMode(a.devices[d].modes[m], mode.Width, mode.Height, mode.Format)) return static_cast<int>(m);
    }
  }
  return 0;
}

// Rebuilds m_Adapters from nothing: collects display modes, then keeps those whose format passes
// the device, caps and depth checks. Fails with D3DAPPERR_NOCOMPATIBLEDEVICES when no adapter
// keeps a mode; otherwise the first entry is set to its desktop mode, windowed.
HRESULT CD3DApplication::BuildDeviceList() {
  m_dwNumAdapters = 0;
  UINT count = m_pD3D->GetAdapterCount();
  for (UINT iAdapter = 0; iAdapter < count && m_dwNumAdapters < kMaxAdapters; ++iAdapter) {
    D3DAdapterInfo& info = m_Adapters[m_dwNumAdapters];
    // The slot may hold leftovers of an adapter that was rejected just before. dwNumModes has to
    // start at 0, since it is the write index further down.
    std::memset(&info, 0, sizeof(info));
    m_pD3D->GetAdapterIdentifier(iAdapter, 0, &info.d3dAdapterIdentifier);
    m_pD3D->GetAdapterDisplayMode(iAdapter, &info.d3ddmDesktop);

    // The desktop format goes in first, so that windowed use is tested even when none of the
    // listed modes has that format.
    std::vector<D3DFORMAT> formats{info.d3ddmDesktop.Format};
    std::vector<D3DModeInfo> modes;
    for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}) {
      UINT n = m_pD3D->GetAdapterModeCount(iAdapter, f);
      for (UINT i = 0; i < n; ++i) {
        D3DDISPLAYMODE dm;
        if (FAILED(m_pD3D->EnumAdapterModes(iAdapter, f, i, &dm))) continue;
        // Either side being too small is enough to drop the mode: 720x400 goes because of its
        // height.
        if (dm.Width < 640 || dm.Height < 480) continue;
        bool known = std::any_of(modes.begin(), modes.end(), [&](const D3DModeInfo& m) {
          return SameMode(m, dm.Width, dm.Height, dm.Format);
        });
        // Direct3D lists a size once per refresh rate, so duplicates are normal. Past the limit,
        // further modes are dropped without an error.
        if (known || modes.size() >= kMaxModes) continue;
        // Behaviour and depth format are placeholders; the real values depend on the format and
        // are filled in when the mode is copied to the device table.
        modes.push_back(D3DModeInfo{dm.Width, dm.Height, dm.Format, 0, D3DFMT_UNKNOWN});
        if (std::find(formats.begin(), formats.end(), dm.Format) == formats.end())
          formats.push_back(dm.Format);
      }
    }
    // Width, then height, then the larger format value first. D3DFMT_R5G6B5 is 23 and
    // D3DFMT_X8R8G8B8 is 22, so at 640x480 the 16-bit mode comes before the 32-bit one.
    std::sort(modes.begin(), modes.end(), [](const D3DModeInfo& a, const D3DModeInfo& b) {
      if (a.Width != b.Width) return a.Width < b.Width;
      if (a.Height != b.Height) return a.Height < b.Height;
      return a.Format > b.Format;
    });

    D3DDeviceInfo& dev = info.devices[0];
    dev.DeviceType = D3DDEVTYPE_HAL;
    dev.strDesc = "HAL";
    m_pD3D->GetDeviceCaps(iAdapter, D3DDEVTYPE_HAL, &dev.d3dCaps);
    // Major times ten plus minor, so version 2.0 becomes 20 and 3.0 becomes 30.
    // m_iMinPixelShaderVersion has to be on the same scale.
    int psVersion = static_cast<int>(D3DSHADER_VERSION_MAJOR(dev.d3dCaps.PixelShaderVersion) * 10 +
                                     D3DSHADER_VERSION_MINOR(dev.d3dCaps.PixelShaderVersion));
    if (psVersion >= m_iMinPixelShaderVersion) {
      for (D3DFORMAT f : formats) {
        // FALSE asks about full-screen use, with the same format for display and back buffer.
        if (FAILED(m_pD3D->CheckDeviceType(iAdapter, D3DDEVTYPE_HAL, f, f, FALSE))) continue;
        DWORD behavior = 0;
        // Hardware vertex processing needs hardware transform and lighting and, if
        // m_bHwVpNeedsVertexShaders is set, a vertex shader version of at least 1.
        bool hw =
            (dev.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
            (!m_bHwVpNeedsVertexShaders || D3DSHADER_VERSION_MAJOR(dev.d3dCaps.VertexShaderVersion) != 0);
        // CheckDeviceCaps has the last word for each format. Hardware is offered first and
        // software second; if both are refused, the format contributes no modes.
        if (hw && SUCCEEDED(CheckDeviceCaps(&dev.d3dCaps, D3DCREATE_HARDWARE_VERTEXPROCESSING, f))) {
          behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        } else if (SUCCEEDED(CheckDeviceCaps(&dev.d3dCaps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, f))) {
          behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        } else {
          continue;
        }
        D3DFORMAT depth = D3DFMT_UNKNOWN;
        // Without a depth buffer the search is not run and the mode is stored with D3DFMT_UNKNOWN.
        if (m_bUseDepthBuffer && !FindDepthFormat(iAdapter, D3DDEVTYPE_HAL, f, &depth)) continue;
        for (const D3DModeInfo& m : modes) {
          if (m.Format != f || dev.dwNumModes >= kMaxModes) continue;
          dev.modes[dev.dwNumModes++] = D3DModeInfo{m.Width, m.Height, m.Format, behavior, depth};
        }
        // Reached only after the format has passed all the checks above, so windowed use depends
        // on the same device, caps and depth conditions as full screen.
        if (f == info.d3ddmDesktop.Format) dev.bCanDoWindowed = TRUE;
      }
    }
    // Modes were entered format by format; the table keeps the size order.
    std::sort(dev.modes, dev.modes + dev.dwNumModes, [](const D3DModeInfo& a, const D3DModeInfo& b) {
      if (a.Width != b.Width) return a.Width < b.Width;
      if (a.Height != b.Height) return a.Height < b.Height;
      return a.Format > b.Format;
    });
    // The slot is committed only now. If no mode was kept, the count stays put and the next
    // adapter overwrites this entry.
    if (dev.dwNumModes > 0) {
      info.dwNumDevices = 1;
      ++m_dwNumAdapters;
    }
  }
  if (m_dwNumAdapters == 0) return D3DAPPERR_NOCOMPATIBLEDEVICES;
  m_Adapters[0].dwCurrentDevice = 0;
  // If the desktop mode did not make it into the table, FindModeIndex gives 0 and the smallest
  // mode becomes current.
  m_Adapters[0].devices[0].dwCurrentMode = static_cast<DWORD>(FindModeIndex(0, m_Adapters[0].d3ddmDesktop));
  m_bWindowed = true;
  return S_OK;
}

// Rebuilds m_Monitors and links each entry to its adapter by device name. Run it after
// BuildDeviceList: with an empty adapter table every monitor would get iAdapter -1.
void CD3DApplication::EnumerateMonitors() {
  m_dwNumMonitors = 0;
  DISPLAY_DEVICEA dd;
  // i walks all display devices while m_dwNumMonitors counts the ones kept. A skipped device
  // leaves the slot to be cleared and filled again by the next.
  for (DWORD i = 0; m_dwNumMonitors < 9; ++i) {
    std::memset(&dd, 0, sizeof(dd));
    // Windows reads cb to learn the structure's version, so it must be set again after each memset
    // or the call fails.
    dd.cb = sizeof(dd);
    if (!EnumDisplayDevicesA(nullptr, i, &dd, 0)) break;
    if (dd.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    D3DMonitorInfo& m = m_Monitors[m_dwNumMonitors];
    std::memset(&m, 0, sizeof(m));
    std::snprintf(m.strAdapterDesc, sizeof(m.strAdapterDesc), "%s", dd.DeviceString);
    DISPLAY_DEVICEA mon;
    std::memset(&mon, 0, sizeof(mon));
    mon.cb = sizeof(mon);
    if (EnumDisplayDevicesA(dd.DeviceName, 0, &mon, 0))
      std::snprintf(m.strMonitorDesc, sizeof(m.strMonitorDesc), "%s", mon.DeviceString);
    // Stays -1 for a display with no entry in the adapter table, which WindowOfAdapter will then
    // not find for any real adapter index.
    m.iAdapter = -1;
    for (DWORD a = 0; a < m_dwNumAdapters; ++a) {
      if (std::strcmp(m_Adapters[a].d3dAdapterIdentifier.DeviceName, dd.DeviceName) == 0) {
        m.iAdapter = static_cast<int>(a);
        break;
      }
    }
    if (!(dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(dd.DeviceName, ENUM_CURRENT_SETTINGS, &mode)) continue;
    // The primary display is the origin of the virtual desktop; the others are placed relative to
    // it and may have negative coordinates. One of 1280x1024 at x = -1280, y = 0 gets the
    // rectangle -1280, 0, 0, 1024.
    LONG left = 0, top = 0;
    if (!(dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)) {
      left = mode.dmPosition.x;
      top = mode.dmPosition.y;
    }
    m.rect = RECT{left, top, left + static_cast<LONG>(mode.dmPelsWidth),
                  top + static_cast<LONG>(mode.dmPelsHeight)};
    // Null if no active monitor intersects the rectangle. InitDevice opens no window for such an
    // entry.
    m.hMonitor = MonitorFromRect(&m.rect, MONITOR_DEFAULTTONULL);
    m.dwRefreshRate = mode.dmDisplayFrequency;
    CLog::Printf(&g_Log, "Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n",
                 static_cast<unsigned>(m_dwNumMonitors), static_cast<int>(m.rect.left),
                 static_cast<int>(m.rect.right), static_cast<int>(m.rect.top),
                 static_cast<int>(m.rect.bottom), static_cast<unsigned>(m.dwRefreshRate));
    ++m_dwNumMonitors;
  }
}

// Makes one attempt with whatever m_pd3dppCreate points to, so the caller sets that first: a
// single structure for a plain device, an array for an adapter group. D3DCREATE_FPU_PRESERVE keeps
// Direct3D from switching the thread's floating-point unit to single precision.
HRESULT CD3DApplication::TryCreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior) {
  // A device left from an attempt that counted as failed never survives into the next one.
  ReleaseSwapChains();
  if (m_pd3dDevice) {
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
  }
  return m_pD3D->CreateDevice(adapter, type, focus, behavior | D3DCREATE_FPU_PRESERVE, m_pd3dppCreate,
                              &m_pd3dDevice);
}

// Can be called repeatedly, since the count drops to 0. Call it before the device is released,
// because the chains belong to that device.
void CD3DApplication::ReleaseSwapChains() {
  for (WORD i = 0; i < m_wNumSwapChains; ++i) {
    if (m_pSwapChains[i]) m_pSwapChains[i]->Release();
    m_pSwapChains[i] = nullptr;
  }
  m_wNumSwapChains = 0;
}

// Gives the window of the first monitor linked to the adapter. The result is null if there is no
// such monitor or its window has not been made yet.
HWND CD3DApplication::WindowOfAdapter(int adapter) const {
  for (DWORD i = 0; i < m_dwNumMonitors; ++i)
    if (m_Monitors[i].iAdapter == adapter) return m_Monitors[i].hWnd;
  return nullptr;
}

// Fills one structure per head, indexed by adapter. Each starts as a copy of m_d3dpp, so that must
// be complete beforehand; other heads then get their own window and size.
void CD3DApplication::SetupMultiHeadParameters(D3DPRESENT_PARAMETERS* params, UINT groupSize) {
  for (UINT a = 0; a < groupSize; ++a) {
    params[a] = m_d3dpp;
    if (a == m_dwAdapter) continue;
    SelectVideoMode(static_cast<int>(a));
    params[a].hDeviceWindow = WindowOfAdapter(static_cast<int>(a));
    // A head beyond the adapter table keeps the size and format copied from the main parameters.
    if (a < m_dwNumAdapters) {
      const D3DDeviceInfo& d = m_Adapters[a].devices[m_Adapters[a].dwCurrentDevice];
      const D3DModeInfo& mode = d.modes[d.dwCurrentMode];
      params[a].BackBufferWidth = mode.Width;
      params[a].BackBufferHeight = mode.Height;
      params[a].BackBufferFormat = mode.Format;
    }
  }
}

// Replaces a refused group device by a windowed one plus extra swap chains. It rewrites
// m_d3dppHeads and m_d3dpp and points m_pd3dppCreate at the latter. A failure can leave a device
// behind, which the next TryCreateDevice releases.
HRESULT CD3DApplication::CreateMultiHeadFallback(UINT adapter, D3DDEVTYPE type, DWORD behavior,
                                                 UINT groupSize) {
  m_bWindowed = true;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Not ours to take: the loop must still see it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      // Without leaving the loop, the message just posted would be fetched and posted again
      // without end.
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  for (UINT a = 0; a < groupSize; ++a) {
    D3DPRESENT_PARAMETERS& p = m_d3dppHeads[a];
    if (a < m_dwNumAdapters) {
      const D3DDeviceInfo& d = m_Adapters[a].devices[m_Adapters[a].dwCurrentDevice];
      const D3DModeInfo& mode = d.modes[d.dwCurrentMode];
      HWND w = WindowOfAdapter(static_cast<int>(a));
      // SWP_NOMOVE makes the two zeros irrelevant: the window keeps its place and only its size
      // changes.
      if (w)
        SetWindowPos(w, nullptr, 0, 0, static_cast<int>(mode.Width), static_cast<int>(mode.Height),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
      p.BackBufferWidth = mode.Width;
      p.BackBufferHeight = mode.Height;
      p.BackBufferFormat = mode.Format;
    }
    p.Windowed = TRUE;
    p.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  }
  // One windowed device on the head in use, and a swap chain for each other head.
  const D3DAdapterInfo& own = m_Adapters[m_dwAdapter];
  RECT client = {0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  m_d3dpp.Windowed = TRUE;
  m_d3dpp.BackBufferWidth = static_cast<UINT>(client.right - client.left);
  m_d3dpp.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
  m_d3dpp.BackBufferFormat = own.d3ddmDesktop.Format;
  m_d3dpp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
  m_d3dpp.MultiSampleQuality = 0;
  // InitDevice switched this off for the group device; an ordinary device can manage its own depth
  // surface.
  m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
  m_pd3dppCreate = &m_d3dpp;
  // The group flag must go, because it makes CreateDevice read an array of parameters and
  // m_pd3dppCreate now points to a single structure.
  HRESULT hr = TryCreateDevice(adapter, type, WindowOfAdapter(static_cast<int>(m_dwAdapter)),
                               behavior & ~static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE));
  if (FAILED(hr)) return hr;
  bool lastRefused = false;
  for (UINT a = 0; a < groupSize && m_wNumSwapChains < 10; ++a) {
    if (a == m_dwAdapter) continue;
    IDirect3DSwapChain9* chain = nullptr;
    HRESULT chainHr = m_pd3dDevice->CreateAdditionalSwapChain(&m_d3dppHeads[a], &chain);
    lastRefused = FAILED(chainHr);
    if (lastRefused) {
      CLog::Printf(&g_Log, "ERROR: Failed to create additional swap chain\n");
      ReleaseSwapChains();
      hr = chainHr;
      continue;
    }
    // Chains are packed without gaps, so the index is not the head number. With adapter 1 in use
    // and three heads, head 0 is chain 0 and head 2 is chain 1.
    m_pSwapChains[m_wNumSwapChains++] = chain;
  }
  return lastRefused ? hr : S_OK;
}

// Builds the parameters, then works through ever more modest ways to create the device until one
// succeeds, and finally sets up targets and device objects. It needs a filled adapter table. If
// setup fails after creation, the device is released and the pointer cleared.
HRESULT CD3DApplication::InitDevice() {
  if (m_dwAdapter >= m_dwNumAdapters) m_dwAdapter = 0;
  D3DAdapterInfo& adapter = m_Adapters[m_dwAdapter];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  D3DModeInfo& mode = device.modes[device.dwCurrentMode];
  BeforeDeviceInit();
  // Changes the member itself, so the setting stays off even if multi-head mode is given up below.
  if (m_bMultiHead) m_bVSync = false;

  std::memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  m_d3dpp.Windowed = m_bWindowed;
  m_d3dpp.BackBufferCount = 1;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer && !m_bMultiHead;
  m_d3dpp.AutoDepthStencilFormat = mode.DepthStencilFormat;
  m_d3dpp.hDeviceWindow = m_hWnd;
  if (m_iMultisamplingMode == 1) {
    DWORD levels = 0;
    if (SUCCEEDED(m_pD3D->CheckDeviceMultiSampleType(m_dwAdapter, device.DeviceType,
                                                     adapter.d3ddmDesktop.Format, m_bWindowed,
                                                     D3DMULTISAMPLE_NONMASKABLE, &levels)) &&
        levels > 0) {
      m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
      // Valid quality values run from 0 to levels - 1. With 4 levels, a setting of 6 becomes 3 and
      // a negative one becomes 0.
      m_d3dpp.MultiSampleQuality =
          std::min<DWORD>(static_cast<DWORD>(std::max(m_iMultisamplingLevel, 0)), levels - 1);
    }
  } else if (m_iMultisamplingMode == 2 && m_iMultisamplingLevel >= 1) {
    m_d3dpp.MultiSampleType = m_iMultisamplingLevel == 1   ? D3DMULTISAMPLE_2_SAMPLES
                              : m_iMultisamplingLevel == 2 ? D3DMULTISAMPLE_4_SAMPLES
                                                           : D3DMULTISAMPLE_8_SAMPLES;
  }
  m_d3dpp.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  // A window takes its client size and the desktop format; full screen must use a size and format
  // from the mode table.
  if (m_bWindowed) {
    m_d3dpp.BackBufferWidth = static_cast<UINT>(m_rcWindowClient.right - m_rcWindowClient.left);
    m_d3dpp.BackBufferHeight = static_cast<UINT>(m_rcWindowClient.bottom - m_rcWindowClient.top);
    m_d3dpp.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else {
    m_d3dpp.BackBufferWidth = mode.Width;
    m_d3dpp.BackBufferHeight = mode.Height;
    m_d3dpp.BackBufferFormat = mode.Format;
  }

  UINT createAdapter = m_dwAdapter;
  D3DDEVTYPE createType = device.DeviceType;
  DWORD behavior = mode.dwBehavior;
  for (DWORD a = 0; a < m_dwNumAdapters; ++a) {
    // PerfHUD shows itself as an adapter of its own and expects a reference device on it, so a
    // match overrides adapter, type and vertex processing together.
    if (std::strstr(m_Adapters[a].d3dAdapterIdentifier.Description, "PerfHUD")) {
      createAdapter = a;
      createType = D3DDEVTYPE_REF;
      behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
      break;
    }
  }

  if (m_bBlackScreens || m_bMultiHead) {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      D3DMonitorInfo& m = m_Monitors[i];
      // Skipping monitors that already have a window lets this run again without opening a second
      // one.
      if (!m.hMonitor || m.hWnd || m.iAdapter == static_cast<int>(m_dwAdapter)) continue;
      m.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_strWindowTitle.c_str(), m_dwWindowStyle,
                               m.rect.left, m.rect.top, m.rect.right - m.rect.left,
                               m.rect.bottom - m.rect.top, nullptr, nullptr, g_hD3DAppInstance, nullptr);
    }
  }

  // The group's heads: one set of parameters each, the head in use keeping the main ones.
  const UINT groupSize = std::min<UINT>(10, std::max<UINT>(1, m_d3dCaps.NumberOfAdaptersInGroup));
  HWND focus = m_hWndFocus;
  m_pd3dppCreate = &m_d3dpp;
  if (m_bMultiHead) {
    behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
    SetupMultiHeadParameters(m_d3dppHeads, groupSize);
    m_pd3dppCreate = m_d3dppHeads;
    // A group device takes a single focus window for all its heads: that of adapter 0.
    focus = WindowOfAdapter(0);
  }

  HRESULT hr = TryCreateDevice(createAdapter, createType, focus, behavior);
  // hr is captured by reference, so the log and the result show the latest attempt. The final
  // failure below uses it as well, whatever its code.
  auto lost = [&]() {
    CLog::Printf(&g_Log, "Can't CreateDevice: %s!\n", DXGetErrorStringA(hr));
    return hr;
  };
  // A lost device ends the attempts at once; the fallbacks are for parameters the driver refuses.
  if (hr == D3DERR_DEVICELOST) return lost();
  if (FAILED(hr) && m_bMultiHead) {
    CLog::Printf(&g_Log, "ERROR: Failed to create multihead device %s\n", DXGetErrorStringA(hr));
    focus = WindowOfAdapter(static_cast<int>(m_dwAdapter));
    hr = CreateMultiHeadFallback(createAdapter, createType, behavior, groupSize);
    if (hr == D3DERR_DEVICELOST) return lost();
  }
  if (FAILED(hr) && m_bMultiHead) {
    CLog::Printf(&g_Log, "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorStringA(hr));
    CLog::Printf(&g_Log, "       Trying to create device when multi head mode is disabled\n");
    // The fallback removed the flag only from its own argument, so it is still set in this copy.
    behavior &= ~D3DCREATE_ADAPTERGROUP_DEVICE;
    m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    m_bMultiHead = false;
    m_pd3dppCreate = &m_d3dpp;
    focus = WindowOfAdapter(static_cast<int>(m_dwAdapter));
    hr = TryCreateDevice(createAdapter, createType, focus, behavior);
    if (hr == D3DERR_DEVICELOST) return lost();
  }
  // After a failed multi-head fallback, m_d3dpp is already windowed with this interval. Both this
  // step and the next are then skipped, and 640x480 is tried directly.
  if (FAILED(hr) && m_d3dpp.PresentationInterval != D3DPRESENT_INTERVAL_ONE) {
    CLog::Printf(&g_Log, "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    CLog::Printf(&g_Log, "       Trying to create device with D3DPRESENT_INTERVAL_ONE\n");
    m_d3dpp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    hr = TryCreateDevice(createAdapter, createType, focus, behavior);
    if (hr == D3DERR_DEVICELOST) return lost();
  }
  if (FAILED(hr) && !m_d3dpp.Windowed) {
    CLog::Printf(&g_Log, "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    CLog::Printf(&g_Log, "       Trying to create device in windowed mode\n");
    m_d3dpp.Windowed = TRUE;
    hr = TryCreateDevice(createAdapter, createType, focus, behavior);
    if (hr == D3DERR_DEVICELOST) return lost();
  }
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "ERROR: Failed to create device %s\n", DXGetErrorStringA(hr));
    CLog::Printf(&g_Log, "       Trying to create device in 640x480x16 mode\n");
    m_d3dpp.BackBufferWidth = 640;
    m_d3dpp.BackBufferHeight = 480;
    m_d3dpp.BackBufferFormat = D3DFMT_R5G6B5;
    m_d3dpp.SwapEffect = D3DSWAPEFFECT_COPY;
    // Goes back to the selected adapter with its own type and behaviour, dropping any PerfHUD
    // override.
    hr = TryCreateDevice(m_dwAdapter, device.DeviceType, focus, mode.dwBehavior);
    if (FAILED(hr)) return lost();
    D3DDISPLAYMODE small = {640, 480, 0, D3DFMT_R5G6B5};
    // Keeps the table in step with the device. The zero refresh rate does not matter to the
    // search, and index 0 is used if the mode is not listed.
    device.dwCurrentMode = static_cast<DWORD>(FindModeIndex(m_dwAdapter, small));
  }

  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_Monitors[i].hWnd && m_Monitors[i].hWnd != m_hWnd) ShowWindow(m_Monitors[i].hWnd, SW_MAXIMIZE);
  }
  // The render manager now has the device pointer, so each failure path below sets it back to null
  // before the release.
  CRenderManager::GetInstance()->SetDevice(m_pd3dDevice);
  DirectInputMouse::GetInstance()->Acquire();
  m_pd3dDevice->GetDeviceCaps(&m_d3dCaps);
  // Scale relative to a 1024x768 layout: 1920x1080 gives 1.875 across and 1.40625 down.
  m_fScaleX = m_d3dpp.BackBufferWidth / 1024.0f;
  m_fScaleY = m_d3dpp.BackBufferHeight / 768.0f;

  // Read again because the last fallback may have moved dwCurrentMode, while the reference taken
  // at the top still names the earlier entry.
  const D3DModeInfo& used = device.modes[device.dwCurrentMode];
  const char* vp = " (sw vp)";
  bool hal = device.DeviceType == D3DDEVTYPE_HAL;
  // The pure case has to be tested first, since a pure device also carries the hardware flag and
  // would match the plain branch.
  if ((used.dwBehavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (used.dwBehavior & D3DCREATE_PUREDEVICE))
    vp = hal ? " (pure hw vp)" : " (simulated pure hw vp)";
  else if (used.dwBehavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
    vp = hal ? " (hw vp)" : " (simulated hw vp)";
  else if (used.dwBehavior & D3DCREATE_MIXED_VERTEXPROCESSING)
    vp = hal ? " (mixed vp)" : " (simulated mixed vp)";
  std::string stats = std::string(device.strDesc) + vp;
  if (hal) stats += std::string(": ") + adapter.d3dAdapterIdentifier.Description;
  std::snprintf(m_strDeviceStats, sizeof(m_strDeviceStats), "%s", stats.c_str());
  CLog::Printf(&g_Log, "Using device: %s\n", m_strDeviceStats);
  CLog::Printf(&g_Log, "Available texture memory: %.2f MB\n",
               m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  CLog::Printf(&g_Log, "\n");

  IDirect3DSurface9* back = nullptr;
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
    // SetupMultiHeadTargets falls back on this description for its depth surface size, so it is
    // read before that call.
    back->GetDesc(&m_d3dsdBackBuffer);
    back->Release();
  }
  if (m_bMultiHead) {
    hr = SetupMultiHeadTargets();
    if (FAILED(hr)) {
      ReleaseSwapChains();
      CRenderManager::GetInstance()->SetDevice(nullptr);
      m_pd3dDevice->Release();
      m_pd3dDevice = nullptr;
      return hr;
    }
  }

  hr = InitDeviceObjects();
  // The timer is reset and stopped whether or not the objects were created; hr is examined only
  // afterwards.
  m_pGlobalTimer->SetTime(0.0f);
  m_pGlobalTimer->Stop();
  CLog::Printf(&g_Log, "Available texture memory: %.2f MB\n",
               m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "Error: InitDeviceObjects FAILED!\n");
    // Objects and resources go first, while the device they were made on still exists.
    ReleaseDeviceObjects();
    DeleteResources();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    return hr;
  }
  m_bActive = true;
  return S_OK;
}

// Only a depth surface failure is returned, and InitDevice then gives up the device. Trouble with
// the swap chain or render target is logged and still yields S_OK.
HRESULT CD3DApplication::SetupMultiHeadTargets() {
  const D3DModeInfo& mode =
      m_Adapters[m_dwAdapter]
          .devices[m_Adapters[m_dwAdapter].dwCurrentDevice]
          .modes[m_Adapters[m_dwAdapter].devices[m_Adapters[m_dwAdapter].dwCurrentDevice].dwCurrentMode];
  if (m_bUseDepthBuffer) {
    // A group device has no automatic depth surface: one the size of the monitor in use serves every head.
    RECT r = {0, 0, static_cast<LONG>(m_d3dsdBackBuffer.Width), static_cast<LONG>(m_d3dsdBackBuffer.Height)};
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
      if (m_Monitors[i].iAdapter == static_cast<int>(m_dwAdapter)) {
        r = m_Monitors[i].rect;
        break;
      }
    IDirect3DSurface9* depth = nullptr;
    // The multisample settings repeat those of m_d3dpp because a depth surface has to match the
    // render target it is used with.
    HRESULT hr = m_pd3dDevice->CreateDepthStencilSurface(
        static_cast<UINT>(r.right - r.left), static_cast<UINT>(r.bottom - r.top), mode.DepthStencilFormat,
        m_d3dpp.MultiSampleType, m_d3dpp.MultiSampleQuality, TRUE, &depth, nullptr);
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorStringA(hr));
      return hr;
    }
    m_pd3dDevice->SetDepthStencilSurface(depth);
    // The device holds its own reference once the surface is set, so the local one can go.
    depth->Release();
  }
  // Direct3D starts with the back buffer of chain 0 as render target, so adapter 0 needs no
  // change.
  if (m_dwAdapter == 0) return S_OK;
  IDirect3DSwapChain9* chain = nullptr;
  // Extra chains mean the fallback device is in use, whose own chain is number 0. In a group
  // device the chains follow the heads, so adapter 2 uses chain 2.
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_wNumSwapChains > 0 ? 0 : m_dwAdapter, &chain);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "ERROR: Failed to get main swap chain: %s\n", DXGetErrorStringA(hr));
    return S_OK;
  }
  IDirect3DSurface9* back = nullptr;
  hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  chain->Release();
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorStringA(hr));
    return S_OK;
  }
  hr = m_pd3dDevice->SetRenderTarget(0, back);
  if (FAILED(hr))
    CLog::Printf(&g_Log, "ERROR: Failed to set render target for main chain: %s\n", DXGetErrorStringA(hr));
  back->Release();
  return S_OK;
}
