// Format facts and pixel encodings for fills, conversions and filtered copies.
#pragma once

#include <d3d9.h>

namespace dmplat::d3d9 {

struct FormatInfo {
  UINT bits;   // per pixel; per texel for block formats
  bool block;  // 4x4 blocks
  bool depth;
  bool stencil;
  bool lockableDepth;  // a depth format that may be locked
  bool display;        // usable as an adapter (display) format
};
const FormatInfo& GetFormatInfo(D3DFORMAT format);
bool KnownFormat(D3DFORMAT format);
UINT BlockBytes(D3DFORMAT format);  // 8 or 16 for block formats
// Colour packing for fills and filtered copies; false when the format has no colour encoding here.
bool EncodeColor(D3DFORMAT format, const float rgba[4], BYTE* out);
bool DecodeColor(D3DFORMAT format, const BYTE* in, float rgba[4]);
// Whether StretchRect converts `from` into `to`: identical formats, or colour formats both encoded here.
bool CanConvert(D3DFORMAT from, D3DFORMAT to);
bool EncodeDepth(D3DFORMAT format, float z, DWORD stencil, DWORD stencilMask, bool writeDepth,
                 bool writeStencil, BYTE* inOut);
UINT DeclTypeSize(BYTE type);

}  // namespace dmplat::d3d9
