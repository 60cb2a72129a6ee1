// Surfaces: plain, render target, depth, back buffer and texture level.
#pragma once

#include "Memory.h"
#include "Resource.h"

#include <vector>

namespace dmplat::d3d9 {

class Surface : public Resource<IDirect3DSurface9> {
 public:
  Surface(Device* device, bool deviceOwned, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
          DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable);
  HRESULT GetContainer(REFIID riid, void** ppContainer) override;
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;
  UINT64 DefaultPoolBytes() const override;

  UINT width() const { return width_; }
  UINT height() const { return height_; }
  D3DFORMAT format() const { return format_; }
  UINT pitch() const { return pitch_; }
  BYTE* bits() { return mem_.data(); }
  const BYTE* bits() const { return mem_.data(); }
  size_t size() const { return mem_.size(); }
  bool locked() const { return locked_; }
  D3DMULTISAMPLE_TYPE multiSample() const { return ms_; }
  bool isRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }
  bool isDepth() const { return (usage_ & D3DUSAGE_DEPTHSTENCIL) != 0; }
  bool isTextureLevel() const { return container_ != nullptr && !backBuffer_; }
  void SetBackBuffer() { backBuffer_ = true; }
  // Face and level inside the texture that holds this surface.
  void SetSubresource(UINT face, UINT level) {
    face_ = face;
    level_ = level;
  }
  UINT face() const { return face_; }
  UINT level() const { return level_; }
  bool backBuffer() const { return backBuffer_; }
  bool BlocksReset() const override;
  bool Allocated() const override { return mem_.held(); }
  ~Surface() override;
  // The memory is about to be read or partly written here: the back end writes back what it rendered.
  HRESULT Sync();
  // The memory was written here: the back end's copy is stale.
  void Changed();
  // Byte address of pixel (x, y); for block formats (x, y) must be block-aligned.
  BYTE* At(UINT x, UINT y);

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DSurface9) return static_cast<IDirect3DSurface9*>(this);
    return Resource::Query(riid);
  }

 private:
  UINT width_, height_;
  D3DFORMAT format_;
  D3DMULTISAMPLE_TYPE ms_;
  DWORD msQuality_;
  bool lockable_;
  bool backBuffer_ = false;
  UINT pitch_;
  Memory mem_;
  bool locked_ = false;
  DWORD lockFlags_ = 0;
  UINT face_ = 0;
  UINT level_ = 0;
};

}  // namespace dmplat::d3d9
