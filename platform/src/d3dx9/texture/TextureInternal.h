// Shared pieces of the D3DX texture and surface functions.
#pragma once

#include <d3dx9tex.h>

#include <string>
#include <vector>

#include "d3dx9/image/Image.h"

namespace dmd3dx {

HRESULT ToHresult(dmimage::Status status);

// The filter to use: D3DX_DEFAULT becomes `fallback`; 0 when the value is not a filter.
std::uint32_t ResolveFilter(DWORD filter, std::uint32_t fallback);
constexpr std::uint32_t kDefaultFilter = dmimage::kFilterTriangle | dmimage::kFilterDither;
constexpr std::uint32_t kDefaultMipFilter = dmimage::kFilterBox;

// Texels matching the key (as A8R8G8B8) become transparent black; key 0 does nothing.
void ApplyColourKey(dmimage::Image* image, D3DCOLOR key);

// A part of an image; false when the rectangle is empty or leaves the image.
bool Crop(const dmimage::Image& image, const RECT& rect, dmimage::Image* out);

// The whole surface as RGBA.
HRESULT ReadSurface(IDirect3DSurface9* surface, dmimage::Image* out, D3DSURFACE_DESC* desc = nullptr);
// Puts `image` into `rect` of the surface (null: the whole surface), resampled to the rectangle's size.
HRESULT WriteSurface(IDirect3DSurface9* surface, const RECT* rect, const dmimage::Image& image,
                     std::uint32_t filter);
// Copies texels stored in the surface's own format.
HRESULT WriteSurfaceRaw(IDirect3DSurface9* surface, const dmimage::Surface& texels);

// Fills every level of a chain of surfaces from the levels a file holds; missing levels are made from
// the one above. `surfaceAt(level)` returns a surface with a reference the caller releases.
template <typename GetSurface>
HRESULT FillChain(GetSurface surfaceAt, UINT levels, const std::vector<dmimage::Surface>& chain,
                  std::uint32_t filter, std::uint32_t mipFilter, D3DCOLOR colourKey);

// D3DXIMAGE_INFO of a file (nothing when `out` is null).
void FillImageInfo(const dmimage::FileInfo& info, D3DXIMAGE_INFO* out);

// The file as bytes (a Windows path, mapped as every file call of the layer maps it); false when it cannot
// be read.
bool ReadWholeFile(LPCSTR path, std::vector<std::uint8_t>* out);

}  // namespace dmd3dx

#include "d3dx9/texture/FillChain.inl"
