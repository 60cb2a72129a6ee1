// Per-call cost of the device on the headless back end: state changes and draws, against a plain store.
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <platform/D3D9Test.h>

namespace {

// Times single device calls, with an array store as the floor. The four device benchmarks each
// build their own Device before the timed loop, so setup and teardown stay out of the result. The
// constructor picks the back end before it creates the device, then binds the vertex format and
// stream that the draw benchmarks rely on. The recorded draw differs from the plain one only in
// the recording it switches on and trims.
struct Device {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  Device() {
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
    // Room for 3,000 vertices of three floats, 36,000 bytes, which is exactly what a draw of 1,000
    // triangles reads.
    dev->CreateVertexBuffer(3 * 1000 * 12, D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_MANAGED, &vb, nullptr);
    dev->SetFVF(D3DFVF_XYZ);
    dev->SetStreamSource(0, vb, 0, 12);
  }
  ~Device() {
    dev->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    dev->Release();
    d3d->Release();
  }
};

void BM_PlainStore(benchmark::State& state) {
  DWORD states[256] = {};
  DWORD v = 0;
  for (auto _ : state) {
    // The low bit of the counter runs 1, 0, 1, 0, so each store changes the value, like the
    // render-state benchmark below.
    states[D3DRS_ALPHABLENDENABLE] = ++v & 1;
    benchmark::DoNotOptimize(states);
  }
}
BENCHMARK(BM_PlainStore);

void BM_SetRenderState(benchmark::State& state) {
  Device d;
  DWORD v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, ++v & 1));
}
BENCHMARK(BM_SetRenderState);

void BM_SetTextureStageState(benchmark::State& state) {
  Device d;
  DWORD v = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        d.dev->SetTextureStageState(1, D3DTSS_COLOROP, (++v & 1) ? D3DTOP_MODULATE : D3DTOP_ADD));
}
BENCHMARK(BM_SetTextureStageState);

void BM_DrawPrimitive(benchmark::State& state) {
  Device d;
  d.dev->BeginScene();
  for (auto _ : state) benchmark::DoNotOptimize(d.dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1000));
  d.dev->EndScene();
}
BENCHMARK(BM_DrawPrimitive);

void BM_DrawPrimitiveRecorded(benchmark::State& state) {
  Device d;
  dmplat::D3D9SetRecording(d.dev, true);
  d.dev->BeginScene();
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1000));
    // Keeps the list of recorded calls from growing with the iteration count; the size check and
    // the occasional clear are inside the timed loop.
    if (dmplat::D3D9RecordedCalls(d.dev).size() > 100000) dmplat::D3D9ClearRecording(d.dev);
  }
  d.dev->EndScene();
}
BENCHMARK(BM_DrawPrimitiveRecorded);

}  // namespace
