// DirectDraw 7: the display-driver enumeration and the video-memory query, answered from the monitors of the
// window layer and the adapters Linux tells of (platform/VideoAdapters.h; one adapter drives every monitor
// here: X11 does not say which card scans out which output without DRM leases); and the DirectDraw object
// with its surfaces in system memory. The primary surface is the
// screen (locks read it, unlocks and fills write the desktop); an overlay surface is a flipping chain of
// two buffers in "UYVY" or "YUY2" whose front buffer the compositor shows over the key-coloured pixels of
// the screen. Surfaces are lost when the screen size changes (or by the test control) and come back with
// Restore; a lost overlay is hidden until it is shown again.
#include <ddraw.h>
#include <platform/DDrawTest.h>
#include <platform/VideoAdapters.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "ddraw/Compositor.h"
#include "ddraw/DdrawExports.h"
#include "user/UserInternal.h"

namespace dmplat::ddraw {

namespace {

constexpr DWORD kUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

struct Controls {
  std::mutex m;
  bool overrideCaps = false;
  bool overlay = true;
  bool stretch = true;
  bool destKey = true;
  DWORD refused = 0;
  int lossGeneration = 0;
};

Controls& C() {
  static Controls* c = new Controls;
  return *c;
}

int LossGeneration() {
  std::lock_guard<std::mutex> lock(C().m);
  return C().lossGeneration;
}

void ScreenSize(int* w, int* h) {
  std::lock_guard<std::mutex> lock(user::S().m);
  if (!user::XScreenSize(w, h)) {
    *w = user::S().screenW;
    *h = user::S().screenH;
  }
}

bool SameIid(REFIID a, const IID& b) {
  return std::memcmp(&a, &b, sizeof(IID)) == 0;
}

DDPIXELFORMAT RgbFormat(const ScreenFormat& f) {
  DDPIXELFORMAT pf{};
  pf.dwSize = sizeof pf;
  pf.dwFlags = DDPF_RGB;
  pf.dwRGBBitCount = f.bits;
  pf.dwRBitMask = f.red;
  pf.dwGBitMask = f.green;
  pf.dwBBitMask = f.blue;
  return pf;
}

// The GUID of monitor n's driver: ours, fixed, with n in the last byte.
GUID MonitorGuid(std::size_t n) {
  GUID g = {0x6D647764, 0x6973, 0x4B70, {0x8D, 0x4D, 0x44, 0x55, 0x53, 0x4B, 0x00, 0x00}};
  g.Data4[7] = static_cast<unsigned char>(n + 1);
  return g;
}

struct MonitorList {
  std::vector<HMONITOR> handles;
  std::vector<std::string> devices;
};

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<MonitorList*>(data);
  MONITORINFOEXA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(monitor, &info)) return TRUE;
  list->handles.push_back(monitor);
  list->devices.push_back(info.szDevice);
  return TRUE;
}

