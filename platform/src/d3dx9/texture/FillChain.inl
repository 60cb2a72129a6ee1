// Template part of TextureInternal.h.
#pragma once

namespace dmd3dx {

template <typename GetSurface>
HRESULT FillChain(GetSurface surfaceAt, UINT levels, const std::vector<dmimage::Surface>& chain,
                  std::uint32_t filter, std::uint32_t mipFilter, D3DCOLOR colourKey) {
  if (chain.empty()) return D3DXERR_INVALIDDATA;
  dmimage::Image previous;
  for (UINT level = 0; level < levels; ++level) {
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = surfaceAt(level, &surface);
    if (FAILED(hr) || !surface) return FAILED(hr) ? hr : D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc;
    hr = surface->GetDesc(&desc);
    const dmimage::Surface* stored = level < chain.size() ? &chain[level] : nullptr;
    const bool sameSize = stored && stored->width == desc.Width && stored->height == desc.Height;
    dmimage::Image image;
    if (SUCCEEDED(hr)) {
      if (level == 0 || sameSize) {
        const dmimage::Surface& source = sameSize ? *stored : chain[0];
        if (sameSize && source.format == static_cast<dmimage::Format>(desc.Format) && colourKey == 0) {
          hr = WriteSurfaceRaw(surface, source);
          if (SUCCEEDED(hr) && level + 1 < levels) hr = ToHresult(dmimage::SurfaceToRgba(source, &image));
        } else {
          hr = ToHresult(dmimage::SurfaceToRgba(source, &image));
          if (SUCCEEDED(hr)) {
            ApplyColourKey(&image, colourKey);
            dmimage::Image sized;
            hr = ToHresult(dmimage::Resize(image, desc.Width, desc.Height, filter, &sized));
            if (SUCCEEDED(hr)) {
              image = std::move(sized);
              hr = WriteSurface(surface, nullptr, image, filter);
            }
          }
        }
      } else {
        hr = ToHresult(dmimage::Resize(previous, desc.Width, desc.Height, mipFilter, &image));
        if (SUCCEEDED(hr)) hr = WriteSurface(surface, nullptr, image, mipFilter);
      }
    }
    surface->Release();
    if (FAILED(hr)) return hr;
    previous = std::move(image);
  }
  return D3D_OK;
}

}  // namespace dmd3dx
