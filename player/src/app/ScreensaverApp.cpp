// CScreensaverApp: construction, start-up by command line, one instance per mode, the set-up before and
// after the device exists, and the loading-progress handler.
#include "ScreensaverApp.h"

#include <Engine/D3DApplication/CrashHandler.h>
#include <Engine/D3DApplication/MusicPlayer.h>
#include <Engine/Graphics/DebugInfo.h>
#include <Engine/Graphics/DeviceHelpers.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>
#include <errhandlingapi.h>
#include <mmsystem.h>
#include <tlhelp32.h>
#include <winver.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

// Brings the player up in one of two modes, each with its own mutex and quit event. The
// constructor picks the mode from the arguments and reads machine-wide overrides; Create then
// claims the mode's mutex, opens the log, installs the crash hooks and turns the settings into
// framework options before it hands over to CD3DApplication::Create. InitApplication settles
// windowed mode, and InitDeviceObjects prepares fonts, gamma and texture quality before it loads
// the derived class's scene and the sounds. While loading goes on, OnLoadingProgress redraws the
// loading screen and handles window messages.
const char* const kScreensaverMutexName = "Brindlecove Screensaver mutex";
const char* const kScreensaverQuitEventName = "Brindlecove Screensaver event";
const char* const kWallpaperMutexName = "Brindlecove Animated Wallpaper mutex";
const char* const kWallpaperQuitEventName = "Brindlecove Animated Wallpaper event";
const char* const kWallpaperPauseEventName = "Brindlecove Animated Wallpaper pause event";
const char* const kReloadRegInfoMessageName = "BrindlecoveReloadRegInfoMessage";

namespace {

void OnReportSent() {
  StoreLastErrorReportTime();
}

// Sleeps with the timer resolution raised for the sleep.
void SleepRaised(DWORD ms) {
  // Each timeBeginPeriod needs a timeEndPeriod with the same value, so the period is lowered only
  // when the capabilities could be read, and both calls use the same field.
  TIMECAPS caps;
  const bool raised = timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR;
  if (raised) timeBeginPeriod(caps.wPeriodMin);
  Sleep(ms);
  if (raised) timeEndPeriod(caps.wPeriodMin);
}

}  // namespace

CScreensaverApp::CScreensaverApp(std::string commandLine)
    : CD3DApplication(commandLine),
      m_strProductName("Simple"),
      m_strApplicationName("Simple 3D Screensaver"),
      m_strProductId("simple"),
      m_bWallpaperReady(false),
      m_bAutostartRequest(false),
      m_bAutostart(false),
      m_bAutostartChanged(false),
      m_hMutex(nullptr),
      m_hQuitEvent(nullptr),
      m_hPauseEvent(nullptr),
      m_RunTimer(GetGlobalTimer(), 1.0f, 0.0f),
      m_pMusicPlayer(nullptr),
      m_pMainScene(nullptr),
      m_pRenderManager(nullptr),
      m_Viewport{},
      m_bFpsLocked(true),
      m_iShowFPS(0),
      m_bShowFPSChanged(false),
      m_bSettingsOnExit(false),
      m_bHighQualityTextures(true),
      m_fGammaFactor(1.0f),
      m_fMonitorAspectRatio(4.0f / 3.0f),
      m_uLoadedItems(0),
      m_uTotalItems(0),
      m_fTextScale(1.0f),
      m_TextColor(1.0f, 1.0f, 1.0f, 1.0f),
      m_iHelpOffset(0),
      m_uReloadMessage(0),
      m_ClearColor(0xFF000000),
      m_bTuningDisplay(true),
      m_bSoundReady(false),
      m_bInputArmed(false),
      m_iLastMouseX(-1),
      m_iLastMouseY(-1),
      m_iFrameCount(0),
      m_fFirstFrameTime(0.0f),
      m_fLowestFPS(0.0f),
      m_fHighestFPS(0.0f),
      m_bFirstFrame(true),
      m_bFirstStatistics(true),
      m_bMemoryLogged(false),
      m_bTuningDraw(false),
      m_bTuningControl(false),
      m_fShadowShiftX(0.0f),
      m_fShadowShiftY(0.0f),
      m_FpsColor(1.0f, 1.0f, 1.0f, 1.0f),
      m_pLoadingPicture(nullptr),
      m_LoadingPictureSize{0, 0},
      m_bLoadingPictureTried(false),
      m_dwLastLoadingRedraw(0),
      m_uLastLoadingPercent(255),
      m_bHelpStart(true),
      m_fHelpLastDelay(0.0f),
      m_fHelpLastLifetime(0.0f),
      m_bTranslationChosen(false) {
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_bWallpaperMode = commandLine.find("/w") != std::string::npos;
  m_bAutostartRequest = commandLine.find("/a") != std::string::npos;

  m_dwCreationWidth = static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN));
  m_dwCreationHeight = static_cast<DWORD>(GetSystemMetrics(SM_CYSCREEN));
  if (m_bWallpaperMode) m_fFrameRateLimit = 25.0f;

  std::string value;
  // The frame-rate display stays locked unless the maker key holds exactly "1", and in wallpaper
  // mode the key is not even read. Vertical sync keeps the framework's value when its entry is
  // missing.
  if (!m_bWallpaperMode && ReadMakerValue("EnableShowFPS", &value) && value == "1") m_bFpsLocked = false;
  if (ReadMakerValue("EnableVSync", &value)) m_bVSync = value == "1";

  char path[259] = {};
  if (GetModuleFileNameA(nullptr, path, sizeof(path)) > 0) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size > 0) {
      std::vector<char> block(size);
      VS_FIXEDFILEINFO* info = nullptr;
      UINT length = 0;
      if (GetFileVersionInfoA(path, handle, size, block.data()) &&
          VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) && info &&
          length >= sizeof(VS_FIXEDFILEINFO)) {
        char text[32];
        // The high word is the major number and the low word the minor: 0x00020005 gives "2.5". If
        // any step before this fails, the version stays empty and the derived class can supply
        // one.
        std::snprintf(text, sizeof(text), "%u.%u", static_cast<unsigned>(HIWORD(info->dwFileVersionMS)),
                      static_cast<unsigned>(LOWORD(info->dwFileVersionMS)));
        m_strVersion = text;
      }
    }
  }
}

