// The base window procedure and power management: the power policy at start, the monitor power-off and
// suspend count-downs, and the outside screensaver manager's events.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <mmsystem.h>
#include <powrprof.h>

#include <cstring>

// Turns the system's power settings into two count-downs in seconds, one for switching the
// monitors off and one for suspending the machine. The main loop advances them through
// MonitorCountdown and RunSuspendCountdown, and a time-out of 0 disables either. HandleMessage
// passes keys, clicks and real mouse movement to CountUserInput, which refills both and wakes the
// monitors. m_bMonitorTurnedOff records that this program switched them off, while m_bMonitorOn
// follows the system's notifications. In wallpaper mode the set-up returns before any count-down
// is started.
void CD3DApplication::SetupPowerManagement() {
  if (m_bWallpaperMode) {
    // The wallpaper powers nothing down; it only stops drawing while the monitor is off.
    m_hPowerNotify =
        RegisterPowerSettingNotification(m_hWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    CLog::Printf(&g_Log, "Register power setting notifications %s\n",
                 m_hPowerNotify ? "SUCCESSFUL" : "FAILED");
    // The display device is opened only as a substitute, when the window cannot be notified.
    if (!m_hPowerNotify) {
      m_hMonitorDevice =
          CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      CLog::Printf(&g_Log, "Get monitor device handle %s\n",
                   m_hMonitorDevice == INVALID_HANDLE_VALUE ? "FAILED" : "SUCCESSFUL");
    }
    return;
  }
  // Other programs are told a screensaver runs; the flag is cleared again at close and at destruction.
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  m_bScreensaverRunningSet = true;
  // The idle time already passed is taken off: a time-out of 600 after 60 idle seconds leaves 540.
  // A time-out of 0 gives 0, not a negative value that would count as run out.
  auto countdown = [this](int timeout) { return timeout != 0 ? timeout - m_fIdleSeconds : 0.0f; };
  int timeout = 0;
  if (!SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0)) timeout = 0;
  m_iMonitorPowerOffTimeout = timeout;
  m_fMonitorPowerOffCountdown = countdown(timeout);
  CLog::Printf(&g_Log, "PM: current idle timeout: %f\n", m_fIdleSeconds);
  CLog::Printf(&g_Log, "PM: MonitorPowerOffTimeOut: %i\n", m_iMonitorPowerOffTimeout);
  if (m_hMonitorPowerTimerStopEvent) CLog::Printf(&g_Log, "PM: Found m_hMonitorPowerTimerStopEvent\n");
  if (m_hMonitorPowerTimerStartEvent) CLog::Printf(&g_Log, "PM: Found m_hMonitorPowerTimerStartEvent\n");
  if (m_hMonitorPowerTimerRestartEvent) CLog::Printf(&g_Log, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
  if (m_hMonitorPowerOffEvent) CLog::Printf(&g_Log, "PM: Found m_hMonitorPowerOffEvent\n");

  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  // These values replace the time-out read above; if the call fails, that one stays in force.
  if (GetCurrentPowerPolicies(&global, &policy)) {
    const USER_POWER_POLICY& u = policy.user;
    CLog::Printf(&g_Log, "PM: IdleAc.Action: %u\n", static_cast<unsigned>(u.IdleAc.Action));
    CLog::Printf(&g_Log, "PM: IdleDc.Action: %u\n", static_cast<unsigned>(u.IdleDc.Action));
    CLog::Printf(&g_Log, "PM: IdleAc.Flags: %u\n", static_cast<unsigned>(u.IdleAc.Flags));
    CLog::Printf(&g_Log, "PM: IdleDc.Flags: %u\n", static_cast<unsigned>(u.IdleDc.Flags));
    CLog::Printf(&g_Log, "PM: IdleAc.EventCode: %u\n", static_cast<unsigned>(u.IdleAc.EventCode));
    CLog::Printf(&g_Log, "PM: IdleDc.EventCode: %u\n", static_cast<unsigned>(u.IdleDc.EventCode));
    CLog::Printf(&g_Log, "PM: IdleTimeoutAc: %u\n", static_cast<unsigned>(u.IdleTimeoutAc));
    CLog::Printf(&g_Log, "PM: IdleTimeoutDc: %u\n", static_cast<unsigned>(u.IdleTimeoutDc));
    CLog::Printf(&g_Log, "PM: VideoTimeoutAc: %u\n", static_cast<unsigned>(u.VideoTimeoutAc));
    CLog::Printf(&g_Log, "PM: VideoTimeoutDc: %u\n", static_cast<unsigned>(u.VideoTimeoutDc));
    // Time-outs beyond an int's range mean "never" as much as 0 does.
    auto seconds = [](ULONG v) { return v > 0x7FFFFFFFu ? 0 : static_cast<int>(v); };
    m_iMonitorPowerOffTimeout = seconds(u.VideoTimeoutAc);
    m_iSuspendTimeout = seconds(u.IdleTimeoutAc);
    SYSTEM_POWER_STATUS status;
    if (GetSystemPowerStatus(&status)) {
      CLog::Printf(&g_Log, "PM: ACLineStatus: %u\n", static_cast<unsigned>(status.ACLineStatus));
      // 0 means battery power. An unknown status keeps the mains values set just before.
      if (status.ACLineStatus == 0) {
        m_iMonitorPowerOffTimeout = seconds(u.VideoTimeoutDc);
        m_iSuspendTimeout = seconds(u.IdleTimeoutDc);
      }
    } else {
      CLog::Printf(&g_Log, "PM: GetSystemPowerStatus call failed! Error code: %u\n",
                   static_cast<unsigned>(GetLastError()));
    }
    m_fMonitorPowerOffCountdown = countdown(m_iMonitorPowerOffTimeout);
    m_fSuspendCountdown = countdown(m_iSuspendTimeout);
  } else {
    CLog::Printf(&g_Log, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n",
                 static_cast<unsigned>(GetLastError()));
  }
  // This comes after both sources have been read, so neither can bring the time-out back. The
  // suspend count-down is not affected.
  if (m_bDisableMonitorSleep) {
    m_iMonitorPowerOffTimeout = 0;
    m_fMonitorPowerOffCountdown = 0.0f;
    CLog::Printf(&g_Log, "PM: Disabling monitor sleep mode\n");
  }
}

void CD3DApplication::MonitorCountdown() {
  if (m_iMonitorPowerOffTimeout == 0) return;
  float now = DXUtil::Timer(5);
  // A negative value marks the first pass, which then takes nothing off the count-down.
  if (m_fPreviousMonitorPass < 0.0f) m_fPreviousMonitorPass = now;
  if (m_hMonitorPowerOffEvent) {
    // The outside manager decides: its event signalled means off now, not signalled means not yet.
    DWORD r = WaitForSingleObject(m_hMonitorPowerOffEvent, 0);
    if (r == WAIT_OBJECT_0) {
      CLog::Printf(&g_Log, "PM: m_hMonitorPowerOffEvent is signaling\n");
      m_fMonitorPowerOffCountdown = -1.0f;
    } else if (r == WAIT_TIMEOUT) {
      // Any positive value would do: it only keeps the test below from firing. If the wait itself
      // fails, the count-down is left as it was.
      m_fMonitorPowerOffCountdown = 1.0f;
    }
  } else {
    m_fMonitorPowerOffCountdown -= now - m_fPreviousMonitorPass;
  }
  m_fPreviousMonitorPass = now;
  // The flag keeps this from running again until user input has switched the monitors back on.
  if (!m_bMonitorTurnedOff && m_fMonitorPowerOffCountdown < 0.0f) TurnMonitorsOff();
}

void CD3DApplication::TurnMonitorsOff() {
  CLog::Printf(&g_Log, "PM: sending SC_MONITORPOWER\n");
  // Set before the broadcast below, which also reaches this program's own windows.
  m_bMonitorTurnedOff = true;
  if (m_pd3dDevice) {
    // The picture is cleared to black and shown on all heads before the power goes.
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    if (m_bMultiHead) CopyToOtherHeads();
    IDirect3DSwapChain9* chain = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &chain))) {
      // Without waiting inside Present, the call is repeated at 1 ms steps for as long as the
      // device is still drawing; any other result ends the loop.
      while (chain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) ==
             D3DERR_WASSTILLDRAWING)
        SleepPrecise(1);
      chain->Release();
    }
  }
  if (m_hWnd) SendMessageA(m_hWnd, WM_USER, 1, 0);
  DXUtil::Timer(2);
  m_pGlobalTimer->Stop();
  // This call does not wait for other programs' windows, so one that hangs cannot hold up the
  // loop. The 2 asks for the display to be shut off.
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  // Drawing stops here; CountUserInput sets the flag again.
  m_bActive = false;
  if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
  OnMonitorPower(false);
}

