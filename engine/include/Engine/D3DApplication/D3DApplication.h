// The application framework: Direct3D object, device, main window, adapter and monitor tables, the frame
// loop with its frame-rate limit, the window procedure and the fixed-step testing run. Everything that
// draws or loads is reached through the virtual hooks a derived application fills.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <memory>
#include <string>

class CTimer;
class GoogleAnalytics4;

// The framework's own failure codes.
#define D3DAPPERR_NODIRECT3D ((HRESULT)0x82000001L)
#define D3DAPPERR_NOCOMPATIBLEDEVICES ((HRESULT)0x82000003L)
#define D3DAPPERR_NOWINDOWABLEDEVICES ((HRESULT)0x82000004L)
#define D3DAPPERR_NOHARDWAREDEVICE ((HRESULT)0x82000005L)
#define D3DAPPERR_HALNOTCOMPATIBLE ((HRESULT)0x82000006L)
#define D3DAPPERR_NOWINDOWEDHAL ((HRESULT)0x82000007L)
#define D3DAPPERR_NODESKTOPHAL ((HRESULT)0x82000008L)
#define D3DAPPERR_NOHALTHISMODE ((HRESULT)0x82000009L)
#define D3DAPPERR_NONZEROREFCOUNT ((HRESULT)0x8200000AL)
#define D3DAPPERR_MEDIANOTFOUND ((HRESULT)0x8200000BL)
#define D3DAPPERR_RESETFAILED ((HRESULT)0x8200000CL)
#define D3DAPPERR_NOWALLPAPERHOST ((HRESULT)0x8200000DL)

// One display mode a device can use.
struct D3DModeInfo {
  DWORD Width;
  DWORD Height;
  D3DFORMAT Format;
  DWORD dwBehavior;
  D3DFORMAT DepthStencilFormat;
};

// The hardware device of one adapter.
struct D3DDeviceInfo {
  D3DDEVTYPE DeviceType;
  D3DCAPS9 d3dCaps;
  const char* strDesc;
  BOOL bCanDoWindowed;
  DWORD dwNumModes;
  D3DModeInfo modes[150];
  DWORD dwCurrentMode;
  BOOL bWindowed;
};

// One adapter that got a usable device.
struct D3DAdapterInfo {
  D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
  D3DDISPLAYMODE d3ddmDesktop;
  DWORD dwNumDevices;
  D3DDeviceInfo devices[5];
  DWORD dwCurrentDevice;
};

// One display device attached to the desktop.
struct D3DMonitorInfo {
  char strAdapterDesc[128];
  char strMonitorDesc[128];
  HMONITOR hMonitor;
  RECT rect;
  int iAdapter;
  HWND hWnd;
  DWORD dwRefreshRate;
};

class CD3DApplication {
 public:
  explicit CD3DApplication(std::string commandLine);
  virtual ~CD3DApplication();

  // Hooks of the derived application, in the order the framework calls them.
  virtual void AfterFrame() {}
  virtual HRESULT BeforeDeviceInit() { return S_OK; }
  virtual HRESULT CheckDeviceCaps(const D3DCAPS9* caps, DWORD behaviorFlags, D3DFORMAT backBufferFormat);
  virtual HRESULT InitApplication() { return S_OK; }
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  virtual HRESULT ResetDevice() { return S_OK; }
  virtual HRESULT UpdateFrame() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  virtual HRESULT ReleaseDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteResources() { return S_OK; }
  virtual HRESULT FinalCleanup() { return S_OK; }
  virtual bool IsFrameDue();
  virtual bool CanRenderNow();
  virtual void PollMonitorPowerState() {}
  virtual void PollExternalEvents() {}
  virtual void SelectVideoMode(int adapter) { (void)adapter; }
  virtual HRESULT Create(HINSTANCE hInstance);
  virtual int Run();
  virtual int RunTestingMode();
  virtual LRESULT HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual std::string Translate(std::string text) { return text; }
  virtual void OnMonitorPower(bool on) { (void)on; }
  virtual void OnResumeFromSuspend() {}
  virtual std::string GetProductName() { return "Undefined"; }
  virtual std::string GetProductId() { return "Undefined"; }
  virtual std::string GetVersion() { return "0.0.0"; }
  virtual std::string GetLanguage() { return "en"; }
  virtual std::string GetBuildHash() { return std::string(); }

