// Render-to-texture targets and the depth-surface cache they share.
//
// The cache keeps a reference of its own on every surface it lists, so a surface it hands out is always
// alive. An entry goes when no target holds its surface any more, when the last target is destroyed, and on
// every device loss (the video memory must be free before the reset).
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/RenderToTexture.h>
#include <Engine/Utils/Log.h>
#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const char kSourceFile[] = "src\\Graphics\\RenderToTexture";

struct CDepthCacheEntry {
  IDirect3DSurface9* surface;
  INT64 bytes;  // what its creation added to the video-memory counters
};

// liveTargets counts constructed target objects, not surfaces. Two entries with the same size and
// format are not expected, because CreateDepthBuffer looks for a match before it adds one.
struct CDepthCache {
  std::vector<CDepthCacheEntry> entries;
  int liveTargets = 0;
};

// Each target's constructor calls this, so the cache is finished before any target is. Static
// objects are destroyed in reverse order, so the cache also outlives a target with static storage,
// whose destructor still needs it.
CDepthCache& DepthCache() {
  static CDepthCache cache;
  return cache;
}

// The caller passes its own __LINE__; taken in here, it would be the same number for every
// failure.
void LogError(unsigned line) {
  CLog::Printf(&g_Log, "Error in %s, line %u\n", kSourceFile, line);
}

// A negative amount takes back an earlier one. The number removed must equal the number added, so
// the sizes are stored with the texture and the cache entry instead of being worked out again.
void CountVideoMemory(INT64 bytes) {
  CRenderManager::GetInstance()->AddVideoMemory(CRenderManager::kRenderTargetMemory, bytes);
}

// index must be below entries.size(). The entry is copied before the erase, because a reference
// into the vector would afterwards name the next entry or none. For the same reason a loop over
// the list has to stop after this call.
void DropCacheEntry(std::size_t index) {
  CDepthCache& cache = DepthCache();
  CDepthCacheEntry entry = cache.entries[index];
  cache.entries.erase(cache.entries.begin() + static_cast<std::ptrdiff_t>(index));
  CountVideoMemory(-entry.bytes);
  entry.surface->Release();
}

void EmptyDepthCache() {
  while (!DepthCache().entries.empty()) DropCacheEntry(DepthCache().entries.size() - 1);
}

// BeginRender relies on this answer: Direct3D rejects D3DCLEAR_STENCIL when the bound depth
// surface has no stencil bits, and the colour and depth would then stay uncleared too.
bool HasStencil(D3DFORMAT format) {
  return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D24FS8;
}

// Builds a D3DCOLOR with alpha in the top byte, then red, green and blue. Channels round to the
// nearest step: 0.5 gives 127.5 + 0.5 = 128. Without the clamp, 2.0 would give 510 and spill into
// the neighbouring channel.
DWORD PackColor(const D3DXCOLOR& c) {
  auto channel = [](float v) -> DWORD {
    if (v >= 1.0f) return 255;
    if (v <= 0.0f) return 0;
    return static_cast<DWORD>(static_cast<int>(v * 255.0f + 0.5f));
  };
  return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

}  // namespace

// Rounds to the nearest power on the logarithmic scale, not by plain distance: between 512 and
// 1024 the switch lies near 724. So 640 (log2 about 9.32) becomes 512 and 768 (about 9.58) becomes
// 1024. 0 and 1 come back unchanged, which also keeps zero away from the logarithm.
UINT RoundToPowerOfTwo(UINT size) {
  if (size <= 1) return size;
  const double l = std::log2(static_cast<double>(size));
  double e = std::floor(l);
  if (l - e >= 0.5) e += 1.0;
  return static_cast<UINT>(static_cast<int>(std::pow(2.0, e)));
}

// A fraction below 1e-6 counts as none, which absorbs rounding inside log2: 1024 gives 10, while
// 1000 gives about 9.966 and 1025 about 10.0014.
bool IsPowerOfTwo(UINT size) {
  if (size == 0) return false;
  const double l = std::log2(static_cast<double>(size));
  return l - std::floor(l) < 1e-6;
}

std::size_t CRenderToTexture::GetDepthCacheSize() {
  return DepthCache().entries.size();
}

