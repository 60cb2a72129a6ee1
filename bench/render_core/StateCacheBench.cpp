// A frame-like pattern of nested save levels: the cached setters of the render-state manager against the same
// sets sent straight to the device.
#include <Engine/Graphics/RenderManager.h>
#include <benchmark/benchmark.h>
#include <platform/D3D9Test.h>

namespace {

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
    pp.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  }
  ~Device() {
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

const int kObjects = 40;
const int kPasses = 2;  // each object draws two passes that set the same material states

// One object's draw: a save level with material, blend and sampler settings; every fourth object is
// transparent, every object sets the same sampler filters.
template <class Set>
void DrawObject(int i, Set&& set) {
  set(0, D3DRS_ALPHABLENDENABLE, (i % 4) == 0);
  set(0, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  set(0, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  set(0, D3DRS_ZWRITEENABLE, (i % 4) != 0);
  set(0, D3DRS_CULLMODE, (i % 7) == 0 ? D3DCULL_NONE : D3DCULL_CCW);
  set(0, D3DRS_ALPHAREF, 0x80);
  set(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  set(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  set(1, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  set(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
}

// The frame through the cache: a save level for the frame, one per object, a nested one for overlays.
template <class Set>
void CachedFrame(CRenderManager* rm, Set&& set) {
  rm->PushStates();
  for (int i = 0; i < kObjects; ++i) {
    rm->PushStates();
    for (int pass = 0; pass < kPasses; ++pass) DrawObject(i, set);
    if (i % 10 == 0) {  // a nested overlay pass
      rm->PushStates();
      rm->SetRenderState(D3DRS_ZENABLE, 0);
      rm->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      rm->PopStates();
    }
    rm->PopStates();
  }
  rm->PopStates();
}

template <class Set>
void DirectFrame(IDirect3DDevice9* dev, Set&& set) {
  for (int i = 0; i < kObjects; ++i) {
    for (int pass = 0; pass < kPasses; ++pass) DrawObject(i, set);
    if (i % 10 == 0) {
      dev->SetRenderState(D3DRS_ZENABLE, 0);
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      dev->SetRenderState(D3DRS_ZENABLE, 1);
    }
  }
}

const int kSetsPerFrame = kObjects * kPasses * 10 + (kObjects / 10) * 2;

// Calls that reached the device in one recorded frame; the timed frames run without the recorder.
template <class Frame>
double CountCalls(IDirect3DDevice9* device, Frame&& frame) {
  dmplat::D3D9SetRecording(device, true);
  frame();
  const double calls = static_cast<double>(dmplat::D3D9RecordedCalls(device).size());
  dmplat::D3D9SetRecording(device, false);
  return calls;
}

void BM_CachedFrame(benchmark::State& state) {
  Device d;
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetDevice(d.device);
  auto set = [rm](int kind, DWORD type, DWORD value) {
    if (kind == 0) rm->SetRenderState(static_cast<D3DRENDERSTATETYPE>(type), value);
    if (kind == 1) rm->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(type), value);
    if (kind == 2) rm->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(type), value);
  };
  const double calls = CountCalls(d.device, [&] { CachedFrame(rm, set); });
  for (auto _ : state) CachedFrame(rm, set);
  state.counters["device_calls_per_frame"] = calls;
  state.counters["sets_per_frame"] = kSetsPerFrame;
  state.SetItemsProcessed(state.iterations() * kSetsPerFrame);
  rm->SetDevice(nullptr);
}
BENCHMARK(BM_CachedFrame);

void BM_DirectFrame(benchmark::State& state) {
  Device d;
  IDirect3DDevice9* dev = d.device;
  auto set = [dev](int kind, DWORD type, DWORD value) {
    if (kind == 0) dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(type), value);
    if (kind == 1) dev->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(type), value);
    if (kind == 2) dev->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(type), value);
  };
  const double calls = CountCalls(dev, [&] { DirectFrame(dev, set); });
  for (auto _ : state) DirectFrame(dev, set);
  state.counters["device_calls_per_frame"] = calls;
  state.SetItemsProcessed(state.iterations() * (kObjects * kPasses * 10 + (kObjects / 10) * 3));
}
BENCHMARK(BM_DirectFrame);

// One set of a value the cache already holds, against the same set on the device.
void BM_CachedRedundantSet(benchmark::State& state) {
  Device d;
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetDevice(d.device);
  for (auto _ : state) rm->SetRenderState(D3DRS_ZENABLE, 1);
  rm->SetDevice(nullptr);
}
BENCHMARK(BM_CachedRedundantSet);

// A set that changes the value: through the cache (recorded once per level) and straight on the device.
void BM_CachedChangingSet(benchmark::State& state) {
  Device d;
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetDevice(d.device);
  DWORD value = 0;
  for (auto _ : state) rm->SetRenderState(D3DRS_ALPHAREF, value++ & 0xFF);
  rm->SetDevice(nullptr);
}
BENCHMARK(BM_CachedChangingSet);

void BM_DirectSet(benchmark::State& state) {
  Device d;
  DWORD value = 0;
  for (auto _ : state) d.device->SetRenderState(D3DRS_ALPHAREF, value++ & 0xFF);
}
BENCHMARK(BM_DirectSet);

}  // namespace
