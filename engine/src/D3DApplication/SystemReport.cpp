// The start-up report of the machine.
#include <Engine/D3DApplication/SystemReport.h>
#include <Engine/Graphics/RenderToTexture.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>
#include <Engine/Utils/Timer.h>
#include <ddraw.h>
#include <objbase.h>
#include <powrprof.h>
#include <sys/utsname.h>
#include <vulkan/vulkan.h>
#include <wbemidl.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace SystemReport {

namespace {

// Logs the processor name and some features from the CPUID instruction. The highest supported leaf
// is asked for first in both the basic and the extended range, since the answer to an unsupported
// leaf means nothing.
void LogProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  unsigned maxBasic = a;
  char vendor[13];
  // The vendor text arrives in the register order EBX, EDX, ECX, so d is copied before c. It has
  // 12 characters and no terminator of its own.
  std::memcpy(vendor, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  vendor[12] = 0;
  bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;
  bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
  __cpuid(0x80000000u, a, b, c, d);
  unsigned maxExtended = a;
  // The brand text is spread over the leaves 0x80000002 to 0x80000004. A processor that stops
  // short of the last one is logged by vendor alone.
  if (maxExtended < 0x80000004u) {
    CLog::Printf(&g_Log, "CPU: %s\n", vendor);
  } else {
    // Three leaves of four registers with four bytes each make 48 characters, and one more holds
    // the terminator.
    char brand[49];
    unsigned* words = reinterpret_cast<unsigned*>(brand);
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      // Leaf 0 fills the words 0 to 3, leaf 1 the words 4 to 7 and leaf 2 the words 8 to 11, so
      // the text comes out in reading order.
      __cpuid(0x80000002u + leaf, words[leaf * 4], words[leaf * 4 + 1], words[leaf * 4 + 2],
              words[leaf * 4 + 3]);
    }
    brand[48] = 0;
    size_t n = std::strlen(brand);
    while (n > 0 && brand[n - 1] == ' ') brand[--n] = 0;
    CLog::Printf(&g_Log, "CPU: %s (%s)\n", brand, vendor);
  }
  std::string features;
  if (maxBasic >= 1) {
    __cpuid(1, a, b, c, d);
    if (d & (1u << 0)) features += "FPU ";
    if (d & (1u << 23)) features += "MMX ";
    if (d & (1u << 25)) features += "SSE ";
    if (d & (1u << 26)) features += "SSE2 ";
    if (c & (1u << 0)) features += "SSE3 ";
    // This flag and the next are listed for Intel processors only, so their absence from another
    // vendor's line does not mean that the feature is missing.
    if (intel && (c & (1u << 9))) features += "SSSE3 ";
    if (intel && (c & (1u << 7))) features += "EST ";
    if (d & (1u << 28)) features += "HTT ";
  }
  // These bits are read from the extended leaf and only for AMD, after a check that the leaf
  // exists.
  if (amd && maxExtended >= 0x80000001u) {
    __cpuid(0x80000001u, a, b, c, d);
    if (d & (1u << 31)) features += "3DNow! ";
    if (d & (1u << 30)) features += "Ex3DNow! ";
    if (d & (1u << 22)) features += "MmxExt ";
  }
  if (!features.empty()) CLog::Printf(&g_Log, " features: %s\n", features.c_str());
#else
  CLog::Printf(&g_Log, "CPU: unknown\n");
#endif
}

void LogFrequencies() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  // The power call fills one entry for each processor and fails if the buffer is too small for
  // them. At least one entry is kept so that the pointer stays valid.
  std::vector<PROCESSOR_POWER_INFORMATION> info(si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1);
  NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(),
                                           static_cast<ULONG>(info.size() * sizeof(info[0])));
  if (status == STATUS_SUCCESS) {
    for (size_t i = 0; i < info.size(); ++i) {
      CLog::Printf(&g_Log, " core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i),
                   static_cast<unsigned>(info[i].CurrentMhz), static_cast<unsigned>(info[i].MaxMhz));
    }
    return;
  }
  // When the power call fails, a single measured clock speed stands in for the figures of the
  // cores.
  CLog::Printf(&g_Log, "CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
  CProcessorClock clock;
  CLog::Printf(&g_Log, "CPU ~ %i Mhz.\n", clock.MeasureCpuSpeed());
}

