// Swap chains: back buffers and the front image the last Present showed.
#pragma once

#include "Memory.h"
#include "Surface.h"

#include <atomic>
#include <vector>

namespace dmplat::d3d9 {

class SwapChain : public ComObject<IDirect3DSwapChain9> {
 public:
  SwapChain(Device* device, bool implicit, UINT adapter, const D3DPRESENT_PARAMETERS& pp);
  ~SwapChain() override;
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
  HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
  HRESULT GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  bool BlocksReset() const override { return !deviceOwned_; }
  UINT64 DefaultPoolBytes() const override;

  Surface* backBuffer(UINT i) { return i < backBuffers_.size() ? backBuffers_[i] : nullptr; }
  bool BackBuffersReferenced() const;
  const D3DPRESENT_PARAMETERS& params() const { return pp_; }
  D3DGAMMARAMP& gamma() { return gamma_; }
  const Memory& front() const { return front_; }
  bool Allocated() const override;
  UINT adapter() const { return adapter_; }

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DSwapChain9) return static_cast<IDirect3DSwapChain9*>(this);
    return ComObject::Query(riid);
  }

 private:
  // The front image as A8R8G8B8 rows of the back buffer's size.
  bool FrontPixels(Memory* out);
  // Shows the back buffer in `window` when the back end presents into X windows.
  void ShowInWindow(HWND window, const RECT& src, const RECT* dst);
  void OnWindowEvent(HWND hwnd, int event);

  UINT adapter_;
  D3DPRESENT_PARAMETERS pp_;
  std::vector<Surface*> backBuffers_;
  Memory front_;  // what the last Present showed, in the back-buffer format
  D3DGAMMARAMP gamma_;
  HWND window_ = nullptr;  // the presentation window: the device window, else the focus window
  int listener_ = 0;       // window-change listener while window_ is an X window
  std::atomic<bool> windowGone_{false};
};

}  // namespace dmplat::d3d9
