// D3DX surface functions, and the reading and writing of surfaces the texture functions share.
#include <cstdio>
#include <cstring>
#include <new>

#include "d3dx9/texture/TextureInternal.h"
#include "platform/Prefix.h"

namespace dmd3dx {

// A status with no case of its own leaves the switch the same way as kInvalidCall and becomes
// D3DERR_INVALIDCALL, so an unexpected value cannot pass for success.
HRESULT ToHresult(dmimage::Status status) {
  switch (status) {
    case dmimage::Status::kOk:
      return D3D_OK;
    case dmimage::Status::kInvalidData:
      return D3DXERR_INVALIDDATA;
    case dmimage::Status::kOutOfMemory:
      return E_OUTOFMEMORY;
    case dmimage::Status::kInvalidCall:
      break;
  }
  return D3DERR_INVALIDCALL;
}

// Zero is the failure result: callers test for it and return D3DERR_INVALIDCALL. The fallback is
// returned without a validity check, so it has to be a usable, non-zero filter.
std::uint32_t ResolveFilter(DWORD filter, std::uint32_t fallback) {
  if (filter == D3DX_DEFAULT) return fallback;
  return dmimage::FilterValid(filter) ? filter : 0;
}

// Turns every texel that equals the key into transparent black, in place. The match covers all
// four channels, alpha included: key 0xFFFF00FF clears opaque magenta but not magenta with alpha
// 0x80. A key of 0 switches keying off.
void ApplyColourKey(dmimage::Image* image, D3DCOLOR key) {
  if (key == 0) return;
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    std::uint8_t* p = &image->rgba[i];
    // Texels lie in memory as R, G, B, A while a D3DCOLOR has alpha in its top byte, so the value
    // is put together before comparing. Bytes 10 20 30 FF become 0xFF102030.
    const D3DCOLOR argb = (static_cast<D3DCOLOR>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
    if (argb == key) std::memset(p, 0, 4);
  }
}

// Copies the rectangle into a newly allocated image; right and bottom are exclusive, so {2, 1, 6,
// 3} gives 4x2 texels. A rectangle that leaves the image is refused, not clipped. False also
// stands for a failed allocation, and callers report both as an invalid call.
bool Crop(const dmimage::Image& image, const RECT& rect, dmimage::Image* out) {
  // The sign and order tests come first: once left is at least 0 and right is greater, right is
  // positive and its cast to unsigned keeps its value.
  if (rect.left < 0 || rect.top < 0 || rect.right <= rect.left || rect.bottom <= rect.top ||
      static_cast<std::uint32_t>(rect.right) > image.width ||
      static_cast<std::uint32_t>(rect.bottom) > image.height)
    return false;
  const std::uint32_t w = static_cast<std::uint32_t>(rect.right - rect.left);
  const std::uint32_t h = static_cast<std::uint32_t>(rect.bottom - rect.top);
  if (!out->Allocate(w, h)) return false;
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(out->Row(y),
                image.At(static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top) + y),
                static_cast<std::size_t>(w) * 4);
  return true;
}

// Decodes the whole surface to RGBA. descOut may be null; it is filled once the lock has
// succeeded, even if the decoding then fails, so callers go by the result first.
HRESULT ReadSurface(IDirect3DSurface9* surface, dmimage::Image* out, D3DSURFACE_DESC* descOut) {
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  // Tested before the lock, so this return has nothing to unlock.
  if (!dmimage::IsKnownFormat(desc.Format)) return D3DERR_INVALIDCALL;
  D3DLOCKED_RECT locked;
  hr = surface->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  if (FAILED(hr)) return hr;
  // The status is kept instead of returned at once, because the surface must be unlocked on
  // failure too. A negative pitch would turn into a huge value in the cast to size_t, hence the
  // test.
  const dmimage::Status status =
      locked.Pitch > 0
          ? dmimage::DecodeToRgba(desc.Format, static_cast<const std::uint8_t*>(locked.pBits),
                                  static_cast<std::size_t>(locked.Pitch), desc.Width, desc.Height, out)
          : dmimage::Status::kInvalidCall;
  surface->UnlockRect();
  if (descOut) *descOut = desc;
  return ToHresult(status);
}

