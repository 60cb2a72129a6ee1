/*
 * Makes small solid textures for tests to draw with and reads the drawn back buffer back to the
 * CPU. ReadBackBuffer copies the render target into a system-memory surface, collects the pixels
 * from that copy and can save the same copy as a picture.
 */
#include "PixelSupport.h"

#include <d3dx9.h>

#include "TestSupport.h"

namespace dmtest {

IDirect3DTexture9* SolidTexture(IDirect3DDevice9* device, D3DCOLOR color) {
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
    return nullptr;
  D3DLOCKED_RECT rect;
  if (SUCCEEDED(texture->LockRect(0, &rect, nullptr, 0))) {
    // Rows start rect.Pitch bytes apart, which may be more than the 16 bytes of four texels, so
    // the address is formed in bytes before the cast to DWORD.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch)[x] = color;
    texture->UnlockRect(0);
  }
  return texture;
}

std::vector<DWORD> ReadBackBuffer(IDirect3DDevice9* device, UINT width, UINT height,
                                  const std::string& fileName) {
  std::vector<DWORD> pixels;
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  // GetRenderTargetData wants a system-memory surface of the same size and format, so width and
  // height must be those of the back buffer.
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(back, copy))) {
    D3DLOCKED_RECT rect;
    if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
      // The mask drops the unused top byte of X8R8G8B8: 0xFF102030 is returned as 0x102030.
      for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
          pixels.push_back(
              reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch)[x] &
              0xFFFFFF);
      copy->UnlockRect();
    }
    if (!fileName.empty()) {
      const bool bmp = fileName.size() > 4 && fileName.compare(fileName.size() - 4, 4, ".bmp") == 0;
      D3DXSaveSurfaceToFileA((PrefixDir() + "/" + fileName).c_str(), bmp ? D3DXIFF_BMP : D3DXIFF_JPG, copy,
                             nullptr, nullptr);
    }
  }
  if (copy) copy->Release();
  if (back) back->Release();
  return pixels;
}

}  // namespace dmtest
