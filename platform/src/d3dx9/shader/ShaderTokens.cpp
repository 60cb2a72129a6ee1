// Walking Direct3D 9 shader token streams.
#include "d3dx9/shader/ShaderTokens.h"

namespace dmx {

namespace {
// Steps through a shader token stream from its version token to the end token, handing out comment
// blocks and instructions as pointers into the caller's tokens, so that memory must outlive them.
// The walk stops as soon as a token does not fit or the visitor refuses one. The size helper runs
// the same walk without a visitor to learn the length.
constexpr DWORD kOpDef = 0x51;
// Without a known size, a stream is trusted up to this many DWORDs.
constexpr size_t kUnboundedLimit = 1u << 22;
}  // namespace

bool WalkShader(const DWORD* tokens, size_t size, std::vector<CommentBlock>* comments, size_t* length,
                const std::function<bool(const InstructionTokens&)>& visit) {
  if (!tokens || size == 0) return false;
  DWORD version = tokens[0];
  if (!IsVertexVersion(version) && !IsPixelVersion(version)) return false;
  bool sm2 = MajorVersion(version) >= 2;
  size_t i = 1;
  while (i < size) {
    DWORD t = tokens[i];
    if (t == kEndToken) {
      if (length) *length = i + 1;
      return true;
    }
    if ((t & 0xFFFF) == kCommentToken) {
      DWORD n = (t >> 16) & 0x7FFF;
      if (n > size - i - 1) return false;
      if (comments) comments->push_back({tokens + i + 1, n});
      i += 1 + n;
      continue;
    }
    if (t & 0x80000000u) return false;  // a parameter token where an instruction belongs
    size_t n = 0;
    // From version 2.0 on, bits 24-27 of the token give the parameter count.
    if (sm2) {
      n = (t >> 24) & 0xF;
      if (n > size - i - 1) return false;
    } else if ((t & 0xFFFF) == kOpDef) {
      // A def has one destination and four float values. A float such as 1.0 has bit 31 clear, so
      // the scan used for other instructions would stop too early.
      if (size - i - 1 < 5) return false;
      n = 5;
    } else {
      while (i + 1 + n < size && (tokens[i + 1 + n] & 0x80000000u)) ++n;
    }
    if (visit && !visit({t, tokens + i + 1, n})) return false;
    i += 1 + n;
  }
  return false;
}

}  // namespace dmx

// Public helpers over the walker.
#include <d3dx9shader.h>

DWORD D3DXGetShaderVersion(const DWORD* pFunction) {
  return pFunction ? pFunction[0] : 0;
}

UINT D3DXGetShaderSize(const DWORD* pFunction) {
  size_t length = 0;
  if (!dmx::WalkShader(pFunction, pFunction ? dmx::kUnboundedLimit : 0, nullptr, &length)) return 0;
  return static_cast<UINT>(length * sizeof(DWORD));
}