// Scales the image to the target rectangle if the sizes differ, then encodes it in the surface's
// own format. A null rect means the whole surface. As in Crop, a rectangle reaching outside is
// refused.
HRESULT WriteSurface(IDirect3DSurface9* surface, const RECT* rect, const dmimage::Image& image,
                     std::uint32_t filter) {
  D3DSURFACE_DESC desc;
  HRESULT hr = surface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  if (!dmimage::IsKnownFormat(desc.Format)) return D3DERR_INVALIDCALL;
  RECT whole = {0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
  const RECT r = rect ? *rect : whole;
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
      static_cast<UINT>(r.right) > desc.Width || static_cast<UINT>(r.bottom) > desc.Height)
    return D3DERR_INVALIDCALL;
  const std::uint32_t w = static_cast<std::uint32_t>(r.right - r.left),
                      h = static_cast<std::uint32_t>(r.bottom - r.top);
  // Holds the scaled copy and must live as long as source, which may point to it. When the sizes
  // already match, source stays on the caller's image and nothing is resampled.
  dmimage::Image sized;
  const dmimage::Image* source = &image;
  if (image.width != w || image.height != h) {
    hr = ToHresult(dmimage::Resize(image, w, h, filter, &sized));
    if (FAILED(hr)) return hr;
    source = &sized;
  }
  // The dither flag travels inside the filter value and is picked out here for the encoder.
  const bool dither = (filter & dmimage::kFilterDither) != 0;
  // Comparing the sizes is enough: a rectangle as large as the surface that also passed the bounds
  // test must start at 0, 0.
  const bool whole_surface = w == desc.Width && h == desc.Height;
  D3DLOCKED_RECT locked;
  // Writing 2x2 texels into an 8x8 surface therefore encodes all four blocks again, not just the
  // one touched. The lock has no read-only flag because the same bits are first read and then
  // overwritten. A write that covers the whole compressed surface needs no old texels and takes
  // the path below.
  if (dmimage::IsCompressed(desc.Format) && !whole_surface) {
    // Blocks: the rest of the surface is decoded, the rectangle put in, and everything encoded again.
    hr = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    dmimage::Image all;
    dmimage::Status status =
        locked.Pitch > 0
            ? dmimage::DecodeToRgba(desc.Format, static_cast<const std::uint8_t*>(locked.pBits),
                                    static_cast<std::size_t>(locked.Pitch), desc.Width, desc.Height, &all)
            : dmimage::Status::kInvalidCall;
    // If the decoding fails, nothing is written and the surface keeps its contents.
    if (status == dmimage::Status::kOk) {
      for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(all.At(static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top) + y),
                    source->Row(y), static_cast<std::size_t>(w) * 4);
      status = dmimage::EncodeFromRgba(all, desc.Format, dither, static_cast<std::uint8_t*>(locked.pBits),
                                       static_cast<std::size_t>(locked.Pitch));
    }
    surface->UnlockRect();
    return ToHresult(status);
  }
  // With a rectangle, pBits points at its top left texel, so the encoder can start at row 0 of
  // source without an offset. The pitch is still that of the full surface.
  hr = surface->LockRect(&locked, whole_surface ? nullptr : &r, 0);
  if (FAILED(hr)) return hr;
  const dmimage::Status status =
      locked.Pitch > 0
          ? dmimage::EncodeFromRgba(*source, desc.Format, dither, static_cast<std::uint8_t*>(locked.pBits),
                                    static_cast<std::size_t>(locked.Pitch))
          : dmimage::Status::kInvalidCall;
  surface->UnlockRect();
  return ToHresult(status);
}

// Copies rows that are already encoded, without conversion or scaling. The caller must pass texels
// whose format and size match the surface.
HRESULT WriteSurfaceRaw(IDirect3DSurface9* surface, const dmimage::Surface& texels) {
  D3DLOCKED_RECT locked;
  HRESULT hr = surface->LockRect(&locked, nullptr, 0);
  if (FAILED(hr)) return hr;
  const std::size_t rowBytes = dmimage::RowPitch(texels.format, texels.width);
  const std::uint32_t rows = dmimage::RowCount(texels.format, texels.height);
  // Both pitches may be larger than a row's bytes but not smaller, and the source must hold all
  // its rows. Because the pitches may differ, the copy goes row by row.
  if (locked.Pitch < 0 || static_cast<std::size_t>(locked.Pitch) < rowBytes || texels.pitch < rowBytes ||
      texels.data.size() < texels.pitch * rows) {
    surface->UnlockRect();
    return D3DERR_INVALIDCALL;
  }
  for (std::uint32_t y = 0; y < rows; ++y)
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(locked.Pitch) * y,
                texels.data.data() + texels.pitch * y, rowBytes);
  return surface->UnlockRect();
}

