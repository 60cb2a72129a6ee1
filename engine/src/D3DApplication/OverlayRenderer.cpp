// The overlay renderer: DirectDraw loaded at run time, the primary surface and its pixel format, the YUV
// overlay with its back buffer, the colour key in the primary's format, and the per-frame conversion.
#include "Engine/D3DApplication/OverlayRenderer.h"

#include <cstring>

#include "Engine/Utils/Log.h"

namespace {

// Shows 32-bit frames on the desktop through a DirectDraw YUV overlay. InitDirectDraw loads the
// library, creates the primary surface and records its pixel format, then has CreateOverlay make a
// flippable overlay in UYVY or YUY2. ShowOverlay makes the overlay visible where the primary holds
// the colour key. Present restores lost surfaces, writes the frame into the back buffer through
// ConvertFrame or PackFrame, and flips. InitDirectDraw must succeed first, as the other steps use
// its surfaces, size and chosen format.
constexpr DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Clears the pointer after releasing it, so a second call on the same pointer does nothing.
template <typename T>
void ReleaseOf(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Bits set in a mask and the index of its lowest one.
void MaskBits(DWORD mask, BYTE* shift, int* bits) {
  // For the mask 0x07E0 the shift is 5 and the count 6. An empty mask gives 0 and 0, and the limit
  // of 32 ends the count for a mask that reaches the top bit, such as 0xFF000000.
  int s = 0;
  while (mask && !((mask >> s) & 1)) ++s;
  int n = 0;
  while (s + n < 32 && ((mask >> (s + n)) & 1)) ++n;
  *shift = static_cast<BYTE>(mask ? s : 0);
  *bits = n;
}

}  // namespace

OverlayRenderer::OverlayRenderer()
    : m_bInitialized(false),
      m_bShaderConverted(false),
      m_iWidth(0),
      m_iHeight(0),
      m_bOverlaySupported(false),
      m_bStretchSupported(false),
      m_bDestKeySupported(false),
      m_dwCaps(0),
      m_dwCKeyCaps(0),
      m_fMinStretch(0),
      m_fMaxStretch(0),
      m_PixelFormat(),
      m_dwFourCC(0),
      m_hLibrary(nullptr),
      m_pDirectDraw(nullptr),
      m_pPrimary(nullptr),
      m_pOverlay(nullptr),
      m_pBackBuffer(nullptr),
      m_dwColorKey(0) {}

OverlayRenderer::~OverlayRenderer() {
  ReleaseObjects();
  // The library goes last, since the code behind the released interfaces lives in it.
  if (m_hLibrary) FreeLibrary(m_hLibrary);
}

void OverlayRenderer::ReleaseObjects() {
  ReleaseOf(m_pBackBuffer);  // the chain's back buffer was handed out with a reference of its own
  ReleaseOf(m_pOverlay);
  ReleaseOf(m_pPrimary);
  ReleaseOf(m_pDirectDraw);
  m_bInitialized = false;
}

// May be called again, for instance with a new size. m_bInitialized turns true only after the last
// step; on a failure the objects made so far stay until the next set-up or the destructor.
HRESULT OverlayRenderer::InitDirectDraw(int width, int height) {
  CLog::Printf(&g_Log, "Initializing overlay desktop renderer.\n");
  m_iWidth = width;
  m_iHeight = height;
  m_bInitialized = false;
  if (!m_hLibrary) m_hLibrary = LoadLibraryA("DDRAW.DLL");
  if (!m_hLibrary) {
    CLog::Printf(&g_Log, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
    return E_FAIL;
  }
  // The detour through a plain function pointer type avoids a direct cast between two unrelated
  // signatures.
  auto create = reinterpret_cast<LPDIRECTDRAWCREATEEX>(
      reinterpret_cast<void (*)()>(GetProcAddress(m_hLibrary, "DirectDrawCreateEx")));
  if (!create) {
    CLog::Printf(&g_Log, "Error failed to load function DirectDrawCreateEx from dll.\n");
    return E_FAIL;
  }
  ReleaseObjects();  // a second set-up starts from nothing
  HRESULT hr = create(nullptr, reinterpret_cast<void**>(&m_pDirectDraw), IID_IDirectDraw7, nullptr);
  if (FAILED(hr)) {
    // A null pointer keeps ReleaseObjects from releasing an object that was not created.
    m_pDirectDraw = nullptr;
    CLog::Printf(&g_Log, "Error failed to creat IID_IDirectDraw7.\n");
    return hr;
  }
  // The normal level shares the desktop with other programs, without exclusive mode or a change of
  // display mode.
  hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
    return hr;
  }
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  hr = m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr);
  if (FAILED(hr)) {
    m_pPrimary = nullptr;
    CLog::Printf(&g_Log, "Failed to creat surface.\n");
    return hr;
  }
  // Must run before CreateOverlay, which overwrites the ddpf part of this record.
  hr = GetSurfacePixelFormat(m_pPrimary, &m_PixelFormat);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "Failed to get pixel format from surface.\n");
    return hr;
  }
  CLog::Printf(&g_Log, "Direct draw initialized correctly.\n");
  hr = CreateOverlay();
  if (FAILED(hr)) return hr;
  CLog::Printf(&g_Log, "Overlay initialized correctly.\n");
  m_bInitialized = true;
  return S_OK;
}