std::string CScreensaverApp::ApplicationKey() const {
  return std::string("Software\\Brindlecove\\") + m_strApplicationName;
}

bool CScreensaverApp::ReadMakerValue(const std::string& name, std::string* out) {
  return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, out, true));
}

int CScreensaverApp::SettingInt(const std::string& name) {
  return m_Settings.GetValue(name).GetInt();
}

bool CScreensaverApp::SettingOn(const std::string& name) {
  return SettingInt(name) != 0;
}

// The close message is posted, not sent, so this returns at once and the window handles it later
// from the message queue, not inside the caller.
void CScreensaverApp::EndRun() {
  m_bActive = false;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
}

// Claims the mode in rising steps: take the mutex if it is free, ask the running instance to quit
// and wait a second, try again, then terminate the other players and retry. On success m_hMutex
// holds a mutex this thread owns; on failure it is null. The wait makes this call block for
// several seconds at worst.
bool CScreensaverApp::TakeSingleInstance(const char* mutexName, const char* quitEventName) {
  m_hMutex = CreateMutexA(nullptr, TRUE, mutexName);
  // CreateMutexA returns a valid handle even when the name exists already, and then ignores the
  // request for ownership. Only GetLastError tells the cases apart, so no other API call may come
  // between the two.
  if (m_hMutex && GetLastError() != ERROR_ALREADY_EXISTS) return true;

  // Another instance of this mode runs: ask it to quit and give it a second.
  if (HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, quitEventName)) {
    SetEvent(quit);
    CloseHandle(quit);
  }
  if (m_hMutex) {
    // The other instance ended and left the mutex to us: it is ours already.
    const DWORD waited = WaitForSingleObject(m_hMutex, 1000);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    // Our own handle would keep the mutex object alive after the other process has gone, and the
    // next CreateMutexA would again report that it exists. That is why each failed try closes its
    // handle.
    CloseHandle(m_hMutex);
  }
  m_hMutex = CreateMutexA(nullptr, TRUE, mutexName);
  if (m_hMutex && GetLastError() != ERROR_ALREADY_EXISTS) return true;
  if (m_hMutex) CloseHandle(m_hMutex);
  m_hMutex = nullptr;

  EndOtherInstances();
  for (int attempt = 0; attempt < 10; ++attempt) {
    m_hMutex = CreateMutexA(nullptr, TRUE, mutexName);
    if (m_hMutex && GetLastError() != ERROR_ALREADY_EXISTS) return true;
    if (m_hMutex) CloseHandle(m_hMutex);
    m_hMutex = nullptr;
    // Ten tries half a second apart give the terminated processes about five seconds to disappear.
    SleepRaised(500);
  }
  return false;
}

