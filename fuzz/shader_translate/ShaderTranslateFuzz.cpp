// Assembly-shader translation of any input: raw tokens (input starting with a version token) or assembly text
// assembled first. A translation or a message, never a crash; what translates compiles or is refused cleanly.
#include <d3dx9shader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9/backend/vulkan/AsmTranslate.h"
#include "d3dx9/shader/HlslCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  std::vector<DWORD> tokens;
  DWORD first = 0;
  if (size >= 4) std::memcpy(&first, data, 4);
  if ((first & 0xFFFE0000u) == 0xFFFE0000u) {
    tokens.resize(size / 4);
    if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  } else {
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    const char* text = size ? reinterpret_cast<const char*>(data) : "";
    if (SUCCEEDED(D3DXAssembleShader(text, static_cast<UINT>(size), nullptr, nullptr, 0, &code, &errors)) &&
        code) {
      const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
      tokens.assign(p, p + code->GetBufferSize() / 4);
    }
    if (code) code->Release();
    if (errors) errors->Release();
  }
  std::string why;
  const std::string source = dmplat::d3d9::TranslateAssembly(tokens, &why);
  if (source.empty() && why.empty()) std::abort();
  if (!source.empty()) {
    dmx::HlslRequest request;
    request.source = source;
    request.profile = (tokens[0] & 0xFFFF0000u) == 0xFFFE0000u ? "vs_3_0" : "ps_3_0";
    request.checkModel = false;
    dmx::HlslResult result;
    if (!dmx::CompileHlsl(request, &result) && result.errors.empty()) std::abort();
  }
  return 0;
}