// Returns the first PRETTY_NAME that is not empty. A file that cannot be opened yields no lines,
// so the result is then "unknown".
std::string OsReleaseName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // The prefix has 12 characters; the same number cuts it off below.
    if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
    std::string v = line.substr(12);
    // Quotes are removed only when the same kind stands at both ends: "Some Linux" in quotes
    // becomes Some Linux. The size test keeps a lone quote from counting as both ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return "unknown";
}

}  // namespace

// Describes the system through the POSIX side, while GetWindowsVersionName reports what the
// Windows API claims; LogSystemInfo prints both. The parts fail separately, so a missing release
// file still leaves the kernel and machine in the text.
std::string GetHostSystemName() {
  std::string text = OsReleaseName();
  utsname u;
  if (uname(&u) == 0) {
    text += std::string(", kernel ") + u.release + " (" + u.machine + ")";
  } else {
    text += ", kernel unknown";
  }
  return text;
}

// Builds the name from version, edition, service pack, build and architecture, in that order.
// Version 6.1 with edition 48, Service Pack 1 and build 7601 on a 64-bit system gives "Microsoft
// Windows 7 Professional Service Pack 1 (build 7601), 64-bit". On false the text has not been
// written.
bool GetWindowsVersionText(char text[256]) {
  OSVERSIONINFOEXA v;
  std::memset(&v, 0, sizeof(v));
  // The size tells GetVersionExA that the longer structure is meant, the one with product type and
  // suite mask.
  v.dwOSVersionInfoSize = sizeof(v);
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) return false;
  // Everything below assumes the NT family from version 5 on.
  if (v.dwPlatformId != VER_PLATFORM_WIN32_NT || v.dwMajorVersion < 5) return false;
  SYSTEM_INFO si;
  // The native variant reports the real processor architecture even to a 32-bit process on a
  // 64-bit Windows.
  GetNativeSystemInfo(&si);
  bool workstation = v.wProductType == VER_NT_WORKSTATION;
  std::string s = "Microsoft ";
  DWORD type = 0;
  if (v.dwMajorVersion == 10 && v.dwMinorVersion == 0) {
    // Windows 10 and 11 both report version 10.0, so only the build number separates them: 19045
    // is Windows 10, 22631 is Windows 11.
    s += !workstation ? "Windows Server 2016 " : v.dwBuildNumber >= 22000 ? "Windows 11 " : "Windows 10 ";
    // The type was preset to 0, which no case below handles, so a failed query adds no edition to
    // the text.
    GetProductInfo(v.dwMajorVersion, v.dwMinorVersion, 0, 0, &type);
    switch (type) {
      case 4:
        s += "Enterprise";
        break;
      case 27:
        s += "Enterprise N";
        break;
      case 48:
        s += "Pro";
        break;
      case 49:
        s += "Pro N";
        break;
      case 70:
        s += "Enterprise E";
        break;
      case 72:
        s += "Enterprise Evaluation ";
        break;
      case 84:
        s += "Enterprise N Evaluation ";
        break;
      case 98:
        s += "Home N";
        break;
      case 99:
        s += "Home China";
        break;
      case 100:
        s += "Home Single Language";
        break;
      case 101:
        s += "Home";
        break;
      case 121:
        s += "Education";
        break;
      case 122:
        s += "Education N";
        break;
      case 123:
        s += "IoT Core";
        break;
      case 125:
        s += "Enterprise 2015 LTSB ";
        break;
      case 126:
        s += "Enterprise 2015 LTSB N";
        break;
      case 129:
        s += "Enterprise 2015 LTSB Evaluation";
        break;
      case 130:
        s += "nterprise 2015 LTSB N Evaluation";
        break;
      case 161:
        s += "Pro for Workstations";
        break;
      case 162:
        s += "Pro for Workstations N";
        break;
      // An edition without an entry here is left out; the name, build and architecture are still
      // given.
      default:
        break;
    }
  } else if (v.dwMajorVersion == 6) {
    switch (v.dwMinorVersion) {
      case 0:
        s += workstation ? "Windows Vista " : "Windows Server 2008 ";
        break;
      case 1:
        s += workstation ? "Windows 7 " : "Windows Server 2008 R2 ";
        break;
      case 2:
        if (workstation) s += "Windows 8 ";
        break;
      case 3:
        s += workstation ? "Windows 8.1 " : "Windows Server 2012 R2 ";
        break;
      default:
        break;
    }
    // The edition table for version 6 is separate, because the same number has another wording
    // here: 48 is "Professional", while the branch for version 10 writes "Pro".
    GetProductInfo(v.dwMajorVersion, v.dwMinorVersion, 0, 0, &type);
    switch (type) {
      case 1:
        s += "Ultimate Edition";
        break;
      case 2:
        s += "Home Basic Edition";
        break;
      case 3:
        s += "Home Premium Edition";
        break;
      // Both numbers lead to the same edition text.
      case 4:
      case 10:
        s += "Enterprise Edition";
        break;
      case 6:
        s += "Business Edition";
        break;
      case 7:
        s += "Standard Edition";
        break;
      case 8:
        s += "Datacenter Edition";
        break;
      case 9:
        s += "Small Business Server";
        break;
      case 11:
        s += "Starter Edition";
        break;
      case 12:
        s += "Datacenter Edition (core installation)";
        break;
      case 13:
        s += "Standard Edition (core installation)";
        break;
      case 14:
        s += "Enterprise Edition (core installation)";
        break;
      case 15:
        s += "Enterprise Edition for Itanium-based Systems";
        break;
      case 17:
        s += "Web Server Edition";
        break;
      case 18:
        s += "Cluster Server Edition";
        break;
      case 25:
        s += "Small Business Server Premium Edition";
        break;
      case 48:
        s += "Professional";
        break;
      default:
        break;
    }
  } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
    s += "Windows XP ";
    // Version 5.1 is told apart by the suite mask, as this branch does not ask GetProductInfo.
    s += (v.wSuiteMask & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional";
  } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
    s += "Windows 2000 ";
    s += workstation ? "Professional" : "Server";
  }
  // Holds the service pack text, such as "Service Pack 1", and is empty when none is installed.
  if (v.szCSDVersion[0]) s += std::string(" ") + v.szCSDVersion;
  char build[32];
  std::snprintf(build, sizeof(build), " (build %d)", static_cast<int>(v.dwBuildNumber));
  s += build;
  if (v.dwMajorVersion >= 6) {
    // Other architectures get no suffix, and neither do versions before 6.
    if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
      s += ", 64-bit";
    else if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
      s += ", 32-bit";
  }
  // Cuts the text to 255 characters plus the terminator, which is why callers must supply the full
  // 256.
  std::snprintf(text, 256, "%s", s.c_str());
  return true;
}

