// The process's one Vulkan instance and device, shared by every Direct3D 9 device on the Vulkan back end.
#pragma once

#include <vulkan/vulkan.h>

#include <mutex>
#include <string>

namespace dmplat::d3d9 {

// A zeroed Vulkan structure of the given type.
template <class T>
T VkInfo(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

class VulkanContext {
 public:
  // Created on first use; null when no Vulkan driver gives a device with what the back end needs. It
  // lives until the process ends.
  static VulkanContext* Get();

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory{};
  bool customBorderColor = false;
  bool anisotropy = false;
  // VK_KHR_xlib_surface on the instance and VK_KHR_swapchain on the device: windows can be presented to.
  bool windowSurfaces = false;
  PFN_vkCmdPushDescriptorSetKHR pushDescriptorSet = nullptr;
  // The queue is shared: one submission at a time.
  std::mutex queueMutex;

  // A memory type of `typeBits` with these properties; false when none.
  bool FindMemory(uint32_t typeBits, VkMemoryPropertyFlags flags, uint32_t* index) const;
  // Whether optimal-tiling images of the format have these features.
  bool Supports(VkFormat format, VkFormatFeatureFlags features) const;

 private:
  bool Create();
};

}  // namespace dmplat::d3d9
