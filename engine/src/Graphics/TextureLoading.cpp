// Textures from image bytes: format choice, DDS level skipping, the half-size retry, alpha from colour.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/TextureLoading.h>
#include <Engine/Utils/Log.h>
#include <d3dx9.h>
#include <dxerr.h>

#include <cstring>

namespace {

const char kSourceFile[] = "src\\Graphics\\TexMap";

// The display mode the format checks compare against, and the Direct3D object it was read from (only
// compared, never used).
struct CDisplayModeCache {
  const IDirect3D9* source = nullptr;
  D3DDISPLAYMODE mode = {};
  // False until a mode has been read. A failed read leaves it false, so the next call tries again.
  bool valid = false;
};

// One cache serves all devices in the program; it is built on the first call.
CDisplayModeCache& DisplayModeCache() {
  static CDisplayModeCache cache;
  return cache;
}

// The device's Direct3D object (a reference the caller releases) with the cached mode brought up to date.
IDirect3D9* GetDirect3DWithMode(IDirect3DDevice9* device, bool refresh) {
  if (!device) return nullptr;
  IDirect3D9* d3d = nullptr;
  if (FAILED(device->GetDirect3D(&d3d)) || !d3d) return nullptr;
  CDisplayModeCache& cache = DisplayModeCache();
  // Re-reads the mode of adapter 0 on request, after a failed read, or when the device belongs to
  // another Direct3D object. A failed read still returns the object, so callers must test
  // cache.valid as well.
  if (refresh || !cache.valid || cache.source != d3d) {
    cache.valid = SUCCEEDED(d3d->GetAdapterDisplayMode(0, &cache.mode));
    cache.source = d3d;
  }
  return d3d;
}

// Only R5G6B5 counts. Any other mode, a missing device or an unreadable mode gives false and so
// selects the high lists below.
bool IsSixteenBitDisplay(IDirect3DDevice9* device) {
  IDirect3D9* d3d = GetDirect3DWithMode(device, false);
  if (!d3d) return false;
  // Only the cached copy of the mode is needed from here on, so the reference can go first.
  d3d->Release();
  const CDisplayModeCache& cache = DisplayModeCache();
  return cache.valid && cache.mode.Format == D3DFMT_R5G6B5;
}

struct CCandidate {
  D3DFORMAT format;
  // Makes the check of this candidate read the display mode again first; later candidates then use
  // the updated cache.
  bool refresh;
};

// The order of the array is the order of preference, and the first format the device accepts wins.
// D3DFMT_UNKNOWN means that none was accepted.
template <size_t N>
D3DFORMAT FirstSupported(IDirect3DDevice9* device, const CCandidate (&candidates)[N]) {
  for (const CCandidate& c : candidates)
    if (IsTextureFormatSupported(device, c.format, c.refresh)) return c.format;
  return D3DFMT_UNKNOWN;
}

// Copies the bytes because an offset into a byte buffer need not be aligned for a DWORD.
DWORD ReadDword(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteDword(BYTE* p, DWORD v) {
  std::memcpy(p, &v, 4);
}

}  // namespace

// Each entry gives the bits per texel, then mask and shift for alpha, red, green and blue. Zero
// bits mark a format without an entry, which AlphaFromColour takes as its signal to stop.
TPixelFormatMasks GetPixelFormatMasks(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      // X8R8G8B8 shares this entry, so its filler byte counts as alpha and is written by
      // AlphaFromColour.
      return {32, 0xFF000000, 24, 0xFF0000, 16, 0xFF00, 8, 0xFF, 0};
    case D3DFMT_R5G6B5:
      // A zero alpha mask makes an alpha write leave the texel unchanged.
      return {16, 0, 0, 0xF800, 11, 0x7E0, 5, 0x1F, 0};
    case D3DFMT_X1R5G5B5:
      return {16, 0, 0, 0x7C00, 10, 0x3E0, 5, 0x1F, 0};
    case D3DFMT_A4R4G4B4:
      return {16, 0xF000, 12, 0xF00, 8, 0xF0, 4, 0xF, 0};
    case D3DFMT_A8:
      return {8, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2:
      return {16, 0xFF00, 8, 0xE0, 5, 0x1C, 2, 0x3, 0};
    default:
      return {0, 0, 0, 0, 0, 0, 0, 0, 0};
  }
}

// Drops up to count of the largest levels from a DXT file and patches height, width and level
// count in a copied header. A 256 x 256 DXT1 file with 9 levels and count 2 loses 32768 + 8192
// bytes and becomes 64 x 64 with 7 levels. On false, out is unchanged. The data must not lie
// inside out, which is overwritten before the levels are copied.
bool SkipDdsLevels(const void* data, UINT length, int count, std::vector<BYTE>* out) {
  // The four magic bytes plus the 124-byte DDS header.
  const UINT kHeader = 128;
  if (!data || !out || count <= 0 || length < kHeader) return false;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  if (std::memcmp(bytes, "DDS ", 4) != 0 || std::memcmp(bytes + 84, "DXT", 3) != 0) return false;
  // The fourth character of the code tells DXT1, with 8 bytes per block, from the others, with 16.
  const bool dxt1 = bytes[87] == '1';
  UINT height = ReadDword(bytes + 12);
  UINT width = ReadDword(bytes + 16);
  UINT mips = ReadDword(bytes + 28);
  unsigned long long skipped = 0;
  // Stops while one level is left, so a large count still leaves an image. A file with one level
  // or a level count of 0 skips nothing and ends in false.
  for (int i = 0; i < count && mips > 1 && width > 0 && height > 0; ++i) {
    // Whole 4x4 blocks: the same as width x height / 2 (DXT1) or width x height for levels of 4 and more,
    // and the bytes the level really takes below that.
    unsigned long long blocks =
        static_cast<unsigned long long>((width + 3) / 4) * static_cast<unsigned long long>((height + 3) / 4);
    skipped += blocks * (dxt1 ? 8 : 16);
    // A level is never narrower than one texel: the level after 4 x 1 is 2 x 1.
    height = height > 1 ? height / 2 : 1;
    width = width > 1 ? width / 2 : 1;
    --mips;
  }
  // The test against length must precede the subtraction, which would wrap for a truncated file.
  // At least one byte has to remain behind the header.
  if (skipped == 0 || skipped >= length || length - skipped <= kHeader) return false;
  out->assign(bytes, bytes + kHeader);
  WriteDword(out->data() + 12, height);
  WriteDword(out->data() + 16, width);
  WriteDword(out->data() + 28, mips);
  out->insert(out->end(), bytes + kHeader + skipped, bytes + length);
  return true;
}

// Loads the image into a managed texture, whose reference goes to the caller, and adds its size to
// the texture memory count. A failure is logged and, for large requests, followed by one attempt
// at half size. Returns null if nothing could be created.
IDirect3DTexture9* CreateTextureFromMemory(const TextureSource* source, const TextureLoadRequest* request,
                                           UINT mipLevels, D3DFORMAT format) {
  IDirect3DDevice9* device = CRenderManager::GetInstance()->m_pDevice;
  if (!source || !request || !source->data || !device) return nullptr;
  const void* data = source->data;
  UINT length = source->size;
  // Must live until the end of the function, because data may point into it for both creation
  // attempts.
  std::vector<BYTE> shortened;
  // A failed skip is no error: data still points to the full image and that is loaded.
  if (request->skipLevels > 0 && SkipDdsLevels(data, length, request->skipLevels, &shortened)) {
    data = shortened.data();
    length = static_cast<UINT>(shortened.size());
  }

  // Zero or a negative request becomes 0, which tells D3DX to take the size from the image.
  UINT width = request->width > 0 ? static_cast<UINT>(request->width) : 0;
  UINT height = request->height > 0 ? static_cast<UINT>(request->height) : 0;
  IDirect3DTexture9* texture = nullptr;
  D3DXIMAGE_INFO info;
  HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, data, length, width, height, mipLevels, 0, format,
                                                   D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0,
                                                   &info, nullptr, &texture);
  if (SUCCEEDED(hr) && texture) {
    CRenderManager::GetInstance()->AddVideoMemory(CRenderManager::kTextureMemory,
                                                  GetTextureMemorySize(texture));
    return texture;
  }
  texture = nullptr;
  CLog::Printf(&g_Log, "Error loading texture %s: %s\n", request->name.c_str(), DXGetErrorStringA(hr));
  // Tests the requested size, not the image's own, so a request of 0 x 0 gets no second attempt.
  // 2048 x 1024 is retried as 1024 x 512.
  if (width >= 2048 || height >= 2048) {
    hr = D3DXCreateTextureFromFileInMemoryEx(device, data, length, width / 2, height / 2, mipLevels, 0,
                                             format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0,
                                             &info, nullptr, &texture);
    bool ok = SUCCEEDED(hr) && texture;
    CLog::Printf(&g_Log, "Trying to load half sized texture: %s\n", ok ? "SUCCEEDED" : "FAILED");
    if (ok) {
      CRenderManager::GetInstance()->AddVideoMemory(CRenderManager::kTextureMemory,
                                                    GetTextureMemorySize(texture));
      return texture;
    }
    texture = nullptr;
    CLog::Printf(&g_Log, "Error: %s\n", DXGetErrorStringA(hr));
  }
  return nullptr;
}