CRenderToTexture::CRenderToTexture()
    : m_bCreated(false),
      m_bDepthBuffer(false),
      m_bDepthHasStencil(false),
      m_bCapsRead(false),
      m_bPow2Required(false),
      m_uWidth(0),
      m_uHeight(0),
      m_Format(D3DFMT_UNKNOWN),
      m_BackBufferDesc(),
      m_pTexture(nullptr),
      m_pSavedRenderTarget(nullptr),
      m_pSavedDepthSurface(nullptr),
      m_pDepthSurface(nullptr),
      m_pDevice(nullptr),
      m_bDepthParamsKnown(false),
      m_uDepthWidth(0),
      m_uDepthHeight(0),
      m_DepthFormat(D3DFMT_UNKNOWN),
      m_SavedViewport(),
      m_Viewport(),
      m_BackgroundColor(0.0f, 0.0f, 0.0f, 1.0f),
      m_iTextureBytes(0) {
  ++DepthCache().liveTargets;
}

CRenderToTexture::~CRenderToTexture() {
  // A target destroyed between BeginRender and EndRender lets go of what it saved.
  if (m_pSavedRenderTarget) m_pSavedRenderTarget->Release();
  if (m_pSavedDepthSurface) m_pSavedDepthSurface->Release();
  ReleaseSurfaces();
  // An entry can still be listed here if something other than a target held its surface when the
  // last target let go of it.
  if (--DepthCache().liveTargets == 0) EmptyDepthCache();
}

// The unnamed arguments have no effect; this overload only forwards to the shorter one.
HRESULT CRenderToTexture::Create(IDirect3DDevice9* device, bool bDepthBuffer, UINT width, UINT height, DWORD,
                                 DWORD, D3DFORMAT format, IDirect3DSurface9*, DWORD) {
  return Create(device, bDepthBuffer, width, height, format);
}

// Without a texture this does nothing, so repeated calls cannot subtract the bytes twice.
// m_bCreated is left alone, which lets BeginRender build the texture again from the stored size
// and format.
void CRenderToTexture::ReleaseTexture() {
  if (!m_pTexture) return;
  m_pTexture->Release();
  m_pTexture = nullptr;
  CountVideoMemory(-m_iTextureBytes);
  m_iTextureBytes = 0;
}

void CRenderToTexture::ReleaseDepthSurface() {
  IDirect3DSurface9* surface = m_pDepthSurface;
  if (!surface) return;
  m_pDepthSurface = nullptr;
  // The count that Release returns decides the rest. With two targets and the cache on one surface
  // it starts at 3: the first release leaves 2 and the entry stays, the second leaves 1 and it
  // goes. After EmptyDepthCache a 1 can be another target's reference; the search then finds
  // nothing.
  const ULONG left = surface->Release();
  // Only the cache's own reference left: no target uses the surface, so the entry goes with it.
  if (left == 1) {
    auto& entries = DepthCache().entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].surface == surface) {
        DropCacheEntry(i);
        break;
      }
  }
}

void CRenderToTexture::ReleaseSurfaces() {
  ReleaseTexture();
  ReleaseDepthSurface();
}

// Frees this target's own references only, so a shared depth surface goes once every target
// holding it has had this call. The stored size, format and depth parameters survive, and the next
// BeginRender re-creates from them.
void CRenderToTexture::OnLostDevice() {
  ReleaseSurfaces();
  EmptyDepthCache();
}

