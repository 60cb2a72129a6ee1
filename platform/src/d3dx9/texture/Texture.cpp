// D3DX texture creation: requirements against the device, empty textures, and textures from image
// files in memory, on disk and in module resources.
#include <libloaderapi.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "d3dx9/texture/TextureInternal.h"

namespace dmd3dx {
namespace {

// Counts the levels down to 1x1, led by the larger side: 256x64 gives 9, and 5x3 gives 3 (5, 2,
// 1). A size of 0 still gives 1.
UINT FullChain(UINT width, UINT height) {
  UINT levels = 1;
  for (UINT e = std::max(width, height); e > 1; e /= 2) ++levels;
  return levels;
}

// Rounds up and keeps exact powers: 300 becomes 512, 256 stays and 0 becomes 1. The loop stops at
// 0x80000000, since one more shift would make p zero and the loop would never end.
UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// These values ask for a size instead of giving one. CheckRequirements replaces them with 256; the
// file loaders resolve them earlier through SizeFromFile.
bool IsSizeWish(UINT v) {
  return v == 0 || v == D3DX_DEFAULT || v == D3DX_DEFAULT_NONPOW2 || v == D3DX_FROM_FILE;
}

// Whether the device takes textures of this format with this usage.
bool FormatSupported(IDirect3DDevice9* device, D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) {
  IDirect3D9* d3d = nullptr;
  if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return true;  // nothing to ask: take the wish
  D3DDEVICE_CREATION_PARAMETERS params;
  D3DDISPLAYMODE mode;
  // Stays true when the creation parameters or the display mode cannot be read, so a failed query
  // does not rule a format out.
  bool ok = true;
  if (SUCCEEDED(device->GetCreationParameters(&params)) &&
      SUCCEEDED(d3d->GetAdapterDisplayMode(params.AdapterOrdinal, &mode)))
    ok = SUCCEEDED(
        d3d->CheckDeviceFormat(params.AdapterOrdinal, params.DeviceType, mode.Format, usage, type, format));
  // GetDirect3D hands out a reference of its own, which must be given back.
  d3d->Release();
  return ok;
}

// The wished format, or the closest one the device supports; D3DFMT_UNKNOWN when none.
D3DFORMAT ChooseFormat(IDirect3DDevice9* device, D3DFORMAT wish, DWORD usage, D3DRESOURCETYPE type) {
  // D3DX_DEFAULT is an unsigned number and not a D3DFORMAT member, so the wish is cast for that
  // comparison.
  if (wish == D3DFMT_UNKNOWN || wish == D3DFMT_FROM_FILE || static_cast<UINT>(wish) == D3DX_DEFAULT)
    wish = D3DFMT_A8R8G8B8;
  if (FormatSupported(device, wish, usage, type)) return wish;
  // Both lists are in order of preference, and the first supported entry wins. A wish with alpha
  // gets only formats with alpha; an opaque wish may end at A8R8G8B8 as its last resort.
  static const D3DFORMAT kWithAlpha[] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8B8G8R8};
  static const D3DFORMAT kOpaque[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A8R8G8B8};
  const bool alpha = dmimage::HasAlpha(static_cast<dmimage::Format>(wish));
  for (D3DFORMAT f : alpha ? kWithAlpha : kOpaque)
    if (FormatSupported(device, f, usage, type)) return f;
  return D3DFMT_UNKNOWN;
}

// Fits a wished size, level count and format to the device. Each pointer may be null and is both
// input and output. The results are written back only at the end, so a failure leaves the caller's
// values alone.
HRESULT CheckRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                          D3DFORMAT* format, D3DRESOURCETYPE type) {
  if (!device) return D3DERR_INVALIDCALL;
  D3DCAPS9 caps;
  std::memset(&caps, 0, sizeof caps);
  HRESULT hr = device->GetDeviceCaps(&caps);
  if (FAILED(hr)) return hr;
  UINT w = width && !IsSizeWish(*width) ? *width : 256;
  UINT h = height && !IsSizeWish(*height) ? *height : 256;
  // Cube faces are square, so the height passed in is ignored for cubes.
  if (type == D3DRTYPE_CUBETEXTURE) h = w;
  const UINT wishLevels = levels ? *levels : 0;
  // The format is settled before the size, because a compressed one adds a rounding step below.
  const D3DFORMAT chosen = ChooseFormat(device, format ? *format : D3DFMT_UNKNOWN, usage, type);
  if (chosen == D3DFMT_UNKNOWN) return D3DERR_NOTAVAILABLE;
  const DWORD pow2Cap = type == D3DRTYPE_CUBETEXTURE ? D3DPTEXTURECAPS_CUBEMAP_POW2 : D3DPTEXTURECAPS_POW2;
  // Devices with conditional support take other sizes for plain textures with a single level. That
  // level has to be asked for: with one level 300x200 stays, while 0 means a full chain and gives
  // 512x256 on a device that wants powers of two.
  const bool conditional =
      (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) && wishLevels == 1 && type == D3DRTYPE_TEXTURE;
  if ((caps.TextureCaps & pow2Cap) && !conditional) {
    w = NextPow2(w);
    h = NextPow2(h);
  }
  // Follows the power-of-two step, and the larger of two powers is itself one, so both rules hold
  // afterwards.
  if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) w = h = std::max(w, h);
  if (dmimage::IsCompressed(static_cast<dmimage::Format>(chosen))) {
    // Rounds up to whole 4x4 blocks: 5 becomes 8 and 8 stays.
    w = (w + 3) & ~3u;
    h = (h + 3) & ~3u;
  }
  // A limit of 0 is taken as no limit reported; applying it would shrink the size to 0.
  if (caps.MaxTextureWidth) w = std::min<UINT>(w, caps.MaxTextureWidth);
  if (caps.MaxTextureHeight) h = std::min<UINT>(h, caps.MaxTextureHeight);
  const bool mipmaps = type == D3DRTYPE_CUBETEXTURE ? (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) != 0
                                                    : (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) != 0;
  // Counted from the final size, after rounding and limits. A request for 20 levels at 256x256 is
  // cut to 9.
  const UINT full = FullChain(w, h);
  UINT l = (wishLevels == 0 || wishLevels == D3DX_DEFAULT || wishLevels == D3DX_FROM_FILE)
               ? full
               : std::min(wishLevels, full);
  // Without mipmap support for this texture type a single level remains, whatever was asked for.
  if (!mipmaps) l = 1;
  if (width) *width = w;
  if (height) *height = h;
  if (levels) *levels = l;
  if (format) *format = chosen;
  return D3D_OK;
}