// Always gives a printable text, so the caller needs no failure branch.
std::string GetWindowsVersionName() {
  char text[256];
  if (!GetWindowsVersionText(text)) return "Unsupported Windows version";
  return text;
}

namespace {

// The defaults describe a failed query: every early return in ReadVulkanDevice hands them back
// with found still false.
struct VulkanDeviceFacts {
  bool found = false;
  std::string name;
  unsigned long long localMemory = 0;
};

// Asked once per process. The instance is kept, as the device layer keeps its own: some drivers do not
// free everything they made when an instance is destroyed.
VulkanDeviceFacts ReadVulkanDevice() {
  VulkanDeviceFacts facts;
  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Duskmire system report";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo ci = {};
  ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ci.pApplicationInfo = &app;
  static VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&ci, nullptr, &instance) != VK_SUCCESS) return facts;
  // The usual two calls: the first asks for the number of devices, the second fills an array of
  // that size.
  uint32_t count = 0;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0) return facts;
  std::vector<VkPhysicalDevice> devices(count);
  VkResult r = vkEnumeratePhysicalDevices(instance, &count, devices.data());
  // VK_INCOMPLETE means that more devices exist than the array holds. The ones delivered are still
  // valid, and only the first is used.
  if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || count == 0) return facts;
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(devices[0], &props);
  VkPhysicalDeviceMemoryProperties mem;
  vkGetPhysicalDeviceMemoryProperties(devices[0], &mem);
  // Adds up the heaps marked as device-local, leaving out the host memory that the device can also
  // reach. Heaps of 8192 MB and 256 MB give 8448 MB.
  for (uint32_t i = 0; i < mem.memoryHeapCount; ++i) {
    if (mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      facts.localMemory += mem.memoryHeaps[i].size;
  }
  facts.name = props.deviceName;
  facts.found = true;
  return facts;
}

}  // namespace

