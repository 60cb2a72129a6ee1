// Presenting into an X window: the surface, a swap chain re-made whenever the client area's size changes,
// and one synchronous copy per Present (upload, blit with linear filtering, present).
#include "VulkanWindowSurface.h"

#include <X11/Xlib.h>
#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan_xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VulkanContext.h"

namespace dmplat::d3d9 {

namespace {

// Shows a picture from CPU memory in an X window with one blocking call per frame. The constructor
// makes the surface, command buffer, fence and semaphores; the swap chain waits for the first
// Present that has something to show, because stale_ starts out true. Present copies the pixels
// into a mapped buffer, moves the source rectangle from there into an image, and blits that image
// onto the acquired swap-chain image. After the submit it waits on the fence, so one command
// buffer, one staging buffer and one pair of semaphores serve frame after frame. stale_ carries
// the need for a new swap chain over to the next Present, and queueMutex guards the shared queue.
constexpr uint64_t kAcquireTimeout = 2000000000ull;  // 2 s

// Covers the single mip level and layer that the images here have. ALL_COMMANDS as the source
// stage includes the transfer stage at which the submit waits for acquired_, so the target's
// layout change cannot start before the presentation engine has let go of the image.
void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
  auto b = VkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.oldLayout = from;
  b.newLayout = to;
  // Equal family indices mean a plain layout change without a transfer of queue ownership.
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &b);
}

// The rectangle clipped to [0, w) x [0, h); false when nothing is left.
bool Clip(const RECT& r, LONG w, LONG h, RECT* out) {
  // With a 40 x 40 area, (-10, 0)-(50, 40) becomes (0, 0)-(40, 40). An inverted rectangle also
  // comes out as false. `out` is written in either case, so it means something only after true.
  out->left = std::max<LONG>(r.left, 0);
  out->top = std::max<LONG>(r.top, 0);
  out->right = std::min<LONG>(r.right, w);
  out->bottom = std::min<LONG>(r.bottom, h);
  return out->left < out->right && out->top < out->bottom;
}

}  // namespace

VulkanWindowSurface::VulkanWindowSurface(VulkanContext& context, Display* display, unsigned long window,
                                         bool vsync)
    : vk_(context), vsync_(vsync) {
  // Leaving early keeps surface_ and pool_ null, so Ready() stays false and Present answers
  // VK_ERROR_SURFACE_LOST_KHR.
  if (!vk_.windowSurfaces || !display || !window) return;
  auto sci = VkInfo<VkXlibSurfaceCreateInfoKHR>(VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR);
  sci.dpy = display;
  sci.window = static_cast<Window>(window);
  if (vkCreateXlibSurfaceKHR(vk_.instance, &sci, nullptr, &surface_) != VK_SUCCESS) {
    std::fprintf(stderr, "d3d9: no Vulkan surface for X window 0x%lx; the window shows nothing\n", window);
    surface_ = VK_NULL_HANDLE;
    return;
  }
  // Whether a queue family can present depends on the surface, so this can be asked only once the
  // surface exists.
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(vk_.physical, vk_.queueFamily, surface_, &supported);
  if (!supported) {
    std::fprintf(stderr, "d3d9: the Vulkan queue cannot present to X window 0x%lx\n", window);
    vkDestroySurfaceKHR(vk_.instance, surface_, nullptr);
    surface_ = VK_NULL_HANDLE;
    return;
  }
  auto pci = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Present resets cmd_ by itself after each frame, which Vulkan allows only for pools made with
  // this flag.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = vk_.queueFamily;
  auto ai = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  // The fence starts unsignalled because Present submits first and waits afterwards.
  auto fci = VkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  auto semi = VkInfo<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
  // Each step runs only if the ones before it succeeded, so r ends up holding the first failure.
  VkResult r = vkCreateCommandPool(vk_.device, &pci, nullptr, &pool_);
  if (r == VK_SUCCESS) {
    ai.commandPool = pool_;
    r = vkAllocateCommandBuffers(vk_.device, &ai, &cmd_);
  }
  if (r == VK_SUCCESS) r = vkCreateFence(vk_.device, &fci, nullptr, &fence_);
  if (r == VK_SUCCESS) r = vkCreateSemaphore(vk_.device, &semi, nullptr, &acquired_);
  if (r == VK_SUCCESS) r = vkCreateSemaphore(vk_.device, &semi, nullptr, &rendered_);
  if (r != VK_SUCCESS) {
    std::fprintf(stderr, "d3d9: presenting to X window 0x%lx failed to start (VkResult %d)\n", window,
                 static_cast<int>(r));
    // Destroying the pool frees cmd_ with it, and a null pool_ makes Ready() false. A fence, a
    // semaphore or the surface made before the failure stays in its member for the destructor.
    if (pool_) vkDestroyCommandPool(vk_.device, pool_, nullptr);
    pool_ = VK_NULL_HANDLE;
  }
}