// Appends to out without clearing it, so callers pass an empty vector. An empty file counts as
// read and returns true; callers test for no data themselves.
bool ReadWholeFile(LPCSTR path, std::vector<std::uint8_t>* out) {
  if (!path) return false;
  std::FILE* f = std::fopen(dmplat::HostPath(path).c_str(), "rb");
  if (!f) return false;
  bool ok = true;
  // Running out of memory is caught here so that the file is closed on that path too.
  try {
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    ok = !std::ferror(f);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  std::fclose(f);
  return ok;
}

namespace {

// The format and file type are cast, not mapped, so the dmimage values must equal the D3DFORMAT
// and D3DXIMAGE_FILEFORMAT numbers.
void FillInfo(const dmimage::FileInfo& info, D3DXIMAGE_INFO* out) {
  out->Width = info.width;
  out->Height = info.height;
  out->Depth = 1;
  out->MipLevels = info.mipLevels;
  out->Format = static_cast<D3DFORMAT>(info.format);
  out->ResourceType = info.cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
  out->ImageFileFormat = static_cast<D3DXIMAGE_FILEFORMAT>(info.type);
}

}  // namespace

// Accepts null because the loading functions pass on the caller's optional pSrcInfo.
void FillImageInfo(const dmimage::FileInfo& info, D3DXIMAGE_INFO* out) {
  if (out) FillInfo(info, out);
}

}  // namespace dmd3dx

using namespace dmd3dx;

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize,
                                                D3DXIMAGE_INFO* pSrcInfo) {
  if (!pSrcData || SrcDataSize == 0 || !pSrcInfo) return D3DERR_INVALIDCALL;
  dmimage::FileInfo info;
  const HRESULT hr =
      ToHresult(dmimage::ReadInfo(static_cast<const std::uint8_t*>(pSrcData), SrcDataSize, &info));
  // On failure the caller's structure is left untouched.
  if (SUCCEEDED(hr)) FillImageInfo(info, pSrcInfo);
  return hr;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
  std::vector<std::uint8_t> data;
  if (!pSrcFile || !pSrcInfo || !ReadWholeFile(pSrcFile, &data)) return D3DERR_INVALIDCALL;
  if (data.empty()) return D3DXERR_INVALIDDATA;
  return D3DXGetImageInfoFromFileInMemory(data.data(), static_cast<UINT>(data.size()), pSrcInfo);
}

namespace {

// The source image cut to pSrcRect, keyed, and written into the destination rectangle.
HRESULT LoadFromImage(IDirect3DSurface9* dest, const RECT* destRect, const dmimage::Image& source,
                      const RECT* srcRect, DWORD Filter, D3DCOLOR ColorKey) {
  // The shared last step of the surface loading functions. The filter is settled before any texels
  // are copied.
  const std::uint32_t filter = ResolveFilter(Filter, kDefaultFilter);
  if (!filter) return D3DERR_INVALIDCALL;
  // A copy is needed even without a rectangle, since keying changes texels and source is const.
  dmimage::Image part;
  if (srcRect) {
    if (!Crop(source, *srcRect, &part)) return D3DERR_INVALIDCALL;
  } else {
    part = source;
  }
  // Keying comes before the scaling in WriteSurface: a filter blends neighbouring colours, and
  // blended texels would no longer equal the key.
  ApplyColourKey(&part, ColorKey);
  return WriteSurface(dest, destRect, part, filter);
}

}  // namespace

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface, const PALETTEENTRY*,
                                               const RECT* pDestRect, LPCVOID pSrcData, UINT SrcDataSize,
                                               const RECT* pSrcRect, DWORD Filter, D3DCOLOR ColorKey,
                                               D3DXIMAGE_INFO* pSrcInfo) {
  if (!pDestSurface || !pSrcData || SrcDataSize == 0) return D3DERR_INVALIDCALL;
  dmimage::LoadedFile file;
  HRESULT hr = ToHresult(dmimage::LoadFile(static_cast<const std::uint8_t*>(pSrcData), SrcDataSize, &file));
  if (FAILED(hr)) return hr;
  dmimage::Image image;
  // Just the first face's top level is loaded, whatever else the file holds. pSrcInfo later
  // describes the file, not the part cut out by pSrcRect.
  hr = ToHresult(dmimage::SurfaceToRgba(file.faces[0][0], &image));
  if (FAILED(hr)) return hr;
  hr = LoadFromImage(pDestSurface, pDestRect, image, pSrcRect, Filter, ColorKey);
  if (SUCCEEDED(hr)) FillImageInfo(file.info, pSrcInfo);
  return hr;
}