MonitorList Monitors() {
  MonitorList list;
  EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

enum class Kind { Primary, Plain, Overlay, BackBuffer };

class Surface final : public IDirectDrawSurface7 {
 public:
  Surface(Kind kind, int width, int height, const DDPIXELFORMAT& format)
      : kind_(kind), width_(width), height_(height), format_(format) {
    DWORD bytes = (format.dwFlags & DDPF_FOURCC) ? 2 : format.dwRGBBitCount / 8;
    pitch_ = static_cast<LONG>((static_cast<DWORD>(width) * bytes + 3) & ~3u);
    memory_.assign(static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(height), 0);
    generation_ = LossGeneration();
    ScreenSize(&screenW_, &screenH_);
    if (kind == Kind::Overlay) overlay_ = std::make_unique<OverlayWindow>();
  }

  void AttachBack(Surface* back) { back_ = back; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!SameIid(iid, IID_IUnknown) && !SameIid(iid, IID_IDirectDrawSurface7)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirectDrawSurface7*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      if (back_) back_->Release();
      delete this;
    }
    return left;
  }

  HRESULT Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags,
              LPDDBLTFX fx) override {
    std::lock_guard<std::mutex> lock(m_);
    if (LostLocked()) return DDERR_SURFACELOST;
    RECT dest = destRect ? *destRect : Whole();
    if (!Inside(dest)) return DDERR_INVALIDRECT;
    if (flags & DDBLT_COLORFILL) {
      if (!fx || fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
      if (kind_ == Kind::Primary) ReadScreenLocked();
      FillLocked(dest, fx->dwFillColor);
      if (kind_ == Kind::Primary) WriteScreenLocked();
    } else {
      auto* src = static_cast<Surface*>(source);
      if (!src || src == this) return DDERR_INVALIDPARAMS;
      std::lock_guard<std::mutex> other(src->m_);
      RECT from = sourceRect ? *sourceRect : src->Whole();
      if (!src->Inside(from)) return DDERR_INVALIDRECT;
      if (std::memcmp(&src->format_, &format_, sizeof format_) != 0 ||
          from.right - from.left != dest.right - dest.left ||
          from.bottom - from.top != dest.bottom - dest.top)
        return DDERR_UNSUPPORTED;  // no stretching or format conversion
      if (src->kind_ == Kind::Primary) src->ReadScreenLocked();
      if (kind_ == Kind::Primary) ReadScreenLocked();
      std::size_t bytes = static_cast<std::size_t>(dest.right - dest.left) * BytesPerPixel();
      for (LONG y = 0; y < dest.bottom - dest.top; ++y)
        std::memcpy(Row(dest.top + y) + static_cast<std::size_t>(dest.left) * BytesPerPixel(),
                    src->Row(from.top + y) + static_cast<std::size_t>(from.left) * BytesPerPixel(), bytes);
      if (kind_ == Kind::Primary) WriteScreenLocked();
    }
    if (kind_ == Kind::Overlay) PresentLocked();
    return DD_OK;
  }

  HRESULT Flip(LPDIRECTDRAWSURFACE7 target, DWORD) override {
    std::lock_guard<std::mutex> lock(m_);
    if (kind_ != Kind::Overlay || !back_) return DDERR_NOTFLIPPABLE;
    if (target && target != back_) return DDERR_INVALIDPARAMS;
    if (LostLocked()) return DDERR_SURFACELOST;
    {
      std::lock_guard<std::mutex> other(back_->m_);
      if (back_->LostLocked()) return DDERR_SURFACELOST;
      if (back_->locked_) return DDERR_SURFACEBUSY;
      memory_.swap(back_->memory_);
    }
    PresentLocked();
    return DD_OK;
  }

  HRESULT GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* out) override {
    if (!caps || !out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!(caps->dwCaps & DDSCAPS_BACKBUFFER) || !back_) return DDERR_NOTFOUND;
    back_->AddRef();
    *out = back_;
    return DD_OK;
  }

  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override {
    if (!format || format->dwSize != sizeof(DDPIXELFORMAT)) return DDERR_INVALIDPARAMS;
    *format = format_;
    return DD_OK;
  }

  HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) override {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(m_);
    DescribeLocked(desc);
    desc->lpSurface = nullptr;
    return DD_OK;
  }

  HRESULT IsLost() override {
    std::lock_guard<std::mutex> lock(m_);
    return LostLocked() ? DDERR_SURFACELOST : DD_OK;
  }

  HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE) override {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(m_);
    if (LostLocked()) return DDERR_SURFACELOST;
    if (locked_) return DDERR_SURFACEBUSY;
    RECT r = rect ? *rect : Whole();
    if (!Inside(r)) return DDERR_INVALIDRECT;
    if (kind_ == Kind::Primary && !(flags & DDLOCK_WRITEONLY)) ReadScreenLocked();
    locked_ = true;
    lockReadOnly_ = (flags & DDLOCK_READONLY) != 0;
    DescribeLocked(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = Row(r.top) + static_cast<std::size_t>(r.left) * BytesPerPixel();
    return DD_OK;
  }

  HRESULT Restore() override {
    std::lock_guard<std::mutex> lock(m_);
    if (!LostLocked()) return DD_OK;
    lost_ = false;
    generation_ = LossGeneration();
    ScreenSize(&screenW_, &screenH_);
    if (kind_ == Kind::Primary) {
      ScreenFormat f;
      QueryScreen(&f);
      width_ = f.width;
      height_ = f.height;
      pitch_ = static_cast<LONG>(static_cast<DWORD>(width_) * f.bits / 8);
      memory_.assign(static_cast<std::size_t>(pitch_) * static_cast<std::size_t>(height_), 0);
    }
    return DD_OK;
  }

  HRESULT Unlock(LPRECT) override {
    std::lock_guard<std::mutex> lock(m_);
    if (!locked_) return DDERR_NOTLOCKED;
    locked_ = false;
    if (kind_ == Kind::Primary && !lockReadOnly_) WriteScreenLocked();
    if (kind_ == Kind::Overlay) PresentLocked();
    return DD_OK;
  }

  HRESULT UpdateOverlay(LPRECT sourceRect, LPDIRECTDRAWSURFACE7 dest, LPRECT destRect, DWORD flags,
                        LPDDOVERLAYFX fx) override {
    if (kind_ != Kind::Overlay) return DDERR_INVALIDOBJECT;
    auto* primary = static_cast<Surface*>(dest);
    if (!primary || primary->kind_ != Kind::Primary) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> lock(m_);
    if (LostLocked() || primary->IsLost() != DD_OK) return DDERR_SURFACELOST;
    if (flags & DDOVER_HIDE) {
      overlay_->Hide();
      return DD_OK;
    }
    if (!(flags & DDOVER_SHOW)) return DD_OK;
    RECT from = sourceRect ? *sourceRect : Whole();
    RECT to = destRect ? *destRect : primary->Whole();
    if (!Inside(from) || !primary->Inside(to)) return DDERR_INVALIDRECT;
    bool keyed = (flags & DDOVER_KEYDESTOVERRIDE) != 0;
    if (keyed && (!fx || fx->dwSize != sizeof(DDOVERLAYFX))) return DDERR_INVALIDPARAMS;
    DWORD low = keyed ? fx->dckDestColorkey.dwColorSpaceLowValue : 0;
    DWORD high = keyed ? fx->dckDestColorkey.dwColorSpaceHighValue : 0;
    if (!overlay_->Show(to, keyed, low, std::max(low, high))) return DDERR_NOOVERLAYHW;
    source_ = from;
    PresentLocked();
    return DD_OK;
  }

 private:
  ~Surface() override = default;

  RECT Whole() const { return RECT{0, 0, width_, height_}; }
  bool Inside(const RECT& r) const {
    return r.left >= 0 && r.top >= 0 && r.right <= width_ && r.bottom <= height_ && r.left < r.right &&
           r.top < r.bottom;
  }
  std::size_t BytesPerPixel() const {
    return (format_.dwFlags & DDPF_FOURCC) ? 2 : format_.dwRGBBitCount / 8;
  }
  BYTE* Row(LONG y) {
    return memory_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch_);
  }

  bool LostLocked() {
    if (!lost_) {
      int w, h;
      ScreenSize(&w, &h);
      if (generation_ != LossGeneration() || w != screenW_ || h != screenH_) {
        lost_ = true;
        if (overlay_) overlay_->Hide();
      }
    }
    return lost_;
  }

  void DescribeLocked(LPDDSURFACEDESC2 desc) {
    DWORD size = desc->dwSize;
    std::memset(desc, 0, sizeof *desc);
    desc->dwSize = size;
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = static_cast<DWORD>(width_);
    desc->dwHeight = static_cast<DWORD>(height_);
    desc->lPitch = pitch_;
    desc->ddpfPixelFormat = format_;
    switch (kind_) {
      case Kind::Primary:
        desc->ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE | DDSCAPS_VIDEOMEMORY;
        break;
      case Kind::Plain:
        desc->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        break;
      case Kind::Overlay:
        desc->ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_FRONTBUFFER |
                               DDSCAPS_VIDEOMEMORY | (overlay_->Shown() ? DDSCAPS_VISIBLE : 0);
        desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc->dwBackBufferCount = back_ ? 1 : 0;
        break;
      case Kind::BackBuffer:
        desc->ddsCaps.dwCaps =
            DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_BACKBUFFER | DDSCAPS_VIDEOMEMORY;
        break;
    }
  }

  void FillLocked(const RECT& r, DWORD colour) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      BYTE* row = Row(y);
      if (format_.dwFlags & DDPF_FOURCC) {  // the colour is one macro-pixel of two pixels
        for (LONG x = r.left & ~1; x < r.right; x += 2) std::memcpy(row + x * 2, &colour, 4);
      } else if (BytesPerPixel() == 2) {
        auto v = static_cast<WORD>(colour);
        for (LONG x = r.left; x < r.right; ++x) std::memcpy(row + x * 2, &v, 2);
      } else {
        for (LONG x = r.left; x < r.right; ++x) std::memcpy(row + x * 4, &colour, 4);
      }
    }
  }

  void ReadScreenLocked() {
    ScreenFormat f;
    if (!QueryScreen(&f)) return;  // headless: the memory is the screen
    std::vector<BYTE> pixels;
    if (ReadScreen(Whole(), f, &pixels) && pixels.size() == memory_.size()) memory_.swap(pixels);
  }

  void WriteScreenLocked() {
    ScreenFormat f;
    if (QueryScreen(&f)) WriteScreen(Whole(), f, memory_);
  }

  void PresentLocked() {
    if (overlay_ && overlay_->Shown()) overlay_->Present(memory_.data(), pitch_, format_.dwFourCC, source_);
  }

  std::atomic<ULONG> refs_{1};
  std::mutex m_;
  Kind kind_;
  int width_;
  int height_;
  LONG pitch_ = 0;
  DDPIXELFORMAT format_;
  std::vector<BYTE> memory_;
  Surface* back_ = nullptr;  // owned: released with the front
  bool locked_ = false;
  bool lockReadOnly_ = false;
  bool lost_ = false;
  int generation_ = 0;
  int screenW_ = 0;
  int screenH_ = 0;
  std::unique_ptr<OverlayWindow> overlay_;
  RECT source_{};
};

