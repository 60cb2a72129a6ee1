// Construction, start-up, clean-up and the fatal error texts of the application framework.
#include <Engine/D3DApplication/Analytics.h>
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/D3DApplication/SystemReport.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <dxerr.h>
#include <mmsystem.h>

#include <cstdlib>
#include <cstring>
#include <regex>

// Brings a Direct3D 9 application up and takes it down again, in a window, over a whole monitor or
// as wallpaper. The constructor puts the object into g_pD3DApp, through which StaticWindowProc
// passes window messages on, so the object has to exist before its window. Create then makes the
// Direct3D object, the adapter and monitor lists, the window and the device in that order, each
// step using the one before. Cleanup releases the device and what depends on it, and the
// destructor takes whatever is still held. Failures on the way go to ShowFatalError or
// ReportError.
CD3DApplication* g_pD3DApp = nullptr;
HINSTANCE g_hD3DAppInstance = nullptr;
// Optional hook that ReportError calls after writing its log line; null means there is none.
void (*g_pfnOnCrash)() = nullptr;

namespace {
// Where the fatal error texts send the user for help.
const char kHelpPage[] = "https://duskmire.example/help";
const char kSupportAddress[] = "support@duskmire.example";
}  // namespace

// m_dwAdapterMemory starts at 0xFFFFFFFF, the mark GetVideoMemorySize reads as not yet asked.
// m_pd3dppCreate points at this object's own m_d3dpp, so it holds only while the object stays
// where it is.
CD3DApplication::CD3DApplication(std::string commandLine)
    : m_bWallpaperMode(false),
      m_uTotalFrames(0),
      m_fRefreshRate(30.0f),
      m_fFrameRateLimit(100000.0f),
      m_bVSync(true),
      m_iMinPixelShaderVersion(0),
      m_iMultisamplingMode(0),
      m_iMultisamplingLevel(0),
      m_pGlobalTimer(nullptr),
      m_pAppTimer(nullptr),
      m_Adapters(new D3DAdapterInfo[10]),
      m_dwNumAdapters(0),
      m_bActive(false),
      m_bReady(false),
      m_bWindowed(false),
      m_dwNumMonitors(0),
      m_dwAdapter(0),
      m_dwAdapterMemory(0xFFFFFFFF),
      m_bBlackScreens(true),
      m_bMultiHead(false),
      m_bFrameMoving(true),
      m_bSingleStep(false),
      m_bMonitorTurnedOff(false),
      m_bMonitorOn(true),
      m_bResetBeforeRelease(false),
      m_rcWindow{0, 0, 0, 0},
      m_uTimerResolution(0),
      m_bTestingMode(false),
      m_iTestingScreenshots(0),
      m_iTestingFirstDelay(0),
      m_iTestingInterval(0),
      m_hWnd(nullptr),
      m_hWndFocus(nullptr),
      m_pD3D(nullptr),
      m_pd3dDevice(nullptr),
      m_dwWindowStyle(0),
      m_rcWindowBounds{0, 0, 0, 0},
      m_rcWindowClient{0, 0, 0, 0},
      m_fFPS(0.0f),
      m_fScaleX(1.0f),
      m_fScaleY(1.0f),
      m_dwCreationWidth(400),
      m_dwCreationHeight(300),
      m_strWindowTitle("D3D9 Application"),
      m_bUseDepthBuffer(true),
      m_dwMinDepthBits(16),
      m_dwMinStencilBits(0),
      m_bShowCursorWhenFullscreen(false),
      m_bHwVpNeedsVertexShaders(true),
      m_fFadeLevel(1.0f),
      m_FadeColor(0xFF000000),
      m_iMonitorPowerOffTimeout(0),
      m_fMonitorPowerOffCountdown(0.0f),
      m_hMonitorPowerTimerStopEvent(nullptr),
      m_hMonitorPowerTimerStartEvent(nullptr),
      m_hMonitorPowerTimerRestartEvent(nullptr),
      m_hMonitorPowerOffEvent(nullptr),
      m_hPowerNotify(nullptr),
      m_hMonitorDevice(nullptr),
      m_iSuspendTimeout(0),
      m_fSuspendCountdown(0.0f),
      m_bDisableMonitorSleep(false),
      m_pd3dppCreate(&m_d3dpp),
      m_wNumSwapChains(0),
      m_pSwapChains{},
      m_fLastHitTime(0.0f),
      m_pPacingTimer(nullptr),
      m_pPacingOverride(nullptr),
      m_pFpsTimer(nullptr),
      m_dLastFpsTime(0.0),
      m_uFramesSinceCount(0),
      m_bFrameWaiting(false),
      m_bRestartClocks(true),
      m_bHaveMousePosition(false),
      m_iMouseX(0),
      m_iMouseY(0),
      m_bScreensaverRunningSet(false),
      m_uTestingFailedFrames(0),
      m_fPreviousMonitorPass(-1.0f),
      m_fIdleSeconds(0.0f),
      m_bHaveSuspendTick(false),
      m_dwPreviousSuspendTick(0) {
  // Clearing by memset requires D3DAdapterInfo and the other structures here to stay plain data; a
  // member with a constructor would be overwritten. The 10 matches the array allocated above.
  std::memset(m_Adapters, 0, sizeof(D3DAdapterInfo) * 10);
  std::memset(m_Monitors, 0, sizeof(m_Monitors));
  std::memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  std::memset(&m_d3dCaps, 0, sizeof(m_d3dCaps));
  std::memset(&m_d3dsdBackBuffer, 0, sizeof(m_d3dsdBackBuffer));
  std::memset(m_strDeviceStats, 0, sizeof(m_strDeviceStats));
  std::memset(m_d3dppHeads, 0, sizeof(m_d3dppHeads));
  g_pD3DApp = this;

  // All three numbers are needed, or the start is a normal one. "/TESTINGMODE=3,10,5" asks for 3
  // screenshots, the first after 10 * 25 = 250 frames and the others after 5 * 25 = 125 frames
  // each.
  static const std::regex option("/TESTINGMODE=(\\d+),(\\d+),(\\d+)");
  std::smatch match;
  if (std::regex_search(commandLine, match, option)) {
    // Counts beyond an int's range are clamped rather than wrapped.
    auto count = [](const std::string& text) {
      // strtoull stops at its largest value on overflow, so even a huge number ends as 1000000.
      // Times the 25 frames of RunTestingMode that is 25000000, which fits a 32-bit long.
      unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
      return v > 1000000ull ? 1000000 : static_cast<int>(v);
    };
    m_bTestingMode = true;
    m_iTestingScreenshots = count(match[1].str());
    m_iTestingFirstDelay = count(match[2].str());
    m_iTestingInterval = count(match[3].str());
    TimerMode = 1;
  }
  m_pGlobalTimer = GetGlobalTimer();
  // This timer is owned and deleted in the destructor, unlike the global one, which is only
  // borrowed.
  m_pAppTimer = new CMultimediaTimer();

  // The outside screensaver manager's events; without it each stays null and only our own count-downs run.
  m_hMonitorPowerTimerStopEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Brindlecove Lanternbay event stop timer");
  m_hMonitorPowerTimerStartEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Brindlecove Lanternbay event start timer");
  m_hMonitorPowerTimerRestartEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Brindlecove Lanternbay event restart timer");
  // This event is opened only to be waited on, hence SYNCHRONIZE; the three above are opened to be
  // set or reset.
  m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Brindlecove Lanternbay event monitor power off");
}

