// The start-up report of the machine in the log: date, processor, operating system, rights, screensaver
// settings, the display adapter and its Direct3D capabilities, and what the host tells of its Vulkan
// device. Nothing here stops a start; what cannot be found is left out or reported as unknown.
#pragma once

#include <d3d9.h>
#include <windows.h>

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
// Bytes of video memory: adapterMemory when it is known (neither 0xFFFFFFFF nor 0), else the total video
// memory DirectDraw tells; 0 when nothing can be found.
DWORD GetVideoMemorySize(DWORD adapterMemory);
// The "AdapterRAM" of the WMI video controller whose PNP device id holds the monitor's display device id:
// S_OK with *adapterRam set, else E_FAIL with *adapterRam 0.
HRESULT QueryAdapterMemoryWmi(HMONITOR monitor, DWORD* adapterRam);
// The display device id of the adapter showing a monitor (through DirectDraw's driver of that monitor):
// S_OK with the id in deviceId (at most 512 units, terminated), else E_FAIL.
HRESULT FindDisplayDeviceIdForMonitor(HMONITOR monitor, WCHAR deviceId[512]);
// The texture formats (usage, on the adapter format) and the depth formats the first adapter's hardware
// device supports, one name a line; the count logged.
int LogTextureFormats(IDirect3D9* d3d, DWORD usage, D3DFORMAT adapterFormat);
int LogDepthFormats(IDirect3D9* d3d, D3DFORMAT adapterFormat);
// The first Vulkan device of the host: its name and the size of its device-local memory in bytes.
// False when no Vulkan driver answers.
bool QueryVulkanDevice(std::string* name, unsigned long long* localMemory);

}  // namespace SystemReport