class DirectDraw final : public IDirectDraw7 {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!SameIid(iid, IID_IUnknown) && !SameIid(iid, IID_IDirectDraw7)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDirectDraw7*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override {
    if (flags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) return DDERR_UNSUPPORTED;  // no exclusive mode here
    if (!(flags & DDSCL_NORMAL)) return DDERR_INVALIDPARAMS;
    if (hwnd && hwnd != GetDesktopWindow() && !IsWindow(hwnd)) return DDERR_INVALIDPARAMS;
    level_ = flags;
    return DD_OK;
  }

  HRESULT GetCaps(LPDDCAPS driver, LPDDCAPS hel) override {
    if ((!driver && !hel) || (driver && driver->dwSize != sizeof(DDCAPS)) ||
        (hel && hel->dwSize != sizeof(DDCAPS)))
      return DDERR_INVALIDPARAMS;
    if (driver) {
      std::memset(driver, 0, sizeof *driver);
      driver->dwSize = sizeof *driver;
      bool overlay, stretch, destKey;
      OverlayCaps(&overlay, &stretch, &destKey);
      driver->dwCaps = DDCAPS_BLT | DDCAPS_COLORKEY | (overlay ? DDCAPS_OVERLAY | DDCAPS_OVERLAYFOURCC : 0) |
                       (stretch ? DDCAPS_OVERLAYSTRETCH : 0);
      driver->dwCKeyCaps = destKey ? DDCKEYCAPS_DESTOVERLAY : 0;
      driver->dwMaxVisibleOverlays = overlay ? 1 : 0;
      driver->dwNumFourCCCodes = overlay ? 2 : 0;
      driver->dwMinOverlayStretch = stretch ? 1 : 1000;  // thousandths: any size when it stretches
      driver->dwMaxOverlayStretch = stretch ? 100000 : 1000;
      driver->ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY |
                               DDSCAPS_VIDEOMEMORY | DDSCAPS_FLIP | DDSCAPS_COMPLEX |
                               (overlay ? DDSCAPS_OVERLAY : 0);
    }
    if (hel) {
      std::memset(hel, 0, sizeof *hel);
      hel->dwSize = sizeof *hel;
      hel->dwCaps = DDCAPS_BLT | DDCAPS_COLORKEY;
      hel->ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    }
    return DD_OK;
  }

