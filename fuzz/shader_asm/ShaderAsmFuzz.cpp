// Shader assembly of any text: code or messages, never a crash; the code reads back.
#include <d3dx9shader.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  // An empty input may come with a null pointer, so a valid one is passed along with the length 0.
  const char* text = size ? reinterpret_cast<const char*>(data) : "";
  HRESULT hr = D3DXAssembleShader(text, static_cast<UINT>(size), nullptr, nullptr, 0, &code, &errors);
  if (SUCCEEDED(hr)) {
    if (!code) std::abort();
    const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
    // The size found by walking the tokens to the end token must equal the buffer's size in bytes,
    // so nothing may follow that token.
    if (D3DXGetShaderSize(tokens) != code->GetBufferSize()) std::abort();
    LPD3DXCONSTANTTABLE table = nullptr;
    if (SUCCEEDED(D3DXGetShaderConstantTable(tokens, &table))) table->Release();
  } else if (code) {
    // A failed assembly must leave the code pointer null.
    std::abort();
  }
  if (code) code->Release();
  // Messages can accompany success as well as failure, so they are released on both paths.
  if (errors) errors->Release();
  return 0;
}