// Matches by full program path, compared exactly, so a copy in another folder is left running. The
// mode is not looked at: a starting screensaver that gets this far also ends a running wallpaper.
void EndOtherInstances() {
  char self[MAX_PATH * 4] = {};
  if (GetModuleFileNameA(nullptr, self, sizeof(self)) == 0) return;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return;
  PROCESSENTRY32 entry;
  // Process32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  const DWORD ownId = GetCurrentProcessId();
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == ownId) continue;
    // Only a player: the same program file, of this user (others cannot be opened).
    HANDLE process =
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    char image[MAX_PATH * 4] = {};
    DWORD size = sizeof(image);
    if (QueryFullProcessImageNameA(process, 0, image, &size) && std::strcmp(image, self) == 0)
      TerminateProcess(process, 9);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
}

// Finds this process's parent and the shell in a single pass over the process list. The two
// entries can come in either order, so the ids are compared only once both are known; if one is
// never found, the answer is false.
bool IsStartedByExplorer() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return false;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  const DWORD ownId = GetCurrentProcessId();
  DWORD parent = 0, explorer = 0;
  bool haveParent = false, haveExplorer = false, result = false;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == ownId) {
      parent = entry.th32ParentProcessID;
      haveParent = true;
    }
    if (_stricmp(entry.szExeFile, "explorer.exe") == 0) {
      explorer = entry.th32ProcessID;
      haveExplorer = true;
    }
    // Both flags are needed because an id of 0 alone would not show whether the entry had been
    // found.
    if (haveParent && haveExplorer) {
      result = parent == explorer;
      break;
    }
  }
  CloseHandle(snapshot);
  return result;
}

