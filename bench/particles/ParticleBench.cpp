// A frame of the particle system with all 10,000 particles alive: the update (life, motion, wrap, noise)
// and the vertex fill, timed per particle, beside a plain write of the same 40,000 vertices as a floor.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/ParticleSystem.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Object.h>
#include <benchmark/benchmark.h>
#include <mscrt.h>

#include <cstdint>
#include <vector>

namespace {

// Measures the particle system in a steady state, where the number of live particles stays the
// same from frame to frame. Device creates the Direct3D device and hands it to the render manager,
// and Rain fills the system with one update and then stops emission. A benchmark must build Device
// before Rain, because Rain prepares its buffers at the end of its constructor; the reverse order
// of destruction then tears Rain down while the device is still there. The plain write uses
// neither of them.
const int kParticles = CSmokeParticleRenderer::kMaxParticles;

struct Device {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  Device() {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    // A made-up, non-null handle; no window is created here.
    pp.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    CRenderManager::GetInstance()->SetDevice(device);
  }
  // The buffer managers go first, while the device is still alive, and the render manager drops
  // its pointer before the device is released, so it is not left holding a dead one.
  ~Device() {
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

// The rain's shipped settings, filled to the buffers' size, with emission then stopped.
struct Rain {
  Object camera{"Camera"};
  Object source{"RainSource"};
  CParticleSystem system;
  Rain() {
    // A fixed seed makes the rand() sequence the same for each Rain that is built.
    srand(1);
    D3DXMatrixIdentity(&camera.m_WorldMatrix);
    D3DXMatrixTranslation(&source.m_WorldMatrix, 0.0f, 0.0f, 3000.0f);
    g_ParticleCamera = &camera;
    TParticleOptions& o = system.m_Options;
    // A lifetime this long is not reached in steps of 0.016, so no particle ages out and the count
    // holds during the timed loop.
    o.lifeTimeFrom = o.lifeTimeTo = 1e9f;
    o.fadeInTime = o.fadeOutTime = 1.0f;
    o.maxTransparence = 0.9f;
    o.startSizeFrom = 50.0f;
    o.startSizeTo = 55.0f;
    o.startAngleFrom = o.startAngleTo = 0.8f;
    o.moveSpeedFrom = 7500.0f;
    o.moveSpeedTo = 9000.0f;
    o.noiseFrequency = 0.5f;
    o.noiseStrengthX = 20.0f;
    o.windowWidth = 8000.0f;
    o.appearTimeFrom = o.appearTimeTo = 0.0f;
    system.m_Emitter.m_pSource = &source;
    system.m_Emitter.m_Direction = D3DXVECTOR3(0.0f, 0.0f, -1.0f);
    system.m_Emitter.m_fAreaRadius = 10000.0f;
    system.Update(0.016f);  // fills all 10,000 at once
    // The options are a reference into the system, so this takes effect for later updates. It has
    // to follow the filling update, which needs the zero appear time set above.
    o.appearTimeFrom = o.appearTimeTo = 1e9f;
    system.m_Emitter.m_fInterval = 1e9f;
    system.m_Renderer.PrepareBuffers();
  }
  // The global points at the camera member, so it is cleared before that member is destroyed.
  ~Rain() { g_ParticleCamera = nullptr; }
};

void BM_ParticleFrame(benchmark::State& state) {
  Device device;
  Rain rain;
  // The per-particle figure divides by the full count, so it would be wrong for a partly filled
  // system.
  if (rain.system.m_Particles.size() != static_cast<size_t>(kParticles)) {
    state.SkipWithError("the system did not fill");
    return;
  }
  for (auto _ : state) {
    rain.system.Update(0.016f);
    rain.system.m_Renderer.FillVertexBuffer();
    benchmark::ClobberMemory();
  }
  // The count is multiplied by the iterations, divided by the time and then inverted, giving
  // seconds per particle. With 10,000 particles, a frame of 1 ms reads as 100 ns.
  state.counters["per_particle"] = benchmark::Counter(
      kParticles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMicrosecond);

void BM_ParticleUpdateOnly(benchmark::State& state) {
  Device device;
  Rain rain;
  for (auto _ : state) {
    rain.system.Update(0.016f);
    benchmark::ClobberMemory();
  }
  state.counters["per_particle"] = benchmark::Counter(
      kParticles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleUpdateOnly)->Unit(benchmark::kMicrosecond);

// Floor: the same 40,000 vertices written from a plain array, no simulation and no tables.
void BM_PlainVertexWrite(benchmark::State& state) {
  std::vector<D3DXVECTOR3> positions(kParticles);
  for (int i = 0; i < kParticles; ++i) positions[i] = D3DXVECTOR3(float(i), float(i % 7), float(i % 13));
  std::vector<TParticleVertex> vertices(kParticles * 4);
  for (auto _ : state) {
    for (int i = 0; i < kParticles; ++i)
      for (int k = 0; k < 4; ++k) {
        // Particle i owns four consecutive vertices, so particle 2 writes 8 to 11. The two bits of
        // k give the texture corner: 0 to 3 become (0,0), (1,0), (0,1) and (1,1).
        TParticleVertex& v = vertices[4 * i + k];
        v.x = positions[i].x;
        v.y = positions[i].y;
        v.z = positions[i].z;
        v.color = 0xFFFFFFFF;
        v.cornerX = v.cornerY = 1.0f;
        v.u = float(k & 1);
        v.v = float(k >> 1);
      }
    benchmark::DoNotOptimize(vertices.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_particle"] = benchmark::Counter(
      kParticles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainVertexWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