  HRESULT GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override {
    if (!caps) return DDERR_INVALIDPARAMS;
    const DWORD known = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_TEXTURE;
    if (caps->dwCaps & ~known) return DDERR_INVALIDCAPS;
    const std::vector<VideoAdapter> adapters = VideoAdapters();
    if (adapters.empty() || !adapters[0].memoryKnown) return DDERR_NODIRECTDRAWHW;
    const VideoAdapter& a = adapters[0];
    // Free is the total less what the driver says is in use; a host that tells no use gives the total.
    const std::uint64_t used = a.usedKnown ? std::min(a.usedBytes, a.memoryBytes) : 0;
    if (total) *total = VideoMemoryDword(a.memoryBytes);
    if (free) *free = VideoMemoryDword(a.memoryBytes - used);
    return DD_OK;
  }

  HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* out, IUnknown* outer) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!desc || !out || desc->dwSize != sizeof(DDSURFACEDESC2) || !(desc->dwFlags & DDSD_CAPS))
      return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!level_) return DDERR_NOCOOPERATIVELEVELSET;
    DWORD caps = desc->ddsCaps.dwCaps;
    ScreenFormat screen;
    QueryScreen(&screen);
    if (caps & DDSCAPS_PRIMARYSURFACE) {
      if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT) || (caps & DDSCAPS_OVERLAY))
        return DDERR_INVALIDPARAMS;
      *out = new Surface(Kind::Primary, screen.width, screen.height, RgbFormat(screen));
      return DD_OK;
    }
    if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT) || desc->dwWidth == 0 ||
        desc->dwHeight == 0 || desc->dwWidth > 16384 || desc->dwHeight > 16384)
      return DDERR_INVALIDPARAMS;
    int w = static_cast<int>(desc->dwWidth), h = static_cast<int>(desc->dwHeight);
    if (caps & DDSCAPS_OVERLAY) {
      bool overlay, stretch, destKey;
      OverlayCaps(&overlay, &stretch, &destKey);
      if (!overlay) return DDERR_NOOVERLAYHW;
      if (!(desc->dwFlags & DDSD_PIXELFORMAT)) return DDERR_INVALIDPIXELFORMAT;
      const DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
      if (!(pf.dwFlags & DDPF_FOURCC) || (pf.dwFourCC != kUYVY && pf.dwFourCC != kYUY2))
        return DDERR_INVALIDPIXELFORMAT;
      {
        std::lock_guard<std::mutex> lock(C().m);
        if (C().refused == pf.dwFourCC) return DDERR_INVALIDPIXELFORMAT;
      }
      DWORD backs = (desc->dwFlags & DDSD_BACKBUFFERCOUNT) ? desc->dwBackBufferCount : 0;
      if (backs > 1 || (backs && !((caps & DDSCAPS_FLIP) && (caps & DDSCAPS_COMPLEX))))
        return DDERR_INVALIDPARAMS;
      DDPIXELFORMAT format{};
      format.dwSize = sizeof format;
      format.dwFlags = DDPF_FOURCC;
      format.dwFourCC = pf.dwFourCC;
      format.dwRGBBitCount = 16;
      auto* front = new Surface(Kind::Overlay, w, h, format);
      if (backs) front->AttachBack(new Surface(Kind::BackBuffer, w, h, format));
      *out = front;
      return DD_OK;
    }
    DDPIXELFORMAT format = RgbFormat(screen);
    if (desc->dwFlags & DDSD_PIXELFORMAT) {
      const DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
      if (!(pf.dwFlags & DDPF_RGB) || (pf.dwRGBBitCount != 16 && pf.dwRGBBitCount != 32))
        return DDERR_INVALIDPIXELFORMAT;
      format = pf;
      format.dwSize = sizeof format;
    }
    *out = new Surface(Kind::Plain, w, h, format);
    return DD_OK;
  }

 private:
  ~DirectDraw() = default;

  static void OverlayCaps(bool* overlay, bool* stretch, bool* destKey) {
    ScreenFormat f;
    bool screen = QueryScreen(&f);
    std::lock_guard<std::mutex> lock(C().m);
    *overlay = screen && (!C().overrideCaps || C().overlay);
    *stretch = screen && (!C().overrideCaps || C().stretch);
    *destKey = screen && (!C().overrideCaps || C().destKey);
  }

  std::atomic<ULONG> refs_{1};
  DWORD level_ = 0;
};

}  // namespace

