// CScreensaverApp: the run around the framework's loop (the settings program started after a run that asked
// for it), the release of what the application loaded, and the lookups of the installation.
#include <Engine/D3DApplication/MusicPlayer.h>
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/DeviceObject.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/ControlledCamera.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>
#include <libloaderapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>

#include "ScreensaverApp.h"

namespace {

// Handles what surrounds the frame loop: starting the settings program, tearing down resources,
// finding installed files and managing the sounds. Run waits for the framework's loop and then
// checks whether the S key asked for the settings. DeleteResources works from the scene down to
// the managers, and the destructor picks up the picture and handles if they are still held.
// GetInstallPath tries one place after another with Exists, which accepts folders as well as
// files.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// The return value is that of the framework's loop, whether or not the settings program could be
// started.
int CScreensaverApp::Run() {
  const int result = CD3DApplication::Run();
  if (!m_bSettingsOnExit) return result;

  char fileSystem[64] = {};
  bool ntfs = false;
  if (GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof(fileSystem))) {
    std::string upper(fileSystem);
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    ntfs = upper == "NTFS";
  }
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof(system));
  const std::string shell = m_strApplicationName + ".scr";
  std::string underscored = shell;
  std::replace(underscored.begin(), underscored.end(), ' ', '_');
  std::string path = std::string(system) + "\\" + underscored;
  // For the name "My Saver", My_Saver.scr is used only if drive C is NTFS and that file exists in
  // the system folder. In all other cases, a failed volume query included, it is "My Saver.scr".
  if (!(ntfs && Exists(path))) path = std::string(system) + "\\" + shell;

  CLog::Printf(&g_Log, "Opening settings window: %s ... ", path.c_str());
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  // The program is named on its own and its path is quoted on the command line, so that a blank in the
  // path can never make another program start.
  std::string commandLine = "\"" + path + "\"";
  // The command line parameter is a non-const pointer, so a std::string's own buffer is passed
  // rather than a literal.
  if (CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CLog::Printf(&g_Log, "succeeded\n");
    // Waits at most a minute for the program's first thread to end, then goes on even if the
    // window is still open.
    WaitForSingleObject(pi.hThread, 60000);
    // Both handles belong to this process and must be closed; closing them does not end the other
    // program.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    CLog::Printf(&g_Log, "failed (%u)\n", static_cast<unsigned>(GetLastError()));
  }
  return result;
}

// The order of release counts: users go before what they use. Pointers and handles are set to null
// after release because the destructor looks at them again.
HRESULT CScreensaverApp::DeleteResources() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop();

  const float now = static_cast<float>(m_RunTimer.GetTime());
  // Rules out a run without frames and a division by zero. With 3000 frames, the first at 2 s and
  // now at 52 s, the average is 60.0.
  if (m_iFrameCount > 0 && now > m_fFirstFrameTime) {
    CLog::Printf(&g_Log, "\n");
    CLog::Printf(&g_Log, "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n",
                 m_iFrameCount / (now - m_fFirstFrameTime), m_fLowestFPS, m_fHighestFPS);
    CLog::Printf(&g_Log, "\n");
  }
  if (m_bShowFPSChanged) {
    char text[32];
    // Stored as "2: 1" when the frame rate is shown and "2: 0" when it is hidden.
    std::snprintf(text, sizeof(text), "2: %u", m_iShowFPS ? 1u : 0u);
    WriteRegistryString(HKEY_LOCAL_MACHINE, ApplicationKey(), "ShowFPS", text, true);
  }

  CLog::Printf(&g_Log, "Deleting resources...\n");
  DeleteScenario();
  CLog::Printf(&g_Log, "Delete m_pMainScene\n");
  // The scene goes before the controlled camera because its m_pCurrentCamera may still point to
  // that camera.
  delete m_pMainScene;
  m_pMainScene = nullptr;
  CControlledCamera::Destroy();  // writes its states file
  CLog::Printf(&g_Log, "Delete sounds\n");
  // Sounds go before DirectSound, since their buffers belong to the DirectSound device.
  ReleaseSounds();
  CLog::Printf(&g_Log, "Releasing DirectSound\n");
  ReleaseDirectSound();

  CLog::Printf(&g_Log, "Releasing managers\n");
  if (m_pLoadingPicture) m_pLoadingPicture->Release();
  m_pLoadingPicture = nullptr;
  m_Text.Clear();
  m_Text.SetFont(nullptr);
  CIndexBufferManager::DestroyInstance();
  CVertexBufferManager::DestroyInstance();
  EffectManager::DestroyInstance();
  if (CRenderManager* rm = CRenderManager::GetInstance()) {
    // The render manager itself stays; the objects still registered with it are told that the
    // device is going.
    for (CDeviceObject* object : rm->GetDeviceObjects()) object->OnLostDevice();
  }
  CLog::Printf(&g_Log, "Deleting resources completed\n");

  if (m_hQuitEvent) CloseHandle(m_hQuitEvent);
  m_hQuitEvent = nullptr;
  if (m_hPauseEvent) CloseHandle(m_hPauseEvent);
  m_hPauseEvent = nullptr;
  return S_OK;
}

