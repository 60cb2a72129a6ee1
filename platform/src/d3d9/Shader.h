// Vertex and pixel shaders: the token stream as created.
#pragma once

#include "Object.h"

#include <vector>

namespace dmplat::d3d9 {

template <class I>
class Shader : public ComObject<I> {
 public:
  Shader(Device* device, const DWORD* tokens, size_t count)
      : ComObject<I>(device, false), tokens_(tokens, tokens + count) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
  const std::vector<DWORD>& tokens() const { return tokens_; }

 protected:
  void* Query(REFIID riid) override;

 private:
  std::vector<DWORD> tokens_;
};
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

}  // namespace dmplat::d3d9