// Fails unless the hardware can do overlays, stretch them and key them on the destination colour,
// and unless one of the two formats can be created.
HRESULT OverlayRenderer::CreateOverlay() {
  DDCAPS caps;
  std::memset(&caps, 0, sizeof caps);
  caps.dwSize = sizeof caps;
  HRESULT hr = m_pDirectDraw->GetCaps(&caps, nullptr);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "Failed to get overlay caps.\n");
    return hr;
  }
  m_bOverlaySupported = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
  m_bStretchSupported = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
  m_bDestKeySupported = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
  m_dwCaps = caps.dwCaps;
  m_dwCKeyCaps = caps.dwCKeyCaps;
  // The driver gives stretch factors in thousandths, so 1000 becomes 1.0.
  m_fMinStretch = static_cast<float>(caps.dwMinOverlayStretch) / 1000.0f;
  m_fMaxStretch = static_cast<float>(caps.dwMaxOverlayStretch) / 1000.0f;
  if (!m_bOverlaySupported || !m_bStretchSupported || !m_bDestKeySupported) {
    CLog::Printf(&g_Log, "Bad overlay caps.\n");
    CLog::Printf(&g_Log, "Overlay.Enabled (%s).\n", m_bOverlaySupported ? "true" : "false");
    CLog::Printf(&g_Log, "Overlay.Stretch(%s).\n", m_bStretchSupported ? "true" : "false");
    CLog::Printf(&g_Log, "Overlay.DestCKey(%s).\n", m_bDestKeySupported ? "true" : "false");
    return E_FAIL;
  }
  DDPIXELFORMAT chosen;
  std::memset(&chosen, 0, sizeof chosen);
  // UYVY is tried first and YUY2 only if that fails. Both store two pixels in four bytes and
  // differ in byte order.
  for (DWORD fourCC : {kUYVY, kYUY2}) {
    DDPIXELFORMAT format;
    std::memset(&format, 0, sizeof format);
    format.dwSize = sizeof format;
    format.dwFlags = DDPF_FOURCC;
    format.dwFourCC = fourCC;
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
    desc.dwWidth = static_cast<DWORD>(m_iWidth);
    desc.dwHeight = static_cast<DWORD>(m_iHeight);
    // With one back buffer, Present fills the hidden surface while the other one is on screen.
    desc.dwBackBufferCount = 1;
    desc.ddpfPixelFormat = format;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    if (SUCCEEDED(m_pDirectDraw->CreateSurface(&desc, &m_pOverlay, nullptr))) {
      DDBLTFX fx;
      std::memset(&fx, 0, sizeof fx);
      fx.dwSize = sizeof fx;
      fx.dwFillColor = 0;
      m_pOverlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
      chosen = format;
      break;
    }
    // Cleared after a failed attempt, because the check after the loop takes a non-null pointer as
    // success.
    m_pOverlay = nullptr;
  }
  if (!m_pOverlay) {
    CLog::Printf(&g_Log, "Error while creating overlay no overlay formats support.\n");
    CLog::Printf(&g_Log, "Failed to create overaly.\n");
    return E_FAIL;
  }
  // Only ddpf changes to the overlay's format; shift, loss and max still describe the primary
  // surface.
  m_PixelFormat.ddpf = chosen;
  m_dwFourCC = chosen.dwFourCC;
  DDSCAPS2 back;
  std::memset(&back, 0, sizeof back);
  back.dwCaps = DDSCAPS_BACKBUFFER;
  hr = m_pOverlay->GetAttachedSurface(&back, &m_pBackBuffer);
  // Present returns E_FAIL as long as this pointer is null.
  if (FAILED(hr)) m_pBackBuffer = nullptr;
  return hr;
}

