// The desktop settings of the overlay wallpaper: saved, replaced by the key-coloured background, and given
// back only where the user did not change them meanwhile.
#include "Engine/D3DApplication/RenderToDesktop.h"

#include "Engine/D3DApplication/OverlayRenderer.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";

// Asks Windows for the wallpaper set at this moment. The buffer starts zeroed and its last byte is
// forced to zero, so the result is a terminated string, empty when the call fails without writing.
std::string CurrentWallpaper() {
  char path[260] = {};
  SystemParametersInfoA(SPI_GETDESKWALLPAPER, sizeof path, path, 0);
  path[sizeof path - 1] = 0;
  return path;
}

}  // namespace

RenderToDesktop::RenderToDesktop()
    : m_bActive(false), m_pRenderer(nullptr), m_bSettingsSaved(false), m_SavedBackground(0), m_dwColorKey(0) {
  char module[1024] = {};
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module - 1);
  // Cuts the module path after its last backslash: C:\Game\App.exe gives C:\Game\Background.bmp.
  // Without a backslash, or when n is 0 because the call failed, the bare file name remains.
  std::string path(module, n);
  std::size_t slash = path.find_last_of('\\');
  m_strBackgroundPath =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Background.bmp";
}

RenderToDesktop::~RenderToDesktop() {
  delete m_pRenderer;
}

// Takes ownership: the renderer held before is deleted here, the last one in the destructor.
// Handing in the current pointer again must do nothing, or the object would be deleted and then
// kept. A null renderer makes the class inactive, and the apply and restore methods then return
// E_FAIL.
void RenderToDesktop::SetRenderer(OverlayRenderer* renderer) {
  if (renderer == m_pRenderer) return;
  delete m_pRenderer;
  m_pRenderer = renderer;
  m_bActive = renderer != nullptr;
}

void RenderToDesktop::ReleaseRenderer() {
  if (m_pRenderer) m_pRenderer->ReleaseObjects();
}

HRESULT RenderToDesktop::SaveDesktopSettings() {
  m_bSettingsSaved = false;
  m_SavedBackground = GetSysColor(COLOR_BACKGROUND);
  m_strSavedStyle.clear();
  ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", &m_strSavedStyle, false);
  m_strSavedWallpaper = CurrentWallpaper();
  // Raised only after the colour, style and wallpaper have been asked for; RestoreDesktopSettings
  // writes nothing back while it is down.
  m_bSettingsSaved = true;
  return S_OK;
}

void RenderToDesktop::WriteWallpaperStyle(const std::string& style) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, const_cast<char*>(""), REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(style.c_str()),
                 static_cast<DWORD>(style.size()));
  RegFlushKey(key);
  RegCloseKey(key);
}

HRESULT RenderToDesktop::ApplyDesktopBackground() {
  if (!m_bActive) return E_FAIL;
  // The style goes first, because Windows looks it up in the registry when the wallpaper is set.
  WriteWallpaperStyle("2");
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(m_strBackgroundPath.c_str()),
                        SPIF_SENDWININICHANGE);
  InvalidateRect(nullptr, nullptr, TRUE);
  return S_OK;
}

HRESULT RenderToDesktop::ApplyColorKey() {
  if (!m_pRenderer || !m_bActive) return E_FAIL;
  m_dwColorKey = kColorKey;
  HRESULT hr = m_pRenderer->ShowOverlay(m_dwColorKey);
  // The desktop takes the key colour only once the overlay is shown, so a failed overlay leaves
  // the user's colour alone.
  if (SUCCEEDED(hr)) {
    INT element = COLOR_BACKGROUND;
    COLORREF colour = m_dwColorKey;
    if (!SetSysColors(1, &element, &colour)) hr = E_FAIL;
  }
  return hr;
}

bool RenderToDesktop::IsWallpaperStyleChanged() {
  std::string style;
  ReadRegistryString(HKEY_CURRENT_USER, kDesktopKey, "WallpaperStyle", &style, false);
  return style != "2";
}

HRESULT RenderToDesktop::RestoreDesktopSettings() {
  if (!m_bSettingsSaved || !m_bActive) return E_FAIL;
  // Must be read before anything is written back, since writing the saved style would itself make
  // the value differ from "2".
  bool styleKept = !IsWallpaperStyleChanged();
  if (styleKept) WriteWallpaperStyle(m_strSavedStyle);
  std::string current = CurrentWallpaper();
  // If our background is still set, the saved wallpaper replaces it. If the user chose another
  // picture but kept the style, that picture is set again so that the restored style takes effect
  // on it. If both were changed, neither is touched.
  if (current == m_strBackgroundPath)
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(m_strSavedWallpaper.c_str()),
                          SPIF_SENDWININICHANGE);
  else if (styleKept)
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(current.c_str()), SPIF_SENDWININICHANGE);
  HRESULT hr = S_OK;
  // The key is 0 until ApplyColorKey has run. Without the first test a black desktop colour, which
  // is also 0, would be taken for the key and overwritten.
  if (m_dwColorKey && GetSysColor(COLOR_BACKGROUND) == m_dwColorKey) {
    INT element = COLOR_BACKGROUND;
    if (!SetSysColors(1, &element, &m_SavedBackground)) hr = E_FAIL;
  }
  return hr;
}