// Both pointers must be valid, as they are written without a test. On false neither is changed.
bool QueryVulkanDevice(std::string* name, unsigned long long* localMemory) {
  // The static is initialised by the first caller and then reused. A failed query is remembered as
  // well, so it is not tried again in this process.
  static const VulkanDeviceFacts facts = ReadVulkanDevice();
  if (!facts.found) return false;
  *name = facts.name;
  *localMemory = facts.localMemory;
  return true;
}

// Writes the report from top to bottom. Each part deals with its own failure, by logging "unknown"
// or leaving out its line, so one failing query does not cost the rest.
void LogSystemInfo() {
  SYSTEMTIME t;
  GetTimerLocalTime(&t);
  // The number between the date and the time is the day of the week, counted from 0 for Sunday.
  CLog::Printf(&g_Log, "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", t.wDay, t.wMonth, t.wYear,
               t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond);
  LogProcessor();
  LogFrequencies();
  MEMORYSTATUSEX ms;
  // GlobalMemoryStatusEx fails unless the length is filled in beforehand.
  ms.dwLength = sizeof(ms);
  if (GlobalMemoryStatusEx(&ms)) {
    // Shifting right by 20 divides by 1048576 and turns bytes into whole megabytes, rounded down.
    CLog::Printf(&g_Log, "Physical memory: %llu MB\n",
                 static_cast<unsigned long long>(ms.ullTotalPhys >> 20));
  } else {
    CLog::Printf(&g_Log, "Physical memory: unknown\n");
  }
  CLog::Printf(&g_Log, "%s\n", GetWindowsVersionName().c_str());
  CLog::Printf(&g_Log, "Host system: %s\n", GetHostSystemName().c_str());

  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  BOOL member = FALSE;
  // Builds the identifier of the built-in Administrators group from its two parts; the remaining
  // zeros are unused places.
  if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                               &admins)) {
    // A null token means the one the calling thread runs under. An administrator whose process is
    // not elevated holds the group for denial only, so the answer is then "no". A failed check
    // also counts as "no".
    if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    FreeSid(admins);
  }
  CLog::Printf(&g_Log, "User has administrative rights: %s\n", member ? "yes" : "no");
  BOOL active = FALSE;
  // The line is written only when the setting could be read, so a failed query is not reported as
  // "no".
  if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
    CLog::Printf(&g_Log, "Screensaver active: %s\n", active ? "yes" : "no");
  int timeout = 0;
  if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
    CLog::Printf(&g_Log, "Screensaver timeout: %i\n", timeout);

  std::string vkName;
  unsigned long long vkMemory = 0;
  if (QueryVulkanDevice(&vkName, &vkMemory)) {
    CLog::Printf(&g_Log, "Vulkan device: %s, device-local memory: %lluMB\n", vkName.c_str(), vkMemory >> 20);
  } else {
    CLog::Printf(&g_Log, "Vulkan device: unknown\n");
  }
}