// A size from the file: D3DX_DEFAULT (and 0) rounds up to a power of two, the others keep it.
UINT SizeFromFile(UINT wish, UINT fileSize) {
  // A file width of 300 thus gives 512 by default and 300 with D3DX_DEFAULT_NONPOW2. The result is
  // still a wish: CheckRequirements may change it to suit the device.
  if (wish == 0 || wish == D3DX_DEFAULT) return NextPow2(fileSize);
  if (wish == D3DX_DEFAULT_NONPOW2 || wish == D3DX_FROM_FILE) return fileSize;
  return wish;
}

// The format a texture of the file takes when the caller leaves it open.
D3DFORMAT FormatFromFile(D3DFORMAT wish, dmimage::Format fileFormat) {
  if (wish != D3DFMT_UNKNOWN && wish != D3DFMT_FROM_FILE) return wish;
  switch (fileFormat) {
    // Palette indices become a format that stores colour and alpha in each texel.
    case dmimage::fmt::kP8:
    case dmimage::fmt::kA8P8:
      return D3DFMT_A8R8G8B8;
    case dmimage::fmt::kR8G8B8:  // 24-bit texels are for files, not textures
      return D3DFMT_X8R8G8B8;
    // Other formats keep their number, as dmimage formats share the D3DFORMAT values.
    default:
      return static_cast<D3DFORMAT>(fileFormat);
  }
}

