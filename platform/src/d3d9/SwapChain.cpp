// Swap chains: back buffers, Present into the front image, front-buffer read-back.
#include "SwapChain.h"

#include <platform/WindowSystem.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Adapter.h"
#include "Blit.h"
#include "Device.h"

namespace dmplat::d3d9 {

// Owns the back buffers and a separate front image, and shows frames by copying rather than
// rotating: Present brings back buffer 0 up to date in memory, copies or scales it into the front
// image, then offers it to the window. GetFrontBufferData reads the front image back through a
// conversion to A8R8G8B8. Window events arrive through a listener and mark the window as gone or
// tell the device about focus changes.
SwapChain::SwapChain(Device* device, bool implicit, UINT adapter, const D3DPRESENT_PARAMETERS& pp)
    : ComObject(device, implicit), adapter_(adapter), pp_(pp) {
  const DWORD usage = D3DUSAGE_RENDERTARGET;
  const bool lockable = (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // A count of 0 still makes one buffer, which the rest of the class relies on when it uses
  // backBuffers_[0].
  for (UINT i = 0; i < std::max(1u, pp.BackBufferCount); ++i) {
    auto* s = new Surface(device, true, pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat,
                          D3DPOOL_DEFAULT, usage, pp.MultiSampleType, pp.MultiSampleQuality, lockable);
    s->SetBackBuffer();
    // Only an additional chain becomes its buffers' container. The implicit chain's buffers have
    // none, so they answer GetContainer with the device and report reset blocking and pool bytes
    // themselves.
    if (!implicit) s->SetContainer(this);
    backBuffers_.push_back(s);
  }
  // Sized like back buffer 0, so Present can copy the whole image in one go.
  front_.Allocate(backBuffers_[0]->size());
  // Identity ramp over the full 16-bit range: 128 gives 32896 and 255 gives 65535.
  for (UINT i = 0; i < 256; ++i)
    gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = static_cast<WORD>(i * 257);
  window_ = pp.hDeviceWindow ? pp.hDeviceWindow : device->focusWindow();
  if (window_ && WindowSystemXWindow(window_) != 0)
    listener_ = AddWindowListener(
        [this](HWND hwnd, WindowEvent event) { OnWindowEvent(hwnd, static_cast<int>(event)); });
}

void SwapChain::OnWindowEvent(HWND hwnd, int event) {
  const HWND focus = device_->focusWindow();
  // The focus window counts as well as the presentation window, since the two may differ.
  const bool ours = hwnd == window_ || (focus && hwnd == focus);
  switch (static_cast<WindowEvent>(event)) {
    case WindowEvent::Destroyed:
      // The back end hears of every destroyed window, because an override window given to Present
      // may be one of them.
      device_->backend().WindowGone(hwnd);
      if (hwnd == window_) windowGone_ = true;
      break;
    case WindowEvent::FocusLost:
      // A fullscreen device gives up the screen with the focus.
      if (ours && !pp_.Windowed) device_->FocusLost();
      break;
    case WindowEvent::FocusGained:
      if (ours && !pp_.Windowed) device_->FocusBack();
      break;
    default:
      break;
  }
}

bool SwapChain::Allocated() const {
  // One buffer without memory makes the whole chain count as unallocated.
  for (const Surface* s : backBuffers_)
    if (!s->Allocated()) return false;
  return front_.held();
}

SwapChain::~SwapChain() {
  // The listener's lambda captures this, so it is removed before the buffers go.
  if (listener_) RemoveWindowListener(listener_);
  for (Surface* s : backBuffers_) s->DestroyOwned();
}

bool SwapChain::BackBuffersReferenced() const {
  for (const Surface* s : backBuffers_)
    if (s->PublicRefs() > 0 && !s->container()) return true;
  return false;
}

UINT64 SwapChain::DefaultPoolBytes() const {
  UINT64 total = 0;
  // Buffers with a container report 0 bytes, so an additional chain adds them up here. Counting
  // the implicit chain's too would count them twice.
  if (!deviceOwned_)
    for (const Surface* s : backBuffers_) total += s->size();
  return total;
}

HRESULT SwapChain::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                           const RGNDATA* pDirtyRegion, DWORD dwFlags) {
  (void)pDirtyRegion;
  device_->Record("IDirect3DSwapChain9::Present",
                  {pSourceRect ? 1.0 : 0.0, pDestRect ? 1.0 : 0.0, static_cast<double>(dwFlags)});
  HRESULT coop = device_->TestCooperativeLevelQuiet();
  // Any cooperative-level failure is reported as a lost device, whatever its own code.
  if (FAILED(coop)) return D3DERR_DEVICELOST;
  if (device_->InScene()) return D3DERR_INVALIDCALL;
  const HWND window = hDestWindowOverride ? hDestWindowOverride : window_;
  // The flag describes only the chain's own window; a different override window is not held back
  // by it.
  if (window == window_ && windowGone_) return D3DERR_INVALIDCALL;
  Surface* back = backBuffers_[0];
  const RECT whole = {0, 0, static_cast<LONG>(back->width()), static_cast<LONG>(back->height())};
  // Rectangles are accepted only with the COPY swap effect.
  if ((pSourceRect || pDestRect) && pp_.SwapEffect != D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  RECT src = pSourceRect ? *pSourceRect : whole;
  RECT dst = pDestRect ? *pDestRect : whole;
  if (!RectInside(src, back->width(), back->height()) || !RectInside(dst, back->width(), back->height()))
    return D3DERR_INVALIDCALL;
  // The back end may hold newer rendering than memory, and the copies below read memory.
  if (HRESULT hr = device_->SyncFor(back); FAILED(hr)) return hr;
  if (!pSourceRect && !pDestRect) {
    std::memcpy(front_.data(), back->bits(), front_.size());
  } else {
    // Stage the front image in a surface of the back-buffer format, then scale the rectangle into it.
    Surface staging(device_, true, back->width(), back->height(), back->format(), D3DPOOL_SYSTEMMEM, 0,
                    D3DMULTISAMPLE_NONE, 0, true);
    if (!staging.Allocated()) return E_OUTOFMEMORY;
    // Starting from the previous front image keeps the picture outside the destination rectangle.
    std::memcpy(staging.bits(), front_.data(), front_.size());
    StretchCopy(*back, src, staging, dst, false);
    std::memcpy(front_.data(), staging.bits(), front_.size());
  }
  if (window) ShowInWindow(window, src, pDestRect);
  device_->OnPresent();
  return D3D_OK;
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* pDestSurface) {
  device_->Record("IDirect3DSwapChain9::GetFrontBufferData", {pDestSurface ? 1.0 : 0.0});
  // The cast gives null both for a null pointer and for an object that is not a Surface, so one
  // test covers both.
  auto* dst = dynamic_cast<Surface*>(pDestSurface);
  if (!dst || dst->device() != device_) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE mode;
  GetDisplayMode(&mode);
  if (dst->format() != D3DFMT_A8R8G8B8 ||
      (dst->pool() != D3DPOOL_SYSTEMMEM && dst->pool() != D3DPOOL_SCRATCH))
    return D3DERR_INVALIDCALL;
  // A windowed chain reads back the whole desktop, a fullscreen one just the back-buffer size, and
  // the destination must match exactly.
  UINT w = pp_.Windowed ? mode.Width : pp_.BackBufferWidth;
  UINT h = pp_.Windowed ? mode.Height : pp_.BackBufferHeight;
  if (dst->width() != w || dst->height() != h) return D3DERR_INVALIDCALL;
  if (dst->locked()) return D3DERR_INVALIDCALL;
  if (HRESULT hr = device_->SyncFor(dst); FAILED(hr)) return hr;
  // The desktop is black; the front buffer lies at its top-left corner.
  for (UINT y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<DWORD*>(dst->At(0, y));
    for (UINT x = 0; x < w; ++x) row[x] = 0xFF000000u;
  }
  Surface* back = backBuffers_[0];
  // An 800x600 back buffer on a 1920x1080 desktop fills only that corner; a larger one is cropped
  // to the desktop.
  const UINT cw = std::min(w, back->width()), ch = std::min(h, back->height());
  Memory converted;
  if (!FrontPixels(&converted)) return E_OUTOFMEMORY;
  // Source rows are tightly packed at four bytes per pixel, while At follows the destination's own
  // pitch.
  for (UINT y = 0; y < ch; ++y)
    std::memcpy(dst->At(0, y), converted.data() + static_cast<size_t>(y) * back->width() * 4, cw * 4);
  // These writes bypass LockRect and UnlockRect, so the back end has to be told here.
  dst->Changed();
  return D3D_OK;
}

namespace {

// A surface's pixels as A8R8G8B8 rows.
bool ArgbPixels(Surface& surface, Memory* out) {
  // Widening before the multiplication keeps large sizes from wrapping in 32 bits.
  if (!out->Allocate(static_cast<UINT64>(surface.width()) * surface.height() * 4)) return false;
  Convert(surface, D3DFMT_A8R8G8B8, surface.width() * 4, out->data());
  return true;
}

}  // namespace

bool SwapChain::FrontPixels(Memory* out) {
  Surface* back = backBuffers_[0];
  // The front image is bare memory; a temporary surface gives it the format and pitch that the
  // conversion needs.
  Surface staging(device_, true, back->width(), back->height(), back->format(), D3DPOOL_SYSTEMMEM, 0,
                  D3DMULTISAMPLE_NONE, 0, true);
  if (!staging.Allocated()) return false;
  std::memcpy(staging.bits(), front_.data(), front_.size());
  return ArgbPixels(staging, out);
}

void SwapChain::ShowInWindow(HWND window, const RECT& src, const RECT* dst) {
  Backend& backend = device_->backend();
  if (!backend.PresentsToWindows() || WindowSystemXWindow(window) == 0) return;
  // The window takes its own rectangles: it is drawn from the back buffer, not from the front image.
  Surface* back = backBuffers_[0];
  Memory pixels;
  // Failing here only skips the window update: the front image is already current and Present
  // still succeeds.
  if (!ArgbPixels(*back, &pixels)) return;
  backend.PresentToWindow(window, reinterpret_cast<const DWORD*>(pixels.data()), back->width(),
                          back->height(), src, dst,
                          pp_.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE);
}

HRESULT SwapChain::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                 IDirect3DSurface9** ppBackBuffer) {
  if (!ppBackBuffer) return D3DERR_INVALIDCALL;
  *ppBackBuffer = nullptr;
  if (Type != D3DBACKBUFFER_TYPE_MONO || iBackBuffer >= backBuffers_.size()) return D3DERR_INVALIDCALL;
  // The caller receives its own reference and must release it.
  backBuffers_[iBackBuffer]->AddRef();
  *ppBackBuffer = backBuffers_[iBackBuffer];
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) {
  if (!pRasterStatus) return D3DERR_INVALIDCALL;
  // A scan line that moves with the clock over a 60 Hz frame.
  D3DDISPLAYMODE mode;
  GetDisplayMode(&mode);
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 16667;
  UINT total = mode.Height + mode.Height / 20;
  UINT line = static_cast<UINT>(micros * total / 16667);
  pRasterStatus->InVBlank = line >= mode.Height;
  pRasterStatus->ScanLine = pRasterStatus->InVBlank ? 0 : line;
  return D3D_OK;
}

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode) {
  if (!pMode) return D3DERR_INVALIDCALL;
  D3D9AdapterConfig a;
  if (!AdapterConfig(adapter_, &a)) return D3DERR_INVALIDCALL;
  if (pp_.Windowed) {
    *pMode = a.desktopMode;
  } else {
    *pMode = {pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.FullScreen_RefreshRateInHz,
              pp_.BackBufferFormat};
    // Display modes carry no alpha, so alpha back-buffer formats are reported as their X
    // counterparts.
    if (pMode->Format == D3DFMT_A8R8G8B8) pMode->Format = D3DFMT_X8R8G8B8;
    if (pMode->Format == D3DFMT_A1R5G5B5) pMode->Format = D3DFMT_X1R5G5B5;
  }
  return D3D_OK;
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** ppDevice) {
  return GiveDevice(ppDevice);
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) {
  if (!pPresentationParameters) return D3DERR_INVALIDCALL;
  *pPresentationParameters = pp_;
  return D3D_OK;
}

}  // namespace dmplat::d3d9
