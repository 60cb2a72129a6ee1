// CScreensaverApp: the video mode of each monitor, the texture filtering and default render states, the
// screen font and its scale, the monitor aspect ratio and the texture-size reduction of low quality.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/RenderToTexture.h>
#include <Engine/Graphics/TexMap.h>
#include <Engine/Utils/Log.h>

#include "ScreensaverApp.h"

namespace {

// The formats the start-up lists for an adapter, by the use they are asked for.
const D3DFORMAT kTextureFormats[] = {
    D3DFMT_A8R8G8B8,     D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4,     D3DFMT_A8,       D3DFMT_L8,     D3DFMT_A8L8,     D3DFMT_DXT1,
    D3DFMT_DXT3,         D3DFMT_DXT5,     D3DFMT_R16F,   D3DFMT_R32F,     D3DFMT_A16B16G16R16F,
    D3DFMT_A32B32G32R32F};
const D3DFORMAT kDepthFormats[] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32};

// Logs those formats of the list that the adapter's HAL device accepts together with the display
// format, usage and resource type. The answer depends on all of these, so one list can give
// different lines for plain textures and for render targets. The result goes to the log and
// decides nothing.
void LogFormats(IDirect3D9* d3d, UINT adapter, D3DFORMAT display, DWORD usage, D3DRESOURCETYPE type,
                const D3DFORMAT* formats, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, display, usage, type, formats[i])))
      CLog::Printf(&g_Log, "  %s\n", GetD3DFormatName(formats[i]));
  }
}

// The mip filter of these adapters blurs wrongly with linear mip filtering.
bool HasBrokenLinearMipFilter(DWORD deviceId) {
  switch (deviceId) {
    case 0x0020:
    case 0x0028:
    case 0x0029:
    case 0x002C:
    case 0x002D:
    case 0x00A0:
      return true;
    default:
      return false;
  }
}

// Takes the best filter the caps allow, in the order anisotropic, linear, point. With anisotropic
// switched off and both other bits set the result is linear; with none of the bits set the current
// value comes back, so setting the result changes nothing.
DWORD ChooseFilter(DWORD caps, bool anisotropic, DWORD anisoBit, DWORD linearBit, DWORD pointBit,
                   DWORD current) {
  if (anisotropic && (caps & anisoBit)) return D3DTEXF_ANISOTROPIC;
  if (caps & linearBit) return D3DTEXF_LINEAR;
  if (caps & pointBit) return D3DTEXF_POINT;
  return current;
}

}  // namespace