// A width or height of 0 and D3DFMT_UNKNOWN take their values from the render target bound at the
// time of the call. m_bCreated turns true only at the very end, so after any early return
// BeginRender refuses to run.
HRESULT CRenderToTexture::Create(IDirect3DDevice9* device, bool bDepthBuffer, UINT width, UINT height,
                                 D3DFORMAT format) {
  m_bCreated = false;
  m_bCapsRead = false;
  m_bPow2Required = false;
  ReleaseSurfaces();
  if (!device) {
    LogError(__LINE__);
    return D3DERR_INVALIDCALL;
  }
  D3DCAPS9 caps;
  if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
    m_bCapsRead = true;
    m_bPow2Required = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
  }
  m_bDepthBuffer = bDepthBuffer;
  m_pDevice = device;

  HRESULT hr = device->GetViewport(&m_SavedViewport);
  if (FAILED(hr)) return hr;
  IDirect3DSurface9* backBuffer = nullptr;
  hr = device->GetRenderTarget(0, &backBuffer);
  if (FAILED(hr)) return hr;
  hr = backBuffer->GetDesc(&m_BackBufferDesc);
  backBuffer->Release();
  if (FAILED(hr)) return hr;
  if (format == D3DFMT_UNKNOWN) format = m_BackBufferDesc.Format;
  // Its format is the first choice for this target's own depth buffer. The call adds a reference,
  // so each later way out has to release it.
  IDirect3DSurface9* deviceDepth = nullptr;
  hr = device->GetDepthStencilSurface(&deviceDepth);
  if (FAILED(hr)) return hr;
  D3DSURFACE_DESC depthDesc;
  hr = deviceDepth->GetDesc(&depthDesc);
  if (FAILED(hr)) {
    deviceDepth->Release();
    return hr;
  }
  m_uWidth = width ? width : m_BackBufferDesc.Width;
  m_uHeight = height ? height : m_BackBufferDesc.Height;
  m_Format = format;

  hr = CreateRenderTarget();
  if (FAILED(hr)) {
    deviceDepth->Release();
    return hr;
  }

  if (m_bDepthBuffer) {
    // Uses the size as CreateRenderTarget left it, because a depth surface must not be smaller
    // than the render target. If the device's own depth format fails, D16 is tried; m_DepthFormat
    // then holds D16, so the stencil flag below follows the format really in use.
    hr = CreateDepthBuffer(m_uWidth, m_uHeight, depthDesc.Format, &m_pDepthSurface);
    if (FAILED(hr)) hr = CreateDepthBuffer(m_uWidth, m_uHeight, D3DFMT_D16, &m_pDepthSurface);
    if (FAILED(hr)) {
      LogError(__LINE__);
      deviceDepth->Release();
      ReleaseTexture();
      m_bCreated = false;
      return hr;
    }
    m_bDepthHasStencil = HasStencil(m_DepthFormat);
  } else {
    m_bDepthHasStencil = false;
  }

  deviceDepth->Release();
  m_Viewport = {0, 0, m_uWidth, m_uHeight, 0.0f, 1.0f};
  m_bCreated = true;
  return S_OK;
}

// Also serves to rebuild a released texture. A failure clears m_bCreated, after which a new Create
// is needed; success leaves the flag to the caller. The final size is read back from the texture,
// not taken from the request.
HRESULT CRenderToTexture::CreateRenderTarget() {
  ReleaseTexture();
  const UINT roundedWidth = RoundToPowerOfTwo(m_uWidth);
  const UINT roundedHeight = RoundToPowerOfTwo(m_uHeight);
  // One side that fails the test gets both sides rounded: 800 x 512 becomes 1024 x 512.
  if (m_bCapsRead && m_bPow2Required && (!IsPowerOfTwo(m_uWidth) || !IsPowerOfTwo(m_uHeight))) {
    m_uWidth = roundedWidth;
    m_uHeight = roundedHeight;
  }
  IDirect3DDevice9* device = CRenderManager::GetInstance()->m_pDevice;
  if (!device) device = m_pDevice;
  CLog::Printf(&g_Log, " RenderToTexture: Creating render target %u x %u x %s... ", m_uWidth, m_uHeight,
               GetD3DFormatName(m_Format));
  HRESULT hr = device ? D3DXCreateTexture(device, m_uWidth, m_uHeight, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                          D3DPOOL_DEFAULT, &m_pTexture)
                      : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    m_pTexture = nullptr;
    m_bCreated = false;
    CLog::Printf(&g_Log, "error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
    LogError(__LINE__);
    return hr;
  }
  m_iTextureBytes = GetTextureMemorySize(m_pTexture);
  CountVideoMemory(m_iTextureBytes);

  D3DSURFACE_DESC desc;
  m_pTexture->GetLevelDesc(0, &desc);
  CLog::Printf(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);
  // D3DXCreateTexture may adjust the size itself. Each side must match the asked or the rounded
  // value, else the texture is made again at the rounded size. Asking for 800 x 600 and getting
  // 1024 x 1024 fails on the height, as 600 rounds to 512, so the second try asks for 1024 x 512.
  if ((desc.Width != m_uWidth && desc.Width != roundedWidth) ||
      (desc.Height != m_uHeight && desc.Height != roundedHeight)) {
    m_uWidth = roundedWidth;
    m_uHeight = roundedHeight;
    ReleaseTexture();
    CLog::Printf(&g_Log, " RenderToTexture:  adjusting params to %u x %u x %s... ", m_uWidth, m_uHeight,
                 GetD3DFormatName(m_Format));
    hr = D3DXCreateTexture(device, m_uWidth, m_uHeight, 1, D3DUSAGE_RENDERTARGET, m_Format, D3DPOOL_DEFAULT,
                           &m_pTexture);
    if (FAILED(hr)) {
      m_pTexture = nullptr;
      m_bCreated = false;
      CLog::Printf(&g_Log, "error %x\n", static_cast<unsigned>(hr));
      LogError(__LINE__);
      return hr;
    }
    m_iTextureBytes = GetTextureMemorySize(m_pTexture);
    CountVideoMemory(m_iTextureBytes);
    CLog::Printf(&g_Log, "real params %u x %u\n", m_uWidth, m_uHeight);
    m_pTexture->GetLevelDesc(0, &desc);
  }
  m_uWidth = desc.Width;
  m_uHeight = desc.Height;
  return S_OK;
}

