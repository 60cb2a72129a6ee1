// The fixed-step testing run: frames in steps of 1/25 s of scene time and numbered screenshots.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <d3dx9tex.h>
#include <dxerr.h>

#include <sys/stat.h>
#include <algorithm>
#include <string>

namespace {

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

}  // namespace

bool CD3DApplication::TakeScreenshot(int number) {
  std::string base = GetProductName();
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%.2i", number);
  std::string name = base + digits + ".jpg";
  // A shot already on disk is kept: the new one gets the next free name, and the log says so.
  for (int copy = 1; FileExists(name); ++copy) {
    std::string next = base + digits + "-" + std::to_string(copy) + ".jpg";
    if (!FileExists(next)) {
      CLog::Printf(&g_Log, "Screenshot %s exists, writing %s\n", name.c_str(), next.c_str());
      name = next;
      break;
    }
  }

  // The front buffer is read at the size of the display; in a window only the client area is kept.
  D3DDISPLAYMODE mode;
  HRESULT hr = m_pd3dDevice->GetDisplayMode(0, &mode);
  UINT width = m_d3dpp.Windowed ? mode.Width : m_d3dpp.BackBufferWidth;
  UINT height = m_d3dpp.Windowed ? mode.Height : m_d3dpp.BackBufferHeight;
  RECT area = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  if (m_d3dpp.Windowed && m_hWnd) {
    POINT origin = {0, 0};
    ClientToScreen(m_hWnd, &origin);
    RECT client;
    GetClientRect(m_hWnd, &client);
    area.left = std::max<LONG>(origin.x, 0);
    area.top = std::max<LONG>(origin.y, 0);
    area.right = std::min<LONG>(origin.x + client.right, static_cast<LONG>(width));
    area.bottom = std::min<LONG>(origin.y + client.bottom, static_cast<LONG>(height));
    if (area.right <= area.left || area.bottom <= area.top) hr = E_FAIL;
  }
  IDirect3DSurface9* surface = nullptr;
  if (SUCCEEDED(hr))
    hr = m_pd3dDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   &surface, nullptr);
  if (SUCCEEDED(hr)) hr = m_pd3dDevice->GetFrontBufferData(0, surface);
  if (SUCCEEDED(hr)) hr = D3DXSaveSurfaceToFileA(name.c_str(), D3DXIFF_JPG, surface, nullptr, &area);
  if (surface) surface->Release();
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "Screenshot %s FAILED: %s\n", name.c_str(), DXGetErrorStringA(hr));
    return false;
  }
  CLog::Printf(&g_Log, "Screenshot %s written\n", name.c_str());
  return true;
}

int CD3DApplication::RunTestingMode() {
  m_pGlobalTimer->SetSpeed(0.04f);
  bool failed = false;
  for (int n = 1; n <= m_iTestingScreenshots; ++n) {
    long frames = static_cast<long>(n == 1 ? m_iTestingFirstDelay : m_iTestingInterval) * 25;
    for (long f = 0; f < frames; ++f) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (msg.message == WM_QUIT) return 1;
      }
      // A frame that fails is counted: the run goes on to its shots but ends with a failure code.
      if (FAILED(DrawFrame())) {
        ++m_uTestingFailedFrames;
        failed = true;
      }
      PresentFrame();
    }
    PresentFrame();
    PresentFrame();
    if (!TakeScreenshot(n)) failed = true;
  }
  Cleanup();
  return failed ? 2 : 0;
}