void CScreensaverApp::SelectVideoMode(int adapter) {
  // An adapter number outside the listed ones leaves the selection as it was.
  if (adapter < 0 || static_cast<DWORD>(adapter) >= m_dwNumAdapters) return;
  D3DAdapterInfo& info = m_Adapters[adapter];
  info.dwCurrentDevice = 0;
  const std::string n = std::to_string(adapter);
  // Each setting is asked for under two names, the adapter's own and a common one: for adapter 1
  // these are UseDesktopRes1 and UseDesktopRes.
  const int useDesktop = m_Settings.GetValueOr("UseDesktopRes" + n, "UseDesktopRes").GetInt();
  const int width = m_Settings.GetValueOr("ModeWidth" + n, "ModeWidth").GetInt();
  const int height = m_Settings.GetValueOr("ModeHeight" + n, "ModeHeight").GetInt();
  const int format = m_Settings.GetValueOr("ModeFormat" + n, "ModeFormat").GetInt();

  // The refresh rate stays 0 because the search below compares width, height and format; modes
  // that differ in rate alone count as equal and the first one is taken.
  D3DDISPLAYMODE mode = {static_cast<UINT>(width), static_cast<UINT>(height), 0,
                         static_cast<D3DFORMAT>(format)};
  // Wallpaper mode takes the desktop's mode even if the settings name another one. Without a
  // Direct3D object the values from the settings remain.
  if ((useDesktop != 0 || m_bWallpaperMode) && m_pD3D) m_pD3D->GetAdapterDisplayMode(adapter, &mode);

  // Stays 0 when no mode matches, which selects the first mode of the list.
  DWORD index = 0;
  bool found = false;
  for (DWORD d = 0; d < info.dwNumDevices && !found; ++d) {
    const D3DDeviceInfo& device = info.devices[d];
    for (DWORD m = 0; m < device.dwNumModes; ++m) {
      const D3DModeInfo& candidate = device.modes[m];
      if (candidate.Width == mode.Width && candidate.Height == mode.Height &&
          candidate.Format == mode.Format) {
        index = m;
        found = true;
        break;
      }
    }
  }
  if (info.dwNumDevices > 0) info.devices[0].dwCurrentMode = index;

  // Needed for the log alone: the first monitor found on this adapter supplies the heading, and
  // without one the heading is left out.
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    if (m_Monitors[i].iAdapter == adapter) {
      CLog::Printf(&g_Log, "Monitor %s:\n", m_Monitors[i].strMonitorDesc);
      break;
    }
  }
  CLog::Printf(&g_Log,
               useDesktop != 0 ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
               mode.Width, mode.Height, GetD3DFormatName(mode.Format));
  // The mode is already chosen here, so returning without a Direct3D object costs nothing but the
  // format lists in the log.
  if (!m_pD3D) return;
  const char* name = GetD3DFormatName(mode.Format);
  const size_t textures = sizeof(kTextureFormats) / sizeof(kTextureFormats[0]);
  const size_t depths = sizeof(kDepthFormats) / sizeof(kDepthFormats[0]);
  CLog::Printf(&g_Log, "Supported texture formats for %s:\n", name);
  LogFormats(m_pD3D, adapter, mode.Format, 0, D3DRTYPE_TEXTURE, kTextureFormats, textures);
  CLog::Printf(&g_Log, "Supported depth/stencil buffer formats for %s:\n", name);
  LogFormats(m_pD3D, adapter, mode.Format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, kDepthFormats, depths);
  CLog::Printf(&g_Log, "Supported render target texture formats for %s:\n", name);
  LogFormats(m_pD3D, adapter, mode.Format, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, kTextureFormats,
             textures);
  CLog::Printf(&g_Log, "\n");
}

// Sets the filters of the first eight samplers from the device's caps, then the default render
// states and the mip level count. It needs both the render manager and the device and does nothing
// until they exist. The states go through the manager, which is also asked for the current
// filters.
void CScreensaverApp::ApplyTextureFiltering() {
  CRenderManager* rm = CRenderManager::GetInstance();
  if (!rm || !m_pd3dDevice) return;
  // Zeroed so that caps left unfilled by a failed query show no filter bits: ChooseFilter then
  // returns the current values and the mip filters are not touched.
  D3DCAPS9 caps = {};
  m_pd3dDevice->GetDeviceCaps(&caps);
  const bool anisotropic = !SettingOn("DisableAnisotropicFiltering");
  const DWORD filters = caps.TextureFilterCaps;
  for (DWORD s = 0; s < 8; ++s) {
    rm->SetSamplerState(
        s, D3DSAMP_MAGFILTER,
        ChooseFilter(filters, anisotropic, D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR,
                     D3DPTFILTERCAPS_MAGFPOINT, rm->GetSamplerState(s, D3DSAMP_MAGFILTER)));
    rm->SetSamplerState(
        s, D3DSAMP_MINFILTER,
        ChooseFilter(filters, anisotropic, D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR,
                     D3DPTFILTERCAPS_MINFPOINT, rm->GetSamplerState(s, D3DSAMP_MINFILTER)));
  }
  if (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    // The id 0 used when no adapter is listed is not in the list of HasBrokenLinearMipFilter, so
    // linear mip filtering stays possible.
    const DWORD deviceId = m_dwNumAdapters > 0 ? m_Adapters[0].d3dAdapterIdentifier.DeviceId : 0;
    for (DWORD s = 0; s < 8; ++s) {
      // An adapter on the list drops to point filtering even though it reports linear; if it
      // reports no point filtering either, its mip filter stays unchanged.
      if ((filters & D3DPTFILTERCAPS_MIPFLINEAR) && !HasBrokenLinearMipFilter(deviceId))
        rm->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      else if (filters & D3DPTFILTERCAPS_MIPFPOINT)
        rm->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    }
  }
  rm->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  rm->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  rm->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  rm->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  rm->SetRenderState(D3DRS_LIGHTING, TRUE);
  rm->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Source alpha weighs the new colour and its inverse the old one: at alpha 0.25 the result is a
  // quarter of the new colour and three quarters of what was there.
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  rm->SetRenderState(D3DRS_CLIPPING, TRUE);
  rm->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
  // With GREATER and a reference of 0, a pixel of alpha 0 is dropped before blending and writes no
  // depth either, while alpha 1 of 255 still passes.
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  rm->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  rm->SetRenderState(D3DRS_ALPHAREF, 0);
  // A value of zero or less is turned into 0 before the cast, as converting a negative float to
  // unsigned is undefined. A fraction is cut off: 3.7 gives 3.
  const float levels = *m_Tuning.GetOrAddValuePtr("MipMapNumber", 0.0f);
  SetTextureMapMipLevels(levels > 0.0f ? static_cast<UINT>(levels) : 0u);
}

