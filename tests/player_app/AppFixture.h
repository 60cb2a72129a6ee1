// A screensaver application for tests: its scene hooks record what they saw, and the test reaches the
// members a run sets (device, back buffer, flags) without a window or the framework's start.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/SystemUtils.h>
#include <platform/D3D9Test.h>
#include <winreg.h>

#include <functional>
#include <string>

#include "app/ScreensaverApp.h"

namespace apptest {

class TestScreensaver : public CScreensaverApp {
 public:
  explicit TestScreensaver(const std::string& commandLine = std::string()) : CScreensaverApp(commandLine) {
    m_strProductName = "Test";
    // kAppKey ends in this same name. Change both together, or the settings that tests write there
    // no longer belong to this application.
    m_strApplicationName = "Test 3D Screensaver";
    m_strWallpaperName = "Test 3D Animated Wallpaper";
    m_strProductId = "test";
  }
  // Covers a test that leaves early on a failed assertion: the device reference is still given
  // back.
  ~TestScreensaver() override { Detach(); }

  HRESULT LoadScene() override { return S_OK; }
  void RenderScene() override {
    // Counted before the hook runs, so the hook already sees its own pass in the number.
    ++scenePasses;
    if (onScene) onScene();
  }
  void DeleteScenario() override {}

  // Gives the application a device as the framework would (one reference of its own).
  void Attach(IDirect3DDevice9* device) {
    // Balanced by the Release in Detach. Call Detach before attaching another device, since the
    // pointer is simply overwritten here.
    device->AddRef();
    m_pd3dDevice = device;
    CRenderManager::GetInstance()->SetDevice(device);
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) {
      back->GetDesc(&m_d3dsdBackBuffer);
      back->Release();
    }
    // Scales are relative to a 1024 x 768 layout: an 800 x 600 back buffer gives 0.78125 on both
    // axes.
    m_fScaleX = m_d3dsdBackBuffer.Width / 1024.0f;
    m_fScaleY = m_d3dsdBackBuffer.Height / 768.0f;
    m_d3dpp.EnableAutoDepthStencil = TRUE;
  }
  // Drops the picture and the font while the device still exists, then the device. Pointers are
  // cleared on the way, so the destructor may run this again after an explicit call.
  void Detach() {
    if (m_pLoadingPicture) m_pLoadingPicture->Release();
    m_pLoadingPicture = nullptr;
    m_Text.SetFont(nullptr);
    if (m_pd3dDevice) {
      // The render manager forgets the device before the reference goes, so it is not left with a
      // pointer to a destroyed object.
      CRenderManager::GetInstance()->SetDevice(nullptr);
      m_pd3dDevice->Release();
      m_pd3dDevice = nullptr;
    }
  }
  // Changes the recorded size only: the device's real back buffer and the scales computed by
  // Attach stay as they are.
  void SetBackBufferSize(UINT width, UINT height) {
    m_d3dsdBackBuffer.Width = width;
    m_d3dsdBackBuffer.Height = height;
  }

  // Protected operations and members a test drives.
  bool TakeInstance(const char* mutexName, const char* quitName) {
    return TakeSingleInstance(mutexName, quitName);
  }
  // Must run on the thread that took the mutex, because Windows lets only the owner release it.
  // Does nothing when no mutex is held.
  void ReleaseInstance() {
    if (m_hMutex) {
      ReleaseMutex(m_hMutex);
      CloseHandle(m_hMutex);
    }
    m_hMutex = nullptr;
  }
  void AddHotKeys() { AddDefaultHotKeys(); }
  void RegisterReload() { m_uReloadMessage = RegisterWindowMessageA(kReloadRegInfoMessageName); }
  void SetActive(bool active) { m_bActive = active; }
  void SetInputArmed(bool armed) { m_bInputArmed = armed; }
  void SetTotalItems(unsigned total) { m_uTotalItems = total; }
  void SetShowFPS(int on) { m_iShowFPS = on; }
  void SetFPS(float fps) { m_fFPS = fps; }
  void SetHighQuality(bool on) { m_bHighQualityTextures = on; }
  void SetWallpaperReady(bool ready) { m_bWallpaperReady = ready; }
  // Describes a single adapter, number 0, and makes it the current one.
  void SetAdapterDesktop(UINT width, UINT height) {
    m_dwNumAdapters = 1;
    m_dwAdapter = 0;
    m_Adapters[0].d3ddmDesktop.Width = width;
    m_Adapters[0].d3ddmDesktop.Height = height;
  }
  void SetMonitorAspect(float ratio) { m_fMonitorAspectRatio = ratio; }
  void SetTextScale(float scale) { m_fTextScale = scale; }
  int ProcessedShowFPS() const { return m_iShowFPS; }

  int scenePasses = 0;
  std::function<void()> onScene;
};

// The application key of TestScreensaver.
const char* const kAppKey = "Software\\Brindlecove\\Test 3D Screensaver";

// A text value under HKEY_LOCAL_MACHINE (REG_SZ).
inline void SetText(const std::string& key, const std::string& name, const std::string& value) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, key, name, value, true);
}
// Creates the key if it is missing and writes to the 64-bit registry view. A failure is silent and
// shows only as a missing value later.
inline void SetDword(const std::string& key, const std::string& name, DWORD value) {
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                      &h, nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(h);
  }
}
// The application key goes as a whole, but the maker key loses just the listed values. A test that
// sets another value there must add its name to this list, or it leaks into later tests.
inline void ClearKeys() {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAppKey);
  for (const char* name : {"EnableShowFPS", "EnableVSync", "CustomFPSLimit", "EnableVideoRecording",
                           "DisableLogging", "LogsRootDir"})
    DeleteRegistryValue(kMakerRegistryKey, name);
}

}  // namespace apptest