VulkanWindowSurface::~VulkanWindowSurface() {
  if (vk_.device && (pool_ || swapchain_)) {
    // Vulkan wants a queue used by one thread at a time, and waiting for it to go idle counts as
    // use, hence the same mutex as in Present.
    std::lock_guard<std::mutex> lock(vk_.queueMutex);
    vkQueueWaitIdle(vk_.queue);
  }
  // The swap chain has to go before the surface it was made for.
  DestroySwapchain();
  DestroySource();
  if (rendered_) vkDestroySemaphore(vk_.device, rendered_, nullptr);
  if (acquired_) vkDestroySemaphore(vk_.device, acquired_, nullptr);
  if (fence_) vkDestroyFence(vk_.device, fence_, nullptr);
  if (pool_) vkDestroyCommandPool(vk_.device, pool_, nullptr);
  if (surface_) vkDestroySurfaceKHR(vk_.instance, surface_, nullptr);
}

// Makes a chain for the surface's current size and replaces the old one. extent_ and stale_ change
// only on success; after a failure at vkCreateSwapchainKHR swapchain_ is null, so the next Present
// tries again.
VkResult VulkanWindowSurface::CreateSwapchain() {
  VkSurfaceCapabilitiesKHR caps;
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk_.physical, surface_, &caps);
  if (r != VK_SUCCESS) return r;
  VkExtent2D extent = caps.currentExtent;
  // This special value means that the surface takes its size from the swap chain. The last size is
  // kept then, and the clamp below lifts the initial 0 x 0 to the allowed minimum.
  if (extent.width == 0xFFFFFFFFu) extent = extent_;
  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  // The swap-chain images are filled by a clear and a blit, both transfer writes, so a surface
  // without this usage cannot be served.
  if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)) return VK_ERROR_FEATURE_NOT_PRESENT;
  uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk_.physical, surface_, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk_.physical, surface_, &count, formats.data());
  if (formats.empty()) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  // The picture's bytes are display values already: an UNORM format keeps them as they are.
  VkSurfaceFormatKHR format = formats[0];
  // The first UNORM format in the list wins, in either channel order, since a blit converts by
  // component and not by byte position. Without one the first format offered is used.
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) {
      format = f;
      break;
    }
  // FIFO is the one mode Vulkan requires of every surface, so it needs no query and is also the
  // fallback without vsync. Immediate comes first there because it does not wait for the display;
  // mailbox is second choice.
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  if (!vsync_) {
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk_.physical, surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk_.physical, surface_, &count, modes.data());
    if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end())
      mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
    else if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end())
      mode = VK_PRESENT_MODE_MAILBOX_KHR;
  }
  auto ci = VkInfo<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  ci.surface = surface_;
  // Two images at least, within the surface's limits, where a maximum of 0 means no limit: minimum
  // 3 and maximum 0 give 3, minimum 1 and maximum 1 give 1.
  ci.minImageCount = std::max(2u, caps.minImageCount);
  if (caps.maxImageCount) ci.minImageCount = std::min(ci.minImageCount, caps.maxImageCount);
  ci.imageFormat = format.format;
  ci.imageColorSpace = format.colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                        ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                        : caps.currentTransform;
  // Opaque where offered, so that the alpha in the picture does not let what lies behind the
  // window shine through.
  ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                          ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                          : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = swapchain_;
  VkSwapchainKHR made = VK_NULL_HANDLE;
  r = vkCreateSwapchainKHR(vk_.device, &ci, nullptr, &made);
  // Vulkan retires the chain given as oldSwapchain even when making the new one fails, so it is
  // destroyed before r is looked at. No submitted copy still uses its images, because Present
  // waits for its fence.
  DestroySwapchain();
  if (r != VK_SUCCESS) return r;
  swapchain_ = made;
  // The driver may make more images than were asked for, so the count is read back.
  vkGetSwapchainImagesKHR(vk_.device, swapchain_, &count, nullptr);
  images_.resize(count);
  vkGetSwapchainImagesKHR(vk_.device, swapchain_, &count, images_.data());
  extent_ = extent;
  stale_ = false;
  return VK_SUCCESS;
}

