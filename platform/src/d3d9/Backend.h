// The seam between the device (Direct3D 9 semantics: state, validation, lifetime, lost-device rules) and what
// rasterises: every accepted clear and draw goes through here, with the state it needs.
#pragma once

#include <d3d9.h>
#include <platform/D3D9Test.h>

#include <vector>

#include "DeviceState.h"
#include "DrawCall.h"

namespace dmplat::d3d9 {

// One accepted Clear: the rectangles already narrowed to the viewport and scissor rectangle (not yet to the
// size of each surface), and what to write.
struct ClearCall {
  std::vector<RECT> rects;
  DWORD flags;
  D3DCOLOR color;
  float z;
  DWORD stencil;
};

// The front end keeps the bytes of every surface in memory and does its copies there. A back end that
// renders into images of its own keeps them coherent with that memory: it writes its results back before
// the front end reads a surface, and learns when the memory of a surface changed.
class Backend {
 public:
  virtual ~Backend() = default;
  // "null" or "vulkan".
  virtual const char* Name() const = 0;
  // The memory of `surface` is about to be read or partly written by the front end: bring it up to date.
  virtual HRESULT SyncToMemory(Surface& surface) = 0;
  // The front end wrote the memory of `surface`; the back end's copy is stale.
  virtual void MemoryChanged(Surface& surface) = 0;
  // `surface` is being destroyed.
  virtual void SurfaceGone(Surface& surface) = 0;
  virtual HRESULT Clear(const DeviceState& state, const ClearCall& clear) = 0;
  virtual HRESULT Draw(const DeviceState& state, const DrawCall& call) = 0;
  // S_OK while the back end works; the device error it fell into otherwise (D3DERR_DEVICELOST,
  // D3DERR_OUTOFVIDEOMEMORY). A device that sees an error becomes lost.
  virtual HRESULT Status() const = 0;
  // After a successful Reset of the device: the back end starts over without an error.
  virtual void Reset() = 0;
  // Whether Present can show pictures in X windows through this back end.
  virtual bool PresentsToWindows() const { return false; }
  // Shows an A8R8G8B8 picture of `width` x `height` in the client area of `hwnd`: `src` of it stretched
  // over `dst` (the whole client area without it). S_OK when shown, S_FALSE when the window has nothing to
  // show it in (no X window, or presenting to it failed and was logged).
  virtual HRESULT PresentToWindow(HWND hwnd, const DWORD* pixels, UINT width, UINT height, const RECT& src,
                                  const RECT* dst, bool vsync) {
    (void)hwnd, (void)pixels, (void)width, (void)height, (void)src, (void)dst, (void)vsync;
    return S_FALSE;
  }
  // The window was destroyed: what presented into it goes.
  virtual void WindowGone(HWND hwnd) { (void)hwnd; }
  // From now on the back end answers as after a failed call of its API (test control).
  virtual void Fail(HRESULT error) = 0;
  // How the pipeline cache did (back ends without one answer zeros).
  virtual D3D9PipelineStats PipelineStats() const { return {}; }
};

}  // namespace dmplat::d3d9
