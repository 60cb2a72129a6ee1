// Surface operations on memory: copies, scaled copies, fills and conversion.
#pragma once

#include "Surface.h"

namespace dmplat::d3d9 {

bool RectInside(const RECT& r, UINT width, UINT height);
void CopyRect(const Surface& src, const RECT& srcRect, Surface& dst, UINT dstX, UINT dstY);
void StretchCopy(const Surface& src, const RECT& srcRect, Surface& dst, const RECT& dstRect, bool linear);
bool FillRect(Surface& dst, const RECT& rect, D3DCOLOR color);
void Convert(const Surface& src, D3DFORMAT dstFormat, UINT dstPitch, BYTE* dst);

}  // namespace dmplat::d3d9