void CD3DApplication::RunSuspendCountdown() {
  if (m_iSuspendTimeout == 0) return;
  if (m_bMonitorTurnedOff) SleepPrecise(500);
  DWORD now = timeGetTime();
  // The first pass only stores the tick, so the time before it is not counted.
  if (!m_bHaveSuspendTick) {
    m_bHaveSuspendTick = true;
    m_dwPreviousSuspendTick = now;
  }
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms, or 0.032 s.
  m_fSuspendCountdown -= (now - m_dwPreviousSuspendTick) * 0.001f;
  m_dwPreviousSuspendTick = now;
  if (m_fSuspendCountdown >= 0.0f) return;
  m_bActive = false;
  // The message is posted, not sent, so the window closes when the loop next reads its queue,
  // after the suspend call has returned.
  if (m_hWnd) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  CLog::Printf(&g_Log, "PM: executing SetSuspendState\n");
  if (SetSuspendState(FALSE, FALSE, FALSE)) return;
  CLog::Printf(&g_Log, "PM: SetSuspendState call failed! Error code: %u\n",
               static_cast<unsigned>(GetLastError()));
  if (SetSystemPowerState(FALSE, FALSE)) return;
  CLog::Printf(&g_Log, "PM: SetSystemPowerState call failed! Error code: %u\n",
               static_cast<unsigned>(GetLastError()));
  // Neither way sleeps on this machine: the run closes once and never tries again.
  m_iSuspendTimeout = 0;
}

