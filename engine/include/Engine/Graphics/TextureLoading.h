// Making textures from image bytes: format choice by the display and the device, DDS level skipping, the
// half-size retry of large textures, and alpha derived from colour.
#pragma once

#include <Engine/Graphics/TexMap.h>
#include <d3d9.h>

#include <vector>

// Bits per pixel, then mask and shift of alpha, red, green and blue; all 0 for formats without a table entry.
struct TPixelFormatMasks {
  UINT bits;
  DWORD alphaMask;
  UINT alphaShift;
  DWORD redMask;
  UINT redShift;
  DWORD greenMask;
  UINT greenShift;
  DWORD blueMask;
  UINT blueShift;
};

TPixelFormatMasks GetPixelFormatMasks(D3DFORMAT format);

// A managed texture made on the render manager's device, with the requested size (0: the image's), mip count
// and format (D3DFMT_UNKNOWN: the file's). Textures of 2048 or more on an edge that fail are tried once more
// at half size. The video-memory statistics count what is made. Null on failure (logged).
IDirect3DTexture9* CreateTextureFromMemory(const TextureSource* source, const TextureLoadRequest* request,
                                           UINT mipLevels, D3DFORMAT format);

// For a DXT DDS file, a copy without the first `count` levels (the header patched to the new size and
// level count); false, with out untouched, when the file is not such a file or nothing would be left.
bool SkipDdsLevels(const void* data, UINT length, int count, std::vector<BYTE>* out);

// Whether textures of that format can be made for the current display format of adapter 0. The display
// mode is cached; refresh reads it again.
bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh);

// The first supported format for each kind of texture; D3DFMT_UNKNOWN when none is.
D3DFORMAT ChooseAlphaFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseAlphaFormat2(IDirect3DDevice9* device);
D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice9* device);
D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9* device);

// Sets the alpha of every texel of every level to the mean of its colour (with threshold: 0 below 5, else
// opaque). Levels of 8-bit formats stay as they are.
void AlphaFromColour(IDirect3DTexture9* texture, bool threshold);