namespace {

// An entry point of a loaded library as its own function type (null when the library lacks it).
template <class Fn>
Fn Entry(HMODULE module, const char* name) {
  // The step through void (*)() is the form GCC accepts without its warning about incompatible
  // function types. The caller must name the right signature, since nothing checks it.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

// Returns the given figure unless it is 0 or 0xFFFFFFFF, which count as no usable reading.
// DirectDraw is then asked for the total video memory, and 0 comes back if that fails too. Results
// are in bytes and, being a DWORD, stay below 4 GB.
DWORD GetVideoMemorySize(DWORD adapterMemory) {
  if (adapterMemory != 0xFFFFFFFF && adapterMemory != 0) return adapterMemory;
  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");  // stays loaded
  if (!ddraw) return 0;
  using CreateFn = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);
  auto create = Entry<CreateFn>(ddraw, "DirectDrawCreateEx");
  IDirectDraw7* dd = nullptr;
  // The short circuit matters: a missing entry point ends the test before the null function would
  // be called.
  if (!create || FAILED(create(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr)) || !dd)
    return 0;
  DDSCAPS2 caps = {};
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0, free = 0;
  const HRESULT hr = dd->GetAvailableVidMem(&caps, &total, &free);
  // Released before the result is examined, so the object is also freed when the memory query
  // fails.
  dd->Release();
  return SUCCEEDED(hr) ? total : 0;
}

namespace {

// Carries the wanted monitor into the DirectDraw callback and the driver name back out. The name
// is copied, because the callback's string need not outlive the call.
struct DriverSearch {
  HMONITOR monitor;
  bool found;
  char driver[512];
};

// DirectDraw calls this once for each device. The primary display driver comes with a null
// monitor, so a real handle matches only the entry attached to that monitor.
BOOL WINAPI KeepMonitorDriver(GUID*, LPSTR, LPSTR driverName, LPVOID context, HMONITOR monitor) {
  auto* search = static_cast<DriverSearch*>(context);
  if (monitor == search->monitor && driverName) {
    std::snprintf(search->driver, sizeof search->driver, "%s", driverName);
    search->found = true;
  }
  // TRUE continues the enumeration even after a hit; should two entries match, the later one
  // stays.
  return TRUE;
}

// Wide text search, as wcsstr does it for the layer's 16-bit characters.
bool Contains(const WCHAR* text, const WCHAR* part) {
  // A null pointer must be caught here, because building a string from it is undefined.
  if (!text || !part) return false;
  const std::u16string haystack(text), needle(part);
  return haystack.find(needle) != std::u16string::npos;
}

}  // namespace

// Works in two steps: DirectDraw turns the monitor into a driver name, then the display device of
// that name supplies the id. The output is written only on success.
HRESULT FindDisplayDeviceIdForMonitor(HMONITOR monitor, WCHAR deviceId[512]) {
  HMODULE ddraw = LoadLibraryA("ddraw.dll");
  if (!ddraw) return E_FAIL;
  using EnumerateFn = HRESULT(WINAPI*)(LPDDENUMCALLBACKEXA, LPVOID, DWORD);
  auto enumerate = Entry<EnumerateFn>(ddraw, "DirectDrawEnumerateExA");
  if (!enumerate) return E_FAIL;
  DriverSearch search = {monitor, false, {0}};
  // The flag includes secondary displays attached to the desktop; without it, only the primary one
  // would be listed.
  enumerate(&KeepMonitorDriver, &search, DDENUM_ATTACHEDSECONDARYDEVICES);
  if (!search.found) return E_FAIL;
  DISPLAY_DEVICEA device;
  for (DWORD i = 0;; ++i) {
    std::memset(&device, 0, sizeof device);
    device.cb = sizeof device;
    // The way out of the endless loop: the call fails once the index has passed the last device.
    if (!EnumDisplayDevicesA(nullptr, i, &device, 0)) return E_FAIL;
    // Devices outside the desktop and mirroring drivers, which stand for no physical card, are
    // passed over before the names are compared.
    if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP)) continue;
    if (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) continue;
    if (_stricmp(device.DeviceName, search.driver) != 0) continue;
    // The id is ASCII; each byte becomes one wide character.
    std::size_t n = 0;
    // Stops at 511 so that the terminator still fits into the 512 characters. The cast keeps a
    // byte above 127 from becoming negative and being widened to a wrong character.
    for (; n < 511 && device.DeviceID[n]; ++n) deviceId[n] = static_cast<unsigned char>(device.DeviceID[n]);
    deviceId[n] = 0;
    return S_OK;
  }
}

