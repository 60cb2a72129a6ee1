// D3DX textures: loading, saving, filtering.
#pragma once

#include <d3d9.h>
#include <windef.h>

#ifndef D3DXERR_INVALIDDATA
// Comes to 0x88760B59: severity bit, facility 0x876, code 2905. The guard keeps a definition from
// a header included earlier.
#define D3DXERR_INVALIDDATA MAKE_HRESULT(1, 0x876, 2905)
#endif

// Sizes, mip counts and formats: take them from the image or choose the usual value.
#define D3DX_DEFAULT ((UINT)-1)
// Equals 0xFFFFFFFE, one below D3DX_DEFAULT. These markers sit at the top of the UINT range, so
// code that takes a size or level count must test for them before doing arithmetic with it.
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
#define D3DX_FROM_FILE ((UINT)-3)
// Same bit pattern as D3DX_FROM_FILE (0xFFFFFFFD), cast because format parameters are typed
// D3DFORMAT.
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)

// Filters: one type in the low bits, with flags.
#define D3DX_FILTER_NONE (1 << 0)
// The filter types are consecutive numbers, not bits, so exactly one may be chosen:
// D3DX_FILTER_NONE | D3DX_FILTER_POINT is 1 | 2 = 3, which reads as D3DX_FILTER_LINEAR. Code that
// reads a filter has to isolate the low bits and compare them as a whole.
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
// The mirror flags start at bit 16, clear of the type numbers, and can be combined freely with a
// type and with each other.
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_MIRROR_W (4 << 16)
// 7 << 16 is U, V and W together (1 | 2 | 4), so a test for one axis must use that axis's own bit.
#define D3DX_FILTER_MIRROR (7 << 16)
#define D3DX_FILTER_DITHER (1 << 19)
// Bit 20, next to D3DX_FILTER_DITHER at bit 19.
#define D3DX_FILTER_DITHER_DIFFUSION (2 << 19)
#define D3DX_FILTER_SRGB_IN (1 << 21)
#define D3DX_FILTER_SRGB_OUT (2 << 21)
// 3 << 21 sets both D3DX_FILTER_SRGB_IN (bit 21) and D3DX_FILTER_SRGB_OUT (bit 22).
#define D3DX_FILTER_SRGB (3 << 21)

// Leading mip levels of a DDS file to leave out, carried in the mip filter.
#define D3DX_SKIP_DDS_MIP_LEVELS_MASK 0x1F
// The five-bit count occupies bits 26 to 30, above the highest filter flag (bit 22) and below the
// sign bit, so it can share a DWORD with the type and flags.
#define D3DX_SKIP_DDS_MIP_LEVELS_SHIFT 26
// D3DX_DEFAULT is replaced by D3DX_FILTER_BOX because its all-ones value would swamp the count:
// (2, D3DX_DEFAULT) gives (2 << 26) | 5 = 0x08000005. The mask wraps larger counts, so 32 becomes
// 0. A plain D3DX_DEFAULT mip filter would decode as 31 skipped levels and has to be recognised
// before the count is extracted. The filter argument can be evaluated twice, so pass one without
// side effects.
#define D3DX_SKIP_DDS_MIP_LEVELS(levels, filter)                                  \
  ((((levels)&D3DX_SKIP_DDS_MIP_LEVELS_MASK) << D3DX_SKIP_DDS_MIP_LEVELS_SHIFT) | \
   ((filter) == D3DX_DEFAULT ? D3DX_FILTER_BOX : (filter)))

// The values cover more formats than the functions below handle: their comments name five for
// loading and two for saving. The last entry forces the enum to 32 bits.
typedef enum _D3DXIMAGE_FILEFORMAT {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4,
  D3DXIFF_PPM = 5,
  D3DXIFF_DIB = 6,
  D3DXIFF_HDR = 7,
  D3DXIFF_PFM = 8,
  D3DXIFF_FORCE_DWORD = 0x7fffffff
} D3DXIMAGE_FILEFORMAT;

// Describes the image in the source, not the texture made from it, whose size, level count and
// format may differ after scaling or conversion.
typedef struct _D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  // Tells a cube image from a flat one, and so which family of create functions fits the data.
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
} D3DXIMAGE_INFO;

// Image files: BMP, JPEG, PNG, TGA and DDS (2D and cube, DXT1 to DXT5), recognised by their content.
HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);
HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo);

// What a texture with these wishes becomes on the device: sizes, levels and a supported format.
HRESULT WINAPI D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                            UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat,
                                            D3DPOOL Pool);
// One size serves for width and height because cube faces are square. The pointers carry the wish
// in and the adjusted value out, so pass copies if the original request is still needed.
HRESULT WINAPI D3DXCheckCubeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pSize, UINT* pNumMipLevels,
                                                DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool);

