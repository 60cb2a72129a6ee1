// A colour texture the engine renders into, with an optional depth surface of its own or from the
// process-wide depth-surface cache; it survives device resets by re-creating its surfaces on next use.
#pragma once

#include <Engine/Graphics/DeviceObject.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <cstddef>

class CRenderToTexture : public CDeviceObject {
 public:
  CRenderToTexture();
  ~CRenderToTexture() override;
  CRenderToTexture(const CRenderToTexture&) = delete;
  CRenderToTexture& operator=(const CRenderToTexture&) = delete;

  // Width, height or format 0 take the back buffer's.
  HRESULT Create(IDirect3DDevice9* device, bool bDepthBuffer, UINT width, UINT height, D3DFORMAT format);
  // The form the callers use: the words around the format (a depth surface to share among them) are not
  // read.
  HRESULT Create(IDirect3DDevice9* device, bool bDepthBuffer, UINT width, UINT height, DWORD unused1,
                 DWORD unused2, D3DFORMAT format, IDirect3DSurface9* sharedDepth, DWORD unused3);
  HRESULT CreateRenderTarget();
  // A depth surface of that size and format: from the cache when one is there, else a new one.
  HRESULT CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** out);
  HRESULT BeginRender(bool bClear);
  HRESULT EndRender();
  void ReleaseSurfaces();
  void SetBackgroundColor(const D3DXCOLOR& color) { m_BackgroundColor = color; }
  void OnLostDevice() override;

  // Surfaces the depth-surface cache holds now.
  static std::size_t GetDepthCacheSize();

  bool m_bCreated;
  bool m_bDepthBuffer;
  bool m_bDepthHasStencil;
  bool m_bCapsRead;
  bool m_bPow2Required;
  UINT m_uWidth;
  UINT m_uHeight;
  D3DFORMAT m_Format;
  D3DSURFACE_DESC m_BackBufferDesc;
  IDirect3DTexture9* m_pTexture;
  IDirect3DSurface9* m_pSavedRenderTarget;
  IDirect3DSurface9* m_pSavedDepthSurface;
  IDirect3DSurface9* m_pDepthSurface;
  IDirect3DDevice9* m_pDevice;
  bool m_bDepthParamsKnown;
  UINT m_uDepthWidth;
  UINT m_uDepthHeight;
  D3DFORMAT m_DepthFormat;
  D3DVIEWPORT9 m_SavedViewport;
  D3DVIEWPORT9 m_Viewport;
  D3DXCOLOR m_BackgroundColor;

 private:
  void ReleaseTexture();
  void ReleaseDepthSurface();
  INT64 m_iTextureBytes;  // what the texture added to the video-memory counters
};

// "D3DFMT_" and the enumerator's name for the formats the log lines name, else "UNKNOWN FORMAT".
const char* GetD3DFormatName(D3DFORMAT format);

// The size rounded to the nearest power of two in log space (800 -> 1024, 700 -> 512).
UINT RoundToPowerOfTwo(UINT size);
bool IsPowerOfTwo(UINT size);
