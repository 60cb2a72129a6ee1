// Reference counting shared by every object of a device.
#pragma once

#include <d3d9.h>

namespace dmplat::d3d9 {

class Device;

// ---- Object bookkeeping ----
// Public references (AddRef/Release) and bindings (the device's own references while an object is set on
// it) are counted apart, as Direct3D 9 does: an object dies when both reach zero. Level surfaces forward
// both to their texture, back buffers of additional swap chains to their swap chain.
class Object {
 public:
  // An object the device owns starts without public references and is not deleted when they end;
  // any other starts with one.
  Object(Device* device, bool deviceOwned);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG PublicAddRef();
  ULONG PublicRelease();
  void Bind();
  void Unbind();
  LONG PublicRefs() const { return container_ ? container_->PublicRefs() : refs_; }
  Device* device() const { return device_; }
  bool deviceOwned() const { return deviceOwned_; }
  void SetContainer(Object* container) { container_ = container; }
  Object* container() const { return container_; }
  // Default-pool bytes this object holds (for memory accounting and the reset rule).
  virtual UINT64 DefaultPoolBytes() const { return 0; }
  // Whether the object's memory could be had (creation fails otherwise).
  virtual bool Allocated() const { return true; }
  // Whether a live object of this kind keeps Reset from succeeding.
  virtual bool BlocksReset() const { return false; }
  // Called by the device when it destroys what it owns.
  void DestroyOwned();

 protected:
  void MaybeDelete();
  // GetDevice of every object kind: the device with a new reference.
  HRESULT GiveDevice(IDirect3DDevice9** ppDevice) const;
  Device* device_;
  Object* container_ = nullptr;
  LONG refs_;
  LONG bindings_ = 0;
  bool deviceOwned_;
  bool dead_ = false;
};

template <class I>
class ComObject : public I, public Object {
 public:
  ComObject(Device* device, bool deviceOwned) : Object(device, deviceOwned) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    void* p = Query(riid);
    *ppv = p;
    if (!p) return E_NOINTERFACE;
    PublicAddRef();
    return S_OK;
  }
  ULONG AddRef() override { return PublicAddRef(); }
  ULONG Release() override { return PublicRelease(); }

 protected:
  virtual void* Query(REFIID riid) {
    if (riid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<I*>(this));
    return nullptr;
  }
};

}  // namespace dmplat::d3d9
