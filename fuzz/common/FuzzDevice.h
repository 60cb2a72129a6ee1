// The fuzz targets' device: one headless 64 x 64 Direct3D 9 device for the whole process, handed to the
// render manager; null when it cannot be made.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <d3d9.h>

#include <cstdint>

namespace dmfuzz {

inline IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* created = nullptr;
    if (d3d) {
      D3DPRESENT_PARAMETERS params{};
      params.BackBufferWidth = 64;
      params.BackBufferHeight = 64;
      params.BackBufferFormat = D3DFMT_X8R8G8B8;
      params.BackBufferCount = 1;
      params.SwapEffect = D3DSWAPEFFECT_DISCARD;
      params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
      params.Windowed = TRUE;
      d3d->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                        &created);
    }
    CRenderManager::GetInstance()->SetDevice(created);
    return created;
  }();
  return device;
}

}  // namespace dmfuzz