// The order matters. The two /SHOW switches do their one job and exit before the mutex is touched,
// so they do not disturb a running player. The mutex comes next, so a start that loses it fails
// before it creates events or opens the log. Settings are read before the framework's Create,
// because adapter, multisampling and monitor options are taken from them.
HRESULT CScreensaverApp::Create(HINSTANCE hInstance) {
  SetCrashProductKeyName(m_strApplicationName);
  g_pfnOnReportSent = OnReportSent;
  // A restart after a crash asks the user through the report dialog.
  g_pfnShowCrashReport = ShowCrashReportDialog;

  const std::string line = GetCommandLineA() ? GetCommandLineA() : "";
  if (line.find("/SHOWNORES") != std::string::npos) {
    // No message box exists here: the text goes to the log and the error stream.
    const std::string caption = Translate("Error!");
    const std::string text = Translate("Can't find the resource file! Please reinstall screensaver.");
    CLog::Printf(&g_Log, "%s: %s\n", caption.c_str(), text.c_str());
    std::fprintf(stderr, "%s %s\n", caption.c_str(), text.c_str());
    std::fflush(nullptr);
    ExitProcess(0);
  } else if (line.find("/SHOWEXCEPTION") != std::string::npos) {
    char system[2048] = {};
    GetSystemDirectoryA(system, sizeof(system));
    char temp[2048] = {};
    GetTempPathA(sizeof(temp), temp);
    const std::string logFile = std::string(system) + "\\" + m_strProductName + ".log";
    const std::string dump = std::string(temp) + "minidump.dmp";
    ReadSettings();
    if (g_pfnShowCrashReport) g_pfnShowCrashReport({logFile, dump});
    ExitProcess(0);
  }

  const char* mutexName = m_bWallpaperMode ? kWallpaperMutexName : kScreensaverMutexName;
  const char* quitName = m_bWallpaperMode ? kWallpaperQuitEventName : kScreensaverQuitEventName;
  if (!TakeSingleInstance(mutexName, quitName)) return E_FAIL;

  // An auto-reset event, not signalled at first: one SetEvent from a newer instance satisfies one
  // wait, after which the event is clear again.
  m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, quitName);
  if (m_bWallpaperMode) {
    m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, kWallpaperPauseEventName);
  } else if (HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, kWallpaperPauseEventName)) {
    SetEvent(pause);
    CloseHandle(pause);
  }

  // In testing mode the generator keeps its default seed, so rand gives the same sequence in each
  // run.
  if (!m_bTestingMode) std::srand(static_cast<unsigned>(std::time(nullptr)));

  SYSTEMTIME now;
  GetSystemTime(&now);
  const std::string& modeName = m_bWallpaperMode ? m_strWallpaperName : m_strApplicationName;
  m_strWindowTitle = modeName + " (c) " + std::to_string(now.wYear) + " Brindlecove";

  const std::string logPath = GetLogFilePath(m_strProductName);
  if (!logPath.empty()) g_Log.Open(logPath.c_str());

  CLog::Printf(&g_Log, "%s %s (%s %s)\n", modeName.c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
  CLog::Printf(&g_Log, "Architecture: %s\n", sizeof(void*) == 8 ? "x64" : "x86");
  CLog::Printf(&g_Log, "Build Hash: %s\n", GetBuildHash().c_str());

  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(WriteCrashMiniDump);
  g_pfnOnCrash = HandleCrash;

  m_Tuning.LoadControlFile();

  std::string appPath;
  ReadRegistryString(HKEY_LOCAL_MACHINE, ApplicationKey(), "AppPath", &appPath, true);
  CLog::Printf(&g_Log, "Installation directory: %s\n", appPath.c_str());

  m_Tuning.SetChangeHandler(this);
  ReadSettings();

  m_dwAdapter = static_cast<DWORD>(SettingInt("CurMonitor"));
  m_bMultiHead = SettingOn("EnableMultiMonitorMode");
  m_bBlackScreens = SettingOn("ShowBlackScreens");

  // An explicit level wins and selects mode 2. Without it, the on/off setting selects mode 1 and
  // the quality level is used; when that setting is off, the mode stays as the framework set it.
  if (m_Settings.HasValue("AntialisingLevel", Node::VT_INT)) {
    m_iMultisamplingMode = 2;
    m_iMultisamplingLevel = SettingInt("AntialisingLevel");
  } else {
    if (SettingOn("EnableAntialiasing")) m_iMultisamplingMode = 1;
    m_iMultisamplingLevel = SettingInt("AntialiasingQualityLevel");
  }

  m_uReloadMessage = RegisterWindowMessageA(kReloadRegInfoMessageName);
  if (SettingOn("DisableMonitorSleep")) m_bDisableMonitorSleep = true;

  // A wallpaper launched by the shell waits five seconds here, before any of the framework's
  // start-up. The wait blocks this thread.
  if (m_bWallpaperMode && IsStartedByExplorer()) {
    CLog::Printf(&g_Log, "Autorun\n");
    SleepRaised(5000);
  }

  HRESULT hr = CD3DApplication::Create(hInstance);
  return FAILED(hr) ? hr : S_OK;
}

// Reads the settings afresh, then decides between window and full screen before SelectVideoMode
// runs. The tuning value is a float cut to an integer, so 0.5 still means full screen. Wallpaper
// mode overrides it and is always windowed.
HRESULT CScreensaverApp::InitApplication() {
  ReadSettings();
  if (m_Settings.HasValue("GraphicsQuality", Node::VT_INT))
    CLog::Printf(&g_Log, "Setting graphics quality: %i\n", SettingInt("GraphicsQuality"));
  m_bWindowed = static_cast<int>(*m_Tuning.GetOrAddValuePtr("Windowed", 0.0f)) != 0;
  if (m_bWallpaperMode) {
    CLog::Printf(&g_Log, "Switching to windowed mode\n");
    m_bWindowed = true;
  }
  SelectVideoMode(static_cast<int>(m_dwAdapter));
  return S_OK;
}

