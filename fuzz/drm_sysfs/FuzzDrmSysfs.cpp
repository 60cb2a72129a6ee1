// The display-adapter probe over a DRM folder whose files hold any bytes: the input's lines are the card's
// vendor, device, subsystem vendor, subsystem device, revision, video memory total and video memory used.
// Whatever they hold, the adapters come out well formed and the memory answers agree with each other.
#include <ddraw.h>
#include <platform/VideoAdapters.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

char g_Folder[] = "/tmp/dm_drm_fuzz_XXXXXX";  // plain storage: the clean-up at exit still finds it

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_Folder, ignored);
}

const std::string& Root() {
  static const std::string root = [] {
    if (!mkdtemp(g_Folder)) std::abort();
    std::atexit(&RemoveFolder);
    std::string dir = g_Folder;
    std::filesystem::create_directories(dir + "/card0/device");
    setenv("DUSKMIRE_DRM_SYSFS", dir.c_str(), 1);
    return dir;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kFiles[] = {"vendor",
                                       "device",
                                       "subsystem_vendor",
                                       "subsystem_device",
                                       "revision",
                                       "mem_info_vram_total",
                                       "mem_info_vram_used"};
  const std::string device = Root() + "/card0/device/";
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && fields.size() < 7)
      fields.emplace_back();
    else
      fields.back().push_back(static_cast<char>(data[i]));
  }
  for (std::size_t f = 0; f < 7; ++f) {
    const std::string path = device + kFiles[f];
    if (f < fields.size()) {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << fields[f];
    } else {
      std::filesystem::remove(path);
    }
  }

  const std::vector<dmplat::VideoAdapter> adapters = dmplat::VideoAdapters();
  for (const dmplat::VideoAdapter& a : adapters) {
    if (a.pnpDeviceId.empty() || a.pnpDeviceId.size() > 64) std::abort();
    if (a.memoryKnown && a.memoryBytes == 0) std::abort();
    if (dmplat::VideoMemoryDword(a.memoryBytes) > (4095u << 20)) std::abort();
  }
  IDirectDraw7* dd = nullptr;
  if (DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr) != DD_OK)
    std::abort();
  DDSCAPS2 caps = {};
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0, free = 0;
  const HRESULT hr = dd->GetAvailableVidMem(&caps, &total, &free);
  dd->Release();
  const bool known = !adapters.empty() && adapters[0].memoryKnown;
  if ((hr == DD_OK) != known) std::abort();
  if (hr == DD_OK && (free > total || total == 0)) std::abort();
  return 0;
}
