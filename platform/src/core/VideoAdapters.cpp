// Display adapters from DRM sysfs and Vulkan.
#include <platform/VideoAdapters.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <dirent.h>
#include <limits.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace dmplat {

namespace {

// One physical device as Vulkan reports it. The vendor and device ids are what ties it to a DRM
// card.
struct VulkanDevice {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  std::uint64_t localBytes = 0;
};

// Asked once per process; the instance is kept, as the device layer keeps its own (some drivers do not
// free everything they made when an instance is destroyed).
std::vector<VulkanDevice> ReadVulkanDevices() {
  std::vector<VulkanDevice> out;
  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Duskmire adapter probe";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo ci = {};
  ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ci.pApplicationInfo = &app;
  static VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&ci, nullptr, &instance) != VK_SUCCESS) return out;
  std::uint32_t count = 0;
  // The first call only asks for the count, which sizes the array for the second.
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0) return out;
  std::vector<VkPhysicalDevice> devices(count);
  const VkResult r = vkEnumeratePhysicalDevices(instance, &count, devices.data());
  // VK_INCOMPLETE means more devices exist than the array holds, and those written are still good.
  // count now says how many were written, so the loop below goes by it.
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return out;
  for (std::uint32_t i = 0; i < count; ++i) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(devices[i], &props);
    VkPhysicalDeviceMemoryProperties mem;
    vkGetPhysicalDeviceMemoryProperties(devices[i], &mem);
    VulkanDevice d;
    d.name = props.deviceName;
    d.vendor = props.vendorID;
    d.device = props.deviceID;
    // Sums the heaps on the device itself: an 8 GiB device-local heap beside a 16 GiB host heap
    // gives 8 GiB.
    for (std::uint32_t h = 0; h < mem.memoryHeapCount; ++h)
      if (mem.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) d.localBytes += mem.memoryHeaps[h].size;
    out.push_back(d);
  }
  return out;
}

const std::vector<VulkanDevice>& VulkanDevices() {
  // Filled on the first call, and the language makes that initialisation safe between threads. An
  // empty result is kept too, so a failed probe is not tried again.
  static const std::vector<VulkanDevice> devices = ReadVulkanDevices();
  return devices;
}

// A sysfs value: "0x1002\n" or "17163091968\n". False when the file is missing or holds no number.
bool ReadNumber(const std::string& path, std::uint64_t* value) {
  // *value is written only on success, so a caller's starting value survives a missing file.
  std::ifstream in(path);
  std::string text;
  if (!in || !std::getline(in, text)) return false;
  char* end = nullptr;
  // strtoull reports overflow only through errno and does not clear it, so an old error would
  // otherwise look like a failure here.
  errno = 0;
  // Base 0 lets the prefix choose: "0x1002" is read as hexadecimal 4098, plain digits as decimal.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str() || errno != 0) return false;
  *value = v;
  return true;
}

