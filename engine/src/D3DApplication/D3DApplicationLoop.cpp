// The main loop, the frame-rate limit, one frame and its presentation.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <dxerr.h>
#include <mmsystem.h>

#include <cmath>
#include <cstring>

void CD3DApplication::SleepPrecise(DWORD milliseconds) {
  timeBeginPeriod(m_uTimerResolution);
  Sleep(milliseconds);
  timeEndPeriod(m_uTimerResolution);
}

bool CD3DApplication::IsFrameDue() {
  CTimer* clock = m_pPacingOverride;
  if (!clock) {
    if (!m_pPacingTimer) m_pPacingTimer = new CMultimediaTimer();
    clock = m_pPacingTimer;
  }
  float interval = 1.0f / m_fFrameRateLimit;
  float t = static_cast<float>(clock->GetTime());
  if (t < interval) return false;
  // The remainder is carried into the next interval so that the cadence does not drift.
  clock->SetTime(std::fmod(t, interval));
  return true;
}

bool CD3DApplication::CanRenderNow() {
  return true;
}

int CD3DApplication::Run() {
  if (m_bTestingMode) return RunTestingMode();
  MSG msg;
  std::memset(&msg, 0, sizeof(msg));
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      PollExternalEvents();
      PollMonitorPowerState();
      if (m_bActive && m_bReady) {
        if (!m_bFrameWaiting) {
          // The previous frame is out: draw the next one now and present it when it is due.
          if (FAILED(DrawFrame())) {
            m_bActive = false;
            PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
          }
          m_bFrameWaiting = true;
        }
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
    }
    // One long sleep per pass while the monitors are off: the input that turns them on still gets through.
    if (m_bMonitorTurnedOff) SleepPrecise(500);
  }
  return static_cast<int>(msg.wParam);
}

HRESULT CD3DApplication::DrawFrame() {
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
    m_bSingleStep = false;
  }
  hr = Render();
  if (FAILED(hr)) return hr;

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
  if (now - m_dLastFpsTime > 1.0) {
    m_fFPS = static_cast<float>(m_uFramesSinceCount / (now - m_dLastFpsTime));
    m_dLastFpsTime = now;
    m_uFramesSinceCount = 0;
  }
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
  const Vertex v[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, color},
                       {width, -1.0f, 0.0f, 1.0f, color},
                       {width, height, 0.0f, 1.0f, color},
                       {-1.0f, height, 0.0f, 1.0f, color}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  IDirect3DDevice9* d = m_pd3dDevice;
  CRenderManager* rm = CRenderManager::GetInstance();
  D3DVIEWPORT9 vp = {0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0.0f, 1.0f};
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
  if (SUCCEEDED(d->BeginScene())) {
    d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(Vertex));
    d->EndScene();
  }
  rm->PopStates();
}

HRESULT CD3DApplication::PresentFrame() {
  timeBeginPeriod(m_uTimerResolution);
  m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  timeEndPeriod(m_uTimerResolution);
  return S_OK;
}
