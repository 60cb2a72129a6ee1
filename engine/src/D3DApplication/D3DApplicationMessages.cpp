// The base window procedure and the monitor power-off count-down.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>

#include <cstring>

namespace {
// The power setting whose changes report the monitor going off (0) and on (1).
const GUID kMonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xe6, 0xe5, 0xa1, 0x7e, 0xbd, 0x1a, 0xea}};
}  // namespace

void CD3DApplication::SetupPowerManagement() {
  // Other programs are told a screensaver runs; the flag is cleared again at close and at destruction.
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  m_bScreensaverRunningSet = true;
  int timeout = 0;
  if (!SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0)) timeout = 0;
  m_iMonitorPowerOffTimeout = timeout;
  m_fMonitorPowerOffCountdown = timeout > 0 ? timeout - m_fIdleSeconds : 0.0f;
  CLog::Printf(&g_Log, "PM: current idle timeout: %f\n", m_fIdleSeconds);
  CLog::Printf(&g_Log, "PM: MonitorPowerOffTimeOut: %i\n", m_iMonitorPowerOffTimeout);
}

void CD3DApplication::MonitorCountdown() {
  if (m_iMonitorPowerOffTimeout == 0) return;
  float now = DXUtil::Timer(5);
  if (m_fPreviousMonitorPass < 0.0f) m_fPreviousMonitorPass = now;
  m_fMonitorPowerOffCountdown -= now - m_fPreviousMonitorPass;
  m_fPreviousMonitorPass = now;
  if (!m_bMonitorTurnedOff && m_fMonitorPowerOffCountdown < 0.0f) TurnMonitorsOff();
}

void CD3DApplication::TurnMonitorsOff() {
  CLog::Printf(&g_Log, "PM: sending SC_MONITORPOWER\n");
  m_bMonitorTurnedOff = true;
  if (m_pd3dDevice) {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }
  if (m_hWnd) SendMessageA(m_hWnd, WM_USER, 1, 0);
  DXUtil::Timer(2);
  m_pGlobalTimer->Stop();
  m_bActive = false;
  OnMonitorPower(false);
}

void CD3DApplication::CountUserInput(HWND hWnd) {
  m_fMonitorPowerOffCountdown = static_cast<float>(m_iMonitorPowerOffTimeout);
  if (!m_bMonitorTurnedOff) return;
  CLog::Printf(&g_Log, "PM: monitor power on\n");
  m_bActive = true;
  m_bMonitorTurnedOff = false;
  SendMessageA(hWnd, WM_USER, 0, 0);
  DXUtil::Timer(1);
  m_pGlobalTimer->Start();
}

LRESULT CD3DApplication::HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETCURSOR:
      if (m_bActive && m_bReady && !m_bWindowed) {
        if (!m_bShowCursorWhenFullscreen) SetCursor(nullptr);
        return 1;
      }
      break;
    case WM_NCHITTEST:
      if (!m_bWindowed) return HTCLIENT;
      break;
    case WM_SYSCOMMAND:
      if ((wParam == SC_SIZE || wParam == SC_MOVE || wParam == SC_KEYMENU) && !m_bWindowed) return 1;
      if (wParam == SC_MONITORPOWER) {
        CLog::Printf(&g_Log, "SC_MONITORPOWER received.\n");
        m_fMonitorPowerOffCountdown = -1.0f;
      }
      break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      CountUserInput(hWnd);
      break;
    case WM_MOUSEMOVE: {
      int x = static_cast<short>(LOWORD(lParam));
      int y = static_cast<short>(HIWORD(lParam));
      if (!m_bHaveMousePosition) {
        m_bHaveMousePosition = true;
      } else if (x != m_iMouseX || y != m_iMouseY) {
        CountUserInput(hWnd);
      }
      m_iMouseX = x;
      m_iMouseY = y;
      break;
    }
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMQUERYSUSPEND) return 1;
      if (wParam == PBT_APMRESUMESUSPEND) {
        OnResumeFromSuspend();
        return 1;
      }
      if (wParam == PBT_POWERSETTINGCHANGE && lParam) {
        const POWERBROADCAST_SETTING* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
        if (std::memcmp(&s->PowerSetting, &kMonitorPowerOn, sizeof(GUID)) == 0 && s->DataLength >= 1) {
          bool on = s->Data[0] != 0;
          if (on != m_bMonitorOn) {
            CLog::Printf(&g_Log, "PBT_POWERSETTINGCHANGE received: Monitor %s\n", on ? "On" : "Off");
            // Drawing and the clocks follow the monitor.
            m_bMonitorOn = on;
            DXUtil::Timer(on ? 1 : 2);
            if (on)
              m_pGlobalTimer->Start();
            else
              m_pGlobalTimer->Stop();
            m_bActive = on;
            OnMonitorPower(on);
          }
        }
      }
      break;
    case WM_CLOSE:
      Cleanup();
      if (m_bScreensaverRunningSet) {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
        m_bScreensaverRunningSet = false;
      }
      DestroyWindow(hWnd);
      if (hWnd == m_hWnd) m_hWnd = nullptr;
      for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        if (m_Monitors[i].hWnd == hWnd) m_Monitors[i].hWnd = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}
