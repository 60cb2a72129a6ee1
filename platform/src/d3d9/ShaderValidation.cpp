// Shader token streams and vertex declarations.
#include <algorithm>

#include <platform/D3D9Test.h>

#include "Formats.h"
#include "VertexDeclaration.h"
#include "d3dx9/shader/ShaderModel.h"

namespace dmplat {

// Checks what an application hands over before objects are built from it: shader token streams and
// vertex element arrays. The stream check walks token by token to the end token, bounding each
// step by the count, and gives the finished prefix to dmx::CheckTokens. The declaration check
// copies elements up to the end marker and tests each one against the device caps.
HRESULT D3D9CheckShaderTokens(const DWORD* tokens, size_t count, bool pixelShader, DWORD maxVersion,
                              size_t* length) {
  // Zeroed first, so every failure leaves a length of 0.
  if (length) *length = 0;
  if (!tokens || count < 2) return D3DERR_INVALIDCALL;
  const DWORD version = tokens[0];
  const DWORD kind = pixelShader ? 0xFFFF0000u : 0xFFFE0000u;
  if ((version & 0xFFFF0000u) != kind) return D3DERR_INVALIDCALL;
  const DWORD major = D3DSHADER_VERSION_MAJOR(version), minor = D3DSHADER_VERSION_MINOR(version);
  bool known;
  if (pixelShader)
    known =
        (major == 1 && minor >= 1 && minor <= 4) || (major == 2 && minor <= 1) || (major == 3 && minor == 0);
  else
    known = (major == 1 && minor == 1) || (major == 2 && minor <= 1) || (major == 3 && minor == 0);
  if (!known) return D3DERR_INVALIDCALL;
  // 2.x streams carry minor version 1 (0x0201); the caps compare major and minor in that encoding.
  if ((version & 0xFFFF) > (maxVersion & 0xFFFF)) return D3DERR_INVALIDCALL;
  const bool sm1 = major == 1;
  size_t i = 1;
  while (i < count) {
    const DWORD token = tokens[i];
    const DWORD opcode = token & D3DSI_OPCODE_MASK;
    if (opcode == D3DSIO_END) {
      if (token != 0x0000FFFFu) return D3DERR_INVALIDCALL;
      if (!dmx::CheckTokens(tokens, i + 1).empty()) return D3DERR_INVALIDCALL;  // past its shader model
      if (length) *length = i + 1;
      return D3D_OK;
    }
    if (opcode == D3DSIO_COMMENT) {
      if (token & 0x80000000u) return D3DERR_INVALIDCALL;
      const size_t words = (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
      // i is below count here, so the subtraction cannot wrap, and the step that follows never
      // carries i past count.
      if (words >= count - i) return D3DERR_INVALIDCALL;  // the comment and an end token must fit
      i += 1 + words;
      continue;
    }
    if (token & 0x80000000u) return D3DERR_INVALIDCALL;  // a parameter token where an instruction belongs
    if (opcode > D3DSIO_BREAKP && opcode != D3DSIO_PHASE) return D3DERR_INVALIDCALL;
    // The opcode numbering has a gap between DEFI (48) and TEXCOORD (64); nothing in it is an
    // instruction.
    if (opcode > D3DSIO_DEFI && opcode < D3DSIO_TEXCOORD) return D3DERR_INVALIDCALL;
    size_t params;
    if (!sm1) {
      // From shader model 2 on, the instruction token carries its own parameter count.
      params = (token & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
    } else if (opcode == D3DSIO_DEF) {
      // DEF takes a destination and four raw floats. A positive float has its top bit clear, so
      // counting by that bit would stop too early.
      params = 5;
    } else {
      // Model 1 tokens hold no length, so parameters are counted by their set top bit up to the
      // next instruction.
      params = 0;
      while (i + 1 + params < count && (tokens[i + 1 + params] & 0x80000000u)) ++params;
    }
    if (params >= count - i) return D3DERR_INVALIDCALL;
    i += 1 + params;
  }
  return D3DERR_INVALIDCALL;  // no end token
}

namespace d3d9 {

HRESULT ValidateDeclaration(const D3DVERTEXELEMENT9* elements, const D3DCAPS9& caps,
                            std::vector<D3DVERTEXELEMENT9>* out) {
  if (!elements) return D3DERR_INVALIDCALL;
  out->clear();
  // Runs one past the longest declaration, because the end marker may follow a full set of
  // elements.
  for (UINT n = 0; n <= MAXD3DDECLLENGTH; ++n) {
    const D3DVERTEXELEMENT9& e = elements[n];
    if (e.Stream == 0xFF) {
      if (e.Type != D3DDECLTYPE_UNUSED) return D3DERR_INVALIDCALL;
      return D3D_OK;
    }
    if (n == MAXD3DDECLLENGTH) break;
    if (e.Stream >= caps.MaxStreams || e.Stream >= 16) return D3DERR_INVALIDCALL;
    if (e.Type >= D3DDECLTYPE_UNUSED) return D3DERR_INVALIDCALL;
    if (e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED) return D3DERR_INVALIDCALL;
    if (e.Usage > D3DDECLUSAGE_SAMPLE || e.UsageIndex > MAXD3DDECLUSAGEINDEX) return D3DERR_INVALIDCALL;
    if (e.Offset % 4) return D3DERR_INVALIDCALL;
    // With a stride limit of 508, a 16-byte FLOAT4 fits at offset 492 but fails at 496, where it
    // would end at 512.
    if (e.Offset + DeclTypeSize(e.Type) > caps.MaxStreamStride) return D3DERR_INVALIDCALL;
    // Types past the basic set need their caps bit.
    static const DWORD kTypeCaps[] = {0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      D3DDTCAPS_UBYTE4,
                                      0,
                                      0,
                                      D3DDTCAPS_UBYTE4N,
                                      D3DDTCAPS_SHORT2N,
                                      D3DDTCAPS_SHORT4N,
                                      D3DDTCAPS_USHORT2N,
                                      D3DDTCAPS_USHORT4N,
                                      D3DDTCAPS_UDEC3,
                                      D3DDTCAPS_DEC3N,
                                      D3DDTCAPS_FLOAT16_2,
                                      D3DDTCAPS_FLOAT16_4};
    // The table is indexed by declaration type, and the type test above keeps the index within its
    // 17 entries. A zero entry needs no caps bit.
    if (kTypeCaps[e.Type] && !(caps.DeclTypes & kTypeCaps[e.Type])) return D3DERR_INVALIDCALL;
    // A usage and index pair may appear once in the whole declaration, even across different
    // streams.
    for (const D3DVERTEXELEMENT9& seen : *out)
      if (seen.Usage == e.Usage && seen.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    out->push_back(e);
  }
  return D3DERR_INVALIDCALL;  // no end marker within the longest declaration
}

}  // namespace d3d9
}  // namespace dmplat