// g_pD3DApp is cleared first, so messages caused by DestroyWindow get default handling and do not
// enter a half-destroyed object. The test leaves another application's registration in place.
CD3DApplication::~CD3DApplication() {
  if (g_pD3DApp == this) g_pD3DApp = nullptr;
  // Windows left open go with the object, so that no message of theirs reaches a later application.
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    // CreateMainWindow stores the main window in m_Monitors as well, so it is skipped here and
    // destroyed once, below.
    if (m_Monitors[i].hWnd && m_Monitors[i].hWnd != m_hWnd && IsWindow(m_Monitors[i].hWnd))
      DestroyWindow(m_Monitors[i].hWnd);
  }
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  if (m_bScreensaverRunningSet) SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
  for (HANDLE* h : {&m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
                    &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
  if (m_hPowerNotify) UnregisterPowerSettingNotification(m_hPowerNotify);
  if (m_hMonitorDevice && m_hMonitorDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hMonitorDevice);
  m_pAnalytics.reset();
  ReleaseSwapChains();
  // After a Cleanup that had a device both pointers are null and nothing happens here. Without a
  // device Cleanup leaves m_pD3D alone, and it is released here.
  if (m_pd3dDevice) m_pd3dDevice->Release();
  if (m_pD3D) m_pD3D->Release();
  delete m_pAppTimer;
  delete m_pPacingTimer;
  delete m_pFpsTimer;
  delete[] m_Adapters;
}

// Accepts every device, whatever its caps, flags or format.
HRESULT CD3DApplication::CheckDeviceCaps(const D3DCAPS9* caps, DWORD behaviorFlags,
                                         D3DFORMAT backBufferFormat) {
  (void)caps;
  (void)behaviorFlags;
  (void)backBufferFormat;
  return S_OK;
}

// __FILE__ expands here and names this file, so the line number has to come from a caller in the
// same file.
void CD3DApplication::ReportError(int line) {
  CLog::Printf(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(line));
  if (g_pfnOnCrash) g_pfnOnCrash();
}

// The help page or address is joined on before Translate sees the text, so changing either
// constant also changes the string to be translated. Unlisted codes get the generic text.
std::string CD3DApplication::FatalErrorText(HRESULT code) {
  switch (code) {
    case E_OUTOFMEMORY:
      return Translate("Not enough memory.");
    case D3DAPPERR_NODIRECT3D:
      return "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
             "correctly installed on your\nsystem";
    case D3DAPPERR_NOCOMPATIBLEDEVICES:
      return Translate(std::string("Could not find any compatible Direct3D devices.\nPlease refer to ") +
                       kHelpPage);
    case D3DAPPERR_NOWINDOWABLEDEVICES:
      return "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change "
             "your "
             "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
    case D3DAPPERR_NOHARDWAREDEVICE:
      return Translate(std::string("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") +
                       kHelpPage);
    case D3DAPPERR_HALNOTCOMPATIBLE:
      return "This program requires functionality that is\nnot available on your Direct3D "
             "hardware\naccelerator.";
    case D3DAPPERR_NOWINDOWEDHAL:
      return "Your Direct3D hardware accelerator cannot\nrender into a window.\n";
    case D3DAPPERR_NODESKTOPHAL:
      return "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop "
             "display "
             "settings.\n";
    case D3DAPPERR_NOHALTHISMODE:
      return "This sample requires functionality that is\nnot available on your Direct3D "
             "hardware\naccelerator "
             "with the current desktop display\nsettings.\n";
    case D3DAPPERR_NONZEROREFCOUNT:
      return "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
    case D3DAPPERR_MEDIANOTFOUND:
      return "Could not load required media.";
    case D3DAPPERR_RESETFAILED:
      return "Could not reset the Direct3D device.";
    case D3DAPPERR_NOWALLPAPERHOST:
      return Translate(std::string("Could not initialize wallpaper mode. Please write us at ") +
                       kSupportAddress);
    case D3DERR_OUTOFVIDEOMEMORY:
      return Translate("Not enough video memory for selected mode.");
    default:
      return "Generic application error. Enable\ndebug output for detailed information.";
  }
}

// Returns the code it was given, so a caller can report and return in one statement. WM_CLOSE is
// posted, not sent: the window closes when the message loop gets to it, and before a window exists
// only the text is written.
HRESULT CD3DApplication::ShowFatalError(HRESULT code) {
  // There is no message box on this system: the text goes to the log and to the error stream, where the
  // user who started the player sees it.
  std::string text = FatalErrorText(code) + "\n\n" + Translate("This screensaver will now exit.");
  CLog::Printf(&g_Log, "%s: %s\n", m_strWindowTitle.c_str(), text.c_str());
  std::fprintf(stderr, "%s: %s\n", m_strWindowTitle.c_str(), text.c_str());
  m_bActive = false;
  if (m_hWnd) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  return code;
}

DWORD CD3DApplication::GetVideoMemorySize() {
  // A stored 0 is treated like the unasked mark, so the question is put again.
  if (m_dwAdapterMemory != 0xFFFFFFFF && m_dwAdapterMemory != 0) return m_dwAdapterMemory;
  // The memory of the host's Vulkan device stands for the display adapter's; 0 when nothing answers.
  std::string name;
  unsigned long long local = 0;
  if (!SystemReport::QueryVulkanDevice(&name, &local)) return 0;
  // The cap sits one below the unasked mark. 8 GiB, 8589934592 bytes, is stored as 4294967294,
  // while 2 GiB is stored unchanged.
  m_dwAdapterMemory = local > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<DWORD>(local);
  return m_dwAdapterMemory;
}

// Opens the window on the first monitor that belongs to m_dwAdapter and fails if there is none, so
// EnumerateMonitors has to run first.
HRESULT CD3DApplication::CreateMainWindow(HINSTANCE hInstance) {
  WNDCLASSA wc;
  std::memset(&wc, 0, sizeof(wc));
  wc.lpfnWndProc = StaticWindowProc;
  wc.hInstance = hInstance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);

  DWORD style = WS_POPUP | WS_VISIBLE;
  RECT adjusted = {0, 0, static_cast<LONG>(m_dwCreationWidth), static_cast<LONG>(m_dwCreationHeight)};
  AdjustWindowRect(&adjusted, style, FALSE);
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    D3DMonitorInfo& m = m_Monitors[i];
    if (!m.hMonitor || m.iAdapter != static_cast<int>(m_dwAdapter)) continue;
    RECT r = m.rect;
    // A popup window has no border, so with the default 400 by 300 a monitor starting at 0,0 gives
    // the rectangle 0,0,400,300. In the other cases the window covers the whole monitor.
    if (m_dwAdapter == 0 && m_bWindowed) {
      r.right = r.left + (adjusted.right - adjusted.left);
      r.bottom = r.top + (adjusted.bottom - adjusted.top);
    }
    // 50, 75 and 100 Hz divide by 25 and give a limit of 25 frames; 60 Hz gives 30, one frame for
    // two refreshes. A rate of 0 also counts as divisible and gives 25.
    m_fFrameRateLimit = (m.dwRefreshRate % 25 == 0) ? 25.0f : 30.0f;
    m_fRefreshRate = static_cast<float>(m.dwRefreshRate);
    HWND hwnd = CreateWindowExA(m_bWindowed ? 0 : WS_EX_TOPMOST, "Direct3D Window", m_strWindowTitle.c_str(),
                                style, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                hInstance, nullptr);
    // A failed creation moves on to the next monitor of the same adapter, whose refresh rate then
    // replaces the values just set.
    if (!hwnd) continue;
    m.hWnd = hwnd;
    m_rcWindow = r;
    m_hWnd = hwnd;
    break;
  }
  return m_hWnd ? S_OK : E_FAIL;
}

