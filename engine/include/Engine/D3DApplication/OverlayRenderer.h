// The DirectDraw side of the overlay wallpaper: a packed YUV 4:2:2 overlay ("UYVY", else "YUY2") with one
// back buffer, shown over the whole primary surface with a destination colour key, and each frame's
// conversion from 32-bit BGRX pixels (or the repacking of pixels a shader already converted).
#pragma once

#include <ddraw.h>
#include <windows.h>

// The primary surface's pixel format and what is derived from it, per channel (red, green, blue, alpha):
// the index of the lowest mask bit, the largest channel value (kept in 8 bits), the bits lost against 8,
// and the bytes per pixel. Once the overlay exists, `ddpf` holds the overlay's format; the derived bytes
// stay those of the primary surface.
struct OverlayPixelFormat {
  DDPIXELFORMAT ddpf;
  BYTE shift[4];
  BYTE max[4];
  BYTE loss[4];
  BYTE bytesPerPixel;
};

class OverlayRenderer {
 public:
  OverlayRenderer();
  // Releases every DirectDraw object it still holds and frees the library.
  virtual ~OverlayRenderer();
  OverlayRenderer(const OverlayRenderer&) = delete;
  OverlayRenderer& operator=(const OverlayRenderer&) = delete;

  HRESULT InitDirectDraw(int width, int height);
  HRESULT CreateOverlay();
  // width × height pixels, 4 bytes each in the order blue, green, red, unused; rows without gaps.
  virtual HRESULT Present(const void* pixels);
  // Shows the overlay over the whole primary surface. The key is an X8R8G8B8 value; it is handed to
  // DirectDraw in the primary surface's own format.
  virtual HRESULT ShowOverlay(DWORD colorKey);
  virtual bool IsInitialized();
  virtual void SetShaderConverted(bool converted);
  HRESULT GetSurfacePixelFormat(IDirectDrawSurface7* surface, OverlayPixelFormat* format);

  // An X8R8G8B8 colour in the primary surface's format, and in any format of the record.
  DWORD ToPrimaryFormat(DWORD colorKey) const { return ToFormat(m_PixelFormat, colorKey); }
  static DWORD ToFormat(const OverlayPixelFormat& format, DWORD colorKey);
  // Releases the DirectDraw objects (the end of the run); the renderer is no longer initialised.
  void ReleaseObjects();

  // Read-only views for the tests.
  const OverlayPixelFormat& PixelFormat() const { return m_PixelFormat; }
  IDirectDrawSurface7* OverlaySurface() const { return m_pOverlay; }
  DWORD ColorKey() const { return m_dwColorKey; }

 private:
  HRESULT RestoreLost();
  void ConvertFrame(const BYTE* pixels, BYTE* surface, LONG pitch);
  void PackFrame(const BYTE* pixels, BYTE* surface, LONG pitch);

  bool m_bInitialized;
  bool m_bShaderConverted;
  int m_iWidth;
  int m_iHeight;
  bool m_bOverlaySupported;
  bool m_bStretchSupported;
  bool m_bDestKeySupported;
  DWORD m_dwCaps;
  DWORD m_dwCKeyCaps;
  float m_fMinStretch;
  float m_fMaxStretch;
  OverlayPixelFormat m_PixelFormat;
  DWORD m_dwFourCC;
  HMODULE m_hLibrary;
  IDirectDraw7* m_pDirectDraw;
  IDirectDrawSurface7* m_pPrimary;
  IDirectDrawSurface7* m_pOverlay;
  IDirectDrawSurface7* m_pBackBuffer;
  DWORD m_dwColorKey;
};