const ModuleExport* DdrawExports(std::size_t* count) {
  static const ModuleExport kExports[] = {
      {"DirectDrawCreateEx", reinterpret_cast<void (*)()>(&DirectDrawCreateEx)},
      {"DirectDrawEnumerateExA", reinterpret_cast<void (*)()>(&DirectDrawEnumerateExA)},
  };
  *count = sizeof(kExports) / sizeof(kExports[0]);
  return kExports;
}

}  // namespace dmplat::ddraw

namespace dmplat {

void DDrawTestSetOverlayCaps(bool overlay, bool stretch, bool destKey) {
  std::lock_guard<std::mutex> lock(ddraw::C().m);
  ddraw::C().overrideCaps = true;
  ddraw::C().overlay = overlay;
  ddraw::C().stretch = stretch;
  ddraw::C().destKey = destKey;
}

void DDrawTestResetCaps() {
  std::lock_guard<std::mutex> lock(ddraw::C().m);
  ddraw::C().overrideCaps = false;
}

void DDrawTestRefuseFourCC(DWORD fourCC) {
  std::lock_guard<std::mutex> lock(ddraw::C().m);
  ddraw::C().refused = fourCC;
}

void DDrawTestLoseSurfaces() {
  std::lock_guard<std::mutex> lock(ddraw::C().m);
  ++ddraw::C().lossGeneration;
}

}  // namespace dmplat