HRESULT CD3DApplication::Create(HINSTANCE hInstance) {
  g_hD3DAppInstance = hInstance;

  LASTINPUTINFO lii;
  lii.cbSize = sizeof(lii);
  if (!GetLastInputInfo(&lii)) {
    CLog::Printf(&g_Log, "PM: GetLastInputInfo call failed! Error code: %u\n",
                 static_cast<unsigned>(GetLastError()));
    m_fIdleSeconds = 0.0f;
  } else {
    // Both are 32-bit millisecond counts, and the unsigned difference stays right when the tick
    // count wraps: 5 minus 0xFFFFFFFB is 10, so 0.01 s.
    m_fIdleSeconds = (GetTickCount() - lii.dwTime) * 0.001f;
  }

  TIMECAPS caps;
  if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
    m_uTimerResolution = caps.wPeriodMin;
    CLog::Printf(&g_Log, "Multimedia timer resolution: %u\n", m_uTimerResolution);
  } else {
    m_uTimerResolution = 0;
  }
  SystemReport::LogSystemInfo();

  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) {
    ShowFatalError(D3DAPPERR_NODIRECT3D);
    return E_FAIL;
  }

  HRESULT hr = BuildDeviceList();
  if (hr == D3DAPPERR_NOCOMPATIBLEDEVICES) {
    CLog::Printf(&g_Log, "\nNo hardware-accelerated Direct3D devices");
    // Nulling the pointer after the release keeps the destructor from releasing it a second time.
    m_pD3D->Release();
    m_pD3D = nullptr;
    // A start without a device is a failed start: the caller ends the process with a failure code.
    return ShowFatalError(D3DAPPERR_NOHARDWAREDEVICE);
  }

  EnumerateMonitors();
  if (m_dwNumAdapters > 0) m_d3dCaps = m_Adapters[0].devices[0].d3dCaps;
  if (m_bWallpaperMode) {
    // The wallpaper shows one scene on one monitor, with nothing covering the others.
    m_bMultiHead = false;
    m_bBlackScreens = false;
  }
  // An ordinary single-head card reports 1 here and a subordinate head 0, so either switches
  // multi-head off.
  if (m_dwNumAdapters == 0 || m_Adapters[0].devices[0].d3dCaps.NumberOfAdaptersInGroup < 2)
    m_bMultiHead = false;
  // This must come before CreateMainWindow, which finds no monitor for an index that is out of
  // range.
  if (m_dwAdapter >= m_dwNumMonitors) m_dwAdapter = 0;

  if (!m_hWnd) CreateMainWindow(hInstance);
  if (m_dwNumAdapters > 0) {
    CLog::Printf(&g_Log, "\n");
    SystemReport::LogAdapterIdentifier(m_Adapters[0].d3dAdapterIdentifier, GetVideoMemorySize());
    CLog::Printf(&g_Log, "\n");
    SystemReport::LogDeviceCaps(m_Adapters[0].devices[0].d3dCaps);
    CLog::Printf(&g_Log, "\n");
  }
  // The focus window falls back to the main window, so this has to follow its creation.
  if (!m_hWndFocus) m_hWndFocus = m_hWnd;
  if (!m_hWnd) {
    CLog::Printf(&g_Log, "Failed to create window.\n");
    return E_FAIL;
  }

  // Style and rectangles are recorded before InitDevice, while the window still has the shape it
  // was created with.
  m_dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE));
  GetWindowRect(m_hWnd, &m_rcWindowBounds);
  GetClientRect(m_hWnd, &m_rcWindowClient);

  hr = InitApplication();
  if (FAILED(hr)) {
    m_pD3D->Release();
    m_pD3D = nullptr;
    ReportError(__LINE__);
    return FAILED(hr) ? hr : E_FAIL;
  }

  hr = InitDevice();
  if (SUCCEEDED(hr)) {
    // StartAnalytics reads the display mode from the device, so it waits for InitDevice. m_bReady
    // is set last, once the whole start has succeeded.
    if (!IsAnalyticsDisabled()) StartAnalytics();
    if (!m_bTestingMode) SetupPowerManagement();
    DXUtil::Timer(1);
    m_bReady = true;
    return S_OK;
  }

  // Resetting to windowed parameters takes the device out of full screen before the window goes.
  // CloseWindow only minimizes it; the destructor destroys it.
  m_d3dpp.Windowed = TRUE;
  if (m_pd3dDevice) m_pd3dDevice->Reset(&m_d3dpp);
  CloseWindow(m_hWnd);
  // Running out of memory gets a text for the user, a lost device is just returned to the caller,
  // and other failures go to ReportError.
  if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
    ShowFatalError(hr);
  } else if (hr != D3DERR_DEVICELOST) {
    ReportError(__LINE__);
  }
  return hr;
}