// Each input refills both count-downs with the full time-outs. With the monitors on, that and the
// restart event are all; with them off, the steps of TurnMonitorsOff are undone and the start
// event is set instead.
void CD3DApplication::CountUserInput(HWND hWnd) {
  m_fSuspendCountdown = static_cast<float>(m_iSuspendTimeout);
  m_fMonitorPowerOffCountdown = static_cast<float>(m_iMonitorPowerOffTimeout);
  if (!m_bMonitorTurnedOff) {
    if (m_hMonitorPowerTimerRestartEvent) SetEvent(m_hMonitorPowerTimerRestartEvent);
    return;
  }
  CLog::Printf(&g_Log, "PM: monitor power on\n");
  m_bActive = true;
  m_bMonitorTurnedOff = false;
  SendMessageA(hWnd, WM_USER, 0, 0);
  DXUtil::Timer(1);
  m_pGlobalTimer->Start();
  if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
}

LRESULT CD3DApplication::HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETCURSOR:
      if (m_bActive && m_bReady && !m_bWindowed) {
        if (!m_bShowCursorWhenFullscreen) SetCursor(nullptr);
        // Returning here keeps the default procedure from putting the window class's cursor back.
        return 1;
      }
      break;
    case WM_NCHITTEST:
      // In full screen each point counts as client area, so no border or caption can be grabbed.
      if (!m_bWindowed) return HTCLIENT;
      break;
    case WM_SYSCOMMAND:
      if ((wParam == SC_SIZE || wParam == SC_MOVE || wParam == SC_KEYMENU) && !m_bWindowed) return 1;
      if (wParam == SC_MONITORPOWER) {
        CLog::Printf(&g_Log, "SC_MONITORPOWER received.\n");
        // The negative value makes the next MonitorCountdown switch off at once, unless an outside
        // event decides there; the command itself still goes on to the default procedure.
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
      // The casts keep the sign: 0xFFFF is -1, as happens left of or above the window's origin.
      int x = static_cast<short>(LOWORD(lParam));
      int y = static_cast<short>(HIWORD(lParam));
      // Windows also sends this message without any movement, so the first one only stores the
      // position and later ones count only if it changed.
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
        if (std::memcmp(&s->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) == 0 && s->DataLength >= 1) {
          bool on = s->Data[0] != 0;
          // Repeated notices of the same state are ignored, so the clocks are not started or
          // stopped twice.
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
      // Cleanup runs while the window still exists, before DestroyWindow.
      Cleanup();
      if (m_bScreensaverRunningSet) {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
        m_bScreensaverRunningSet = false;
      }
      DestroyWindow(hWnd);
      // Cleared so that later checks of m_hWnd do not use a destroyed window; the monitor entries
      // are cleared for the same reason.
      if (hWnd == m_hWnd) m_hWnd = nullptr;
      for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        if (m_Monitors[i].hWnd == hWnd) m_Monitors[i].hWnd = nullptr;
      }
      PostQuitMessage(0);
      // Returning here keeps the default procedure from destroying the window a second time.
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}