// Finds the video controller in WMI whose device id contains that of the monitor's adapter, and
// returns its memory in bytes. Each step runs only if the one before succeeded, and all paths
// after CoInitialize reach the clean-up at the end.
HRESULT QueryAdapterMemoryWmi(HMONITOR monitor, DWORD* adapterRam) {
  if (!adapterRam) return E_FAIL;
  *adapterRam = 0;
  WCHAR deviceId[512];
  if (FAILED(FindDisplayDeviceIdForMonitor(monitor, deviceId))) return E_FAIL;
  // The result is kept because only a successful call, including one that finds COM already
  // initialised, must be balanced by CoUninitialize. COM set up in another mode reports a failure,
  // yet the queries can still run.
  const HRESULT init = CoInitialize(nullptr);
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* controllers = nullptr;
  // Starts as null pointers, so the release loop at the end can skip the places that were not
  // filled.
  IWbemClassObject* objects[10] = {};
  ULONG returned = 0;
  int found = 0;
  BSTR space = SysAllocString(u"\\\\.\\root\\cimv2");
  BSTR className = SysAllocString(u"Win32_VideoController");
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<LPVOID*>(&locator));
  if (SUCCEEDED(hr) && locator)
    hr = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  if (SUCCEEDED(hr) && services) {
    HMODULE ole = LoadLibraryA("ole32.dll");
    using BlanketFn =
        HRESULT(WINAPI*)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, RPC_AUTH_IDENTITY_HANDLE, DWORD);
    auto blanket = ole ? Entry<BlanketFn>(ole, "CoSetProxyBlanket") : nullptr;
    // Setting the security for the calls on this proxy is optional here: without the entry point,
    // the query goes ahead with the default settings.
    if (blanket)
      blanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    hr = services->CreateInstanceEnum(className, 0, nullptr, &controllers);
  }
  if (SUCCEEDED(hr) && controllers) {
    controllers->Reset();
    // Waits up to 5000 ms for at most 10 controllers. Fewer than 10 is normal, so the loop goes by
    // the returned count and not by this result.
    hr = controllers->Next(5000, 10, objects, &returned);
    for (ULONG i = 0; i < returned && i < 10 && !found; ++i) {
      VARIANT value;
      VariantInit(&value);
      // The type is tested before the string is read, because a property can also come back as
      // null. A substring is enough, as the full PNP id continues with the part that names the
      // single installed card.
      if (SUCCEEDED(objects[i]->Get(u"PNPDeviceID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
          Contains(value.bstrVal, deviceId)) {
        VARIANT ram;
        VariantInit(&ram);
        // A controller whose memory nothing tells holds no number: that is not a reading.
        if (SUCCEEDED(objects[i]->Get(u"AdapterRAM", 0, &ram, nullptr, nullptr)) &&
            (ram.vt == VT_I4 || ram.vt == VT_UI4)) {
          *adapterRam = static_cast<DWORD>(ram.ulVal);
          // Ends the search through the loop condition and not by a break, so both variants are
          // still cleared.
          ++found;
        }
        VariantClear(&ram);
      }
      VariantClear(&value);
    }
  }
  // All interfaces have to be released before CoUninitialize, which may unload the code behind
  // them.
  for (IWbemClassObject* object : objects)
    if (object) object->Release();
  if (controllers) controllers->Release();
  if (services) services->Release();
  if (locator) locator->Release();
  SysFreeString(space);
  SysFreeString(className);
  if (SUCCEEDED(init)) CoUninitialize();
  // Goes by the reading and not by hr, so a completed query without a matching controller fails
  // too. The output then still holds 0, which GetVideoMemorySize treats as no reading.
  return found ? S_OK : E_FAIL;
}

namespace {

// The names of the two depth formats that the format-name table leaves out.
const char* DepthFormatName(D3DFORMAT format) {
  // Handled ahead of the table lookup, so that LogDepthFormats prints a proper name for both.
  if (format == D3DFMT_D32F_LOCKABLE) return "D3DFMT_D32F_LOCKABLE";
  if (format == D3DFMT_D24FS8) return "D3DFMT_D24FS8";
  return GetD3DFormatName(format);
}

}  // namespace

// Tests each format as a texture on the hardware device of adapter 0, for the given usage and
// display format. Supported ones are logged in table order, and the result is their number; a null
// interface gives 0.
int LogTextureFormats(IDirect3D9* d3d, DWORD usage, D3DFORMAT adapterFormat) {
  static const D3DFORMAT kFormats[] = {
      D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
      D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
      D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
      D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
      D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
  if (!d3d) return 0;
  int count = 0;
  for (D3DFORMAT format : kFormats) {
    if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, format)))
      continue;
    CLog::Printf(&g_Log, "%s\n", GetD3DFormatName(format));
    ++count;
  }
  return count;
}