// Carries what Prepare has worked out to the 2D and the cube creation code. The file's texels are
// indexed by face and then by level. Both filters are non-zero once Prepare has succeeded.
struct Prepared {
  dmimage::LoadedFile file;
  std::uint32_t filter = 0;
  std::uint32_t mipFilter = 0;
};

// Decodes the file, leaves out the DDS levels the mip filter asks to skip and resolves the filters.
HRESULT Prepare(LPCVOID data, UINT size, DWORD Filter, DWORD MipFilter, Prepared* out) {
  if (!data || size == 0) return D3DERR_INVALIDCALL;
  UINT skip = 0;
  // D3DX_DEFAULT has all its bits set and would read as a request to skip the maximum number of
  // levels, so it is left out here.
  if (MipFilter != D3DX_DEFAULT) {
    skip = (MipFilter >> D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) & D3DX_SKIP_DDS_MIP_LEVELS_MASK;
    // The skip count is cleared from the value so that ResolveFilter sees only filter bits.
    MipFilter &= ~(static_cast<DWORD>(D3DX_SKIP_DDS_MIP_LEVELS_MASK) << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT);
  }
  // The filters are checked before the file is decoded, so a bad one fails early.
  out->filter = ResolveFilter(Filter, kDefaultFilter);
  out->mipFilter = ResolveFilter(MipFilter, kDefaultMipFilter);
  if (!out->filter || !out->mipFilter) return D3DERR_INVALIDCALL;
  // Without scaling a smaller level would only be a corner of the one above.
  if ((out->mipFilter & 0xFFFF) == dmimage::kFilterNone)
    out->mipFilter = (out->mipFilter & ~0xFFFFu) | dmimage::kFilterPoint;
  HRESULT hr = ToHresult(dmimage::LoadFile(static_cast<const std::uint8_t*>(data), size, &out->file));
  if (FAILED(hr)) return hr;
  // The skip count applies to DDS files only and is ignored for other types.
  if (skip && out->file.info.type == dmimage::FileType::kDds) {
    for (auto& face : out->file.faces) {
      // At least one level of each face stays: a skip of 3 on a face with 2 levels drops just 1.
      // The subtraction relies on no face being empty.
      const std::size_t drop = std::min<std::size_t>(skip, face.size() - 1);
      face.erase(face.begin(), face.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    // The info must follow the dropped levels, since sizes and level counts are derived from it. A
    // 256x256 file with one level skipped counts as 128x128 from here on, also in the caller's
    // pSrcInfo.
    out->file.info.width = out->file.faces[0][0].width;
    out->file.info.height = out->file.faces[0][0].height;
    out->file.info.mipLevels = static_cast<std::uint32_t>(out->file.faces[0].size());
  }
  return D3D_OK;
}

// Turns the decoded file into a 2D texture. The output pointer and pSrcInfo are set only once
// every level is filled, so the caller never receives a partly filled texture.
HRESULT CreateFromPrepared(IDirect3DDevice9* device, Prepared& p, UINT Width, UINT Height, UINT MipLevels,
                           DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, D3DCOLOR ColorKey,
                           D3DXIMAGE_INFO* pSrcInfo, IDirect3DTexture9** ppTexture) {
  const dmimage::FileInfo& info = p.file.info;
  UINT w = SizeFromFile(Width, info.width), h = SizeFromFile(Height, info.height);
  // Only D3DX_FROM_FILE takes the file's level count; 0 and D3DX_DEFAULT go on to
  // CheckRequirements, which makes them a full chain.
  UINT levels = MipLevels == D3DX_FROM_FILE ? info.mipLevels : MipLevels;
  D3DFORMAT format = FormatFromFile(Format, info.format);
  HRESULT hr = CheckRequirements(device, &w, &h, &levels, Usage, &format, D3DRTYPE_TEXTURE);
  if (FAILED(hr)) return hr;
  // The device may support formats dmimage has no encoder for. They are refused before a texture
  // exists.
  if (!dmimage::IsKnownFormat(static_cast<dmimage::Format>(format))) return D3DERR_INVALIDCALL;
  IDirect3DTexture9* texture = nullptr;
  hr = device->CreateTexture(w, h, levels, Usage, format, Pool, &texture, nullptr);
  if (FAILED(hr)) return hr;
  // The texture is asked for its real level count, which is what has to be filled, instead of
  // relying on the number requested.
  const UINT made = texture->GetLevelCount();
  // FillChain gets its surfaces through a callback, so the same code fills a 2D texture and one
  // face of a cube.
  hr = FillChain([texture](UINT level, IDirect3DSurface9** s) { return texture->GetSurfaceLevel(level, s); },
                 made, p.file.faces[0], p.filter, p.mipFilter, ColorKey);
  // The texture is still owned here and must be released, as the caller has no pointer to it.
  if (FAILED(hr)) {
    texture->Release();
    return hr;
  }
  FillImageInfo(info, pSrcInfo);
  *ppTexture = texture;
  return D3D_OK;
}

// A BITMAP resource is a bitmap file without its 14-byte file header.
bool BitmapFile(const std::uint8_t* dib, std::size_t size, std::vector<std::uint8_t>* out) {
  // Sixteen bytes cover every field read before the next size test: the header size at 0, and the
  // bit depth at 10 or at 14.
  if (size < 16) return false;
  // The first field is the header's own size, lowest byte first. The top byte is cast before its
  // shift so that it cannot run into the sign bit of an int.
  const std::uint32_t header =
      dib[0] | (dib[1] << 8) | (dib[2] << 16) | (static_cast<std::uint32_t>(dib[3]) << 24);
  if (header < 12 || header > size) return false;
  std::uint32_t bpp, compression = 0, colours = 0;
  // The old 12-byte header has 16-bit dimensions, which puts the bit depth at offset 10, and it
  // has no compression or colour count fields.
  if (header == 12) {
    bpp = dib[10] | (dib[11] << 8);
  } else {
    // The colour count ends at byte 35, so 36 bytes are needed before it is read.
    if (size < 36) return false;
    bpp = dib[14] | (dib[15] << 8);
    compression = dib[16] | (dib[17] << 8) | (dib[18] << 16) | (static_cast<std::uint32_t>(dib[19]) << 24);
    colours = dib[32] | (dib[33] << 8) | (dib[34] << 16) | (static_cast<std::uint32_t>(dib[35]) << 24);
  }
  // A count of 0 means a full palette: 2 entries at 1 bit, 256 at 8 bits.
  if (bpp <= 8 && colours == 0) colours = 1u << bpp;
  if (bpp > 8) colours = 0;
  if (colours > 256) return false;
  // Palette entries take 3 bytes after the old header and 4 after the others. A 40-byte header
  // with 8 bits and a full palette gives 14 + 40 + 256 * 4 = 1078. The 64-bit sum cannot wrap
  // before the range test below.
  std::uint64_t offBits = 14 + static_cast<std::uint64_t>(header) + colours * (header == 12 ? 3u : 4u);
  // With a 40-byte header the colour masks come after it and push the texels back: three masks of
  // 4 bytes for compression 3, four for compression 6.
  if (header == 40 && compression == 3) offBits += 12;
  if (header == 40 && compression == 6) offBits += 16;
  // The file header stores both the total size and the texel offset in 32 bits.
  if (offBits > 0xFFFFFFFFu || size > 0xFFFFFFFFu - 14) return false;
  const std::uint32_t total = static_cast<std::uint32_t>(size + 14);
  const std::uint32_t off = static_cast<std::uint32_t>(offBits);
  // The signature, the total size, four reserved zero bytes and the texel offset, with both
  // numbers lowest byte first. A total of 1078 is written as 36 04 00 00 in hex.
  const std::uint8_t head[14] = {'B',
                                 'M',
                                 static_cast<std::uint8_t>(total),
                                 static_cast<std::uint8_t>(total >> 8),
                                 static_cast<std::uint8_t>(total >> 16),
                                 static_cast<std::uint8_t>(total >> 24),
                                 0,
                                 0,
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(off),
                                 static_cast<std::uint8_t>(off >> 8),
                                 static_cast<std::uint8_t>(off >> 16),
                                 static_cast<std::uint8_t>(off >> 24)};
  // Running out of memory gives false as well, so the resource loader reports it as invalid data.
  try {
    out->assign(head, head + 14);
    out->insert(out->end(), dib, dib + size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace
}  // namespace dmd3dx

using namespace dmd3dx;

HRESULT WINAPI D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                            UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat, D3DPOOL) {
  return CheckRequirements(pDevice, pWidth, pHeight, pNumMipLevels, Usage, pFormat, D3DRTYPE_TEXTURE);
}

HRESULT WINAPI D3DXCheckCubeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pSize, UINT* pNumMipLevels,
                                                DWORD Usage, D3DFORMAT* pFormat, D3DPOOL) {
  // CheckRequirements works on two sides, so a cube passes a local height that is dropped
  // afterwards. The caller gets back only the width as the size.
  UINT height = pSize ? *pSize : D3DX_DEFAULT;
  return CheckRequirements(pDevice, pSize, &height, pNumMipLevels, Usage, pFormat, D3DRTYPE_CUBETEXTURE);
}

HRESULT WINAPI D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels,
                                 DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  // The parameters are the function's own copies, so they can serve as the in and out values of
  // the check. CreateTexture below then gets the adjusted numbers, not the wishes.
  HRESULT hr = CheckRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, D3DRTYPE_TEXTURE);
  if (FAILED(hr)) return hr;
  return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT WINAPI D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                                     D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
  *ppCubeTexture = nullptr;
  // The cube check adjusts the size, level count and format in place before the creation call uses
  // them.
  HRESULT hr = D3DXCheckCubeTextureRequirements(pDevice, &Size, &MipLevels, Usage, &Format, Pool);
  if (FAILED(hr)) return hr;
  return pDevice->CreateCubeTexture(Size, MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                   UINT SrcDataSize, UINT Width, UINT Height, UINT MipLevels,
                                                   DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                   DWORD MipFilter, D3DCOLOR ColorKey,
                                                   D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                   IDirect3DTexture9** ppTexture) {
  if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  // The file is decoded into vectors, which may throw. The exception is turned into a result here
  // because callers of this API expect an HRESULT.
  try {
    Prepared prepared;
    HRESULT hr = Prepare(pSrcData, SrcDataSize, Filter, MipFilter, &prepared);
    if (FAILED(hr)) return hr;
    return CreateFromPrepared(pDevice, prepared, Width, Height, MipLevels, Usage, Format, Pool, ColorKey,
                              pSrcInfo, ppTexture);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Uses the defaults throughout: a full mip chain, the file's format, the managed pool and no
// colour key. A 300x200 image is rounded up to 512x256 before the device's limits apply.
HRESULT WINAPI D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize, IDirect3DTexture9** ppTexture) {
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                             D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            IDirect3DTexture9** ppTexture) {
  if (!pDevice || !pSrcFile || !ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  std::vector<std::uint8_t> data;
  // A file that cannot be read is an invalid call, while one that is empty or too long for a UINT
  // is invalid data.
  if (!ReadWholeFile(pSrcFile, &data)) return D3DERR_INVALIDCALL;
  if (data.empty() || data.size() > 0xFFFFFFFFu) return D3DXERR_INVALIDDATA;
  // data must stay alive until this call returns, as the function works directly on its bytes.
  return D3DXCreateTextureFromFileInMemoryEx(pDevice, data.data(), static_cast<UINT>(data.size()), Width,
                                             Height, MipLevels, Usage, Format, Pool, Filter, MipFilter,
                                             ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile,
                                          IDirect3DTexture9** ppTexture) {
  return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                      nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceExA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                                LPCSTR pSrcResource, UINT Width, UINT Height, UINT MipLevels,
                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture) {
  if (!pDevice || !pSrcResource || !ppTexture) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  // Gets the address and size of a resource's bytes. They belong to the loaded module, so nothing
  // is freed here.
  auto bytesOf = [hSrcModule](HRSRC info, const std::uint8_t** data, DWORD* size) {
    HGLOBAL handle = LoadResource(hSrcModule, info);
    *data = static_cast<const std::uint8_t*>(LockResource(handle));
    *size = SizeofResource(hSrcModule, info);
    return *data != nullptr && *size > 0;
  };
  const std::uint8_t* data = nullptr;
  DWORD size = 0;
  // Raw data is looked up first and passed on as a complete image file. Once such a resource is
  // found the search ends: if it is empty, no bitmap of the same name is tried.
  if (HRSRC info = FindResourceA(hSrcModule, pSrcResource, RT_RCDATA)) {
    if (!bytesOf(info, &data, &size)) return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, data, size, Width, Height, MipLevels, Usage, Format,
                                               Pool, Filter, MipFilter, ColorKey, pSrcInfo, pPalette,
                                               ppTexture);
  }
  if (HRSRC info = FindResourceA(hSrcModule, pSrcResource, RT_BITMAP)) {
    // Holds the bitmap with its file header put back, which the decoder needs. The vector has to
    // outlive the call that reads it.
    std::vector<std::uint8_t> file;
    if (!bytesOf(info, &data, &size) || !BitmapFile(data, size, &file)) return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, file.data(), static_cast<UINT>(file.size()), Width,
                                               Height, MipLevels, Usage, Format, Pool, Filter, MipFilter,
                                               ColorKey, pSrcInfo, pPalette, ppTexture);
  }
  // Reached when the name exists under neither resource type.
  return D3DXERR_INVALIDDATA;
}

HRESULT WINAPI D3DXCreateTextureFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                              LPCSTR pSrcResource, IDirect3DTexture9** ppTexture) {
  return D3DXCreateTextureFromResourceExA(pDevice, hSrcModule, pSrcResource, D3DX_DEFAULT, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                          D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                       UINT SrcDataSize, UINT Size, UINT MipLevels,
                                                       DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                       DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                       IDirect3DCubeTexture9** ppCubeTexture) {
  if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
  *ppCubeTexture = nullptr;
  try {
    Prepared p;
    HRESULT hr = Prepare(pSrcData, SrcDataSize, Filter, MipFilter, &p);
    if (FAILED(hr)) return hr;
    const dmimage::FileInfo& info = p.file.info;
    // A plain image is not spread over a cube: the file must be marked as a cube and hold all six
    // faces, which the loop below indexes without further checks.
    if (!info.cube || p.file.faces.size() != 6) return D3DXERR_INVALIDDATA;
    // The width alone decides the size, since cube faces are square.
    UINT size = SizeFromFile(Size, info.width);
    UINT levels = MipLevels == D3DX_FROM_FILE ? info.mipLevels : MipLevels;
    D3DFORMAT format = FormatFromFile(Format, info.format);
    hr = D3DXCheckCubeTextureRequirements(pDevice, &size, &levels, Usage, &format, Pool);
    if (FAILED(hr)) return hr;
    if (!dmimage::IsKnownFormat(static_cast<dmimage::Format>(format))) return D3DERR_INVALIDCALL;
    IDirect3DCubeTexture9* cube = nullptr;
    hr = pDevice->CreateCubeTexture(size, levels, Usage, format, Pool, &cube, nullptr);
    if (FAILED(hr)) return hr;
    const UINT made = cube->GetLevelCount();
    // One number picks both the cube face and the file's face, so the file's faces must be in
    // D3DCUBEMAP_FACES order. The loop ends at the first face that fails.
    for (UINT face = 0; face < 6 && SUCCEEDED(hr); ++face) {
      const D3DCUBEMAP_FACES f = static_cast<D3DCUBEMAP_FACES>(face);
      hr = FillChain(
          [cube, f](UINT level, IDirect3DSurface9** s) { return cube->GetCubeMapSurface(f, level, s); }, made,
          p.file.faces[face], p.filter, p.mipFilter, ColorKey);
    }
    // As with the 2D texture, a cube that was only partly filled is released and not handed out.
    if (FAILED(hr)) {
      cube->Release();
      return hr;
    }
    FillImageInfo(info, pSrcInfo);
    *ppCubeTexture = cube;
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                     UINT SrcDataSize,
                                                     IDirect3DCubeTexture9** ppCubeTexture) {
  // The same defaults as for 2D textures; the single size replaces the width and height.
  return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                                 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                 D3DX_DEFAULT, 0, nullptr, nullptr, ppCubeTexture);
}

// Rebuilds every level after SrcLevel, each from the one before it, for a 2D texture or for all
// faces of a cube. If a step fails, the levels already written keep their new contents.
HRESULT WINAPI D3DXFilterTexture(IDirect3DBaseTexture9* pBaseTexture, const PALETTEENTRY*, UINT SrcLevel,
                                 DWORD Filter) {
  if (!pBaseTexture) return D3DERR_INVALIDCALL;
  const std::uint32_t filter = ResolveFilter(Filter, dmimage::kFilterBox | dmimage::kFilterDither);
  if (!filter) return D3DERR_INVALIDCALL;
  // The low 16 bits select the kind of filter. Without scaling each level would be a corner of its
  // source, so point sampling takes its place while the flags above are kept.
  const std::uint32_t mipFilter =
      (filter & 0xFFFF) == dmimage::kFilterNone ? (filter & ~0xFFFFu) | dmimage::kFilterPoint : filter;
  if (SrcLevel == D3DX_DEFAULT) SrcLevel = 0;
  const UINT levels = pBaseTexture->GetLevelCount();
  // SrcLevel may be the last level; the level loop then has nothing to do and the call succeeds.
  if (SrcLevel >= levels) return D3DERR_INVALIDCALL;
  const D3DRESOURCETYPE type = pBaseTexture->GetType();
  // Checked before the casts in surfaceAt, which are valid only for these two types.
  if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
  const UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  try {
    for (UINT face = 0; face < faces; ++face) {
      // Hides the difference between the two texture types. It captures the current face by
      // reference, so it is made anew for each pass of the loop.
      auto surfaceAt = [&](UINT level, IDirect3DSurface9** s) -> HRESULT {
        if (type == D3DRTYPE_TEXTURE)
          return static_cast<IDirect3DTexture9*>(pBaseTexture)->GetSurfaceLevel(level, s);
        return static_cast<IDirect3DCubeTexture9*>(pBaseTexture)
            ->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, s);
      };
      IDirect3DSurface9* source = nullptr;
      HRESULT hr = surfaceAt(SrcLevel, &source);
      if (FAILED(hr)) return hr;
      dmimage::Image previous;
      hr = ReadSurface(source, &previous);
      // The texels are already copied into previous, so the surface is released before the result
      // is tested and no path leaks it.
      source->Release();
      if (FAILED(hr)) return hr;
      for (UINT level = SrcLevel + 1; level < levels; ++level) {
        IDirect3DSurface9* surface = nullptr;
        hr = surfaceAt(level, &surface);
        if (FAILED(hr)) return hr;
        D3DSURFACE_DESC desc;
        // From here on failures are collected in hr and not returned at once, so that the Release
        // below runs in every case.
        hr = surface->GetDesc(&desc);
        dmimage::Image image;
        if (SUCCEEDED(hr))
          hr = ToHresult(dmimage::Resize(previous, desc.Width, desc.Height, mipFilter, &image));
        if (SUCCEEDED(hr)) hr = WriteSurface(surface, nullptr, image, mipFilter);
        surface->Release();
        if (FAILED(hr)) return hr;
        // The next level starts from this RGBA image and not from the surface just written, so the
        // rounding, dithering or block compression of one level does not build up in the next.
        previous = std::move(image);
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}
