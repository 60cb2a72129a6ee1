// CScreensaverApp: one frame (clear, the scenario's scene, sounds, the tuning editor, the frame rate and the
// screen messages over it, statistics), the video-memory report of the first frame and the device reset.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/TuningEditor.h>

#include <algorithm>

#include "ScreenMessageQueue.h"
#include "ScreensaverApp.h"

// Draws one frame and gathers the figures for the closing statistics. Most tuning values for the
// overlays are read in the first call alone, so later changes to them do not show here. The scene
// comes first; the editor, frame rate and messages then collect in m_Text and are drawn together
// over it. The frame count and the FPS extremes are logged by DeleteResources. ResetDevice also
// serves the loading screen.
HRESULT CScreensaverApp::Render() {
  if (m_bFirstFrame) {
    m_bFirstFrame = false;
    // DeleteResources measures the average from here, so loading time does not lower it.
    m_fFirstFrameTime = static_cast<float>(m_RunTimer.GetTime());
    m_bTuningDraw = *m_Tuning.GetOrAddValuePtr("Tuning.EnableDraw", 0.0f) > 0.5f;
    m_bTuningControl = *m_Tuning.GetOrAddValuePtr("EnableControl", 0.0f) > 0.5f;
    m_fShadowShiftX = *m_Tuning.GetOrAddValuePtr("NamesTextShadowShiftX", 0.0f);
    m_fShadowShiftY = *m_Tuning.GetOrAddValuePtr("NamesTextShadowShiftY", 0.0f);
    m_FpsColor = D3DXCOLOR(*m_Tuning.GetOrAddValuePtr("LogoColorR", 255.0f) / 255.0f,
                           *m_Tuning.GetOrAddValuePtr("LogoColorG", 255.0f) / 255.0f,
                           *m_Tuning.GetOrAddValuePtr("LogoColorB", 255.0f) / 255.0f, 1.0f);
  }
  CRenderManager* rm = CRenderManager::GetInstance();
  if (m_pd3dDevice && SUCCEEDED(m_pd3dDevice->BeginScene())) {
    rm->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DWORD flags = D3DCLEAR_TARGET;
    if (m_d3dpp.EnableAutoDepthStencil) flags |= D3DCLEAR_ZBUFFER;
    // Clear fails when asked for a depth or stencil buffer that is not there, so each flag depends
    // on the format in use.
    if (m_d3dpp.EnableAutoDepthStencil && m_dwMinStencilBits > 0) flags |= D3DCLEAR_STENCIL;
    m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
    rm->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    // From now on keys and mouse moves may end the run; input during loading cannot.
    m_bInputArmed = true;

    RenderScene();
    if (m_bSoundReady) UpdateSoundSystem();

    // The overlay is laid out for 1024 by 768: at a width of 1920, sx is 1.875 and the margin of 8
    // becomes 15 pixels.
    const float sx = m_d3dsdBackBuffer.Width / 1024.0f, sy = m_d3dsdBackBuffer.Height / 768.0f;
    if (m_bTuningDraw && m_bTuningControl && m_bTuningDisplay) {
      m_pd3dDevice->SetPixelShader(nullptr);
      const TuningControl::CDrawSettings settings = ReadTuningDrawSettings(m_Tuning, 1.0f);
      m_Tuning.Draw(m_Text, settings);
    }
    if (m_iShowFPS) {
      char text[32];
      std::snprintf(text, sizeof(text), "FPS: %4.1f", m_fFPS);
      // The black copy goes in first as the shadow, and the coloured one follows, moved up and
      // left by a positive shift. With both shifts at 0 it covers the black one.
      m_Text.AddText(text, D3DXVECTOR2(8 * sx, 8 * sy), D3DXCOLOR(0.0f, 0.0f, 0.0f, 1.0f), m_fTextScale);
      m_Text.AddText(text, D3DXVECTOR2(8 * sx - m_fShadowShiftX * sx, 8 * sy - m_fShadowShiftY * sy),
                     m_FpsColor, m_fTextScale);
    }
    ScreenMessageQueue& queue = ScreenMessageQueue::Get();
    queue.SetShadowOffset(m_fShadowShiftX * sx, m_fShadowShiftY * sy);
    queue.Draw(m_Text);
    m_Text.Render();
    m_Text.Clear();
    m_pd3dDevice->EndScene();

    ++m_iFrameCount;
    // Readings of 1 or less are skipped, as a 0 would stay the lowest value for good. The first
    // accepted reading sets both extremes.
    if (m_fFPS > 1.0f) {
      if (m_bFirstStatistics) {
        m_bFirstStatistics = false;
        m_fLowestFPS = m_fHighestFPS = m_fFPS;
      } else {
        m_fLowestFPS = std::min(m_fLowestFPS, m_fFPS);
        m_fHighestFPS = std::max(m_fHighestFPS, m_fFPS);
      }
    }
  }
  if (!m_bMemoryLogged) {
    m_bMemoryLogged = true;
    // A double, so that the division keeps its fraction: 1572864 bytes are logged as 1.5.
    const double mb = 1048576.0;
    CLog::Printf(&g_Log, "Total video memory used: %.1f\n", rm->m_iTotalMemory / mb);
    CLog::Printf(&g_Log, " vertex buffers: %.1f\n", rm->m_iVertexBufferMemory / mb);
    CLog::Printf(&g_Log, " index buffers: %.1f\n", rm->m_iIndexBufferMemory / mb);
    CLog::Printf(&g_Log, " created textures: %.1f\n", (rm->m_iRenderTargetMemory) / mb);
    CLog::Printf(&g_Log, " loaded textures: %.1f\n", (rm->m_iTextureMemory + rm->m_iCubeTextureMemory) / mb);
  }
  return S_OK;
}

HRESULT CScreensaverApp::ResetDevice() {
  CRenderManager* rm = CRenderManager::GetInstance();
  const bool reset = rm->ResetDevice(&m_d3dpp);
  if (reset) {
    // Only a successful reset starts the clock.
    if (CTimer* clock = GetGlobalTimer()) clock->Start();
  }
  ApplyTextureFiltering();
  // A failed reset is reported as such, so the frame step tries again rather than drawing on a lost device.
  return reset ? S_OK : D3DAPPERR_RESETFAILED;
}
