// The main loop, the frame-rate limit, one frame and its presentation.
#include <Engine/D3DApplication/Analytics.h>
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <dxerr.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Runs the program's main loop, which handles waiting messages first and works on frames only when
// the queue is empty. Drawing and showing are separate steps: DrawFrame prepares a picture at
// once, m_bFrameWaiting marks it as held, and PresentFrame shows it when IsFrameDue and
// CanRenderNow agree. m_bActive and m_bReady gate both steps, and the power count-downs are
// advanced from the same loop. Waits go through SleepPrecise, which raises the system timer's
// resolution only for the sleep; its begin and end calls must stay paired with the same value.
void CD3DApplication::SleepPrecise(DWORD milliseconds) {
  timeBeginPeriod(m_uTimerResolution);
  Sleep(milliseconds);
  timeEndPeriod(m_uTimerResolution);
}

// Returning true also starts the next interval, so call it once per decision. m_pPacingOverride,
// when set, replaces the timer that is otherwise created on first use.
bool CD3DApplication::IsFrameDue() {
  CTimer* clock = m_pPacingOverride;
  if (!clock) {
    if (!m_pPacingTimer) m_pPacingTimer = new CMultimediaTimer();
    clock = m_pPacingTimer;
  }
  float interval = 1.0f / m_fFrameRateLimit;
  float t = static_cast<float>(clock->GetTime());
  // At a limit of 50 the interval is 0.02 s: a reading of 0.025 is due and leaves 0.005 on the
  // clock. A late reading of 0.065 also leaves 0.005, so missed intervals are dropped and not
  // caught up.
  if (t < interval) return false;
  // The remainder is carried into the next interval so that the cadence does not drift.
  clock->SetTime(std::fmod(t, interval));
  return true;
}

bool CD3DApplication::CanRenderNow() {
  if (!m_bWallpaperMode) return true;
  if (!m_bMonitorOn) return false;
  // A screensaver of its own covers the desktop: the wallpaper waits behind it.
  BOOL running = FALSE;
  // If the system cannot answer, the wallpaper draws as if no screensaver were running.
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return true;
  return !running;
}

int CD3DApplication::Run() {
  if (m_bTestingMode) return RunTestingMode();
  MSG msg;
  // Zeroing gives the loop condition a defined message when the queue is still empty.
  std::memset(&msg, 0, sizeof(msg));
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      PollExternalEvents();
      PollMonitorPowerState();
      if (m_pAnalytics) {
        // The call works on a double while the member is a float, so the value goes through a
        // local and back.
        double last = m_fLastHitTime;
        AnalyticsKeepAlive(m_pAnalytics.get(), m_strPagePath, m_pAppTimer->GetTime(), &last);
        m_fLastHitTime = static_cast<float>(last);
      }
      if (m_bActive && m_bReady) {
        if (!m_bFrameWaiting) {
          // The previous frame is out: draw the next one now and present it when it is due.
          if (FAILED(DrawFrame())) {
            // Clearing m_bActive keeps the failed frame from being presented below; the posted
            // WM_CLOSE then ends the run through the window procedure.
            m_bActive = false;
            PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
          }
          m_bFrameWaiting = true;
        }
        // IsFrameDue comes before CanRenderNow and uses up the interval, so a frame held back by
        // the latter waits at least one more interval.
        if (m_bActive && IsFrameDue() && CanRenderNow()) {
          PresentFrame();
          m_bFrameWaiting = false;
        } else {
          SleepPrecise(1);
        }
        MonitorCountdown();
      } else {
        SleepPrecise(100);
      }
      // Unlike MonitorCountdown, this also runs while the program is inactive, so the machine can
      // still be suspended after the monitors went off.
      RunSuspendCountdown();
    }
    // One long sleep per pass while the monitors are off: the input that turns them on still gets through.
    if (m_bMonitorTurnedOff) SleepPrecise(500);
  }
  return static_cast<int>(msg.wParam);
}

HRESULT CD3DApplication::DrawFrame() {
  // A lost device, or one waiting for a reset, returns S_OK because Run closes the program on any
  // failure; the next DrawFrame tests the device again.
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (hr == D3DERR_DEVICELOST) {
    m_pGlobalTimer->Stop();
    SleepPrecise(100);
    return S_OK;
  }
  if (hr == D3DERR_DEVICENOTRESET) {
    ResetDevice();
    return S_OK;
  }
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "TestCooperativeLevel FAILED: %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  m_pGlobalTimer->Update();
  if (m_bFrameMoving || m_bSingleStep) {
    hr = UpdateFrame();
    if (FAILED(hr)) return hr;
    // Cleared only after a successful update, so one requested step moves the scene exactly once
    // while it is otherwise paused.
    m_bSingleStep = false;
  }
  hr = Render();
  if (FAILED(hr)) return hr;

  // A level of 1 means no fade. Above 254/255 the alpha byte would be cut to 0 and the quad
  // invisible, so it is skipped. A level of 0.5 gives 127.5, cut to 127, or 0x7F in the top byte.
  if (m_fFadeLevel < 254.0f / 255.0f) {
    float alpha = 1.0f - m_fFadeLevel;
    D3DCOLOR color = (m_FadeColor & 0x00FFFFFF) | (static_cast<D3DCOLOR>(alpha * 255.0f) << 24);
    DrawFadeQuad(color, static_cast<float>(m_d3dsdBackBuffer.Width),
                 static_cast<float>(m_d3dsdBackBuffer.Height));
  }
  AfterFrame();

  ++m_uTotalFrames;
  ++m_uFramesSinceCount;
  if (!m_pFpsTimer) m_pFpsTimer = new CMultimediaTimer();
  double now = m_pFpsTimer->GetTime();
  // The rate is averaged over the real time passed: 61 frames in 1.02 s give about 59.8.
  if (now - m_dLastFpsTime > 1.0) {
    m_fFPS = static_cast<float>(m_uFramesSinceCount / (now - m_dLastFpsTime));
    m_dLastFpsTime = now;
    m_uFramesSinceCount = 0;
  }
  // Done after the drawing, so the time this frame took is not counted by the application timer.
  if (m_bRestartClocks) {
    m_bRestartClocks = false;
    m_pGlobalTimer->Start();
    m_pAppTimer->SetTime(0.0f);
  }
  return S_OK;
}

