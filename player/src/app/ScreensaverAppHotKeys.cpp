// CScreensaverApp: the hot keys of a run, their help (on the loading screen and as fading screen
// messages), the screen-message flag and the loading screen with its progress bar.
#include <Engine/D3DApplication/MusicPlayer.h>
#include <Engine/D3DApplication/Screenshot.h>
#include <Engine/Graphics/DeviceHelpers.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>
#include <dxerr.h>
#include <mmsystem.h>

#include <exception>

#include "ScreenMessageQueue.h"
#include "ScreensaverApp.h"

namespace {

// Keeps the table of hot keys, carries out their actions, shows their help and paints the loading
// screen. AddDefaultHotKeys fills m_HotKeys; OnKeyDown walks that table and calls a matching
// handler, which ends up in ExecuteHotKey. The same table feeds both forms of help, so the order
// of adding is the order on the screen. DrawLoadingScreen adds up loaded items over many calls and
// draws a picture, a percentage and a bar when enough has changed. It sets up the device states
// that DrawBar depends on.
struct BarVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

// Sets no states itself: the caller must have chosen the vertex format and the colour source. The
// corners run clockwise from the top left, and the triangles 0-1-2 and 0-2-3 share the diagonal.
// With rhw at 1 the coordinates are taken as screen pixels.
void DrawBar(IDirect3DDevice9* device, float left, float top, float right, float bottom, D3DCOLOR color) {
  const BarVertex v[4] = {{left, top, 0.0f, 1.0f, color},
                          {right, top, 0.0f, 1.0f, color},
                          {right, bottom, 0.0f, 1.0f, color},
                          {left, bottom, 0.0f, 1.0f, color}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(BarVertex));
}

// Splits an ARGB value into floats from 0 to 1: 0xFF2E5E93 gives red 46/255 = 0.18, green 94/255 =
// 0.37, blue 147/255 = 0.58 and alpha 1.
D3DXCOLOR Channels(D3DCOLOR c) {
  return D3DXCOLOR(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f,
                   ((c >> 24) & 0xFF) / 255.0f);
}

}  // namespace

// The modifiers are not stored, so they play no part in matching. An entry without a name or
// description still works as a key but is left out of the help.
void CScreensaverApp::AddHotKey(UINT key, UINT modifiers, UINT message, std::string keyName,
                                std::string description, const std::function<bool(void*)>& handler,
                                void* argument) {
  (void)modifiers;
  m_HotKeys.push_back(HotKey{key, message, handler, keyName, description, argument});
}

void CScreensaverApp::AddDefaultHotKeys() {
  auto add = [this](UINT key, const char* name, const char* description) {
    // The argument is the key code itself in pointer form, not an address. ExecuteHotKey turns it
    // back into a number and must never dereference it.
    AddHotKey(
        key, 0, WM_KEYDOWN, name, CD3DApplication::Translate(description),
        [this](void* argument) { return ExecuteHotKey(argument); },
        reinterpret_cast<void*>(static_cast<uintptr_t>(key)));
  };
  add(VK_F1, "F1", "- Help");
  if (!m_bFpsLocked) add('F', "F", "- Show FPS");
  add('M', "M", "- Mute");
  add('P', "P", "- Take a screenshot to My Pictures");
  if (!m_bWallpaperMode) add('S', "S", "- Open settings");
  std::string recording;
  // Any text other than exactly "1", or a failed read, leaves this key out of the table and so out
  // of the help.
  if (ReadMakerValue("EnableVideoRecording", &recording) && recording == "1")
    add(VK_F9, "F9", "- Start/stop video recording");
}

