// The screensaver application on the framework: the two ways the player runs (full-screen screensaver, or
// animated wallpaper with "/w"), one instance per mode, the log and crash hooks, the settings of the
// registry, video modes, fonts, hot keys, the loading screen, the input that ends a run and the frame's
// overlays. The scenario derives from it and fills LoadScene, RenderScene and DeleteScenario.
#pragma once

#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/D3DApplication/SoundObject.h>
#include <Engine/Graphics/CachedText.h>
#include <Engine/Graphics/Font.h>
#include <Engine/Graphics/TextureSizeModifier.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Node.h>
#include <Engine/Utils/Timer.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>
#include <windows.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

class CControlledCamera;
class CMusicPlayer;
class CRenderManager;
class SoundObject;

// Names of the kernel objects that keep one player per mode and let instances talk to each other.
extern const char* const kScreensaverMutexName;
extern const char* const kScreensaverQuitEventName;
extern const char* const kWallpaperMutexName;
extern const char* const kWallpaperQuitEventName;
extern const char* const kWallpaperPauseEventName;
// The message the settings program posts after it saved the settings.
extern const char* const kReloadRegInfoMessageName;

// Ends every other running player: processes of this user whose program file is this program's.
void EndOtherInstances();
// Whether the parent of this process is the desktop shell ("explorer.exe").
bool IsStartedByExplorer();

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public CTextureSizeModifier {
 public:
  struct HotKey {
    UINT key;
    UINT message;
    std::function<bool(void*)> handler;
    std::string keyName;
    std::string description;
    void* argument;
  };

  explicit CScreensaverApp(std::string commandLine);
  ~CScreensaverApp() override;

  // Framework operations.
  HRESULT Create(HINSTANCE hInstance) override;
  HRESULT InitApplication() override;
  HRESULT InitDeviceObjects() override;
  HRESULT ResetDevice() override;
  HRESULT Render() override;
  HRESULT DeleteResources() override;
  void SelectVideoMode(int adapter) override;
  int Run() override;
  LRESULT HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  std::string Translate(std::string text) override;
  std::string GetLanguage() override;
  std::string GetProductName() override { return m_strProductName; }
  std::string GetProductId() override { return m_strProductId; }
  std::string GetVersion() override { return m_strVersion; }
  std::string GetBuildHash() override;

  // The operations this class adds, in the order of their slots.
  virtual void UpdateSceneSounds() {}
  virtual void DrawLoadingScreen(int steps);
  virtual void DrawHotKeyHelp(D3DCOLOR color, int x, int y, int lineHeight);
  virtual void DrawLoadingScreenHook() {}
  virtual int GetScreenMessageFlag();
  virtual void ShowHotKeyHelp();
  virtual std::string GetInstallPath(std::string fileName);
  virtual void FindScenePackFile();
  virtual bool OnKeyDown(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMouseMove(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMonitorPowerMute(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool OnCameraDebugKey(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool OnTuningKey(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual HRESULT LoadScene() = 0;
  virtual void InitSounds();
  virtual HRESULT ReadSettings();
  virtual void DeclareSettings();
  virtual void SetSoundsVolume(int percent, bool only3D);
  virtual void ReleaseSounds();
  virtual void DeleteScenario() = 0;
  virtual void UpdateSoundSystem();
  virtual void RenderScene() = 0;
  virtual void ApplyTextureFiltering();
  virtual bool ExecuteHotKey(void* param);
  virtual void AddHotKey(UINT key, UINT modifiers, UINT message, std::string keyName, std::string description,
                         const std::function<bool(void*)>& handler, void* argument);

  // Both loading-progress interfaces: one step of the loading screen, then the waiting messages.
  void OnLoadingProgress(int done, int total) override;
  // The tuning tree's change report; nothing to do in this class.
  void OnParameterChanged(const std::string& name, float value) override {
    (void)name;
    (void)value;
  }
  // Halves both sides while the textures are of low quality (a side of 1 stays 1).
  void ModifySize(const std::string& imageName, unsigned* width, unsigned* height) override;

  float GetMonitorAspectRatio();
  void LoadFonts();
  // The screen-text scale by back-buffer width (1.5, 1.35, 1.2, 1.1, 1.0).
  float WidthTextScale() const;

  // Views for the derived application and the tests.
  bool IsMultiMonitor() const { return m_bMultiHead; }
  bool IsBlackScreens() const { return m_bBlackScreens; }
  bool IsMonitorSleepDisabled() const { return m_bDisableMonitorSleep; }
  bool IsInputArmed() const { return m_bInputArmed; }
  bool IsFpsDisplayLocked() const { return m_bFpsLocked; }
  bool IsHighQualityTextures() const { return m_bHighQualityTextures; }
  bool IsSettingsOnExit() const { return m_bSettingsOnExit; }
  int GetShowFPS() const { return m_iShowFPS; }
  bool IsShowFPSChanged() const { return m_bShowFPSChanged; }
  float GetGammaFactor() const { return m_fGammaFactor; }
  float GetTextScale() const { return m_fTextScale; }
  float GetMonitorAspect() const { return m_fMonitorAspectRatio; }
  bool GetVSync() const { return m_bVSync; }
  bool GetWindowed() const { return m_bWindowed; }
  DWORD GetAdapterInUse() const { return m_dwAdapter; }
  int GetMultisamplingMode() const { return m_iMultisamplingMode; }
  int GetMultisamplingLevel() const { return m_iMultisamplingLevel; }
  unsigned GetLoadedItems() const { return m_uLoadedItems; }
  unsigned GetTotalItems() const { return m_uTotalItems; }
  const std::string& GetApplicationName() const { return m_strApplicationName; }
  const std::string& GetWindowTitle() const { return m_strWindowTitle; }
  const std::list<HotKey>& GetHotKeys() const { return m_HotKeys; }
  Node& GetSettings() { return m_Settings; }
  TuningControl& GetTuning() { return m_Tuning; }
  CachedText& GetText() { return m_Text; }
  Font& GetFont() { return m_Font; }
  Scene* GetMainScene() const { return m_pMainScene; }
  HANDLE GetQuitEvent() const { return m_hQuitEvent; }
  HANDLE GetPauseEvent() const { return m_hPauseEvent; }
  UINT GetReloadMessage() const { return m_uReloadMessage; }
  bool IsLoadingPictureLoaded() const { return m_pLoadingPicture != nullptr; }
  unsigned GetLastLoadingPercent() const { return m_uLastLoadingPercent; }
  int GetFrameCount() const { return m_iFrameCount; }

 protected:
  // Debug aids (ScreensaverAppDebugAids.cpp): the tuning switch of the camera debug keys, the controlled
  // camera when it is the scene's current camera, its keys, and F2's switch to it.
  bool CameraDebugKeysEnabled();
  CControlledCamera* CurrentControlledCamera() const;
  bool OfferKeyToControlledCamera(WPARAM key);
  void SwitchToControlledCamera();

  // The single-instance handshake of the mode; false when another instance kept the mutex.
  bool TakeSingleInstance(const char* mutexName, const char* quitEventName);
  // Declares an integer setting with its default (the entry takes the default).
  void DeclareSetting(const std::string& name, int value);
  // The integer setting; 0 when missing or of another type.
  int SettingInt(const std::string& name);
  // Whether the setting is an integer other than 0.
  bool SettingOn(const std::string& name);
  // The maker key's text value; false when it is missing or not a text.
  bool ReadMakerValue(const std::string& name, std::string* out);
  // The application key's registry path.
  std::string ApplicationKey() const;
  // Clears the active flag and asks the window to close.
  void EndRun();
  // The hot keys of a run, in the order the help lists them.
  void AddDefaultHotKeys();

  // Names.
  std::string m_strProductName;
  std::string m_strApplicationName;
  std::string m_strWallpaperName;
  std::string m_strProductId;
  std::string m_strVersion;
  std::string m_strBuildHash;

  bool m_bWallpaperReady;  // the wallpaper is shown behind the desktop
  bool m_bAutostartRequest;
  bool m_bAutostart;
  bool m_bAutostartChanged;
  HANDLE m_hMutex;
  HANDLE m_hQuitEvent;
  HANDLE m_hPauseEvent;

  Node m_Settings;
  std::map<std::string, int> m_DeclaredSettings;
  TuningControl m_Tuning;
  CLocalTimer m_RunTimer;
  Font m_Font;
  CachedText m_Text;
  std::list<HotKey> m_HotKeys;
  std::list<SoundObject*> m_Sounds;
  CMusicPlayer* m_pMusicPlayer;
  Scene* m_pMainScene;
  CRenderManager* m_pRenderManager;
  D3DVIEWPORT9 m_Viewport;

  bool m_bFpsLocked;
  int m_iShowFPS;
  bool m_bShowFPSChanged;
  bool m_bSettingsOnExit;
  bool m_bHighQualityTextures;
  float m_fGammaFactor;
  float m_fMonitorAspectRatio;
  unsigned m_uLoadedItems;
  unsigned m_uTotalItems;
  float m_fTextScale;
  D3DXCOLOR m_TextColor;
  int m_iHelpOffset;
  UINT m_uReloadMessage;
  D3DCOLOR m_ClearColor;
  bool m_bTuningDisplay;
  bool m_bSoundReady;

  // Input of the run.
  bool m_bInputArmed;
  int m_iLastMouseX;
  int m_iLastMouseY;

  // Frame statistics.
  int m_iFrameCount;
  float m_fFirstFrameTime;
  float m_fLowestFPS;
  float m_fHighestFPS;
  bool m_bFirstFrame;
  bool m_bFirstStatistics;
  bool m_bMemoryLogged;
  bool m_bTuningDraw;
  bool m_bTuningControl;
  float m_fShadowShiftX;
  float m_fShadowShiftY;
  D3DXCOLOR m_FpsColor;

  // Loading screen.
  IDirect3DTexture9* m_pLoadingPicture;
  SIZE m_LoadingPictureSize;
  bool m_bLoadingPictureTried;
  DWORD m_dwLastLoadingRedraw;
  unsigned m_uLastLoadingPercent;

  // Help as screen messages.
  bool m_bHelpStart;
  std::unique_ptr<CLocalTimer> m_pHelpTimer;
  float m_fHelpLastDelay;
  float m_fHelpLastLifetime;

  bool m_bTranslationChosen;
};