// Like LogTextureFormats, but asks for surfaces with the depth-stencil usage, as that is how depth
// buffers are created.
int LogDepthFormats(IDirect3D9* d3d, D3DFORMAT adapterFormat) {
  static const D3DFORMAT kFormats[] = {D3DFMT_D16_LOCKABLE, D3DFMT_D32,           D3DFMT_D15S1,
                                       D3DFMT_D24S8,        D3DFMT_D16,           D3DFMT_D24X8,
                                       D3DFMT_D24X4S4,      D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8};
  if (!d3d) return 0;
  int count = 0;
  for (D3DFORMAT format : kFormats) {
    if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                      D3DRTYPE_SURFACE, format)))
      continue;
    CLog::Printf(&g_Log, "%s\n", DepthFormatName(format));
    ++count;
  }
  return count;
}

void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& id, DWORD videoMemory) {
  CLog::Printf(&g_Log, "Adapter description: %s\n", id.Description);
  // The caller passes bytes. 1048576 bytes are one megabyte, and the division drops the rest.
  CLog::Printf(&g_Log, "Free video memory: %uMB\n", static_cast<unsigned>(videoMemory / 1048576));
  CLog::Printf(&g_Log, "Chipset VendorId: %u(%x)\n", static_cast<unsigned>(id.VendorId),
               static_cast<unsigned>(id.VendorId));
  CLog::Printf(&g_Log, "Chipset DeviceId: %u(%x)\n", static_cast<unsigned>(id.DeviceId),
               static_cast<unsigned>(id.DeviceId));
  CLog::Printf(&g_Log, "Chipset SubSysId: %u(%x)\n", static_cast<unsigned>(id.SubSysId),
               static_cast<unsigned>(id.SubSysId));
  CLog::Printf(&g_Log, "Chipset Revision: %u(%x)\n", static_cast<unsigned>(id.Revision),
               static_cast<unsigned>(id.Revision));
  CLog::Printf(&g_Log, "Driver description: %s\n", id.Driver);
  CLog::Printf(&g_Log, "Driver WHQLLevel: %u\n", static_cast<unsigned>(id.WHQLLevel));
  // The driver version packs four 16-bit numbers into two words. A high word of 0x001F000F and a
  // low word of 0x000E0BB8 are logged as product 31, version 15.14 and build 3000.
  unsigned high = static_cast<unsigned>(id.DriverVersion.HighPart);
  unsigned low = static_cast<unsigned>(id.DriverVersion.LowPart);
  CLog::Printf(&g_Log, "Product ID: %u\n", high >> 16);
  CLog::Printf(&g_Log, "Version: %u.%u\n", high & 0xFFFF, low >> 16);
  CLog::Printf(&g_Log, "Build: %u\n", low & 0xFFFF);
}

