// A small application on the framework: it clears each frame to a known colour and counts its hooks.
#pragma once

#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/Utils/Timer.h>

#include <functional>
#include <string>
#include <vector>

namespace apptest {

const D3DCOLOR kClearColor = 0xFF2060C0;

// A clock whose time the test moves by hand.
class ManualClock : public CTimer {
 public:
  double now = 0.0;
  double GetTime() override { return now - m_start + m_offset; }
  void SetTime(float time) override {
    m_start = now;
    m_offset = time;
  }

 private:
  double m_start = 0.0;
  double m_offset = 0.0;
};

class TestApp : public CD3DApplication {
 public:
  explicit TestApp(const std::string& commandLine = std::string()) : CD3DApplication(commandLine) {}

  HRESULT InitApplication() override {
    if (forceFullscreen) m_bWindowed = false;
    return S_OK;
  }
  HRESULT InitDeviceObjects() override;
  HRESULT Render() override;
  HRESULT UpdateFrame() override;
  void AfterFrame() override;
  HRESULT FinalCleanup() override {
    ++finalCleanups;
    return S_OK;
  }
  void OnMonitorPower(bool on) override { monitorPower.push_back(on); }
  void OnResumeFromSuspend() override { ++resumes; }
  // As the player does: the head's desktop mode.
  void SelectVideoMode(int adapter) override {
    D3DAdapterInfo& a = m_Adapters[adapter];
    a.devices[a.dwCurrentDevice].dwCurrentMode = static_cast<DWORD>(FindModeIndex(adapter, a.d3ddmDesktop));
  }
  LRESULT HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_POWERBROADCAST) powerBroadcasts.push_back(wParam);
    return CD3DApplication::HandleMessage(hWnd, msg, wParam, lParam);
  }
  std::string GetProductName() override { return product; }
  void SleepPrecise(DWORD ms) override;

  void SetWindowed(bool windowed) { m_bWindowed = windowed; }
  void SetVSync(bool on) { m_bVSync = on; }
  void SetFrameRateLimit(float limit) { m_fFrameRateLimit = limit; }
  void SetMinPixelShaderVersion(int v) { m_iMinPixelShaderVersion = v; }
  void SetMultisampling(int mode, int level) {
    m_iMultisamplingMode = mode;
    m_iMultisamplingLevel = level;
  }
  void SetWallpaperMode(bool on) { m_bWallpaperMode = on; }
  void SetDisableMonitorSleep(bool on) { m_bDisableMonitorSleep = on; }
  void SetMultiHead(bool on) { m_bMultiHead = on; }
  void SetBlackScreens(bool on) { m_bBlackScreens = on; }
  void SetAdapterInUse(DWORD adapter) { m_dwAdapter = adapter; }
  void SetAppClock(float seconds) { m_pAppTimer->SetTime(seconds); }
  void SetPowerOffTimeout(int seconds) {
    m_iMonitorPowerOffTimeout = seconds;
    m_fMonitorPowerOffCountdown = static_cast<float>(seconds);
  }

  // What the hooks saw.
  int renders = 0;
  int updates = 0;
  int finalCleanups = 0;
  std::vector<bool> monitorPower;
  std::vector<WPARAM> powerBroadcasts;
  int resumes = 0;
  std::vector<DWORD> sleeps;
  std::vector<double> frameTimes;  // the pacing clock's time at each drawn frame
  bool failRender = false;
  bool forceFullscreen = false;
  std::string product = "dmtest";
  // With a manual clock the sleeps move it instead of waiting.
  ManualClock* clock = nullptr;
  // Called after every drawn frame; the test ends the run from here.
  std::function<void(TestApp&)> onFrame;
  // Called at every sleep of the loop, before the clock moves.
  std::function<void(TestApp&, DWORD)> onSleep;
  HRESULT initObjectsResult = S_OK;
};

// Starts the application on the first monitor in a window; the result of Create.
HRESULT StartApp(TestApp& app);

// The log text written since the last call.
std::string NewLogText();

}  // namespace apptest