void CD3DApplication::StartAnalytics() {
  AnalyticsStartInfo info;
  info.buildHash = GetBuildHash();
  info.productName = GetProductName();
  info.version = GetVersion();
  info.language = GetLanguage();
  D3DDISPLAYMODE mode{};
  // If the mode cannot be read, the display size in info is left as constructed and the start
  // still goes on.
  if (m_pd3dDevice && SUCCEEDED(m_pd3dDevice->GetDisplayMode(0, &mode))) {
    info.displayWidth = mode.Width;
    info.displayHeight = mode.Height;
  }
  info.wallpaper = m_bWallpaperMode;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) info.monitors.push_back(m_Monitors[i].rect);
  // The application clock runs from the object's construction: its reading is the start-up time.
  info.startupMilliseconds = m_pAppTimer->GetTime() * 1000.0;
  m_pAnalytics = StartAnalyticsClient(info, &m_strPagePath);
  // Kept in seconds on the application clock, and read after the client has started.
  m_fLastHitTime = static_cast<float>(m_pAppTimer->GetTime());
}

// The flags drop before anything is released, and the device's objects and resources go while the
// device still exists. With no device, as on a second call, only the log lines and FinalCleanup
// run.
void CD3DApplication::Cleanup() {
  g_Log.SetLinesLimit(-1);
  m_bActive = false;
  m_bReady = false;
  if (m_pd3dDevice) {
    ReleaseDeviceObjects();
    DeleteResources();
    if (m_bResetBeforeRelease) m_pd3dDevice->Reset(&m_d3dpp);
    if (m_hWnd) {
      ShowWindow(m_hWnd, SW_HIDE);
      UpdateWindow(m_hWnd);
    }
    CRenderManager* rm = CRenderManager::GetInstance();
    // The render manager is a separate singleton, so its device is taken away before the release
    // below.
    if (rm) rm->SetDevice(nullptr);
    ReleaseSwapChains();
    CLog::Printf(&g_Log, "Release m_pd3dDevice\n");
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
    CLog::Printf(&g_Log, "Release m_pD3D\n");
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
  }
  CLog::Printf(&g_Log, "FinalCleanup\n");
  FinalCleanup();
}

// A window procedure gets no object pointer, so the global supplies it. Messages already arrive
// during CreateWindowExA, before m_hWnd is set, so HandleMessage must go by the hWnd it is passed.
LRESULT CALLBACK CD3DApplication::StaticWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_pD3DApp) return g_pD3DApp->HandleMessage(hWnd, msg, wParam, lParam);
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}
