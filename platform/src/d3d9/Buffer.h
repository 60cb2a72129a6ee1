// Vertex and index buffers.
#pragma once

#include "Memory.h"
#include "Resource.h"

#include <vector>

namespace dmplat::d3d9 {

// Holds the bytes of a vertex or index buffer and the count of its open locks. The template
// carries the locking and accounting, while VertexBuffer and IndexBuffer add the one property that
// differs, the description and the interface lookup. A constructor cannot return an error, so
// whoever creates a buffer has to ask Allocated() before using it.
template <class I, class Desc>
class Buffer : public Resource<I> {
 public:
  Buffer(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DPOOL pool);
  bool Allocated() const override { return mem_.held(); }
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
  HRESULT Unlock() override;
  // Buffers in other pools count as zero.
  UINT64 DefaultPoolBytes() const override { return this->pool_ == D3DPOOL_DEFAULT ? mem_.size() : 0; }
  UINT length() const { return static_cast<UINT>(mem_.size()); }
  const BYTE* bytes() const { return mem_.data(); }
  int lockCount() const { return locks_; }

 protected:
  Memory mem_;
  // Raised by a successful Lock and lowered by Unlock; it does not go below zero.
  int locks_ = 0;
};

class VertexBuffer : public Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : Buffer(device, D3DRTYPE_VERTEXBUFFER, length, usage, pool), fvf_(fvf) {}
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DVertexBuffer9) return static_cast<IDirect3DVertexBuffer9*>(this);
    // Unknown identifiers pass up to the shared resource interfaces.
    return Buffer::Query(riid);
  }

 private:
  // Not interpreted here, just reported by GetDesc.
  DWORD fvf_;
};

class IndexBuffer : public Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : Buffer(device, D3DRTYPE_INDEXBUFFER, length, usage, pool), format_(format) {}
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
  D3DFORMAT format() const { return format_; }

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DIndexBuffer9) return static_cast<IDirect3DIndexBuffer9*>(this);
    return Buffer::Query(riid);
  }

 private:
  D3DFORMAT format_;
};

}  // namespace dmplat::d3d9
