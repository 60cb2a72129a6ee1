// A window's client area as a Vulkan X11 surface and a swap chain of its size: Present copies a picture
// into the next swap-chain image, scaled from a source rectangle to a destination rectangle.
#pragma once

#include <vulkan/vulkan.h>
#include <windows.h>

#include <vector>

typedef struct _XDisplay Display;

namespace dmplat::d3d9 {

class VulkanContext;

class VulkanWindowSurface {
 public:
  VulkanWindowSurface(VulkanContext& context, Display* display, unsigned long window, bool vsync);
  ~VulkanWindowSurface();
  VulkanWindowSurface(const VulkanWindowSurface&) = delete;
  VulkanWindowSurface& operator=(const VulkanWindowSurface&) = delete;

  // Whether the surface exists and the device can present to it.
  bool Ready() const { return surface_ != VK_NULL_HANDLE && pool_ != VK_NULL_HANDLE; }
  // Shows `pixels` (A8R8G8B8 rows of `width` x `height`): `src` of the picture stretched over `dst` of the
  // client area, or over the whole client area without `dst`; the rest of the client area is black.
  // VK_SUCCESS also when the window has no area to show anything in.
  VkResult Present(const DWORD* pixels, UINT width, UINT height, const RECT& src, const RECT* dst);
  // The client area's size as the last swap chain had it.
  VkExtent2D extent() const { return extent_; }

 private:
  VkResult CreateSwapchain();
  void DestroySwapchain();
  // A buffer of `bytes` for the picture and an image of `width` x `height` for its source rectangle.
  VkResult EnsureSource(VkDeviceSize bytes, UINT width, UINT height);
  void DestroySource();

  VulkanContext& vk_;
  bool vsync_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<VkImage> images_;
  VkExtent2D extent_{0, 0};
  bool stale_ = true;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  VkSemaphore acquired_ = VK_NULL_HANDLE;
  VkSemaphore rendered_ = VK_NULL_HANDLE;
  // The picture: a host-visible buffer, and an image of its source rectangle to blit from.
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory bufferMemory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;
  VkImage source_ = VK_NULL_HANDLE;
  VkDeviceMemory sourceMemory_ = VK_NULL_HANDLE;
  VkDeviceSize bufferBytes_ = 0;
  UINT sourceWidth_ = 0, sourceHeight_ = 0;
};

}  // namespace dmplat::d3d9