HRESULT CRenderToTexture::CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format,
                                            IDirect3DSurface9** out) {
  CLog::Printf(&g_Log, " RenderToTexture:  creating depth buffer %u x %u x %s... ", width, height,
               GetD3DFormatName(format));
  // Stored before the surface exists, and kept if this call fails, so that BeginRender can ask
  // again with the same values.
  m_bDepthParamsKnown = true;
  m_uDepthWidth = width;
  m_uDepthHeight = height;
  m_DepthFormat = format;
  if (!out) {
    CLog::Printf(&g_Log, "error %x\n", static_cast<unsigned>(D3DERR_INVALIDCALL));
    return D3DERR_INVALIDCALL;
  }
  // Multisampling is not compared, because each cached surface is made with D3DMULTISAMPLE_NONE
  // below. Targets that share a surface also share its contents: drawing into one overwrites the
  // depth the other left.
  for (const CDepthCacheEntry& entry : DepthCache().entries) {
    D3DSURFACE_DESC desc;
    if (FAILED(entry.surface->GetDesc(&desc))) continue;
    if (desc.Width == width && desc.Height == height && desc.Format == format) {
      CLog::Printf(&g_Log, "found in cache\n");
      entry.surface->AddRef();
      *out = entry.surface;
      return S_OK;
    }
  }
  HRESULT hr = m_pDevice ? m_pDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0,
                                                                TRUE, out, nullptr)
                         : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    *out = nullptr;
    CLog::Printf(&g_Log, "error %x\n", static_cast<unsigned>(hr));
    return hr;
  }
  // The cast makes the product 64-bit. At 4 bytes per pixel, 1024 x 512 counts as 2,097,152 bytes.
  // A cache hit adds nothing, as the surface is already counted.
  const INT64 bytes = static_cast<INT64>(width) * height * GetBytesPerPixel(format);
  CountVideoMemory(bytes);
  D3DSURFACE_DESC desc;
  (*out)->GetDesc(&desc);
  CLog::Printf(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);
  (*out)->AddRef();
  // The reference from the creation belongs to the caller through *out; the one added just above
  // is the cache's.
  DepthCache().entries.push_back({*out, bytes});
  return S_OK;
}

