// The display adapters as Linux tells of them, for the layer's DirectDraw, WMI and display-device answers:
// the DRM cards of sysfs (PCI ids, and the video memory where the driver publishes it), else the Vulkan
// devices. What nothing tells stays unknown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmplat {

struct VideoAdapter {
  std::string name;         // the Vulkan device's name where one matches, else the DRM driver's
  std::string pnpDeviceId;  // "PCI\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1" or "VULKAN\VEN_10005&DEV_0000"
  bool memoryKnown = false;
  std::uint64_t memoryBytes = 0;  // dedicated video memory (sysfs), else the device-local heaps (Vulkan)
  bool usedKnown = false;
  std::uint64_t usedBytes = 0;
};

// Read anew on every call (the Vulkan part once per process). The DRM folder is /sys/class/drm, or
// $DUSKMIRE_DRM_SYSFS when set (tests give a tree of their own).
std::vector<VideoAdapter> VideoAdapters();

// A byte count as the 32-bit fields of DirectDraw and WMI carry it: at most 4095 MB.
std::uint32_t VideoMemoryDword(std::uint64_t bytes);

}  // namespace dmplat