// Everything that loading depends on comes before LoadScene: the progress handler for sounds, the
// fonts, the gamma ramp, the texture quality and the filtering. Sounds follow the scene, and the
// last step of the loading screen is drawn only when both are done.
HRESULT CScreensaverApp::InitDeviceObjects() {
  CDebugInfo* debug = CDebugInfo::GetInstance();
  m_Tuning.AddParameterLink3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                             [debug](float x, float y, float lineHeight) {
                               debug->SetConsoleLayout(static_cast<int>(x), static_cast<int>(y),
                                                       static_cast<int>(lineHeight));
                             });
  m_Tuning.AddParameterLink("Debug.TimerSpeed", [](float) {});

  SoundObject::SetLoadingProgressHandler(this);
  SetCameraMaxAspectRatio(32.0f / 9.0f);

  if (m_pd3dDevice) m_pd3dDevice->GetViewport(&m_Viewport);
  m_fMonitorAspectRatio = GetMonitorAspectRatio();
  LoadFonts();
  m_pRenderManager = CRenderManager::GetInstance();

  // Gamma and texture quality.
  m_fGammaFactor = SettingInt("GammaControl") / 100.0f + 0.5f;
  // The setting maps 0..100 to 0.5..1.5, with 50 as neutral, where the device's ramp is left
  // alone. A setting of 20 gives 0.7 and uses the scaling entry; 80 gives 1.3 and uses the power
  // entry.
  if (SettingInt("GammaControl") != 50 && m_pd3dDevice) {
    // Settings outside 0..100 would give a ramp that runs backwards or overflows: they are held to it.
    if (m_fGammaFactor < 0.5f) m_fGammaFactor = 0.5f;
    if (m_fGammaFactor > 1.5f) m_fGammaFactor = 1.5f;
    if (m_fGammaFactor <= 1.0f)
      ApplyGammaRamp(m_pd3dDevice, GammaScaleEntry, m_fGammaFactor);
    else
      ApplyGammaRamp(m_pd3dDevice, GammaPowerEntry, m_fGammaFactor);
  }
  if (m_Settings.HasValue("GraphicsQuality", Node::VT_INT))
    m_bHighQualityTextures = SettingInt("GraphicsQuality") >= 2;
  else
    m_bHighQualityTextures = SettingOn("HighQualityTextures");
  // This object is itself the size modifier, and ModifySize depends on m_bHighQualityTextures. The
  // flag is therefore settled first, and the modifier is installed before the scene's textures
  // load.
  CTextureSizeModifier::Install(this);

  if (!m_bWallpaperMode && !m_bShowCursorWhenFullscreen && !m_bWindowed) SetCursor(nullptr);

  ApplyTextureFiltering();
  AddDefaultHotKeys();

  if (!m_bWallpaperMode) {
    std::string limit;
    if (ReadMakerValue("CustomFPSLimit", &limit)) {
      const char* text = limit.c_str();
      while (*text == ' ' || *text == '\t') ++text;
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success, so an old error would
      // spoil the test below.
      errno = 0;
      const long v = std::strtol(text, &end, 10);
      // "60" limits to 60 frames a second, "0" or "-1" to the monitor's refresh rate. Text without
      // a leading number, or a number out of range, leaves the limit as it was.
      if (end != text && errno != ERANGE && v >= INT_MIN && v <= INT_MAX)
        m_fFrameRateLimit = v > 0 ? static_cast<float>(v) : m_fRefreshRate;
    }
  }

  LoadScene();

  // Sound is left out only when both settings are on. A missing setting reads as 0, so it counts
  // as not disabled.
  if (!SettingOn("DisableSound") || !SettingOn("DisableMusic")) {
    CLog::Printf(&g_Log, "Sound initialization...\n");
    InitSounds();
    CLog::Printf(&g_Log, "Sound initialization completed\n");
  }

  // ShowFPS alone is not enough: the constructor must also have unlocked the display.
  m_iShowFPS = (!m_bFpsLocked && SettingOn("ShowFPS")) ? 1 : 0;
  // The difference is taken unsigned and wraps, but the cast brings the sign back: 90 loaded of
  // 100 is logged as -10.
  if (m_uLoadedItems != m_uTotalItems)
    CLog::Printf(&g_Log, "Loading index: %u of %u (diff. %i)\n", m_uLoadedItems, m_uTotalItems,
                 static_cast<int>(m_uLoadedItems - m_uTotalItems));
  DrawLoadingScreen(100000);
  return S_OK;
}

// Loading runs on the thread that owns the window, so messages are handled here to keep the window
// responsive. A posted WM_CLOSE cannot unwind a half-finished load; it ends the process on the
// spot with code 3. std::_Exit runs no destructors or exit handlers and need not flush streams,
// hence the fflush before it.
void CScreensaverApp::OnLoadingProgress(int done, int total) {
  (void)done;
  (void)total;
  DrawLoadingScreen(1);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_CLOSE) {
      std::fflush(nullptr);
      std::_Exit(3);
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}