bool IsTextureFormatSupported(IDirect3DDevice9* device, D3DFORMAT format, bool refresh) {
  IDirect3D9* d3d = GetDirect3DWithMode(device, refresh);
  if (!d3d) return false;
  const CDisplayModeCache& cache = DisplayModeCache();
  // Support depends on the display format, so an unknown mode counts as unsupported. Usage 0 asks
  // for a plain texture, not a render target.
  bool supported = cache.valid && SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, cache.mode.Format, 0,
                                                                   D3DRTYPE_TEXTURE, format));
  d3d->Release();
  return supported;
}

D3DFORMAT ChooseAlphaFormat(IDirect3DDevice9* device) {
  // A 16-bit display puts the 16-bit formats first and keeps the 32-bit one as a last resort.
  static const CCandidate low[] = {
      {D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A8R8G8B8, false}};
  static const CCandidate high[] = {
      {D3DFMT_A8R8G8B8, false}, {D3DFMT_A8R3G3B2, false}, {D3DFMT_A4R4G4B4, false}};
  return IsSixteenBitDisplay(device) ? FirstSupported(device, low) : FirstSupported(device, high);
}

// Unlike ChooseAlphaFormat, it offers no 32-bit format on a 16-bit display and returns
// D3DFMT_UNKNOWN if both others fail. On other displays it prefers A4R4G4B4 to A8R3G3B2.
D3DFORMAT ChooseAlphaFormat2(IDirect3DDevice9* device) {
  static const CCandidate low[] = {{D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}};
  static const CCandidate high[] = {
      {D3DFMT_A8R8G8B8, false}, {D3DFMT_A4R4G4B4, false}, {D3DFMT_A8R3G3B2, false}};
  return IsSixteenBitDisplay(device) ? FirstSupported(device, low) : FirstSupported(device, high);
}