// True means the key is used up. False lets OnKeyDown carry on with its later checks, which can
// end the run.
bool CScreensaverApp::ExecuteHotKey(void* param) {
  switch (static_cast<unsigned>(reinterpret_cast<uintptr_t>(param))) {
    case 'F':
      if (m_bFpsLocked) return false;
      m_iShowFPS = m_iShowFPS ? 0 : 1;
      // Makes DeleteResources write the new choice to the registry; without a key press nothing is
      // written.
      m_bShowFPSChanged = true;
      return true;
    case 'M':
      ToggleMuteAll();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      return true;
    case 'P': {
      CTimer* clock = GetGlobalTimer();
      // The global clock stands still while the picture is taken. The restart comes after the
      // catch block, so it also happens when the screenshot throws a standard exception.
      if (clock) clock->Stop();
      try {
        Screenshot(m_dwAdapter, m_bMultiHead, m_pd3dDevice, m_strProductName.c_str(), nullptr);
      } catch (const std::exception& e) {
        CLog::Printf(&g_Log, "Screenshot failed: %s\n", e.what());
      }
      if (clock) clock->Start();
      return true;
    }
    case 'S':
      m_bSettingsOnExit = true;
      m_bResetBeforeRelease = true;
      // False is deliberate: with input armed, OnKeyDown goes on to end the run, and Run then
      // finds m_bSettingsOnExit set and starts the settings program.
      return false;
    case VK_F1:
      ShowHotKeyHelp();
      return true;
    case VK_F9:
      return true;
    default:
      return false;
  }
}

void CScreensaverApp::DrawHotKeyHelp(D3DCOLOR color, int x, int y, int lineHeight) {
  const float t = WidthTextScale();
  const int x1 = static_cast<int>(x * m_fScaleX);
  const int x2 = static_cast<int>(20 * m_fScaleX + x1);
  int line = static_cast<int>(y * m_fScaleY);
  const int step = static_cast<int>(lineHeight * m_fScaleY + 2 * t);
  const D3DXCOLOR c = Channels(color);
  for (const HotKey& key : m_HotKeys) {
    if (key.keyName.empty() || key.description.empty()) continue;
    m_Text.AddTextAligned(key.keyName.c_str(), D3DXVECTOR2(static_cast<float>(x1), static_cast<float>(line)),
                          D3DXVECTOR2(0.0f, 1.0f), c, m_fTextScale);
    m_Text.AddTextAligned(key.description.c_str(),
                          D3DXVECTOR2(static_cast<float>(x2), static_cast<float>(line)),
                          D3DXVECTOR2(0.0f, 1.0f), c, m_fTextScale);
    line += step;
  }
}

// Queues the help, or cuts it short if it is still showing. The timer runs from the moment of
// queueing, so its time can be compared with the delays and lifetimes of the lines.
void CScreensaverApp::ShowHotKeyHelp() {
  const float t = WidthTextScale();
  if (!m_pHelpTimer) m_pHelpTimer = std::make_unique<CLocalTimer>(GetGlobalTimer(), 1.0f, 0.0f);
  ScreenMessageQueue& queue = ScreenMessageQueue::Get();
  const float clock = static_cast<float>(m_pHelpTimer->GetTime());
  // 7 seconds is the end of the first line, which outlasts the others: each later line starts 0.1
  // s later but lives 0.25 s less, so it ends 0.15 s sooner.
  if (!m_bHelpStart && clock <= 7.0f) {
    // Still on the screen: every line starts fading out now.
    const float shown = queue.FadeIn() + m_fHelpLastDelay;
    // Acts only between the last line being fully shown and its fade-out. The timer then lands on
    // last lifetime + shown - FadeOut(), whenever the key came. That is past the window tested
    // here, so another press during the fade changes nothing.
    if (clock > shown && m_fHelpLastLifetime + m_fHelpLastDelay - queue.FadeOut() > clock) {
      const float shift = m_fHelpLastLifetime - (clock - shown) - queue.FadeOut();
      queue.ShiftStartTimes(shift);
      m_pHelpTimer->SetTime(clock + shift);
    }
    return;
  }
  m_bHelpStart = false;
  const int keyX = static_cast<int>(37 * m_fScaleX);
  const int descriptionX = static_cast<int>(20 * m_fScaleX + keyX);
  int line = static_cast<int>((m_iHelpOffset + 100) * m_fScaleY);
  const int step = static_cast<int>(15 * m_fScaleY + 2 * t);
  const D3DXCOLOR color(*m_Tuning.GetOrAddValuePtr("LogoColorR", 255.0f) / 255.0f,
                        *m_Tuning.GetOrAddValuePtr("LogoColorG", 255.0f) / 255.0f,
                        *m_Tuning.GetOrAddValuePtr("LogoColorB", 255.0f) / 255.0f, 1.0f);
  // Line n, counted from 0, gets a delay of 0.1 n and a lifetime of 7 - 0.25 n: the third line
  // starts at 0.2 s and lives 6.5 s.
  float delay = 0.0f, lifetime = 7.0f;
  for (const HotKey& key : m_HotKeys) {
    if (key.keyName.empty() || key.description.empty()) continue;
    queue.Add(key.keyName, static_cast<float>(keyX), static_cast<float>(line), color, m_fTextScale, delay,
              lifetime);
    queue.Add(key.description, static_cast<float>(descriptionX), static_cast<float>(line), color,
              m_fTextScale, delay, lifetime);
    // After the loop these hold the values of the last queued line, which the next key press needs
    // for its fade-out sum.
    m_fHelpLastDelay = delay;
    m_fHelpLastLifetime = lifetime;
    line += step;
    delay += 0.1f;
    lifetime -= 0.25f;
  }
  m_pHelpTimer->SetTime(0.0f);
}

