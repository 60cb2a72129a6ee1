// ID3DXBuffer: a reference-counted byte block.
#include <d3dx9core.h>

#include <atomic>
#include <new>
#include <vector>

#include "d3dx9/core/BufferUtil.h"

namespace {

// Gives out zero-filled byte blocks of fixed size that live as long as their reference count.
// D3DXCreateBuffer makes one with a count of one, which belongs to the caller; MakeBuffer fills
// such a block with a copy of given bytes, and MakeTextBuffer does so for a string.
class Buffer final : public ID3DXBuffer {
 public:
  // An empty buffer still gets one byte of storage, so its pointer can be used while GetBufferSize
  // reports 0.
  explicit Buffer(size_t size) : data_(size ? size : 1, 0), size_(size) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXBuffer) {
      AddRef();
      *ppv = static_cast<ID3DXBuffer*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID GetBufferPointer() override { return data_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(size_); }

 private:
  std::vector<unsigned char> data_;
  size_t size_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

STDAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = new (std::nothrow) Buffer(NumBytes);
  return *ppBuffer ? S_OK : E_OUTOFMEMORY;
}

namespace dmx {

LPD3DXBUFFER MakeBuffer(const void* data, size_t size) {
  // A larger size would be cut to 32 bits, 0x100000001 to 1, and the memcpy would run past the
  // block.
  if (size > 0xFFFFFFFFu) return nullptr;
  LPD3DXBUFFER buffer = nullptr;
  if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(size), &buffer))) return nullptr;
  if (size) std::memcpy(buffer->GetBufferPointer(), data, size);
  return buffer;
}

LPD3DXBUFFER MakeTextBuffer(const std::string& text) {
  // Message buffers hold a terminated string.
  return MakeBuffer(text.c_str(), text.size() + 1);
}

}  // namespace dmx