D3DFORMAT ChooseOpaqueFormat(IDirect3DDevice9* device) {
  // The list is picked with the cached mode, and only then does its first check refresh it. A mode
  // change therefore affects these checks at once but the choice of list only on the next call.
  static const CCandidate low[] = {
      {D3DFMT_X8R8G8B8, true}, {D3DFMT_R5G6B5, false}, {D3DFMT_X1R5G5B5, false}, {D3DFMT_R3G3B2, false}};
  static const CCandidate high[] = {{D3DFMT_X8R8G8B8, false},
                                    {D3DFMT_R8G8B8, false},
                                    {D3DFMT_R5G6B5, false},
                                    {D3DFMT_X1R5G5B5, false},
                                    {D3DFMT_R3G3B2, false}};
  return IsSixteenBitDisplay(device) ? FirstSupported(device, low) : FirstSupported(device, high);
}

D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9* device) {
  static const CCandidate low[] = {{D3DFMT_A8R8G8B8, true},
                                   {D3DFMT_A4R4G4B4, false},
                                   {D3DFMT_R5G6B5, false},
                                   {D3DFMT_X1R5G5B5, false},
                                   {D3DFMT_R3G3B2, false}};
  // Only 32-bit formats are offered here; without them the result is D3DFMT_UNKNOWN.
  static const CCandidate high[] = {{D3DFMT_A8R8G8B8, false}, {D3DFMT_X8R8G8B8, false}};
  return IsSixteenBitDisplay(device) ? FirstSupported(device, low) : FirstSupported(device, high);
}

// Sets alpha to the mean of the raw colour fields, or with threshold to zero or full. In A8R8G8B8,
// 0x00306090 averages (48 + 96 + 144) / 3 = 96 and becomes 0x60306090, or 0xFF306090 with
// threshold.
void AlphaFromColour(IDirect3DTexture9* texture, bool threshold) {
  if (!texture) return;
  DWORD levels = texture->GetLevelCount();
  for (DWORD level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(level, &desc))) continue;
    TPixelFormatMasks m = GetPixelFormatMasks(desc.Format);
    if (m.bits == 0) {
      CLog::Printf(&g_Log, "Error in %s, line %u\n", kSourceFile, 482u);
      // All levels of a texture share one format, so the remaining levels would fail in the same
      // way.
      return;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) {
      CLog::Printf(&g_Log, "Error in %s, line %u\n", kSourceFile, 540u);
      continue;
    }
    // A8 has an entry but no colour to average, so its levels are locked and unlocked without
    // change.
    if (m.bits == 32 || m.bits == 16) {
      // The largest alpha value before shifting, such as 0xF000 >> 12 = 15.
      const DWORD full = m.alphaMask >> m.alphaShift;
      for (UINT y = 0; y < desc.Height; ++y) {
        BYTE* row = static_cast<BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
        for (UINT x = 0; x < desc.Width; ++x) {
          // Must start at zero because a 16-bit texel fills only the two low bytes.
          DWORD texel = 0;
          std::memcpy(&texel, row + x * (m.bits / 8), m.bits / 8);
          DWORD a = (((texel & m.redMask) >> m.redShift) + ((texel & m.greenMask) >> m.greenShift) +
                     ((texel & m.blueMask) >> m.blueShift)) /
                    3;
          // The limit applies to the unscaled mean, so it is 5 of 15 for 4-bit fields but 5 of 255
          // for 8-bit ones.
          if (threshold) a = a < 5 ? 0 : full;
          texel = (texel & ~m.alphaMask) | ((a << m.alphaShift) & m.alphaMask);
          std::memcpy(row + x * (m.bits / 8), &texel, m.bits / 8);
        }
      }
    }
    texture->UnlockRect(level);
  }
}
