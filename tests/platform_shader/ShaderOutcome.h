// What a D3DX assemble or compile call gave back: its result, the code's tokens and the messages.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

struct ShaderOutcome {
  HRESULT hr = E_FAIL;
  std::vector<DWORD> tokens;
  std::string messages;
};

// Takes the buffers over (and releases them).
inline ShaderOutcome TakeOutcome(HRESULT hr, LPD3DXBUFFER code, LPD3DXBUFFER errors) {
  ShaderOutcome o;
  o.hr = hr;
  if (code) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    o.tokens.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
  }
  if (errors) {
    o.messages = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return o;
}
