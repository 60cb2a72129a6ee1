// Vertex and pixel shaders: the token stream as created and the program read out of it.
#pragma once

#include "Object.h"

#include <vector>

#include "ShaderProgram.h"

namespace dmplat::d3d9 {

UINT64 NextSerial();

template <class I>
class Shader : public ComObject<I> {
 public:
  Shader(Device* device, const DWORD* tokens, size_t count)
      : ComObject<I>(device, false),
        tokens_(tokens, tokens + count),
        program_(ReadShaderProgram(tokens_)),
        serial_(NextSerial()) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
  const std::vector<DWORD>& tokens() const { return tokens_; }
  const ShaderProgram& program() const { return program_; }
  // Unique in the process: back ends key their caches by it.
  UINT64 serial() const { return serial_; }

 protected:
  void* Query(REFIID riid) override;

 private:
  std::vector<DWORD> tokens_;
  ShaderProgram program_;
  UINT64 serial_;
};
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

}  // namespace dmplat::d3d9