// Enlarges text on narrow back buffers in steps. The upper bounds are inclusive: a width of 800
// gives 1.35 and 801 gives 1.2.
float CScreensaverApp::WidthTextScale() const {
  const UINT width = m_d3dsdBackBuffer.Width;
  if (width <= 640) return 1.5f;
  if (width <= 800) return 1.35f;
  if (width <= 1024) return 1.2f;
  if (width <= 1280) return 1.1f;
  return 1.0f;
}

void CScreensaverApp::LoadFonts() {
  // The "ru" font comes from the resources alone. For the other languages a newfont.fnt file takes
  // precedence over the resource of the same name.
  if (GetLanguage() == "ru") {
    m_Font.LoadFromResource("rusfont.fnt");
  } else if (!m_Font.LoadFromFile("newfont.fnt")) {
    m_Font.LoadFromResource("newfont.fnt");
  }
  const int lineHeight = m_Font.GetLineHeight();
  // Without a font there is no line height to scale by: the text keeps the plain width scale.
  const float base = lineHeight > 0 ? (m_d3dsdBackBuffer.Height / 768.0f) * 15.0f / lineHeight : 1.0f;
  m_fTextScale = base * WidthTextScale();
  m_TextColor = D3DXCOLOR(110 / 255.0f, 110 / 255.0f, 110 / 255.0f, 1.0f);
  m_Text.SetFont(&m_Font);
  // A capacity of 0 marks text that has no buffer yet, so repeated calls do not initialise it
  // twice; without a device this step is left to a later call.
  if (m_pd3dDevice && m_Text.GetCapacity() == 0) m_Text.Init(4096);
}

float CScreensaverApp::GetMonitorAspectRatio() {
  switch (SettingInt("MonitorAspectRatio")) {
    case 0:
      return 1.25f;
    case 1:
      return 4.0f / 3.0f;
    case 2:
      return 16.0f / 9.0f;
    case 3:
      return 1.6f;
    // The declared default: the ratio comes from the desktop mode, so 1920x1080 gives about 1.78.
    // An adapter that is not listed, or a height of 0 that would divide by zero, falls back to the
    // stored ratio.
    case 4: {
      if (m_dwAdapter < m_dwNumAdapters) {
        const D3DDISPLAYMODE& desktop = m_Adapters[m_dwAdapter].d3ddmDesktop;
        if (desktop.Height > 0) return static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height);
      }
      return m_fMonitorAspectRatio;
    }
    case 5:
      return 7.0f / 3.0f;
    default:
      return m_fMonitorAspectRatio;
  }
}

// Halves both sides in place unless high quality textures are on. The image name plays no part, so
// every image is treated alike.
void CScreensaverApp::ModifySize(const std::string& imageName, unsigned* width, unsigned* height) {
  (void)imageName;
  if (m_bHighQualityTextures || !width || !height) return;
  // A side of one texel stays one: a zero-sized texture cannot be made.
  if (*width > 1) *width >>= 1;
  // The sides are handled separately and odd sizes round down: 256x1 becomes 128x1 and 5 becomes
  // 2.
  if (*height > 1) *height >>= 1;
}
