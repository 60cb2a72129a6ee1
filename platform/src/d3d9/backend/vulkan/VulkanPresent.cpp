// Present into windows: one window surface per X window the device has shown pictures in.
#include <platform/WindowSystem.h>

#include <cstdio>

#include "VulkanBackend.h"
#include "VulkanContext.h"
#include "VulkanWindowSurface.h"

namespace dmplat::d3d9 {

// Shows finished pictures in X windows through a window surface kept per HWND in windows_.
// PresentToWindow creates the surface on first use and returns S_FALSE whenever the picture was
// not shown. WindowGone drops the entry, so a reused handle starts afresh.
bool VulkanBackend::PresentsToWindows() const {
  return vk_.windowSurfaces;
}

HRESULT VulkanBackend::PresentToWindow(HWND hwnd, const DWORD* pixels, UINT width, UINT height,
                                       const RECT& src, const RECT* dst, bool vsync) {
  if (!vk_.windowSurfaces || FAILED(status_)) return S_FALSE;
  const unsigned long xwindow = WindowSystemXWindow(hwnd);
  Display* display = WindowSystemDisplay();
  if (!xwindow || !display) return S_FALSE;
  std::unique_ptr<VulkanWindowSurface>& surface = windows_[hwnd];
  if (!surface) surface = std::make_unique<VulkanWindowSurface>(vk_, display, xwindow, vsync);
  if (!surface->Ready()) return S_FALSE;
  const VkResult r = surface->Present(pixels, width, height, src, dst);
  if (r == VK_SUCCESS) return S_OK;
  std::fprintf(stderr, "d3d9: presenting into window %p failed (VkResult %d); it shows no more frames\n",
               static_cast<void*>(hwnd), static_cast<int>(r));
  // The entry stays filled, now without a display, so the creation step above is not repeated for
  // this window until WindowGone erases it.
  surface = std::make_unique<VulkanWindowSurface>(vk_, nullptr, 0, vsync);
  return S_FALSE;
}

void VulkanBackend::WindowGone(HWND hwnd) {
  windows_.erase(hwnd);
}

}  // namespace dmplat::d3d9