// The driver entry is a link, and the last part of its target is the name: ".../drivers/amdgpu"
// gives "amdgpu".
std::string DriverName(const std::string& deviceDir) {
  char target[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for it.
  const ssize_t n = readlink((deviceDir + "/driver").c_str(), target, sizeof target - 1);
  if (n <= 0) return "unknown";
  target[n] = 0;
  const std::string path(target);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The "cardN" entries of the DRM folder (not their connectors, "cardN-HDMI-A-1"), by number.
std::vector<std::pair<int, std::string>> DrmCards(const std::string& root) {
  std::vector<std::pair<int, std::string>> cards;
  DIR* dir = opendir(root.c_str());
  if (!dir) return cards;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Five characters is the shortest match, "card" and one digit.
    if (name.size() < 5 || name.compare(0, 4, "card") != 0) continue;
    if (!std::all_of(name.begin() + 4, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    // At most eight digits remain, which keeps atoi within the range of int.
    if (name.size() > 12) continue;
    cards.emplace_back(std::atoi(name.c_str() + 4), root + "/" + name);
  }
  closedir(dir);
  // readdir promises no order. Sorting on the number puts card2 before card10, which sorting by
  // name would not.
  std::sort(cards.begin(), cards.end());
  return cards;
}

}  // namespace

// Lists the DRM cards first and turns to Vulkan alone only if none could be read. The order
// matters to callers that number the adapters by position.
std::vector<VideoAdapter> VideoAdapters() {
  const char* env = std::getenv("DUSKMIRE_DRM_SYSFS");
  const std::string root = env && *env ? env : "/sys/class/drm";
  std::vector<VideoAdapter> out;
  for (const auto& card : DrmCards(root)) {
    const std::string dev = card.second + "/device";
    std::uint64_t vendor = 0, device = 0, subVendor = 0, subDevice = 0, revision = 0;
    // The two ids are required, as they make the device id and the match with Vulkan; a card
    // without them is left out.
    if (!ReadNumber(dev + "/vendor", &vendor) || !ReadNumber(dev + "/device", &device)) continue;
    // These three are optional and stay 0 when missing, which gives "SUBSYS_00000000" and
    // "REV_00".
    ReadNumber(dev + "/subsystem_vendor", &subVendor);
    ReadNumber(dev + "/subsystem_device", &subDevice);
    ReadNumber(dev + "/revision", &revision);
    VideoAdapter a;
    char id[96];
    // In SUBSYS the subsystem device comes before its vendor: device 0x0123 and vendor 0x1002 give
    // "SUBSYS_01231002". The masks keep each field at its fixed width.
    std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X",
                  static_cast<unsigned>(vendor & 0xFFFF), static_cast<unsigned>(device & 0xFFFF),
                  static_cast<unsigned>(subDevice & 0xFFFF), static_cast<unsigned>(subVendor & 0xFFFF),
                  static_cast<unsigned>(revision & 0xFF));
    a.pnpDeviceId = id;
    // The driver name stands in until a matching Vulkan device gives a better one.
    a.name = DriverName(dev);
    std::uint64_t bytes = 0;
    // Drivers that publish their video memory (amdgpu does) say it best; else a Vulkan device of the
    // same PCI ids tells its device-local heaps.
    if (ReadNumber(dev + "/mem_info_vram_total", &bytes) && bytes > 0) {
      a.memoryKnown = true;
      a.memoryBytes = bytes;
      // The used amount is asked for only when the total came from the driver too.
      a.usedKnown = ReadNumber(dev + "/mem_info_vram_used", &a.usedBytes);
    }
    for (const VulkanDevice& v : VulkanDevices()) {
      // Two cards of the same model have the same ids, so both take the first match, with its name
      // and, if needed, its memory size.
      if (v.vendor != vendor || v.device != device) continue;
      a.name = v.name;
      // A total read from sysfs is kept; Vulkan only fills the gap.
      if (!a.memoryKnown && v.localBytes > 0) {
        a.memoryKnown = true;
        a.memoryBytes = v.localBytes;
      }
      break;
    }
    out.push_back(a);
  }
  // One readable card is enough to end here, so Vulkan devices without a DRM card are not added to
  // the list.
  if (!out.empty()) return out;
  // No DRM card (a virtual machine, a container, Xvfb): the Vulkan devices stand for the adapters.
  for (const VulkanDevice& v : VulkanDevices()) {
    VideoAdapter a;
    char id[64];
    std::snprintf(id, sizeof id, "VULKAN\\VEN_%04X&DEV_%04X", v.vendor, v.device);
    a.pnpDeviceId = id;
    a.name = v.name;
    // A device without device-local heaps reports its memory as unknown, not as 0 bytes.
    a.memoryKnown = v.localBytes > 0;
    a.memoryBytes = v.localBytes;
    out.push_back(a);
  }
  return out;
}

// Caps the size at 4095 MiB, or 4293918720, so that it fits 32 bits. Without the cap the cast
// would keep only the low bits, and exactly 4 GiB would become 0. 2 GiB passes unchanged, while
// 17163091968 gives the cap.
std::uint32_t VideoMemoryDword(std::uint64_t bytes) {
  const std::uint64_t most = 4095ull << 20;
  return static_cast<std::uint32_t>(std::min(bytes, most));
}

}  // namespace dmplat
