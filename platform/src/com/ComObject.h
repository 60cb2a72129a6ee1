// A COM object of the layer: reference counting and QueryInterface for its one interface (and IUnknown).
#pragma once

#include <unknwn.h>

#include <atomic>

namespace dmplat::com {

template <class Interface>
class Object : public Interface {
 public:
  explicit Object(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Object() override = default;

 private:
  const IID iid_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace dmplat::com