// Derives from each channel mask what is needed to pack an 8-bit colour into the surface's format;
// the order is red, green, blue, alpha.
HRESULT OverlayRenderer::GetSurfacePixelFormat(IDirectDrawSurface7* surface, OverlayPixelFormat* format) {
  std::memset(format, 0, sizeof *format);
  format->ddpf.dwSize = sizeof(DDPIXELFORMAT);
  HRESULT hr = surface->GetPixelFormat(&format->ddpf);
  if (FAILED(hr)) return hr;
  const DWORD masks[4] = {format->ddpf.dwRBitMask, format->ddpf.dwGBitMask, format->ddpf.dwBBitMask,
                          format->ddpf.dwRGBAlphaBitMask};
  for (int i = 0; i < 4; ++i) {
    int bits = 0;
    MaskBits(masks[i], &format->shift[i], &bits);
    // Green in a 5-6-5 format has 6 bits, so max is 63 and loss is 2. A missing alpha mask gives
    // max 0 and loss 8.
    format->max[i] = static_cast<BYTE>(((1u << bits) - 1) & 0xFF);
    format->loss[i] = static_cast<BYTE>(bits >= 8 ? 0 : 8 - bits);
  }
  format->bytesPerPixel = static_cast<BYTE>(format->ddpf.dwRGBBitCount / 8);
  return S_OK;
}

// Takes the key as 0xRRGGBB and ignores the top byte. For 5-6-5, 0xFF00FF gives 31 << 11 | 0 | 31,
// which is 0xF81F.
DWORD OverlayRenderer::ToFormat(const OverlayPixelFormat& f, DWORD colorKey) {
  const DWORD channels[3] = {(colorKey >> 16) & 0xFF, (colorKey >> 8) & 0xFF, colorKey & 0xFF};
  DWORD value = 0;
  for (int i = 0; i < 3; ++i) value |= (channels[i] >> f.loss[i]) << f.shift[i];
  return value;
}

HRESULT OverlayRenderer::ShowOverlay(DWORD colorKey) {
  if (!m_pOverlay || !m_pPrimary) return E_FAIL;
  RECT source = {0, 0, m_iWidth, m_iHeight};
  DDOVERLAYFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  DWORD key = ToPrimaryFormat(colorKey);
  // Low and high are equal, so the key is a single colour and not a range.
  fx.dckDestColorkey.dwColorSpaceLowValue = key;
  fx.dckDestColorkey.dwColorSpaceHighValue = key;
  // Kept in its unconverted form, so that RestoreLost can pass it to ShowOverlay again.
  m_dwColorKey = colorKey;
  return m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
}

bool OverlayRenderer::IsInitialized() {
  return m_bInitialized;
}

void OverlayRenderer::SetShaderConverted(bool converted) {
  m_bShaderConverted = converted;
}

// Stops at the first surface that can't be restored, and Present then skips the frame.
HRESULT OverlayRenderer::RestoreLost() {
  bool restored = false;
  for (IDirectDrawSurface7* s : {m_pPrimary, m_pOverlay, m_pBackBuffer}) {
    if (!s || s->IsLost() != DDERR_SURFACELOST) continue;
    if (FAILED(s->Restore())) return E_FAIL;
    restored = true;
  }
  // The overlay is shown again with the last key, as restoring a surface brings back its memory
  // but not its place on the screen.
  if (restored) ShowOverlay(m_dwColorKey);
  return S_OK;
}