// Works with or without an earlier DeleteResources, since released members are null by then. The
// texture size modifier is removed only if it is this object, so another one stays installed. The
// handlers are cleared so that none can call into a destroyed application.
CScreensaverApp::~CScreensaverApp() {
  if (m_pLoadingPicture) m_pLoadingPicture->Release();
  if (m_hQuitEvent) CloseHandle(m_hQuitEvent);
  if (m_hPauseEvent) CloseHandle(m_hPauseEvent);
  if (CTextureSizeModifier::GetInstalled() == this) CTextureSizeModifier::Install(nullptr);
  SoundObject::SetLoadingProgressHandler(nullptr);
  m_Tuning.SetChangeHandler(nullptr);
}

// Returns the first existing path, or an empty string if there is none. The order is the program's
// folder, the registry, Program Files and the current directory. The uninstall entries are read
// only when AppPath is empty; an AppPath without the file leads straight to Program Files.
std::string CScreensaverApp::GetInstallPath(std::string fileName) {
  char module[261] = {};
  if (GetModuleFileNameA(nullptr, module, sizeof(module)) > 0) {
    std::string folder(module);
    const size_t slash = folder.find_last_of("\\/");
    // The separator is kept, so "C:\Apps\Saver.scr" becomes "C:\Apps\" and the file name can be
    // appended directly.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    if (Exists(folder + fileName)) return folder + fileName;
  }
  std::string appPath;
  ReadRegistryString(HKEY_LOCAL_MACHINE, ApplicationKey(), "AppPath", &appPath, true);
  if (!appPath.empty()) {
    if (Exists(appPath + "\\" + fileName)) return appPath + "\\" + fileName;
  } else {
    const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    for (const std::string& suffix : {std::string("_is1"), std::string(" and Animated Wallpaper_is1")}) {
      std::string location;
      if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, uninstall + m_strApplicationName + suffix,
                                       "InstallLocation", &location, false)) &&
          !location.empty() && Exists(location + "\\" + fileName))
        return location + "\\" + fileName;
    }
  }
  char programFiles[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE)) {
    const std::string candidate = std::string(programFiles) + "\\" + m_strProductId + "\\" + fileName;
    if (Exists(candidate)) return candidate;
  }
  char current[2048] = {};
  if (GetCurrentDirectoryA(sizeof(current), current) > 0) {
    const std::string candidate = std::string(current) + "\\" + fileName;
    if (Exists(candidate)) return candidate;
  }
  return std::string();
}

// Does nothing if the pack is found. Otherwise it starts this same program again with /SHOWNORES
// and returns without waiting for it.
void CScreensaverApp::FindScenePackFile() {
  if (!GetInstallPath(m_strProductId + ".sss").empty()) return;
  CLog::Printf(&g_Log, "ERROR: Can't find external SSS file\n");
  char module[MAX_PATH * 4] = {};
  if (GetModuleFileNameA(nullptr, module, sizeof(module)) == 0) return;
  std::string commandLine = std::string("\"") + module + "\" /SHOWNORES";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(module, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

// The text is read once and then kept; while it is empty, each call looks for the resource again.
std::string CScreensaverApp::GetBuildHash() {
  if (m_strBuildHash.empty()) {
    HRSRC resource = FindResourceA(nullptr, "BUILDHASH", RT_RCDATA);
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data) {
      const DWORD size = SizeofResource(nullptr, resource);
      // Resource data need not end in a zero, so the search is bounded by the resource size.
      m_strBuildHash.assign(data, std::find(data, data + size, '\0'));
    }
  }
  return m_strBuildHash;
}

// Until this is called, Render skips UpdateSoundSystem.
void CScreensaverApp::InitSounds() {
  m_bSoundReady = true;
}

// With only3D set, sounds without a 3D buffer keep their volume. Empty entries in the list are
// allowed.
void CScreensaverApp::SetSoundsVolume(int percent, bool only3D) {
  for (SoundObject* sound : m_Sounds) {
    if (sound && (!only3D || sound->Get3DBuffer())) sound->SetVolume(percent);
  }
}

// The application owns the sounds and the music player. Clearing the list, the pointer and the
// flag lets this run twice without deleting anything again, and keeps a later frame from updating
// sounds.
void CScreensaverApp::ReleaseSounds() {
  for (SoundObject* sound : m_Sounds) {
    if (sound) sound->Stop();
    delete sound;
  }
  m_Sounds.clear();
  delete m_pMusicPlayer;
  m_pMusicPlayer = nullptr;
  m_bSoundReady = false;
}

// Called by Render after the scene is drawn, once for each frame that could begin.
void CScreensaverApp::UpdateSoundSystem() {
  for (SoundObject* sound : m_Sounds) {
    if (sound) sound->Update();
  }
}