// After a success EndRender has to follow, to give the device back its target, depth surface and
// viewport. When binding fails, putBack has already done that.
HRESULT CRenderToTexture::BeginRender(bool bClear) {
  if (!m_bCreated || !m_pDevice) {
    LogError(__LINE__);
    return E_FAIL;
  }
  HRESULT hr;
  if (!m_pTexture) {
    // Drawing into nothing would pass silently: a target that cannot come back says so and stops here.
    hr = CreateRenderTarget();
    if (FAILED(hr)) {
      LogError(__LINE__);
      return hr;
    }
  }
  // Read before anything is bound, because SetRenderTarget resets the viewport to the full size of
  // the new target.
  hr = m_pDevice->GetViewport(&m_SavedViewport);
  if (FAILED(hr)) {
    LogError(__LINE__);
    m_bCreated = false;
    return hr;
  }
  // A save left by a BeginRender that had no EndRender is released here, or its reference would
  // leak.
  if (m_pSavedRenderTarget) m_pSavedRenderTarget->Release();
  m_pSavedRenderTarget = nullptr;
  hr = m_pDevice->GetRenderTarget(0, &m_pSavedRenderTarget);
  if (FAILED(hr)) {
    m_pSavedRenderTarget = nullptr;
    LogError(__LINE__);
    m_bCreated = false;
    return hr;
  }
  if (m_pSavedDepthSurface) m_pSavedDepthSurface->Release();
  m_pSavedDepthSurface = nullptr;
  // A device without a depth surface is allowed here: nothing to put back then.
  if (FAILED(m_pDevice->GetDepthStencilSurface(&m_pSavedDepthSurface))) m_pSavedDepthSurface = nullptr;

  // The viewport goes back last, since SetRenderTarget would overwrite it.
  auto putBack = [this]() {
    m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
    m_pDevice->SetViewport(&m_SavedViewport);
    if (m_pSavedRenderTarget) m_pSavedRenderTarget->Release();
    if (m_pSavedDepthSurface) m_pSavedDepthSurface->Release();
    m_pSavedRenderTarget = nullptr;
    m_pSavedDepthSurface = nullptr;
  };

  IDirect3DSurface9* level = nullptr;
  hr = m_pTexture->GetSurfaceLevel(0, &level);
  if (FAILED(hr)) {
    LogError(__LINE__);
    putBack();
    m_bCreated = false;
    return hr;
  }
  // Brings the depth surface back after a device loss. Unlike a missing texture, a failure here
  // does not stop the call: the target is drawn without depth.
  if (m_bDepthBuffer && !m_pDepthSurface && m_bDepthParamsKnown) {
    if (FAILED(CreateDepthBuffer(m_uDepthWidth, m_uDepthHeight, m_DepthFormat, &m_pDepthSurface)))
      m_pDepthSurface = nullptr;
  }
  hr = m_pDevice->SetRenderTarget(0, level);
  level->Release();
  if (FAILED(hr)) {
    LogError(__LINE__);
    putBack();
    m_bCreated = false;
    return hr;
  }
  hr = m_pDevice->SetDepthStencilSurface(m_bDepthBuffer ? m_pDepthSurface : nullptr);
  if (FAILED(hr)) {
    LogError(__LINE__);
    putBack();
    m_bCreated = false;
    return hr;
  }
  hr = m_pDevice->SetViewport(&m_Viewport);
  if (FAILED(hr)) {
    LogError(__LINE__);
    putBack();
    m_bCreated = false;
    return hr;
  }
  if (bClear) {
    DWORD flags = D3DCLEAR_TARGET;
    // A depth surface that could not be re-created leaves the target without depth, so nothing to clear.
    if (m_bDepthBuffer && m_pDepthSurface) {
      flags |= D3DCLEAR_ZBUFFER;
      if (m_bDepthHasStencil) flags |= D3DCLEAR_STENCIL;
    }
    // Clear reaches no further than the current viewport, so it has to come after m_Viewport is
    // set.
    m_pDevice->Clear(0, nullptr, flags, PackColor(m_BackgroundColor), 1.0f, 0);
  }
  return hr;
}

// Goes on after a failed step so that the device gets back as much as it can, then logs and
// returns the first failure. Any failure clears m_bCreated, and the target needs a new Create.
HRESULT CRenderToTexture::EndRender() {
  if (!m_bCreated || !m_pDevice) return E_FAIL;
  HRESULT hr = S_OK;
  unsigned failedLine = 0;
  if (m_pSavedRenderTarget) {
    HRESULT r = m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    if (FAILED(r)) {
      hr = r;
      failedLine = __LINE__;
    }
  }
  // A null here unbinds this target's depth surface, which is right for a device that had none
  // before BeginRender.
  HRESULT r = m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
  if (FAILED(r) && SUCCEEDED(hr)) {
    hr = r;
    failedLine = __LINE__;
  }
  if (m_pSavedRenderTarget) m_pSavedRenderTarget->Release();
  if (m_pSavedDepthSurface) m_pSavedDepthSurface->Release();
  m_pSavedRenderTarget = nullptr;
  m_pSavedDepthSurface = nullptr;
  r = m_pDevice->SetViewport(&m_SavedViewport);
  if (FAILED(r) && SUCCEEDED(hr)) {
    hr = r;
    failedLine = __LINE__;
  }
  if (FAILED(hr)) {
    LogError(failedLine);
    m_bCreated = false;
  }
  return hr;
}

