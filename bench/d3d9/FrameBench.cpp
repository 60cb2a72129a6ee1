// A frame of 2,000 small draws with state changes on a 1x1 viewport: CPU time per draw in our layer on the
// Vulkan back end and on the headless one, and how often the pipeline cache hits after the first frame.
#include <benchmark/benchmark.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <platform/D3D9Test.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Draws a fixed frame through a Scene and reports the time per draw and the pipeline cache's
// behaviour. Both benchmarks go through RunFrames, which creates the scene on the requested back
// end, runs one untimed frame, then compares the pipeline counters before and after the timed
// frames. Create may stop halfway, so the Scene destructor copes with objects that were not made.
// The draw count is shared by the frame loop and the per-draw figures, which keeps the two in
// step.
constexpr int kDrawsPerFrame = 2000;

const char* kVs = R"(
float4 offset : register(c0);
struct Out { float4 pos : POSITION; float4 color : COLOR0; };
Out main(float4 pos : POSITION, float4 color : COLOR0) { Out o; o.pos = pos + offset; o.color = color; return o; }
)";
const char* kPs = R"(
float4 tint : register(c0);
float4 main(float4 color : COLOR0) : COLOR0 { return color * tint; }
)";

// Returns the shader's token stream, or an empty vector when compilation fails, which is the
// failure signal Create tests for. The buffer size is in bytes, hence the division by 4 to get
// DWORDs. The tokens are copied out before the buffer is released.
std::vector<DWORD> Compile(const char* source, const char* profile) {
  LPD3DXBUFFER code = nullptr;
  std::vector<DWORD> out;
  if (SUCCEEDED(D3DXCompileShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, "main",
                                  profile, 0, &code, nullptr, nullptr))) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    out.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
  }
  return out;
}

struct Vertex {
  float x, y, z, w;
  DWORD color;
};

struct Scene {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;

  // Returns false as soon as the device, a shader or a buffer is not available. Whatever was made
  // by then stays in the members for the destructor to release, so the caller needs no cleanup of
  // its own.
  bool Create(dmplat::D3D9Backend backend) {
    dmplat::D3D9SetBackend(backend);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    if (!d3d ||
        FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev)))
      return false;
    const std::vector<DWORD> vsCode = Compile(kVs, "vs_3_0"), psCode = Compile(kPs, "ps_3_0");
    if (vsCode.empty() || psCode.empty()) return false;
    dev->CreateVertexShader(vsCode.data(), &vs);
    dev->CreatePixelShader(psCode.data(), &ps);
    // The colour starts at byte 16, after the four position floats, and these offsets must follow
    // the layout of Vertex, whose size is also the stream stride.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    dev->CreateVertexDeclaration(elements, &decl);
    dev->CreateVertexBuffer(3 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr);
    void* p = nullptr;
    // One oversized triangle covers the whole clip square: its long edge passes through the corner
    // (1, -1). The corners run clockwise on screen, so D3DCULL_CCW keeps it and both cull modes in
    // Frame draw it.
    const Vertex tri[3] = {
        {-1, 1, 0.5f, 1, 0xFFFFFFFF}, {3, 1, 0.5f, 1, 0xFFFFFFFF}, {-1, -3, 0.5f, 1, 0xFFFFFFFF}};
    // The results of the create calls above are judged by their pointers, which start as null and
    // stay so when nothing was made.
    if (!vs || !ps || !decl || !vb || FAILED(vb->Lock(0, 0, &p, 0))) return false;
    std::memcpy(p, tri, sizeof tri);
    vb->Unlock();
    dev->SetVertexDeclaration(decl);
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
    const D3DVIEWPORT9 viewport{0, 0, 1, 1, 0.0f, 1.0f};
    dev->SetViewport(&viewport);
    return true;
  }

  // One frame: every draw changes constants, and every few draws blending, culling or the depth test.
  void Frame() {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev->BeginScene();
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      // Only z moves, from 0.50 to 0.56 in seven steps, so the triangle stays inside the depth
      // range and still covers the viewport.
      const float offset[4] = {0.0f, 0.0f, static_cast<float>(i % 7) * 0.01f, 0.0f};
      dev->SetVertexShaderConstantF(0, offset, 1);
      const float tint[4] = {1.0f, static_cast<float>(i % 3) * 0.5f, 1.0f, 1.0f};
      dev->SetPixelShaderConstantF(0, tint, 1);
      // The three states change with periods 2, 3 and 5, so the pattern repeats every 30 draws and
      // all eight combinations occur within the first 30. Draw 0 has blending off, no culling and
      // ALWAYS; draw 1 has blending on, CCW culling and LESSEQUAL. The first frame therefore
      // already meets every combination that later frames use.
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, (i & 1) ? TRUE : FALSE);
      dev->SetRenderState(D3DRS_CULLMODE, (i % 3 == 0) ? D3DCULL_NONE : D3DCULL_CCW);
      dev->SetRenderState(D3DRS_ZFUNC, (i % 5 == 0) ? D3DCMP_ALWAYS : D3DCMP_LESSEQUAL);
      dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    }
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }

  // Unbinds the objects while the device still exists, then releases them in list order: the
  // buffer, declaration and shaders first, then the device, then the interface that created it.
  // Null members are skipped, which covers a Create that failed early. The back end goes back to
  // Automatic so that this scene's choice does not carry over.
  ~Scene() {
    if (dev) {
      dev->SetStreamSource(0, nullptr, 0, 0);
      dev->SetVertexDeclaration(nullptr);
      dev->SetVertexShader(nullptr);
      dev->SetPixelShader(nullptr);
    }
    for (IUnknown* u : std::initializer_list<IUnknown*>{vb, decl, ps, vs, dev, d3d})
      if (u) u->Release();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Automatic);
  }
};

