// The start-up report of the machine in the log: date, processor, operating system, rights, screensaver
// settings, the display adapter and its Direct3D capabilities, and what the host tells of its Vulkan
// device. Nothing here stops a start; what cannot be found is left out or reported as unknown.
#pragma once

#include <d3d9.h>

#include <string>

namespace SystemReport {

// The system lines, in their order.
void LogSystemInfo();
// "Microsoft Windows 10 Pro (build 19045), 64-bit" and the like; false when the version is not one of NT 5+.
bool GetWindowsVersionText(char text[256]);
// The text above, or "Unsupported Windows version".
std::string GetWindowsVersionName();
// The host's own release: the distribution's name, the kernel release and the machine ("unknown" parts
// when they cannot be read).
std::string GetHostSystemName();
// The adapter lines; videoMemory in bytes (0: unknown).
void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& id, DWORD videoMemory);
// One line per capability field.
void LogDeviceCaps(const D3DCAPS9& caps);
// The first Vulkan device of the host: its name and the size of its device-local memory in bytes.
// False when no Vulkan driver answers.
bool QueryVulkanDevice(std::string* name, unsigned long long* localMemory);

}  // namespace SystemReport
