// Vertex and index buffer locks and descriptions.
#include "Buffer.h"

#include "Device.h"

namespace dmplat::d3d9 {

// Implements one buffer for vertices and indices; type_ picks the name that is recorded for a
// call. An allocation fault reported by the device leaves mem_ unallocated, which Allocated() then
// shows. Lock checks its arguments and hands out a pointer straight into mem_, and Unlock only
// lowers the count.
template <class I, class Desc>
Buffer<I, Desc>::Buffer(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DPOOL pool)
    : Resource<I>(device, false, type, pool, usage) {
  if (SUCCEEDED(device->TakeAllocationFault())) mem_.Allocate(length);
}

template <class I, class Desc>
HRESULT Buffer<I, Desc>::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
  this->device_->Record(
      this->type_ == D3DRTYPE_VERTEXBUFFER ? "IDirect3DVertexBuffer9::Lock" : "IDirect3DIndexBuffer9::Lock",
      {static_cast<double>(OffsetToLock), static_cast<double>(SizeToLock), static_cast<double>(Flags)});
  if (!ppbData) return D3DERR_INVALIDCALL;
  *ppbData = nullptr;
  // Taken before the flag and range checks, so a pending fault wins over D3DERR_INVALIDCALL.
  HRESULT fault = this->device_->TakeLockFault();
  if (FAILED(fault)) return fault;
  const DWORD usage = this->usage_;
  if ((Flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC))
    return D3DERR_INVALIDCALL;
  if ((Flags & D3DLOCK_READONLY) && (Flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)))
    return D3DERR_INVALIDCALL;
  if ((Flags & D3DLOCK_READONLY) && (usage & D3DUSAGE_WRITEONLY)) return D3DERR_INVALIDCALL;
  const UINT64 size = mem_.size();
  if (OffsetToLock > size) return D3DERR_INVALIDCALL;
  // A zero size is accepted at offset 0 even in an empty buffer, but not at the very end of a
  // filled one.
  if (SizeToLock == 0 && OffsetToLock != 0 && OffsetToLock == size) return D3DERR_INVALIDCALL;
  // Added in 64 bits: offset 16 plus size 0xFFFFFFF8 would wrap to 8 in 32 bits and pass.
  if (static_cast<UINT64>(OffsetToLock) + SizeToLock > size) return D3DERR_INVALIDCALL;
  // Locks nest, each needing its own Unlock.
  ++locks_;
  *ppbData = mem_.data() + OffsetToLock;
  return D3D_OK;
}

template <class I, class Desc>
HRESULT Buffer<I, Desc>::Unlock() {
  this->device_->Record(this->type_ == D3DRTYPE_VERTEXBUFFER ? "IDirect3DVertexBuffer9::Unlock"
                                                             : "IDirect3DIndexBuffer9::Unlock",
                        {});
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_, length(), fvf_};
  return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, length()};
  return D3D_OK;
}

// The template bodies live in this source file, so each interface in use needs its instantiation
// here.
template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

}  // namespace dmplat::d3d9
