// A reference-counted render-target texture, made on first use and dropped when the device is lost.
#pragma once

#include <Engine/Graphics/DeviceObject.h>
#include <Engine/Scene/RefCounter.h>
#include <d3d9.h>

class CManagedTexture : public CDeviceObject, public RefCounter {
 public:
  CManagedTexture(UINT width, UINT height, D3DFORMAT format);
  // The form the callers use: the three further words are not read.
  CManagedTexture(UINT width, UINT height, DWORD unused1, D3DFORMAT format, DWORD unused2, DWORD unused3);
  ~CManagedTexture() override;
  CManagedTexture(const CManagedTexture&) = delete;
  CManagedTexture& operator=(const CManagedTexture&) = delete;

  // The texture, made on the render manager's device when there is none; null when that fails (tried again
  // on the next call, the result kept in m_hrLastCreate).
  IDirect3DTexture9* GetTexture();
  void OnLostDevice() override;

  IDirect3DTexture9* m_pTexture;
  UINT m_uWidth;
  UINT m_uHeight;
  UINT m_uLevels;  // always 1
  D3DFORMAT m_Format;
  DWORD m_dwUsage;  // always D3DUSAGE_RENDERTARGET
  D3DPOOL m_Pool;   // always D3DPOOL_DEFAULT
  HRESULT m_hrLastCreate;
};