// The pixels must hold m_iWidth * m_iHeight * 4 bytes without padding between rows. The return
// value covers the restore and the lock, not the flip.
HRESULT OverlayRenderer::Present(const void* pixels) {
  if (!pixels || !m_pBackBuffer) return E_FAIL;
  if (FAILED(RestoreLost())) return E_FAIL;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  if (FAILED(m_pBackBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr)) || !desc.lpSurface)
    return E_FAIL;
  // Frames that a shader has already turned into YUV need only repacking; others go through the
  // full conversion.
  if (m_bShaderConverted)
    PackFrame(static_cast<const BYTE*>(pixels), static_cast<BYTE*>(desc.lpSurface), desc.lPitch);
  else
    ConvertFrame(static_cast<const BYTE*>(pixels), static_cast<BYTE*>(desc.lpSurface), desc.lPitch);
  // The surface has to be unlocked before the flip, which fails on a locked one.
  m_pBackBuffer->Unlock(nullptr);
  m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
  return S_OK;
}

// Reads pixels as blue, green, red and an unused byte, and writes two pixels into four bytes.
// Output rows are pitch bytes apart, which may be more than the width needs. The width should be
// even, as pixels are handled in pairs.
void OverlayRenderer::ConvertFrame(const BYTE* pixels, BYTE* surface, LONG pitch) {
  bool uyvy = m_dwFourCC == kUYVY;
  for (int y = 0; y < m_iHeight; ++y) {
    const BYTE* in = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_iWidth) * 4;
    BYTE* out = surface + static_cast<std::ptrdiff_t>(y) * pitch;
    for (int pair = 0; pair < m_iWidth / 2; ++pair, in += 8, out += 4) {
      int b0 = in[0], g0 = in[1], r0 = in[2], b1 = in[4], g1 = in[5], r1 = in[6];
      // Fixed-point weights in 128ths with an offset of 16. Black gives 16 and white 25 + 129 + 63
      // + 16 = 233, so the result fits a byte without clamping.
      int y0 = (13 * b0 >> 7) + (65 * g0 >> 7) + (r0 >> 2) + 16;
      int y1 = (13 * b1 >> 7) + (65 * g1 >> 7) + (r1 >> 2) + 16;
      // Grey lands near the middle value 128: white gives 111 - 37 - 73 + 128 = 129. The extremes
      // are 18 and 239, again within a byte.
      int u0 = (56 * b0 >> 7) - (19 * r0 >> 7) - (37 * g0 >> 7) + 128;
      int u1 = (56 * b1 >> 7) - (19 * r1 >> 7) - (37 * g1 >> 7) + 128;
      int v0 = (56 * r0 >> 7) - (47 * g0 >> 7) - (9 * b0 >> 7) + 128;
      int v1 = (56 * r1 >> 7) - (47 * g1 >> 7) - (9 * b1 >> 7) + 128;
      // The two pixels share one chroma pair, so their values are averaged: 18 and 239 give 128.
      auto u = static_cast<BYTE>((u0 + u1) >> 1);
      auto v = static_cast<BYTE>((v0 + v1) >> 1);
      if (uyvy) {
        out[0] = u;
        out[1] = static_cast<BYTE>(y0);
        out[2] = v;
        out[3] = static_cast<BYTE>(y1);
      } else {
        out[0] = static_cast<BYTE>(y0);
        out[1] = u;
        out[2] = static_cast<BYTE>(y1);
        out[3] = v;
      }
    }
  }
}

// Does the same packing as ConvertFrame without the colour arithmetic; its output layout and
// pairing are the same.
void OverlayRenderer::PackFrame(const BYTE* pixels, BYTE* surface, LONG pitch) {
  bool uyvy = m_dwFourCC == kUYVY;
  for (int y = 0; y < m_iHeight; ++y) {
    const BYTE* in = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_iWidth) * 4;
    BYTE* out = surface + static_cast<std::ptrdiff_t>(y) * pitch;
    for (int pair = 0; pair < m_iWidth / 2; ++pair, in += 8, out += 4) {
      // The shader left Y in red, V in green and U in blue.
      BYTE y0 = in[2], y1 = in[6];
      // The bytes are added as int, so the sum can't overflow: 200 and 100 give 150.
      auto u = static_cast<BYTE>((in[0] + in[4]) >> 1);
      auto v = static_cast<BYTE>((in[1] + in[5]) >> 1);
      if (uyvy) {
        out[0] = u;
        out[1] = y0;
        out[2] = v;
        out[3] = y1;
      } else {
        out[0] = y0;
        out[1] = u;
        out[2] = y1;
        out[3] = v;
      }
    }
  }
}
