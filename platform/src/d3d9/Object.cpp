// Public references and bindings of device objects.
#include "Object.h"

#include "Device.h"

namespace dmplat::d3d9 {

// Keeps an object alive by two counters and ties it to its device. A public count above zero holds
// one device reference, taken on the step from 0 to 1 and given back on the step to 0, while
// deletion also waits for the bindings to end. When a container is set, counting goes to the
// container's counters instead.
Object::Object(Device* device, bool deviceOwned)
    : device_(device), refs_(deviceOwned ? 0 : 1), deviceOwned_(deviceOwned) {
  device_->Track(this);
  if (!deviceOwned_) device_->AddRef();
}

Object::~Object() {
  device_->Untrack(this);
}

ULONG Object::PublicAddRef() {
  if (container_) return container_->PublicAddRef();
  if (refs_++ == 0) device_->AddRef();
  return static_cast<ULONG>(refs_);
}

ULONG Object::PublicRelease() {
  if (container_) return container_->PublicRelease();
  if (refs_ <= 0) return 0;
  LONG left = --refs_;
  if (left == 0) {
    // Copied first, because the delete below ends device_ along with the object.
    Device* device = device_;
    if (!deviceOwned_ && bindings_ == 0) {
      dead_ = true;
      delete this;
    }
    device->Release();
  }
  return static_cast<ULONG>(left);
}

HRESULT Object::GiveDevice(IDirect3DDevice9** ppDevice) const {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *ppDevice = device_;
  return D3D_OK;
}

void Object::Bind() {
  if (container_) return container_->Bind();
  ++bindings_;
}

void Object::Unbind() {
  if (container_) return container_->Unbind();
  if (--bindings_ == 0) MaybeDelete();
}

void Object::MaybeDelete() {
  if (!deviceOwned_ && refs_ == 0 && bindings_ == 0 && !dead_) {
    dead_ = true;
    delete this;
  }
}

void Object::DestroyOwned() {
  delete this;
}

}  // namespace dmplat::d3d9
