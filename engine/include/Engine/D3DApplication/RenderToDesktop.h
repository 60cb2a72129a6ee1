// The desktop side of the overlay wallpaper: the desktop settings saved at set-up and given back at the
// end (background colour, "WallpaperStyle", the wallpaper path), the stretched key-coloured background
// bitmap, the colour key, and the overlay renderer in use (owned).
#pragma once

#include <windows.h>

#include <string>

class OverlayRenderer;

class RenderToDesktop {
 public:
  // Red 0x10, green 0, blue 0x10: the same colour as a COLORREF and as an X8R8G8B8 pixel.
  static constexpr DWORD kColorKey = 1048592;

  RenderToDesktop();
  ~RenderToDesktop();
  RenderToDesktop(const RenderToDesktop&) = delete;
  RenderToDesktop& operator=(const RenderToDesktop&) = delete;

  HRESULT SaveDesktopSettings();
  HRESULT ApplyDesktopBackground();
  HRESULT ApplyColorKey();
  HRESULT RestoreDesktopSettings();
  bool IsWallpaperStyleChanged();

  // Takes the renderer (an initialised one) and becomes active; null deletes the one in use.
  void SetRenderer(OverlayRenderer* renderer);
  OverlayRenderer* GetRenderer() const { return m_pRenderer; }
  bool IsActive() const { return m_bActive; }
  void SetActive(bool active) { m_bActive = active; }
  // The end of the run: the renderer's DirectDraw objects are released.
  void ReleaseRenderer();

  bool IsSettingsSaved() const { return m_bSettingsSaved; }
  DWORD GetColorKey() const { return m_dwColorKey; }
  const std::string& GetBackgroundPath() const { return m_strBackgroundPath; }

 private:
  void WriteWallpaperStyle(const std::string& style);

  bool m_bActive;
  OverlayRenderer* m_pRenderer;
  bool m_bSettingsSaved;
  COLORREF m_SavedBackground;
  std::string m_strSavedWallpaper;
  std::string m_strSavedStyle;
  std::string m_strBackgroundPath;
  DWORD m_dwColorKey;
};
