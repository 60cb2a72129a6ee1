// Event and timestamp queries.
#pragma once

#include "Object.h"

namespace dmplat::d3d9 {

// A query that carries its type, whether it has been ended and the time of the latest end. It
// starts with one public reference, so its creator's releases end it, not the device.
class QueryObject : public ComObject<IDirect3DQuery9> {
 public:
  QueryObject(Device* device, D3DQUERYTYPE type) : ComObject(device, false), type_(type) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  D3DQUERYTYPE GetType() override { return type_; }
  DWORD GetDataSize() override;
  HRESULT Issue(DWORD dwIssueFlags) override;
  HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;
  static bool Supported(D3DQUERYTYPE type);

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DQuery9) return static_cast<IDirect3DQuery9*>(this);
    return ComObject::Query(riid);
  }

 private:
  D3DQUERYTYPE type_;
  // Set by the first END and not cleared afterwards.
  bool issued_ = false;
  UINT64 stamp_ = 0;
};

}  // namespace dmplat::d3d9