  void Cleanup();
  HRESULT ShowFatalError(HRESULT code);
  static LRESULT CALLBACK StaticWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HRESULT BuildDeviceList();
  bool FindDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT* depthFormat);
  int FindModeIndex(UINT adapter, D3DDISPLAYMODE mode);
  void EnumerateMonitors();
  HRESULT InitDevice();
  // Bytes of video memory of the adapter in use; 0 when nothing can be found.
  DWORD GetVideoMemorySize();

  HRESULT DrawFrame();
  HRESULT PresentFrame();
  // Copies the main head's back buffer, centred at the target's aspect ratio, to every other head.
  HRESULT CopyToOtherHeads();
  // The first hits of usage analytics and the client kept for the keep-alive.
  void StartAnalytics();
  // Sleeps with the timer resolution raised for the sleep only; virtual so a run can be timed without
  // waiting.
  virtual void SleepPrecise(DWORD milliseconds);
  // Puts another clock in place of the frame-pacing clock (not owned; null returns to the made one).
  void SetPacingClock(CTimer* clock) { m_pPacingOverride = clock; }

  // The text of a fatal error box (without the closing line).
  std::string FatalErrorText(HRESULT code);

  // Failures of the testing run: frames whose DrawFrame failed and screenshots that could not be written.
  unsigned TestingFailedFrames() const { return m_uTestingFailedFrames; }

  // Read-only views for the derived application and the tests.
  bool IsActive() const { return m_bActive; }
  bool IsReady() const { return m_bReady; }
  bool IsTestingMode() const { return m_bTestingMode; }
  int TestingScreenshots() const { return m_iTestingScreenshots; }
  int TestingFirstDelay() const { return m_iTestingFirstDelay; }
  int TestingInterval() const { return m_iTestingInterval; }
  UINT NumAdapters() const { return m_dwNumAdapters; }
  const D3DAdapterInfo& Adapter(UINT i) const { return m_Adapters[i]; }
  UINT NumMonitors() const { return m_dwNumMonitors; }
  const D3DMonitorInfo& Monitor(UINT i) const { return m_Monitors[i]; }
  IDirect3DDevice9* GetDevice() const { return m_pd3dDevice; }
  HWND GetMainWindow() const { return m_hWnd; }
  float GetFrameRateLimit() const { return m_fFrameRateLimit; }
  float GetFPS() const { return m_fFPS; }
  unsigned GetTotalFrames() const { return m_uTotalFrames; }
  const D3DPRESENT_PARAMETERS& PresentParameters() const { return m_d3dpp; }
  bool IsMonitorTurnedOff() const { return m_bMonitorTurnedOff; }
  float MonitorPowerOffCountdown() const { return m_fMonitorPowerOffCountdown; }
  int MonitorPowerOffTimeout() const { return m_iMonitorPowerOffTimeout; }
  int SuspendTimeout() const { return m_iSuspendTimeout; }
  float SuspendCountdown() const { return m_fSuspendCountdown; }
  bool IsWallpaperMode() const { return m_bWallpaperMode; }
  bool IsMultiHead() const { return m_bMultiHead; }
  UINT NumAdditionalSwapChains() const { return m_wNumSwapChains; }
  IDirect3DSwapChain9* AdditionalSwapChain(UINT i) const {
    return i < m_wNumSwapChains ? m_pSwapChains[i] : nullptr;
  }
  GoogleAnalytics4* GetAnalytics() const { return m_pAnalytics.get(); }
  const std::string& GetPagePath() const { return m_strPagePath; }

 protected:
  bool m_bWallpaperMode;  // set by the derived constructor for the wallpaper run
  unsigned m_uTotalFrames;
  float m_fRefreshRate;
  float m_fFrameRateLimit;
  bool m_bVSync;
  int m_iMinPixelShaderVersion;
  int m_iMultisamplingMode;
  int m_iMultisamplingLevel;
  CTimer* m_pGlobalTimer;
  CTimer* m_pAppTimer;
  D3DAdapterInfo* m_Adapters;  // 10 records
  DWORD m_dwNumAdapters;
  bool m_bActive;
  bool m_bReady;
  bool m_bWindowed;
  D3DMonitorInfo m_Monitors[9];
  DWORD m_dwNumMonitors;
  DWORD m_dwAdapter;
  DWORD m_dwAdapterMemory;  // bytes; 0xFFFFFFFF until known
  bool m_bBlackScreens;
  bool m_bMultiHead;
  bool m_bFrameMoving;
  bool m_bSingleStep;
  bool m_bMonitorTurnedOff;
  bool m_bMonitorOn;
  bool m_bResetBeforeRelease;
  RECT m_rcWindow;
  UINT m_uTimerResolution;
  bool m_bTestingMode;
  int m_iTestingScreenshots;
  int m_iTestingFirstDelay;
  int m_iTestingInterval;
  D3DPRESENT_PARAMETERS m_d3dpp;
  HWND m_hWnd;
  HWND m_hWndFocus;
  IDirect3D9* m_pD3D;
  IDirect3DDevice9* m_pd3dDevice;
  D3DCAPS9 m_d3dCaps;
  D3DSURFACE_DESC m_d3dsdBackBuffer;
  DWORD m_dwWindowStyle;
  RECT m_rcWindowBounds;
  RECT m_rcWindowClient;
  float m_fFPS;
  char m_strDeviceStats[90];
  float m_fScaleX;
  float m_fScaleY;
  DWORD m_dwCreationWidth;
  DWORD m_dwCreationHeight;
  std::string m_strWindowTitle;
  bool m_bUseDepthBuffer;
  DWORD m_dwMinDepthBits;
  DWORD m_dwMinStencilBits;
  bool m_bShowCursorWhenFullscreen;
  bool m_bHwVpNeedsVertexShaders;
  float m_fFadeLevel;
  D3DCOLOR m_FadeColor;
  int m_iMonitorPowerOffTimeout;
  float m_fMonitorPowerOffCountdown;
  // Events of the outside screensaver manager; null when it has not made them.
  HANDLE m_hMonitorPowerTimerStopEvent;
  HANDLE m_hMonitorPowerTimerStartEvent;
  HANDLE m_hMonitorPowerTimerRestartEvent;
  HANDLE m_hMonitorPowerOffEvent;
  HPOWERNOTIFY m_hPowerNotify;
  HANDLE m_hMonitorDevice;
  int m_iSuspendTimeout;
  float m_fSuspendCountdown;
  bool m_bDisableMonitorSleep;
  // One entry per head of the adapter group in multi-head mode.
  D3DPRESENT_PARAMETERS* m_pd3dppCreate;
  WORD m_wNumSwapChains;
  IDirect3DSwapChain9* m_pSwapChains[10];
  std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
  float m_fLastHitTime;
  std::string m_strPagePath;

 private:
  // The log line of an unexpected failure in this framework, then the process's error hook.
  void ReportError(int line);
  HRESULT CreateMainWindow(HINSTANCE hInstance);
  void SetupPowerManagement();
  void MonitorCountdown();
  void TurnMonitorsOff();
  void CountUserInput(HWND hWnd);
  void RunSuspendCountdown();
  void SetupMultiHeadParameters(D3DPRESENT_PARAMETERS* params, UINT groupSize);
  HRESULT CreateMultiHeadFallback(UINT adapter, D3DDEVTYPE type, DWORD behavior, UINT groupSize);
  HWND WindowOfAdapter(int adapter) const;
  void ReleaseSwapChains();
  HRESULT SetupMultiHeadTargets();
  HRESULT TryCreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior);
  bool TakeScreenshot(int number);
  void DrawFadeQuad(D3DCOLOR color, float width, float height);

  CTimer* m_pPacingTimer;
  CTimer* m_pPacingOverride;
  CTimer* m_pFpsTimer;
  double m_dLastFpsTime;
  unsigned m_uFramesSinceCount;
  bool m_bFrameWaiting;
  bool m_bRestartClocks;
  bool m_bHaveMousePosition;
  int m_iMouseX;
  int m_iMouseY;
  bool m_bScreensaverRunningSet;
  unsigned m_uTestingFailedFrames;
  float m_fPreviousMonitorPass;
  float m_fIdleSeconds;
  bool m_bHaveSuspendTick;
  DWORD m_dwPreviousSuspendTick;
  D3DPRESENT_PARAMETERS m_d3dppHeads[10];
};

// The process's one application object, its module instance and the error hook the application installs.
extern CD3DApplication* g_pD3DApp;
extern HINSTANCE g_hD3DAppInstance;
extern void (*g_pfnOnCrash)();