void RunFrames(benchmark::State& state, dmplat::D3D9Backend backend) {
  Scene scene;
  if (!scene.Create(backend)) {
    state.SkipWithError("no device on this back end");
    return;
  }
  scene.Frame();  // the first frame creates the pipelines
  // A snapshot after the warm-up frame; subtracting it leaves only the lookups and creations of
  // the timed frames.
  const dmplat::D3D9PipelineStats first = dmplat::D3D9GetPipelineStats(scene.dev);
  for (auto _ : state) scene.Frame();
  const dmplat::D3D9PipelineStats last = dmplat::D3D9GetPipelineStats(scene.dev);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDrawsPerFrame);
  // The rate flag divides the number of draws by the elapsed time and the invert flag turns that
  // into seconds per draw. For example, 100 frames in 0.5 s are 200,000 draws, or 2.5 microseconds
  // each.
  state.counters["time_per_draw"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kDrawsPerFrame,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double lookups = static_cast<double>(last.lookups - first.lookups);
  const double misses = static_cast<double>(last.created - first.created);
  // Each pipeline created counts as a miss: 1,000 lookups with 10 creations give 0.99. With no
  // lookups at all the rate is reported as 0 instead of dividing by zero.
  state.counters["pipeline_hit_rate"] = lookups > 0 ? (lookups - misses) / lookups : 0.0;
  // The total and not the difference, so the pipelines of the warm-up frame are included.
  state.counters["pipelines"] = static_cast<double>(last.created);
}

void BM_FrameVulkan(benchmark::State& state) {
  if (!dmplat::D3D9VulkanAvailable()) {
    state.SkipWithError("no Vulkan driver");
    return;
  }
  RunFrames(state, dmplat::D3D9Backend::Vulkan);
}
BENCHMARK(BM_FrameVulkan)->Unit(benchmark::kMillisecond);

void BM_FrameHeadless(benchmark::State& state) {
  RunFrames(state, dmplat::D3D9Backend::Null);
}
BENCHMARK(BM_FrameHeadless)->Unit(benchmark::kMillisecond);

}  // namespace
