// Instance and device creation on the first Vulkan device that offers graphics, push descriptors and
// dynamic rendering.
#include "VulkanContext.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace dmplat::d3d9 {

// The first call builds the one shared context and every later call returns the same pointer.
// Create's outcome is kept for the life of the process: after a failure Get returns null from then
// on without trying again, so callers must handle null. The static initialiser also makes
// simultaneous first calls wait for a single Create.
VulkanContext* VulkanContext::Get() {
  static VulkanContext* context = [] {
    auto* c = new VulkanContext;
    if (c->Create()) return c;
    delete c;
    return static_cast<VulkanContext*>(nullptr);
  }();
  return context;
}

// Picks the lowest memory type that is allowed by typeBits and has every requested flag; extra
// flags on the type do no harm. With typeBits 0b110, type 1 device-local only and type 2
// host-visible, a host-visible request skips type 0 by its bit, type 1 by its flags, and yields 2.
// On false, *index is left untouched. Relies on the memory table that Create fills.
bool VulkanContext::FindMemory(uint32_t typeBits, VkMemoryPropertyFlags flags, uint32_t* index) const {
  for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
    if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) {
      *index = i;
      return true;
    }
  return false;
}

// True only if all requested feature bits are present, and only for optimally tiled images; linear
// tiling and buffer features are not looked at.
bool VulkanContext::Supports(VkFormat format, VkFormatFeatureFlags features) const {
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(physical, format, &p);
  return (p.optimalTilingFeatures & features) == features;
}

namespace {

// Asks twice, as Vulkan enumeration requires: first for the count, then for the entries into a
// list of that size.
bool HasInstanceExtension(const char* name) {
  uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> list(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, list.data());
  for (const VkExtensionProperties& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

bool HasExtension(VkPhysicalDevice device, const char* name) {
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> list(count);
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data());
  for (const VkExtensionProperties& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

}  // namespace

bool VulkanContext::Create() {
  auto app = VkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Duskmire Direct3D 9";
  // Device functionality from 1.3 may only be used if the instance was created for that version
  // too.
  app.apiVersion = VK_API_VERSION_1_3;
  auto ici = VkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ici.pApplicationInfo = &app;
  // Presenting into X windows where the loader offers it; rendering works without.
  std::vector<const char*> instanceExtensions;
  const bool surfaces = HasInstanceExtension("VK_KHR_surface") && HasInstanceExtension("VK_KHR_xlib_surface");
  if (surfaces) instanceExtensions = {"VK_KHR_surface", "VK_KHR_xlib_surface"};
  ici.enabledExtensionCount = static_cast<uint32_t>(instanceExtensions.size());
  ici.ppEnabledExtensionNames = instanceExtensions.data();
  if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) return false;
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  // A discrete or integrated GPU first, then whatever else there is (lavapipe).
  std::vector<VkPhysicalDevice> ordered;
  // Each device passes the test in exactly one pass, so none is lost or tried twice, and
  // enumeration order holds within each group. For example, CPU, discrete, integrated becomes
  // discrete, integrated, CPU.
  for (int pass = 0; pass < 2; ++pass)
    for (VkPhysicalDevice d : devices) {
      VkPhysicalDeviceProperties p;
      vkGetPhysicalDeviceProperties(d, &p);
      const bool gpu = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ||
                       p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
      if ((pass == 0) == gpu) ordered.push_back(d);
    }
  for (VkPhysicalDevice d : ordered) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d, &p);
    // Dynamic rendering is core from 1.3, but push descriptors are asked for as an extension, so
    // both are checked.
    if (p.apiVersion < VK_API_VERSION_1_3 || !HasExtension(d, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME))
      continue;
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &families, nullptr);
    std::vector<VkQueueFamilyProperties> fp(families);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &families, fp.data());
    // The family count serves as "none found", since valid indices stop one below it.
    uint32_t family = families;
    for (uint32_t i = 0; i < families; ++i)
      if (fp[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        family = i;
        break;
      }
    if (family == families) continue;
    VkPhysicalDeviceFeatures supported;
    vkGetPhysicalDeviceFeatures(d, &supported);
    // Optional features are copied from what the device reports, because requesting an unsupported
    // one makes device creation fail.
    VkPhysicalDeviceFeatures enabled{};
    enabled.fillModeNonSolid = supported.fillModeNonSolid;
    enabled.samplerAnisotropy = supported.samplerAnisotropy;
    enabled.shaderClipDistance = supported.shaderClipDistance;
    enabled.textureCompressionBC = supported.textureCompressionBC;
    enabled.depthBiasClamp = supported.depthBiasClamp;
    enabled.independentBlend = supported.independentBlend;
    auto v13 =
        VkInfo<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    v13.dynamicRendering = VK_TRUE;
    auto border = VkInfo<VkPhysicalDeviceCustomBorderColorFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
    std::vector<const char*> extensions{VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
    const bool hasBorder = HasExtension(d, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
    if (hasBorder) {
      // Queried into a separate structure so that only the two features needed are switched on in
      // border.
      auto query = VkInfo<VkPhysicalDeviceCustomBorderColorFeaturesEXT>(
          VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
      auto f2 = VkInfo<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
      f2.pNext = &query;
      vkGetPhysicalDeviceFeatures2(d, &f2);
      if (query.customBorderColors && query.customBorderColorWithoutFormat) {
        border.customBorderColors = VK_TRUE;
        border.customBorderColorWithoutFormat = VK_TRUE;
        v13.pNext = &border;
        extensions.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
      }
    }
    // The device's swapchain extension depends on the instance's surface extension, so both levels
    // must offer it.
    const bool swapchain = surfaces && HasExtension(d, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (swapchain) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    const float priority = 1.0f;
    auto qci = VkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    auto dci = VkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.pNext = &v13;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    dci.ppEnabledExtensionNames = extensions.data();
    dci.pEnabledFeatures = &enabled;
    // A refusal moves on to the next candidate; the members describing the device are filled in
    // only after success.
    if (vkCreateDevice(d, &dci, nullptr, &device) != VK_SUCCESS) continue;
    physical = d;
    queueFamily = family;
    properties = p;
    vkGetPhysicalDeviceMemoryProperties(d, &memory);
    vkGetDeviceQueue(device, family, 0, &queue);
    customBorderColor = border.customBorderColors == VK_TRUE;
    anisotropy = enabled.samplerAnisotropy == VK_TRUE;
    windowSurfaces = swapchain;
    pushDescriptorSet = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
        vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));
    // The entry point is required for use, so without it this device is given up and the search
    // continues.
    if (!pushDescriptorSet) {
      vkDestroyDevice(device, nullptr);
      device = VK_NULL_HANDLE;
      continue;
    }
    return true;
  }
  // No candidate was usable, so the instance goes too and its handle is cleared.
  vkDestroyInstance(instance, nullptr);
  instance = VK_NULL_HANDLE;
  return false;
}

}  // namespace dmplat::d3d9
