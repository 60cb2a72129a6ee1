// Vertex and pixel shader objects.
#include "Shader.h"

#include <atomic>
#include <cstring>

namespace dmplat::d3d9 {

// Gives the application back the token stream a shader was created from, and numbers shader
// objects from one atomic counter. Vertex and pixel shaders share the template bodies and differ
// only in the interface Query answers for.
UINT64 NextSerial() {
  static std::atomic<UINT64> next{1};
  return next++;
}

template <class I>
HRESULT Shader<I>::GetDevice(IDirect3DDevice9** ppDevice) {
  return this->GiveDevice(ppDevice);
}

template <class I>
HRESULT Shader<I>::GetFunction(void* pData, UINT* pSizeOfData) {
  if (!pSizeOfData) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(tokens_.size() * sizeof(DWORD));
  // Null data is a size query: five tokens report 20 bytes.
  if (!pData) {
    *pSizeOfData = bytes;
    return D3D_OK;
  }
  // A short buffer fails before anything is written, the reported size included.
  if (*pSizeOfData < bytes) return D3DERR_INVALIDCALL;
  std::memcpy(pData, tokens_.data(), bytes);
  *pSizeOfData = bytes;
  return D3D_OK;
}

template <>
void* Shader<IDirect3DVertexShader9>::Query(REFIID riid) {
  if (riid == IID_IDirect3DVertexShader9) return static_cast<IDirect3DVertexShader9*>(this);
  return ComObject::Query(riid);
}

template <>
void* Shader<IDirect3DPixelShader9>::Query(REFIID riid) {
  if (riid == IID_IDirect3DPixelShader9) return static_cast<IDirect3DPixelShader9*>(this);
  return ComObject::Query(riid);
}

template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

}  // namespace dmplat::d3d9