void LogDeviceCaps(const D3DCAPS9& c) {
// The macros turn the member's name into the log text, so label and value cannot drift apart. Each
// casts to the type its format expects, which matters because a variable argument list does no
// checking.
#define DM_CAP_U(field) CLog::Printf(&g_Log, #field " = %u\n", static_cast<unsigned>(c.field))
#define DM_CAP_I(field) CLog::Printf(&g_Log, #field " = %i\n", static_cast<int>(c.field))
#define DM_CAP_F(field) CLog::Printf(&g_Log, #field " = %f\n", static_cast<double>(c.field))
  DM_CAP_U(Caps);
  DM_CAP_U(Caps2);
  DM_CAP_U(Caps3);
  DM_CAP_U(CursorCaps);
  DM_CAP_U(DevCaps);
  DM_CAP_U(PrimitiveMiscCaps);
  DM_CAP_U(RasterCaps);
  DM_CAP_U(ZCmpCaps);
  DM_CAP_U(SrcBlendCaps);
  DM_CAP_U(DestBlendCaps);
  DM_CAP_U(AlphaCmpCaps);
  DM_CAP_U(ShadeCaps);
  DM_CAP_U(TextureCaps);
  DM_CAP_U(TextureFilterCaps);
  DM_CAP_U(CubeTextureFilterCaps);
  DM_CAP_U(VolumeTextureFilterCaps);
  DM_CAP_U(TextureAddressCaps);
  DM_CAP_U(VolumeTextureAddressCaps);
  DM_CAP_U(LineCaps);
  DM_CAP_U(MaxTextureWidth);
  DM_CAP_U(MaxTextureHeight);
  DM_CAP_U(MaxVolumeExtent);
  DM_CAP_U(MaxTextureRepeat);
  DM_CAP_U(MaxTextureAspectRatio);
  DM_CAP_U(MaxAnisotropy);
  DM_CAP_F(MaxVertexW);
  // The four guard band edges share one line and so do not use the macros.
  CLog::Printf(&g_Log, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n",
               static_cast<double>(c.GuardBandLeft), static_cast<double>(c.GuardBandTop),
               static_cast<double>(c.GuardBandRight), static_cast<double>(c.GuardBandBottom));
  DM_CAP_F(ExtentsAdjust);
  DM_CAP_U(StencilCaps);
  DM_CAP_U(FVFCaps);
  DM_CAP_U(TextureOpCaps);
  DM_CAP_U(MaxTextureBlendStages);
  DM_CAP_U(MaxSimultaneousTextures);
  DM_CAP_U(VertexProcessingCaps);
  DM_CAP_U(MaxActiveLights);
  DM_CAP_U(MaxUserClipPlanes);
  DM_CAP_U(MaxVertexBlendMatrices);
  DM_CAP_U(MaxVertexBlendMatrixIndex);
  DM_CAP_F(MaxPointSize);
  DM_CAP_U(MaxPrimitiveCount);
  DM_CAP_U(MaxVertexIndex);
  DM_CAP_U(MaxStreams);
  DM_CAP_U(MaxStreamStride);
  // The version sits in the two lowest bytes, the major number above the minor one: 0xFFFE0300 is
  // logged as 3.0. The upper half only marks the shader type and is masked off.
  CLog::Printf(&g_Log, "VertexShaderVersion = %u.%u\n",
               static_cast<unsigned>((c.VertexShaderVersion >> 8) & 0xFF),
               static_cast<unsigned>(c.VertexShaderVersion & 0xFF));
  DM_CAP_U(MaxVertexShaderConst);
  CLog::Printf(&g_Log, "PixelShaderVersion = %u.%u\n",
               static_cast<unsigned>((c.PixelShaderVersion >> 8) & 0xFF),
               static_cast<unsigned>(c.PixelShaderVersion & 0xFF));
  DM_CAP_F(PixelShader1xMaxValue);
  DM_CAP_U(DevCaps2);
  DM_CAP_U(MasterAdapterOrdinal);
  DM_CAP_U(AdapterOrdinalInGroup);
  DM_CAP_U(NumberOfAdaptersInGroup);
  DM_CAP_U(DeclTypes);
  DM_CAP_U(NumSimultaneousRTs);
  DM_CAP_U(StretchRectFilterCaps);
  // A nested member works with the macro as well, and the label then shows the whole path, here
  // "VS20Caps.Caps".
  DM_CAP_U(VS20Caps.Caps);
  // Printed as signed, because the members of the 2.0 capability structures other than Caps are of
  // type INT.
  DM_CAP_I(VS20Caps.DynamicFlowControlDepth);
  DM_CAP_I(VS20Caps.NumTemps);
  DM_CAP_I(VS20Caps.StaticFlowControlDepth);
  DM_CAP_U(PS20Caps.Caps);
  DM_CAP_I(PS20Caps.DynamicFlowControlDepth);
  DM_CAP_I(PS20Caps.NumTemps);
  DM_CAP_I(PS20Caps.StaticFlowControlDepth);
  DM_CAP_I(PS20Caps.NumInstructionSlots);
  DM_CAP_U(VertexTextureFilterCaps);
  DM_CAP_U(MaxVShaderInstructionsExecuted);
  DM_CAP_U(MaxPShaderInstructionsExecuted);
  DM_CAP_U(MaxVertexShader30InstructionSlots);
  DM_CAP_U(MaxPixelShader30InstructionSlots);
#undef DM_CAP_U
#undef DM_CAP_I
#undef DM_CAP_F
}

}  // namespace SystemReport
