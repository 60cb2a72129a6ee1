// CScreensaverApp: the window messages of a run before the framework sees them: hot keys, the keys, buttons
// and mouse moves that end a screensaver run, deactivation, the cursor, swallowed system commands, the
// sound mute while the monitors are off and the settings reload.
#include <Engine/D3DApplication/MusicPlayer.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/Object.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/TuningEditor.h>

#include "ScreensaverApp.h"

// Decides which window messages end the run, which stop here and which get extra work before
// CD3DApplication sees them. HandleMessage sends keys and mouse buttons to OnKeyDown and moves to
// OnMouseMove, but not in wallpaper mode. Neither ends a run until Render has set m_bInputArmed.
// Ending the run does not stop the message itself, which still goes on to the framework.
LRESULT CScreensaverApp::HandleMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const bool wallpaperShown = m_bWallpaperMode && m_bWallpaperReady;
  switch (msg) {
    case WM_DESTROY:
      EndRun();
      break;
    case WM_ACTIVATEAPP:
      if (!wParam && !wallpaperShown) {
        // Another program's window title is its own business: it is not written to the log.
        CLog::Printf(&g_Log, "WM_ACTIVATE received: the run loses the foreground\n");
        EndRun();
      }
      break;
    case WM_SETCURSOR:
      if (!m_bWallpaperMode && !m_bWindowed && !m_bShowCursorWhenFullscreen) SetCursor(nullptr);
      return TRUE;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // The debug keys come first, so while they are on, F1 picks a camera instead of showing the
      // help.
      if (msg == WM_KEYDOWN && CameraDebugKeysEnabled() && OnCameraDebugKey(hWnd, msg, wParam, lParam)) break;
      if (!m_bWallpaperMode) OnKeyDown(hWnd, msg, wParam, lParam);
      break;
    case WM_MOUSEMOVE:
      if (!m_bWallpaperMode) OnMouseMove(hWnd, msg, wParam, lParam);
      break;
    case WM_SYSCOMMAND:
      if (wParam == SC_CLOSE || wParam == SC_SCREENSAVE) return 0;
      break;
    case WM_USER:
      OnMonitorPowerMute(hWnd, msg, wParam, lParam);
      break;
    default:
      break;
  }
  // The number is known only at run time, so it cannot be a case label. Zero means not set and
  // would otherwise match WM_NULL.
  if (m_uReloadMessage != 0 && msg == m_uReloadMessage) ReadSettings();
  return CD3DApplication::HandleMessage(hWnd, msg, wParam, lParam);
}

// The order matters: hot keys, then the controlled camera, then the arming test, and only then the
// end of the run. Hot keys therefore work before the first frame. Holding Ctrl skips them.
bool CScreensaverApp::OnKeyDown(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)hWnd;
  (void)lParam;
  const bool control = (GetKeyState(VK_LCONTROL) & 0x8000) || (GetKeyState(VK_RCONTROL) & 0x8000);
  if (!control) {
    for (const HotKey& key : m_HotKeys) {
      // The message is compared too, because for a mouse button wParam holds button flags rather
      // than a key code. A handler returning false lets the search go on.
      if (key.key == wParam && key.message == msg && key.handler && key.handler(key.argument)) return true;
    }
  }
  if (OfferKeyToControlledCamera(wParam)) return true;
  if (!m_bInputArmed) return true;
  if (wParam == VK_SNAPSHOT && msg == WM_KEYDOWN) return false;
  if (!(m_bWallpaperMode && m_bWallpaperReady)) EndRun();
  return false;
}

bool CScreensaverApp::OnMouseMove(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)hWnd;
  (void)msg;
  (void)wParam;
  if (!m_bInputArmed) return true;
  // The controlled camera is steered with the mouse: moves do not end the run while it is current.
  if (SettingOn("DisableOnMouseActivate") || (m_bWallpaperMode && m_bWallpaperReady) ||
      CurrentControlledCamera())
    return false;
  // The cast to short keeps the sign: 0xFFF6 is -10, not 65526, as happens on a monitor left of
  // the main one.
  const int x = static_cast<short>(LOWORD(lParam));
  const int y = static_cast<short>(HIWORD(lParam));
  // The first move only records a position, since Windows can send a move without any motion.
  // After (400, 300), the same point again does nothing and (401, 300) ends the run.
  if (m_iLastMouseX == -1) m_iLastMouseX = x;
  if (m_iLastMouseY == -1) m_iLastMouseY = y;
  if (x != m_iLastMouseX || y != m_iLastMouseY) {
    EndRun();
  } else {
    m_iLastMouseX = x;
    m_iLastMouseY = y;
  }
  return false;
}

// A non-zero wParam silences everything; zero brings sounds back to 100 and music to its setting.
bool CScreensaverApp::OnMonitorPowerMute(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)hWnd;
  (void)msg;
  (void)lParam;
  if (wParam) {
    SetSoundsVolume(0, false);
    if (m_pMusicPlayer) m_pMusicPlayer->m_iMusicVolume = 0;
  } else {
    SetSoundsVolume(100, false);
    if (m_pMusicPlayer) m_pMusicPlayer->m_iMusicVolume = SettingInt("MusicVolumePercentage");
  }
  if (m_pMusicPlayer) {
    const int current = m_pMusicPlayer->GetCurrentIndex();
    const auto& tracks = m_pMusicPlayer->GetTracks();
    // The new volume must also reach the track now playing; the range test covers an index of -1
    // and an empty list.
    if (current >= 0 && static_cast<size_t>(current) < tracks.size() && tracks[current])
      tracks[current]->SetVolume(m_pMusicPlayer->m_iMusicVolume);
  }
  return false;
}

bool CScreensaverApp::OnCameraDebugKey(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)hWnd;
  (void)lParam;
  if (msg != WM_KEYDOWN || !m_pMainScene) return false;
  if (wParam == VK_F1) {
    // Asking for OT_CAMERA is what makes the static_cast to Camera valid.
    Object* found = m_pMainScene->GetObject("Camera01", OT_CAMERA);
    m_pMainScene->m_pCurrentCamera = static_cast<Camera*>(found);
    return true;
  }
  if (wParam == VK_F2) {
    SwitchToControlledCamera();
    return true;
  }
  return false;
}

// True means the key belongs to the tuning editor. Escape saves only if something changed, ends
// the run and is still passed on to ProcessKey.
bool CScreensaverApp::OnTuningKey(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  (void)hWnd;
  (void)lParam;
  if (!(*m_Tuning.GetOrAddValuePtr("EnableControl", 0.0f) > 0.0f)) return false;
  if (msg != WM_KEYDOWN) return true;
  if (wParam == VK_ESCAPE) {
    if (m_Tuning.GetRoot().HasChanges()) m_Tuning.Save("values.txt");
    EndRun();
  }
  m_Tuning.ProcessKey(static_cast<unsigned>(wParam));
  return true;
}
