// Surface memory, description and locks.
#include "Surface.h"

#include <algorithm>

#include "Blit.h"
#include "Device.h"
#include "Formats.h"

namespace dmplat::d3d9 {

// Keeps a surface's pixels in memory and coordinates them with the back end's copy. A lock without
// DISCARD first syncs through the device, then hands out a pointer into that memory; an unlock
// that may have written reports the change. The lock flag and flags saved by LockRect decide what
// UnlockRect does.
Surface::Surface(Device* device, bool deviceOwned, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                 DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable)
    : Resource(device, deviceOwned, D3DRTYPE_SURFACE, pool, usage),
      width_(width),
      height_(height),
      format_(format),
      ms_(ms),
      msQuality_(msQuality),
      lockable_(lockable),
      pitch_(D3D9RowPitch(format, width)) {
  // Block formats store one row per four pixel rows, rounded up: height 10 gives 3.
  const UINT rows = GetFormatInfo(format).block ? std::max(1u, (height + 3) / 4) : height;
  const UINT64 bytes = static_cast<UINT64>(pitch_) * rows;
  // A constructor cannot return an error, so users of a new surface have to ask Allocated().
  if (FAILED(device->TakeAllocationFault())) return;
  mem_.Allocate(bytes);
}

Surface::~Surface() {
  device_->backend().SurfaceGone(*this);
}

HRESULT Surface::Sync() {
  return device_->backend().SyncToMemory(*this);
}

void Surface::Changed() {
  device_->backend().MemoryChanged(*this);
}

HRESULT Surface::GetContainer(REFIID riid, void** ppContainer) {
  if (!ppContainer) return D3DERR_INVALIDCALL;
  *ppContainer = nullptr;
  // Without a container the device itself answers, as it does for the implicit back buffers.
  if (container_) {
    auto* unknown = dynamic_cast<IUnknown*>(container_);
    return unknown ? unknown->QueryInterface(riid, ppContainer) : E_NOINTERFACE;
  }
  return device_->QueryInterface(riid, ppContainer);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {format_, D3DRTYPE_SURFACE, usage_, pool_, ms_, msQuality_, width_, height_};
  return D3D_OK;
}

bool Surface::BlocksReset() const {
  if (container_) return false;
  // Device-owned surfaces count in whatever pool they are; others only in the default pool.
  if (deviceOwned_) return refs_ > 0;  // implicit back buffers and depth surface held by the application
  return pool_ == D3DPOOL_DEFAULT && refs_ > 0;
}

UINT64 Surface::DefaultPoolBytes() const {
  return (pool_ == D3DPOOL_DEFAULT && !container_) ? mem_.size() : 0;
}

BYTE* Surface::At(UINT x, UINT y) {
  const FormatInfo& info = GetFormatInfo(format_);
  // With 8-byte blocks, pixel (8, 4) lies one pitch plus 16 bytes in.
  if (info.block) return mem_.data() + (y / 4) * pitch_ + (x / 4) * BlockBytes(format_);
  return mem_.data() + y * pitch_ + x * (info.bits / 8);
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  device_->Record("IDirect3DSurface9::LockRect", {pRect ? 1.0 : 0.0, static_cast<double>(Flags)});
  if (!pLockedRect) return D3DERR_INVALIDCALL;
  pLockedRect->pBits = nullptr;
  pLockedRect->Pitch = 0;
  HRESULT fault = device_->TakeLockFault();
  if (FAILED(fault)) return fault;
  if (locked_) return D3DERR_INVALIDCALL;
  if (!lockable_ || ms_ != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  // Discarding is allowed only for dynamic surfaces and back buffers.
  if ((Flags & D3DLOCK_DISCARD) && !(usage_ & D3DUSAGE_DYNAMIC) && !backBuffer_) return D3DERR_INVALIDCALL;
  if ((Flags & D3DLOCK_DISCARD) && (Flags & D3DLOCK_READONLY)) return D3DERR_INVALIDCALL;
  RECT r = {0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
  if (pRect) {
    if (!RectInside(*pRect, width_, height_)) return D3DERR_INVALIDCALL;
    if (GetFormatInfo(format_).block) {
      // Block formats lock whole blocks: edges on multiples of 4, or the edge of the level.
      auto aligned = [](LONG v, UINT size) { return v % 4 == 0 || static_cast<UINT>(v) == size; };
      // On a level 10 wide, a right edge of 8 or 10 passes and 9 fails.
      if (pRect->left % 4 || pRect->top % 4 || !aligned(pRect->right, width_) ||
          !aligned(pRect->bottom, height_))
        return D3DERR_INVALIDCALL;
    }
    r = *pRect;
  }
  // DISCARD gives up the old contents, so there is nothing to fetch from the back end.
  if (!(Flags & D3DLOCK_DISCARD))
    if (HRESULT hr = device_->SyncFor(this); FAILED(hr)) return hr;
  // Set only after every check and the sync succeeded, so a failed lock needs no unlock.
  locked_ = true;
  lockFlags_ = Flags;
  pLockedRect->Pitch = static_cast<INT>(pitch_);
  pLockedRect->pBits = At(static_cast<UINT>(r.left), static_cast<UINT>(r.top));
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  device_->Record("IDirect3DSurface9::UnlockRect", {});
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  // A read-only lock leaves the back end's copy valid.
  if (!(lockFlags_ & D3DLOCK_READONLY)) Changed();
  return D3D_OK;
}

}  // namespace dmplat::d3d9
