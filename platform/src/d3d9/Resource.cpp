// Private data and priority of resources.
#include "Resource.h"

#include <cstring>

#include "Device.h"

namespace dmplat::d3d9 {

// Keeps a resource's private data, a list of GUID-tagged values, and its priority. A value is
// either a copy of the caller's bytes or a COM pointer on which the entry holds a reference;
// replacing, freeing or destroying the entry gives that reference back. SetPrivateData goes
// through FreePrivateData first, so a GUID has at most one entry and the lookups can stop at the
// first match. The instantiations at the end emit the code for five interfaces.
template <class I>
Resource<I>::~Resource() {
  for (auto& e : privateData_)
    if (e.second.unknown) e.second.unknown->Release();
}

template <class I>
HRESULT Resource<I>::GetDevice(IDirect3DDevice9** ppDevice) {
  return this->GiveDevice(ppDevice);
}

template <class I>
HRESULT Resource<I>::SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) {
  if (!pData && SizeOfData) return D3DERR_INVALIDCALL;
  FreePrivateData(refguid);
  PrivateEntry entry;
  if (Flags & D3DSPD_IUNKNOWN) {
    if (SizeOfData != sizeof(IUnknown*) || !pData) return D3DERR_INVALIDCALL;
    entry.unknown = *static_cast<IUnknown* const*>(pData);
    if (entry.unknown) entry.unknown->AddRef();
  } else {
    const BYTE* p = static_cast<const BYTE*>(pData);
    entry.bytes.assign(p, p + SizeOfData);
  }
  privateData_.emplace_back(refguid, std::move(entry));
  return D3D_OK;
}

template <class I>
HRESULT Resource<I>::GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) {
  if (!pSizeOfData) return D3DERR_INVALIDCALL;
  for (auto& e : privateData_) {
    if (e.first != refguid) continue;
    DWORD size =
        e.second.unknown ? static_cast<DWORD>(sizeof(IUnknown*)) : static_cast<DWORD>(e.second.bytes.size());
    if (!pData) {
      *pSizeOfData = size;
      return D3D_OK;
    }
    // With 12 bytes stored and room for 8, the caller gets size 12 and D3DERR_MOREDATA, and
    // nothing is copied.
    if (*pSizeOfData < size) {
      *pSizeOfData = size;
      return D3DERR_MOREDATA;
    }
    if (e.second.unknown) {
      // The caller receives its own reference and must release it.
      e.second.unknown->AddRef();
      std::memcpy(pData, &e.second.unknown, sizeof(IUnknown*));
    } else if (size) {
      std::memcpy(pData, e.second.bytes.data(), size);
    }
    *pSizeOfData = size;
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

template <class I>
HRESULT Resource<I>::FreePrivateData(REFGUID refguid) {
  for (auto it = privateData_.begin(); it != privateData_.end(); ++it) {
    if (it->first != refguid) continue;
    if (it->second.unknown) it->second.unknown->Release();
    // Invalidates the iterator, so the loop must end here.
    privateData_.erase(it);
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

template <class I>
DWORD Resource<I>::SetPriority(DWORD PriorityNew) {
  DWORD old = priority_;
  if (pool_ == D3DPOOL_MANAGED) priority_ = PriorityNew;
  return old;
}

template class Resource<IDirect3DSurface9>;
template class Resource<IDirect3DTexture9>;
template class Resource<IDirect3DCubeTexture9>;
template class Resource<IDirect3DVertexBuffer9>;
template class Resource<IDirect3DIndexBuffer9>;

}  // namespace dmplat::d3d9