// Each macro line turns into a case that returns the enumerator's own spelling. The results are
// string literals, so they stay valid for the whole run, must not be freed, and can go straight to
// a %s, as the result is not null for unlisted formats either.
const char* GetD3DFormatName(D3DFORMAT format) {
  switch (format) {
#define DM_FORMAT_NAME(name) \
  case name:                 \
    return #name;
    DM_FORMAT_NAME(D3DFMT_UNKNOWN)
    DM_FORMAT_NAME(D3DFMT_R8G8B8)
    DM_FORMAT_NAME(D3DFMT_A8R8G8B8)
    DM_FORMAT_NAME(D3DFMT_X8R8G8B8)
    DM_FORMAT_NAME(D3DFMT_R5G6B5)
    DM_FORMAT_NAME(D3DFMT_X1R5G5B5)
    DM_FORMAT_NAME(D3DFMT_A1R5G5B5)
    DM_FORMAT_NAME(D3DFMT_A4R4G4B4)
    DM_FORMAT_NAME(D3DFMT_R3G3B2)
    DM_FORMAT_NAME(D3DFMT_A8)
    DM_FORMAT_NAME(D3DFMT_A8R3G3B2)
    DM_FORMAT_NAME(D3DFMT_X4R4G4B4)
    DM_FORMAT_NAME(D3DFMT_A8P8)
    DM_FORMAT_NAME(D3DFMT_P8)
    DM_FORMAT_NAME(D3DFMT_L8)
    DM_FORMAT_NAME(D3DFMT_A8L8)
    DM_FORMAT_NAME(D3DFMT_A4L4)
    DM_FORMAT_NAME(D3DFMT_V8U8)
    DM_FORMAT_NAME(D3DFMT_L6V5U5)
    DM_FORMAT_NAME(D3DFMT_X8L8V8U8)
    DM_FORMAT_NAME(D3DFMT_Q8W8V8U8)
    DM_FORMAT_NAME(D3DFMT_V16U16)
    DM_FORMAT_NAME(D3DFMT_UYVY)
    DM_FORMAT_NAME(D3DFMT_YUY2)
    DM_FORMAT_NAME(D3DFMT_DXT1)
    DM_FORMAT_NAME(D3DFMT_DXT2)
    DM_FORMAT_NAME(D3DFMT_DXT3)
    DM_FORMAT_NAME(D3DFMT_DXT4)
    DM_FORMAT_NAME(D3DFMT_DXT5)
    DM_FORMAT_NAME(D3DFMT_D16_LOCKABLE)
    DM_FORMAT_NAME(D3DFMT_D32)
    DM_FORMAT_NAME(D3DFMT_D15S1)
    DM_FORMAT_NAME(D3DFMT_D24S8)
    DM_FORMAT_NAME(D3DFMT_D24X8)
    DM_FORMAT_NAME(D3DFMT_D24X4S4)
    DM_FORMAT_NAME(D3DFMT_D16)
    DM_FORMAT_NAME(D3DFMT_L16)
    DM_FORMAT_NAME(D3DFMT_D32_LOCKABLE)
    DM_FORMAT_NAME(D3DFMT_S8_LOCKABLE)
    DM_FORMAT_NAME(D3DFMT_VERTEXDATA)
    DM_FORMAT_NAME(D3DFMT_INDEX16)
    DM_FORMAT_NAME(D3DFMT_INDEX32)
    DM_FORMAT_NAME(D3DFMT_Q16W16V16U16)
    DM_FORMAT_NAME(D3DFMT_MULTI2_ARGB8)
    DM_FORMAT_NAME(D3DFMT_R16F)
    DM_FORMAT_NAME(D3DFMT_G16R16F)
    DM_FORMAT_NAME(D3DFMT_A16B16G16R16F)
    DM_FORMAT_NAME(D3DFMT_R32F)
    DM_FORMAT_NAME(D3DFMT_G32R32F)
    DM_FORMAT_NAME(D3DFMT_A32B32G32R32F)
    DM_FORMAT_NAME(D3DFMT_CxV8U8)
#undef DM_FORMAT_NAME
    default:
      return "UNKNOWN FORMAT";
  }
}
