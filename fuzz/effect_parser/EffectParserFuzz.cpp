// Effect descriptions from arbitrary bytes, parsed against a headless device; every technique built is
// copied and applied. A watchdog ends the run when one input takes longer than the time limit.
#include "../common/FuzzDevice.h"

#include <Engine/Graphics/Effect.h>
#include <Engine/Graphics/EffectFileParser.h>
#include <Engine/Graphics/RenderManager.h>
#include <platform/D3D9Test.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

const std::chrono::seconds kInputTimeLimit(20);
const size_t kMaxInput = 64 * 1024;

// One thread for the whole run: armed at the start of each input, disarmed at its end.
class Watchdog {
 public:
  Watchdog() : m_Thread([this] { Run(); }) { m_Thread.detach(); }

  void Arm(size_t size) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Size = size;
    m_Deadline = std::chrono::steady_clock::now() + kInputTimeLimit;
    m_bArmed = true;
    m_Wake.notify_all();
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bArmed = false;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      if (!m_bArmed) {
        m_Wake.wait(lock);
        continue;
      }
      const auto deadline = m_Deadline;
      if (m_Wake.wait_until(lock, deadline) == std::cv_status::timeout && m_bArmed &&
          m_Deadline == deadline) {
        std::fprintf(stderr, "effect parser: an input of %zu bytes took longer than %lld s\n", m_Size,
                     static_cast<long long>(kInputTimeLimit.count()));
        std::abort();
      }
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_bArmed = false;
  size_t m_Size = 0;
  std::chrono::steady_clock::time_point m_Deadline;
  std::thread m_Thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never destroyed: its thread waits on it until the process ends.
  static Watchdog& watchdog = *new Watchdog();
  if (size > kMaxInput) return 0;
  IDirect3DDevice9* device = dmfuzz::Device();
  watchdog.Arm(size);
  {
    Effect effect;
    EffectFileParser parser;
    parser.Parse(reinterpret_cast<const char*>(data), size, &effect);
    Effect copy = effect;
    CRenderManager* rm = CRenderManager::GetInstance();
    for (Technique& technique : copy.m_Techniques) {
      for (auto& entry : technique.m_Variables) entry.second.m_pVariable->SetDWORD(1);
      rm->PushStates();
      for (Pass& pass : technique.m_Passes) pass.Apply();
      rm->PopStates();
    }
    if (device) {
      device->SetPixelShader(nullptr);
      device->SetVertexShader(nullptr);
      device->SetVertexDeclaration(nullptr);
      for (DWORD stage = 0; stage < 8; ++stage) device->SetTexture(stage, nullptr);
    }
  }
  watchdog.Disarm();
  return 0;
}
