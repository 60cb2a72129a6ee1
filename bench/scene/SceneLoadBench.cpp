// Loading a pack of 200 objects and 500,000 triangles into a scene on the headless device, against only
// copying and parsing its bytes, in one run.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Utils/Timer.h>
#include <ScenePackShapes.h>
#include <ScenePackWriter.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Two benchmarks run over the same serialized pack, which is built on first use and kept for the
// process. Both copy and parse the bytes in each iteration; the second also builds a scene from
// the result, so the difference between their times is the cost of the scene. Pack and device are
// fetched before the timed loops, which keeps their creation out of the measurements.
const std::string& PackBytes() {
  static const std::string bytes = [] {
    scenepack::SamplePackOptions options;
    options.objects = 200;
    options.gridCells = 35;  // 2 x 35 x 35 = 2,450 triangles an object; 200 objects: 490,000, with the rest
    options.animated = true;
    options.skinned = true;
    ScenePack::Scene pack = scenepack::SamplePack(options);
    std::string out;
    pack.SerializePartialToString(&out);
    return out;
  }();
  return bytes;
}

// Creates the device on the first call and hands it to the render manager in the same step, so the
// manager has it before the load benchmark constructs a scene.
IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
    IDirect3DDevice9* created = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                      &created);
    CRenderManager::GetInstance()->SetDevice(created);
    return created;
  }();
  return device;
}

void BM_ReadPackBytes(benchmark::State& state) {
  const std::string& bytes = PackBytes();
  for (auto _ : state) {
    std::string copy(bytes.size(), '\0');
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    ScenePack::Scene pack;
    ParseScenePack(copy.data(), copy.size(), &pack);
    // Marks the parsed count as used, so the compiler cannot drop work whose result is otherwise
    // ignored.
    benchmark::DoNotOptimize(pack.geomobject_size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadPackBytes)->Unit(benchmark::kMillisecond);

void BM_LoadPackIntoScene(benchmark::State& state) {
  const std::string& bytes = PackBytes();
  IDirect3DDevice9* device = Device();
  // Static, so the clock keeps its state when the library calls this function again with another
  // iteration count.
  static CGlobalDebugTimer clock;
  SetGlobalTimer(&clock);
  for (auto _ : state) {
    std::string copy(bytes.size(), '\0');
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    ScenePack::Scene pack;
    ParseScenePack(copy.data(), copy.size(), &pack);
    // Declared after the pack, so it is destroyed first; its teardown falls inside the timed
    // iteration too.
    Scene scene(device);
    scene.LoadScenePack(pack, nullptr);
    benchmark::DoNotOptimize(scene.m_Objects.size());
  }
  SetGlobalTimer(nullptr);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadPackIntoScene)->Unit(benchmark::kMillisecond);

}  // namespace
