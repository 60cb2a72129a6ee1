// Copying the colours of one texture into another of possibly another format, keeping the destination's
// alpha.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

// Copies the colour of every texel of every common level (the overlapping rectangle of each) into the
// destination. True when both have the same number of levels and every level had the same size in both;
// false otherwise, and false with nothing copied when a format cannot be read or written (block-compressed
// or unknown), or a level cannot be locked (the other levels are still copied).
bool CombineTextures(IDirect3DTexture9* destination, IDirect3DTexture9* source);

// Whether a texel of that format can be read or written by the two conversions below.
bool CanReadTexel(D3DFORMAT format);
bool CanWriteTexel(D3DFORMAT format);

// Reads texel `index` of a row into value (red, green, blue 0..1; alpha 1). Returns false, with value
// unchanged, for a format outside the conversions.
bool ReadTexel(const void* row, D3DFORMAT format, UINT index, D3DXCOLOR& value);
// Writes the colour fields of texel `index` of a row, each as the truncated value x field maximum; every
// other bit of the texel keeps its value. Returns false, with the row unchanged, for a format outside the
// conversions.
bool WriteTexel(void* row, D3DFORMAT format, UINT index, const D3DXCOLOR& value);