void VulkanWindowSurface::DestroySwapchain() {
  if (swapchain_) vkDestroySwapchainKHR(vk_.device, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
  // The images belong to the swap chain and went with it; only the handles are dropped here.
  images_.clear();
}

VkResult VulkanWindowSurface::EnsureSource(VkDeviceSize bytes, UINT width, UINT height) {
  // The buffer follows the size of the whole picture and the image that of the source rectangle;
  // when either changes, both are made anew.
  if (source_ && bufferBytes_ == bytes && sourceWidth_ == width && sourceHeight_ == height) return VK_SUCCESS;
  DestroySource();
  auto bci = VkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  bci.size = bytes;
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult r = vkCreateBuffer(vk_.device, &bci, nullptr, &buffer_);
  if (r != VK_SUCCESS) return r;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(vk_.device, buffer_, &req);
  uint32_t type;
  // Coherent memory makes the CPU's writes visible to the device without a flush, which is why
  // Present can do with a plain memcpy.
  if (!vk_.FindMemory(req.memoryTypeBits,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &type))
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  auto mai = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = type;
  r = vkAllocateMemory(vk_.device, &mai, nullptr, &bufferMemory_);
  if (r == VK_SUCCESS) r = vkBindBufferMemory(vk_.device, buffer_, bufferMemory_, 0);
  // The buffer stays mapped for its whole life; freeing the memory in DestroySource also ends the
  // mapping.
  if (r == VK_SUCCESS) r = vkMapMemory(vk_.device, bufferMemory_, 0, VK_WHOLE_SIZE, 0, &mapped_);
  if (r != VK_SUCCESS) return r;
  auto ici = VkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ici.imageType = VK_IMAGE_TYPE_2D;
  // On a little-endian machine an A8R8G8B8 pixel lies in memory as blue, green, red, alpha:
  // 0xFF112233 is stored as 33 22 11 FF. That is this format's byte order, so the copy needs no
  // conversion.
  ici.format = VK_FORMAT_B8G8R8A8_UNORM;
  ici.extent = {width, height, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  r = vkCreateImage(vk_.device, &ici, nullptr, &source_);
  if (r != VK_SUCCESS) return r;
  vkGetImageMemoryRequirements(vk_.device, source_, &req);
  // Device-local memory is preferred, but any type the image accepts will do, since the CPU never
  // touches it.
  if (!vk_.FindMemory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &type) &&
      !vk_.FindMemory(req.memoryTypeBits, 0, &type))
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = type;
  r = vkAllocateMemory(vk_.device, &mai, nullptr, &sourceMemory_);
  if (r == VK_SUCCESS) r = vkBindImageMemory(vk_.device, source_, sourceMemory_, 0);
  if (r != VK_SUCCESS) return r;
  // The sizes are recorded last, so a set that failed halfway cannot pass for a finished one in
  // the check at the top.
  bufferBytes_ = bytes;
  sourceWidth_ = width;
  sourceHeight_ = height;
  return VK_SUCCESS;
}

void VulkanWindowSurface::DestroySource() {
  if (source_) vkDestroyImage(vk_.device, source_, nullptr);
  if (sourceMemory_) vkFreeMemory(vk_.device, sourceMemory_, nullptr);
  if (buffer_) vkDestroyBuffer(vk_.device, buffer_, nullptr);
  if (bufferMemory_) vkFreeMemory(vk_.device, bufferMemory_, nullptr);
  source_ = VK_NULL_HANDLE;
  sourceMemory_ = VK_NULL_HANDLE;
  buffer_ = VK_NULL_HANDLE;
  bufferMemory_ = VK_NULL_HANDLE;
  mapped_ = nullptr;
  sourceWidth_ = sourceHeight_ = 0;
  bufferBytes_ = 0;
}

VkResult VulkanWindowSurface::Present(const DWORD* pixels, UINT width, UINT height, const RECT& src,
                                      const RECT* dst) {
  if (!Ready()) return VK_ERROR_SURFACE_LOST_KHR;
  if (width == 0 || height == 0) return VK_SUCCESS;
  // A resized client area needs a swap chain of its new size.
  VkSurfaceCapabilitiesKHR caps;
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk_.physical, surface_, &caps);
  if (r != VK_SUCCESS) return r;
  if (caps.currentExtent.width == 0 || caps.currentExtent.height == 0) return VK_SUCCESS;  // minimised
  // A surface that takes its size from the swap chain has no size to compare with extent_.
  if (caps.currentExtent.width != 0xFFFFFFFFu &&
      (caps.currentExtent.width != extent_.width || caps.currentExtent.height != extent_.height))
    stale_ = true;
  // Only the source rectangle goes into the image, so filtering at its edges stays inside it.
  RECT from;
  if (!Clip(src, static_cast<LONG>(width), static_cast<LONG>(height), &from)) return VK_SUCCESS;
  const UINT fromW = static_cast<UINT>(from.right - from.left),
             fromH = static_cast<UINT>(from.bottom - from.top);
  // The buffer holds the whole picture at four bytes a pixel: 1024 x 768 needs 3145728 bytes. On
  // failure DestroySource clears away whatever part was already made.
  if (r = EnsureSource(static_cast<VkDeviceSize>(width) * height * 4, fromW, fromH); r != VK_SUCCESS) {
    DestroySource();
    return r;
  }
  uint32_t index = 0;
  // An out-of-date chain is re-made and tried once more; a second failure goes to the caller. A
  // suboptimal result still delivers an image and signals acquired_, so the frame goes on with it.
  for (int attempt = 0;; ++attempt) {
    if (stale_ || !swapchain_)
      if (r = CreateSwapchain(); r != VK_SUCCESS) return r;
    r = vkAcquireNextImageKHR(vk_.device, swapchain_, kAcquireTimeout, acquired_, VK_NULL_HANDLE, &index);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) break;
    if (r != VK_ERROR_OUT_OF_DATE_KHR || attempt > 0) return r;
    stale_ = true;
  }
  // The previous Present waited for its copy to finish, so the device no longer reads this buffer
  // when it is overwritten.
  std::memcpy(mapped_, pixels, static_cast<size_t>(width) * height * 4);
  VkImage target = images_[index];
  auto bi = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd_, &bi);
  // UNDEFINED as the old layout lets the driver drop the previous frame's contents, which is fine
  // because the copy fills the whole image.
  ImageBarrier(cmd_, source_, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT);
  VkBufferImageCopy copy{};
  // The offset of the rectangle's first pixel: in a picture 640 wide, left 10 and top 2 give (2 *
  // 640 + 10) * 4 = 5160 bytes.
  copy.bufferOffset =
      (static_cast<VkDeviceSize>(from.top) * width + static_cast<VkDeviceSize>(from.left)) * 4;
  // Rows in the buffer are a full picture width apart, although only fromW pixels of each are
  // copied.
  copy.bufferRowLength = width;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {fromW, fromH, 1};
  vkCmdCopyBufferToImage(cmd_, buffer_, source_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  ImageBarrier(cmd_, source_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  ImageBarrier(cmd_, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT);
  const RECT whole = {0, 0, static_cast<LONG>(extent_.width), static_cast<LONG>(extent_.height)};
  const RECT wanted = dst ? *dst : whole;
  // The target's old contents are gone, so the part outside dst needs the black fill. Without dst
  // the blit covers the whole image and no clear is needed. The barrier keeps the layout and only
  // orders the clear's writes before the blit's.
  if (dst) {
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd_, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    ImageBarrier(cmd_, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
  }
  RECT to;
  // A destination wholly outside the client area skips the blit and leaves a black frame.
  if (Clip(wanted, whole.right, whole.bottom, &to)) {
    // Only the on-screen part of the destination is drawn; the source narrows by the same share.
    const double sx = static_cast<double>(fromW) / (wanted.right - wanted.left);
    const double sy = static_cast<double>(fromH) / (wanted.bottom - wanted.top);
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.dstSubresource = blit.srcSubresource;
    // Example: a source 100 wide stretched over -50 to 150 has sx = 0.5. In a client area 100
    // wide, 0 to 100 stays visible, so the source runs from 50 * 0.5 = 25 to 150 * 0.5 = 75.
    blit.srcOffsets[0] = {static_cast<int32_t>((to.left - wanted.left) * sx),
                          static_cast<int32_t>((to.top - wanted.top) * sy), 0};
    blit.srcOffsets[1] = {static_cast<int32_t>((to.right - wanted.left) * sx),
                          static_cast<int32_t>((to.bottom - wanted.top) * sy), 1};
    // Rounding in the doubles must not push a corner past the image, since a blit region has to
    // lie inside it.
    for (int i = 0; i < 2; ++i) {
      blit.srcOffsets[i].x = std::clamp<int32_t>(blit.srcOffsets[i].x, 0, static_cast<int32_t>(fromW));
      blit.srcOffsets[i].y = std::clamp<int32_t>(blit.srcOffsets[i].y, 0, static_cast<int32_t>(fromH));
    }
    blit.dstOffsets[0] = {to.left, to.top, 0};
    blit.dstOffsets[1] = {to.right, to.bottom, 1};
    // At equal size each target pixel matches one source pixel, so nearest filtering copies it
    // unchanged.
    const bool same = blit.srcOffsets[1].x - blit.srcOffsets[0].x == to.right - to.left &&
                      blit.srcOffsets[1].y - blit.srcOffsets[0].y == to.bottom - to.top;
    vkCmdBlitImage(cmd_, source_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit,
                   same ? VK_FILTER_NEAREST : VK_FILTER_LINEAR);
  }
  // No destination access is named, because presenting waits on rendered_, and that semaphore
  // makes the writes visible.
  ImageBarrier(cmd_, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
               VK_ACCESS_TRANSFER_WRITE_BIT, 0);
  r = vkEndCommandBuffer(cmd_);
  if (r != VK_SUCCESS) return r;
  const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  auto si = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &acquired_;
  si.pWaitDstStageMask = &waitStage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd_;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &rendered_;
  auto pi = VkInfo<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &rendered_;
  pi.swapchainCount = 1;
  pi.pSwapchains = &swapchain_;
  pi.pImageIndices = &index;
  VkResult presented;
  {
    // The queue is shared through the context; the lock covers the submit and the present and is
    // released before the long wait on the fence.
    std::lock_guard<std::mutex> lock(vk_.queueMutex);
    r = vkQueueSubmit(vk_.queue, 1, &si, fence_);
    if (r != VK_SUCCESS) return r;
    presented = vkQueuePresentKHR(vk_.queue, &pi);
  }
  // Once the fence has signalled, the command buffer, the staging buffer and the source image are
  // free for the next call. The fence is reset because a submit needs an unsignalled one.
  r = vkWaitForFences(vk_.device, 1, &fence_, VK_TRUE, UINT64_MAX);
  vkResetFences(vk_.device, 1, &fence_);
  vkResetCommandBuffer(cmd_, 0);
  if (r != VK_SUCCESS) return r;
  // The window changed under the frame. That is no error for the caller: the next Present makes a
  // new chain.
  if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) {
    stale_ = true;
    return VK_SUCCESS;
  }
  return presented;
}

}  // namespace dmplat::d3d9