// The device may not support the exact request, so read the level description of the result
// instead of assuming the sizes asked for. The caller owns the returned reference and must Release
// it.
HRESULT WINAPI D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels,
                                 DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture);
HRESULT WINAPI D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                                     D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture);

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize, IDirect3DTexture9** ppTexture);
// Filter governs scaling the image to Width by Height, MipFilter the building of the smaller
// levels; a DDS skip count belongs in MipFilter. ColorKey is compared with its alpha included, so
// opaque black is 0xFF000000, and 0 turns keying off.
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                   UINT SrcDataSize, UINT Width, UINT Height, UINT MipLevels,
                                                   DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                   DWORD MipFilter, D3DCOLOR ColorKey,
                                                   D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                   IDirect3DTexture9** ppTexture);
HRESULT WINAPI D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile,
                                          IDirect3DTexture9** ppTexture);
// Takes the same options as the in-memory Ex form, with a path in place of the pointer and byte
// count.
HRESULT WINAPI D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            IDirect3DTexture9** ppTexture);
// The image is an RCDATA resource holding an image file, or a BITMAP resource.
HRESULT WINAPI D3DXCreateTextureFromResourceA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                              LPCSTR pSrcResource, IDirect3DTexture9** ppTexture);
// Module and resource name locate the data, so no byte count is passed; the remaining options
// match the file form.
HRESULT WINAPI D3DXCreateTextureFromResourceExA(IDirect3DDevice9* pDevice, HMODULE hSrcModule,
                                                LPCSTR pSrcResource, UINT Width, UINT Height, UINT MipLevels,
                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);

// Cube textures come from cube DDS files.
HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                     UINT SrcDataSize, IDirect3DCubeTexture9** ppCubeTexture);
// Size is the edge length of all six faces, replacing the Width and Height of the 2D form.
HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, LPCVOID pSrcData,
                                                       UINT SrcDataSize, UINT Size, UINT MipLevels,
                                                       DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                       DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                       IDirect3DCubeTexture9** ppCubeTexture);

// Surfaces: a rectangle of the destination (null: all of it) filled from a rectangle of the source.
HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* pDestSurface,
                                               const PALETTEENTRY* pDestPalette, const RECT* pDestRect,
                                               LPCVOID pSrcData, UINT SrcDataSize, const RECT* pSrcRect,
                                               DWORD Filter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo);
// Reads raw pixels without a file header, so the caller must supply the layout. No buffer length
// is passed: SrcPitch and pSrcRect decide how far the read goes and must match the memory.
// SrcPitch is bytes per row, or per row of 4x4 blocks for DXT formats: a 64-pixel-wide DXT1 image
// has 16 blocks of 8 bytes, so 128.
HRESULT WINAPI D3DXLoadSurfaceFromMemory(IDirect3DSurface9* pDestSurface, const PALETTEENTRY* pDestPalette,
                                         const RECT* pDestRect, LPCVOID pSrcMemory, D3DFORMAT SrcFormat,
                                         UINT SrcPitch, const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect,
                                         DWORD Filter, D3DCOLOR ColorKey);
// Needs no format or pitch arguments because the source surface knows its own.
HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface9* pDestSurface, const PALETTEENTRY* pDestPalette,
                                          const RECT* pDestRect, IDirect3DSurface9* pSrcSurface,
                                          const PALETTEENTRY* pSrcPalette, const RECT* pSrcRect, DWORD Filter,
                                          D3DCOLOR ColorKey);
// Writes D3DXIFF_BMP or D3DXIFF_JPG files.
HRESULT WINAPI D3DXSaveSurfaceToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      IDirect3DSurface9* pSrcSurface, const PALETTEENTRY* pSrcPalette,
                                      const RECT* pSrcRect);

// Rebuilds the mip levels below SrcLevel (D3DX_DEFAULT: 0) from it.
HRESULT WINAPI D3DXFilterTexture(IDirect3DBaseTexture9* pBaseTexture, const PALETTEENTRY* pPalette,
                                 UINT SrcLevel, DWORD Filter);

// The unsuffixed names map to the ANSI functions whether or not UNICODE is defined, so paths and
// resource names are char strings. The InMemory functions take no such string and have no suffix.
#define D3DXCreateTextureFromFile D3DXCreateTextureFromFileA
#define D3DXCreateTextureFromFileEx D3DXCreateTextureFromFileExA
#define D3DXCreateTextureFromResource D3DXCreateTextureFromResourceA
#define D3DXCreateTextureFromResourceEx D3DXCreateTextureFromResourceExA
#define D3DXGetImageInfoFromFile D3DXGetImageInfoFromFileA
#define D3DXSaveSurfaceToFile D3DXSaveSurfaceToFileA