// Looks at the first message alone; an empty queue gives 0.
int CScreensaverApp::GetScreenMessageFlag() {
  const auto& messages = ScreenMessageQueue::Get().GetMessages();
  return messages.empty() ? 0 : messages.front().opacity;
}

void CScreensaverApp::DrawLoadingScreen(int steps) {
  if (!m_pd3dDevice) return;
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (hr == D3DERR_DEVICENOTRESET) {
    CLog::Printf(&g_Log, "DrawLoadingScreen: RestoreDeviceObjects\n");
    ResetDevice();
  } else if (FAILED(hr)) {
    CLog::Printf(&g_Log, "DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(hr));
    return;
  }
  RECT window = {0, 0, 800, 600};
  if (m_hWnd) GetClientRect(m_hWnd, &window);
  // Positions below are laid out for 800 by 600 and stretched to the window: at 1600 by 900, wx is
  // 2 and wy 1.5, so the text centre (400, 470) lands on (800, 705).
  const float wx = (window.right - window.left) / 800.0f;
  const float wy = (window.bottom - window.top) / 600.0f;

  m_uLoadedItems += static_cast<unsigned>(steps);
  // With no items announced there is nothing to count: the screen shows the end of loading.
  unsigned percent =
      m_uTotalItems > 0
          ? static_cast<unsigned>(static_cast<unsigned long long>(m_uLoadedItems) * 100u / m_uTotalItems)
          : 100u;
  // More items than announced: the bar first stays at 100, and once 100 has been drawn the next
  // call releases the picture and draws no more.
  if (m_uLoadedItems > m_uTotalItems) {
    if (m_uLastLoadingPercent != 255 && m_uLastLoadingPercent >= 100) {
      if (m_pLoadingPicture) m_pLoadingPicture->Release();
      m_pLoadingPicture = nullptr;
      return;
    }
    percent = 100;
  }
  if (percent > 100) percent = 100;

  const DWORD now = timeGetTime();
  // Dating the last redraw back by a second lets the first call pass the 50 ms test. The
  // difference is unsigned, so it survives the wrap of timeGetTime.
  if (!m_bLoadingPictureTried) m_dwLastLoadingRedraw = now - 1000;
  const bool due = (now - m_dwLastLoadingRedraw > 50 && percent != m_uLastLoadingPercent) || percent == 100;
  if (!due) return;
  m_dwLastLoadingRedraw = now;
  m_uLastLoadingPercent = percent;

  CRenderManager* rm = CRenderManager::GetInstance();
  const UINT bw = m_d3dsdBackBuffer.Width, bh = m_d3dsdBackBuffer.Height;
  D3DXIMAGE_INFO info = {};
  if (!m_bLoadingPictureTried) {
    // Set before loading, so that a missing picture is not searched for again on each redraw.
    m_bLoadingPictureTried = true;
    if (FAILED(rm->CreateTextureFromFileEx("logo.jpg", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                           D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                           &info, nullptr, &m_pLoadingPicture))) {
      m_pLoadingPicture = nullptr;
      if (FAILED(rm->CreateTextureFromResourceEx(
              MAKEINTRESOURCEA(104), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN,
              D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &m_pLoadingPicture)))
        m_pLoadingPicture = nullptr;
    }
    if (m_pLoadingPicture) {
      // info is filled only in the call that loads the picture, so the size is kept for later
      // redraws.
      m_LoadingPictureSize = {static_cast<LONG>(info.Width), static_cast<LONG>(info.Height)};
    }
  }
  RECT picture = {0, 0, 0, 0};
  if (m_pLoadingPicture) {
    // On a 960 by 540 back buffer the scale is 0.5, so an 800 by 600 picture becomes 400 by 300
    // with its top at 120 and its bottom at 420.
    const float s = m_fMonitorAspectRatio > 1.0f ? bh / 1080.0f : bw / 1920.0f;
    const int w = static_cast<int>(m_LoadingPictureSize.cx * s);
    const int h = static_cast<int>(m_LoadingPictureSize.cy * s);
    picture.left = static_cast<int>((static_cast<int>(bw) - w) * 0.5f);
    picture.top = static_cast<int>((static_cast<int>(bh) - h) * 0.5f);
    picture.bottom = picture.top + h;
    // Keeps the picture clear of the text at 470 and the bar at 499 by moving it up with its
    // height unchanged.
    if (picture.bottom > 450 * wy) {
      picture.bottom = static_cast<LONG>(450 * wy);
      picture.top = picture.bottom - h;
    }
    picture.right = picture.left + w;
  }

  // Paired with PopStates at the end; a return added in between would leave the loading screen's
  // states on the stack.
  rm->PushStates();
  rm->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | (m_d3dpp.EnableAutoDepthStencil ? D3DCLEAR_ZBUFFER : 0),
                      0xFF000000, 1.0f, 0);
  rm->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
    if (m_pLoadingPicture) DrawScreenQuadAlpha(m_pd3dDevice, &picture, m_pLoadingPicture, 255);
    m_Text.Clear();
    char text[256];
    // The translated text serves as the format, so each translation must keep exactly one integer
    // conversion and the doubled percent sign.
    std::snprintf(text, sizeof(text), Translate("Loading... %.1i%%").c_str(), static_cast<int>(percent));
    m_Text.AddTextAligned(text, D3DXVECTOR2(400 * wx, 470 * wy), D3DXVECTOR2(0.5f, 0.5f),
                          D3DXCOLOR(0.4196f, 0.1373f, 0.1373f, 1.0f), m_fTextScale * 1.5f);
    // The help uses the units of m_fScaleX and m_fScaleY, not the 800 by 600 layout of this
    // method.
    if (!m_bWallpaperMode) DrawHotKeyHelp(D3DCOLOR_ARGB(255, 0x2E, 0x5E, 0x93), 37, 645, 15);

    // The bars need plain vertex colour: no texture, no shader and no lighting.
    m_pd3dDevice->SetTexture(0, nullptr);
    m_pd3dDevice->SetTexture(1, nullptr);
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(nullptr);
    rm->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Must match BarVertex member for member: a transformed position with rhw, then the colour.
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const float top = 499 * wy, bottom = 499 * wy + 0.002f * bh;
    DrawBar(m_pd3dDevice, 330 * wx, top, 470 * wx, bottom, D3DCOLOR_ARGB(255, 0x0B, 0x2A, 0x49));
    // The filled part lies over the track: at 25 percent and wx = 2 it runs from 660 to 730, the
    // track to 940.
    DrawBar(m_pd3dDevice, 330 * wx, top, 330 * wx + percent / 100.0f * 140 * wx, bottom,
            D3DCOLOR_ARGB(255, 0xF2, 0x19, 0x06));
    DrawLoadingScreenHook();
    m_Text.Render();
    m_pd3dDevice->EndScene();
  }
  rm->PopStates();
  m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
}