extern "C" HRESULT WINAPI DirectDrawCreateEx(GUID* guid, LPVOID* dd, REFIID iid, IUnknown* outer) {
  if (!dd) return DDERR_INVALIDPARAMS;
  *dd = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!dmplat::ddraw::SameIid(iid, IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  // Null, or the two special values (hardware only, emulation only), or a monitor's driver.
  const auto special = reinterpret_cast<std::uintptr_t>(guid);
  if (guid && special > 2) {
    const std::size_t monitors = dmplat::ddraw::Monitors().handles.size();
    bool found = false;
    for (std::size_t n = 0; n < monitors && !found; ++n) found = *guid == dmplat::ddraw::MonitorGuid(n);
    if (!found) return DDERR_INVALIDDIRECTDRAWGUID;
  }
  *dd = static_cast<IDirectDraw7*>(new dmplat::ddraw::DirectDraw);
  return DD_OK;
}

extern "C" HRESULT WINAPI DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext,
                                                 DWORD dwFlags) {
  using namespace dmplat::ddraw;
  if (!lpCallback) return DDERR_INVALIDPARAMS;
  char description[] = "Primary Display Driver";
  char driver[] = "display";
  if (!lpCallback(nullptr, description, driver, lpContext, nullptr)) return DD_OK;
  if (!(dwFlags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
  const MonitorList list = Monitors();
  const std::vector<dmplat::VideoAdapter> adapters = dmplat::VideoAdapters();
  const std::string name = adapters.empty() ? std::string("Display adapter") : adapters[0].name;
  for (std::size_t n = 0; n < list.handles.size(); ++n) {
    GUID guid = MonitorGuid(n);
    std::vector<char> desc(name.begin(), name.end());
    desc.push_back(0);
    std::vector<char> device(list.devices[n].begin(), list.devices[n].end());
    device.push_back(0);
    if (!lpCallback(&guid, desc.data(), device.data(), lpContext, list.handles[n])) break;
  }
  return DD_OK;
}