void CD3DApplication::DrawFadeQuad(D3DCOLOR color, float width, float height) {
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
  };
  // The corners are in pixels because of XYZRHW; starting at -1 makes the quad cover the first row
  // and column fully.
  const Vertex v[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, color},
                       {width, -1.0f, 0.0f, 1.0f, color},
                       {width, height, 0.0f, 1.0f, color},
                       {-1.0f, height, 0.0f, 1.0f, color}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  IDirect3DDevice9* d = m_pd3dDevice;
  CRenderManager* rm = CRenderManager::GetInstance();
  D3DVIEWPORT9 vp = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
  // The states changed through the render manager must stay between this call and PopStates.
  rm->PushStates();
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetViewport(&vp);
  rm->SetRenderState(D3DRS_ZENABLE, FALSE);
  rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  rm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  d->SetTexture(0, nullptr);
  // Both colour and alpha come from the vertex alone, so whatever texture stages the scene used
  // have no effect on the fade.
  rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  rm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
  // BeginScene fails inside an open scene, so Render must have ended its own; otherwise the quad
  // is not drawn.
  if (SUCCEEDED(d->BeginScene())) {
    d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(Vertex));
    d->EndScene();
  }
  rm->PopStates();
}

HRESULT CD3DApplication::CopyToOtherHeads() {
  // With additional swap chains the main one is chain 0; a group device has one chain per head.
  bool additional = m_wNumSwapChains > 0;
  IDirect3DSwapChain9* mainChain = nullptr;
  if (FAILED(m_pd3dDevice->GetSwapChain(additional ? 0 : m_dwAdapter, &mainChain))) {
    CLog::Printf(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
    return E_FAIL;
  }
  IDirect3DSurface9* mainBack = nullptr;
  HRESULT hr = mainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &mainBack);
  mainChain->Release();
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "pMainSwapChain->GetBackBuffer FAILED: \n");
    return hr;
  }
  D3DSURFACE_DESC mainDesc;
  mainBack->GetDesc(&mainDesc);
  D3DTEXTUREFILTERTYPE filter =
      (m_d3dCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
          ? D3DTEXF_LINEAR
          : D3DTEXF_POINT;
  UINT heads = additional ? m_dwNumAdapters : std::max(1u, m_d3dCaps.NumberOfAdaptersInGroup);
  UINT next = 0;
  hr = S_OK;
  for (UINT head = 0; head < heads; ++head) {
    if (head == m_dwAdapter) continue;
    IDirect3DSwapChain9* chain = nullptr;
    if (additional) {
      if (next >= m_wNumSwapChains) break;
      chain = m_pSwapChains[next++];
      // The extra reference lets both kinds of chain be released the same way below, without
      // giving up the one held in m_pSwapChains.
      chain->AddRef();
    } else if (FAILED(m_pd3dDevice->GetSwapChain(head, &chain))) {
      CLog::Printf(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
      continue;
    }
    IDirect3DSurface9* back = nullptr;
    if (FAILED(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
      CLog::Printf(&g_Log, "pSwapChain->GetBackBuffer FAILED: \n");
      chain->Release();
      continue;
    }
    D3DSURFACE_DESC desc;
    back->GetDesc(&desc);
    // The largest centred part of the main picture with the target's aspect ratio.
    RECT src = {0, 0, static_cast<LONG>(mainDesc.Width), static_cast<LONG>(mainDesc.Height)};
    double W = mainDesc.Width, H = mainDesc.Height, w = desc.Width, h = desc.Height;
    if (w > 0 && h > 0) {
      // From a 1920x1080 picture a 1024x768 target takes a width of 1440, from 240 to 1680. A
      // 2560x1080 target goes the other way and takes a height of 810, from 135 to 945.
      if (H * w / h < W) {
        LONG width = static_cast<LONG>(H * w / h);
        src.left = static_cast<LONG>((W - H * w / h) / 2);
        src.right = src.left + width;
      } else {
        LONG height = static_cast<LONG>(W * h / w);
        src.top = static_cast<LONG>((H - W * h / w) / 2);
        src.bottom = src.top + height;
      }
    }
    if (FAILED(m_pd3dDevice->StretchRect(mainBack, &src, back, nullptr, filter))) {
      CLog::Printf(&g_Log, "m_pd3dDevice->StretchRect FAILED: \n");
      hr = E_FAIL;
    }
    back->Release();
    // The additional chains are presented here one by one; a group device's heads are left to the
    // device's Present.
    if (additional) chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    chain->Release();
  }
  mainBack->Release();
  return hr;
}

HRESULT CD3DApplication::PresentFrame() {
  // The copy must come first, as the back buffer's contents cannot be relied on after Present.
  if (m_bMultiHead) CopyToOtherHeads();
  timeBeginPeriod(m_uTimerResolution);
  // The result is not used: a lost device is noticed by the cooperative level test in the next
  // DrawFrame.
  m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  timeEndPeriod(m_uTimerResolution);
  return S_OK;
}
