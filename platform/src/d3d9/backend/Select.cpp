// Back-end choice: the test control, then DM_D3D9_BACKEND, then Vulkan where a driver answers.
#include "Select.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "null/NullBackend.h"
#include "vulkan/VulkanBackend.h"
#include "vulkan/VulkanContext.h"

namespace dmplat {
namespace {

// Decides which back end a device is created with. A value set through D3D9SetBackend wins; while
// it is Automatic, the environment variable is read on each creation. The choice sits in one
// process-wide atomic, so a change affects later CreateBackend calls and not back ends already
// made.
std::atomic<D3D9Backend>& Chosen() {
  static std::atomic<D3D9Backend> chosen{D3D9Backend::Automatic};
  return chosen;
}

D3D9Backend FromEnvironment() {
  const char* v = std::getenv("DM_D3D9_BACKEND");
  if (!v || !*v) return D3D9Backend::Automatic;
  if (std::strcmp(v, "null") == 0) return D3D9Backend::Null;
  if (std::strcmp(v, "vulkan") == 0) return D3D9Backend::Vulkan;
  static std::atomic<bool> warned{false};
  // exchange returns the earlier value, so just one caller prints, even when threads race.
  if (!warned.exchange(true))
    std::fprintf(stderr, "d3d9: DM_D3D9_BACKEND \"%s\" is neither \"null\" nor \"vulkan\"; ignored\n", v);
  return D3D9Backend::Automatic;
}

}  // namespace

void D3D9SetBackend(D3D9Backend backend) {
  Chosen() = backend;
}

bool D3D9VulkanAvailable() {
  return d3d9::VulkanContext::Get() != nullptr;
}

namespace d3d9 {

std::unique_ptr<Backend> CreateBackend(HRESULT* hr) {
  D3D9Backend kind = Chosen();
  if (kind == D3D9Backend::Automatic) kind = FromEnvironment();
  if (kind == D3D9Backend::Null) return std::make_unique<NullBackend>();
  VulkanContext* context = VulkanContext::Get();
  if (!context) {
    // An explicit request for Vulkan fails without a context, whereas Automatic falls back to the
    // null back end.
    if (kind == D3D9Backend::Vulkan) {
      *hr = D3DERR_NOTAVAILABLE;
      return nullptr;
    }
    return std::make_unique<NullBackend>();
  }
  auto backend = std::make_unique<VulkanBackend>(*context);
  // Once a context exists, a back end that fails to start is an error in the automatic case too.
  if (FAILED(backend->Status())) {
    *hr = backend->Status();
    return nullptr;
  }
  return backend;
}

}  // namespace d3d9
}  // namespace dmplat