HRESULT WINAPI D3DXLoadSurfaceFromMemory(IDirect3DSurface9* pDestSurface, const PALETTEENTRY*,
                                         const RECT* pDestRect, LPCVOID pSrcMemory, D3DFORMAT SrcFormat,
                                         UINT SrcPitch, const PALETTEENTRY*, const RECT* pSrcRect,
                                         DWORD Filter, D3DCOLOR ColorKey) {
  // The source rectangle is required here, as nothing else gives the size of the image in memory.
  if (!pDestSurface || !pSrcMemory || !pSrcRect || pSrcRect->left < 0 || pSrcRect->top < 0 ||
      pSrcRect->right <= pSrcRect->left || pSrcRect->bottom <= pSrcRect->top)
    return D3DERR_INVALIDCALL;
  const dmimage::Format format = static_cast<dmimage::Format>(SrcFormat);
  if (!dmimage::IsKnownFormat(format)) return D3DERR_INVALIDCALL;
  // The rectangle addresses the memory: decode from its first row and column.
  const bool blocks = dmimage::IsCompressed(format);
  // Compressed texels can be addressed only in whole 4x4 blocks, so the rectangle has to start on
  // a block edge.
  if (blocks && (pSrcRect->left % 4 || pSrcRect->top % 4)) return D3DERR_INVALIDCALL;
  // For a 32-bit format, left 10 gives 10 * 32 / 8 = 40 bytes. For a compressed format SrcPitch
  // spans one row of blocks, so top 8 means block row 2.
  const std::size_t column =
      blocks ? dmimage::RowPitch(format, static_cast<std::uint32_t>(pSrcRect->left))
             : static_cast<std::size_t>(pSrcRect->left) * dmimage::BitsPerPixel(format) / 8;
  const std::size_t row =
      blocks ? static_cast<std::size_t>(pSrcRect->top / 4) : static_cast<std::size_t>(pSrcRect->top);
  const std::uint8_t* start = static_cast<const std::uint8_t*>(pSrcMemory) + row * SrcPitch + column;
  dmimage::Image image;
  HRESULT hr = ToHresult(dmimage::DecodeToRgba(
      format, start, SrcPitch, static_cast<std::uint32_t>(pSrcRect->right - pSrcRect->left),
      static_cast<std::uint32_t>(pSrcRect->bottom - pSrcRect->top), &image));
  if (FAILED(hr)) return hr;
  // No source rectangle is passed: the image already holds just that part, and cropping again
  // would apply the offset twice.
  return LoadFromImage(pDestSurface, pDestRect, image, nullptr, Filter, ColorKey);
}

HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface9* pDestSurface, const PALETTEENTRY*,
                                          const RECT* pDestRect, IDirect3DSurface9* pSrcSurface,
                                          const PALETTEENTRY*, const RECT* pSrcRect, DWORD Filter,
                                          D3DCOLOR ColorKey) {
  if (!pDestSurface || !pSrcSurface) return D3DERR_INVALIDCALL;
  dmimage::Image image;
  // The source is unlocked again before the destination is locked, so the two locks never overlap.
  const HRESULT hr = ReadSurface(pSrcSurface, &image);
  if (FAILED(hr)) return hr;
  return LoadFromImage(pDestSurface, pDestRect, image, pSrcRect, Filter, ColorKey);
}

HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface, const PALETTEENTRY*,
                                      const RECT* pSrcRect) {
  if (!pDestFile || !*pDestFile || !pSrcSurface) return D3DERR_INVALIDCALL;
  if (DestFormat != D3DXIFF_BMP && DestFormat != D3DXIFF_JPG) return D3DERR_INVALIDCALL;
  dmimage::Image image;
  D3DSURFACE_DESC desc;
  HRESULT hr = ReadSurface(pSrcSurface, &image, &desc);
  if (FAILED(hr)) return hr;
  if (pSrcRect) {
    dmimage::Image part;
    if (!Crop(image, *pSrcRect, &part)) return D3DERR_INVALIDCALL;
    image = std::move(part);
  }
  // The file is encoded completely in memory before the destination is opened, so a failed
  // encoding leaves an existing file as it was.
  std::vector<std::uint8_t> bytes;
  hr = ToHresult(DestFormat == D3DXIFF_BMP ? dmimage::WriteBmp(image, dmimage::HasAlpha(desc.Format), &bytes)
                                           : dmimage::WriteJpeg(image, 90, &bytes));
  if (FAILED(hr)) return hr;
  const std::string host = dmplat::HostPath(pDestFile);
  std::FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return D3DERR_INVALIDCALL;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered bytes, so a full disk may show only here. It runs whether or not the
  // write succeeded.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    // Removes the incomplete file so that it is not taken for a finished image.
    std::remove(host.c_str());
    return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}
