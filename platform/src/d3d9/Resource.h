// The IDirect3DResource9 part shared by buffers, surfaces and textures.
#pragma once

#include "Object.h"

#include <utility>
#include <vector>

namespace dmplat::d3d9 {

// Adds to the reference-counted COM base what resources have in common: type, pool, usage,
// priority and private data. Type, pool and usage are given at construction, and the larger member
// bodies live in a source file that instantiates the template per interface. QueryInterface
// reaches the Query override here, which adds the resource IID and passes others to the base.
template <class I>
class Resource : public ComObject<I> {
 public:
  Resource(Device* device, bool deviceOwned, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage)
      : ComObject<I>(device, deviceOwned), type_(type), pool_(pool), usage_(usage) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) override;
  HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) override;
  HRESULT FreePrivateData(REFGUID refguid) override;
  DWORD SetPriority(DWORD PriorityNew) override;
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return type_; }
  D3DPOOL pool() const { return pool_; }
  DWORD usage() const { return usage_; }
  // A part with a container leaves the answer to that container.
  bool BlocksReset() const override {
    return pool_ == D3DPOOL_DEFAULT && !this->deviceOwned() && !this->container();
  }
  ~Resource() override;

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DResource9) return static_cast<IDirect3DResource9*>(this);
    return ComObject<I>::Query(riid);
  }
  // When unknown is set it is an owned reference, and bytes stays empty.
  struct PrivateEntry {
    std::vector<BYTE> bytes;
    IUnknown* unknown = nullptr;
  };
  D3DRESOURCETYPE type_;
  D3DPOOL pool_;
  DWORD usage_;
  DWORD priority_ = 0;
  std::vector<std::pair<GUID, PrivateEntry>> privateData_;
};

}  // namespace dmplat::d3d9
