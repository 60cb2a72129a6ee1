// One frame of a scene of 2,000 boxes on the headless back end (octree of static objects, occluders,
// frustum tests, the render queue's sort and the draws), beside a plain baseline that draws the same
// meshes in table order without the queue. Counters: CPU time per object, and the share of the device calls
// of a frame that set what the device already held.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/OctreeManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <Scene.pb.h>
#include <benchmark/benchmark.h>
#include <platform/D3D9Test.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kObjects = 2000;

void FillBox(ScenePack::Mesh* mesh, float half, const std::string& material) {
  std::string vertices;
  for (int i = 0; i < 8; ++i) {
    const float v[8] = {(i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half, 0, 0, 1,
                        (i & 1) ? 1.0f : 0.0f,  (i & 2) ? 1.0f : 0.0f};
    vertices.append(reinterpret_cast<const char*>(v), sizeof(v));
  }
  static const std::uint16_t kFaces[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                           2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  mesh->set_materialname(material);
  mesh->set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  mesh->set_numvertices(8);
  mesh->set_vertices(vertices);
  mesh->set_numindices(36);
  mesh->set_indices(std::string(reinterpret_cast<const char*>(kFaces), sizeof(kFaces)));
}

// The scene, its device and clock, made once for every benchmark of the program.
struct World {
  CGlobalDebugTimer clock;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
  std::unique_ptr<Scene> scene;
  std::vector<GeomObject*> boxes;

  World() {
    SetGlobalTimer(&clock);
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    CRenderManager::GetInstance()->SetDevice(device);
    scene = std::make_unique<Scene>(device);
    EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    const std::pair<const char*, std::vector<MapId>> materials[] = {
        {"Stone", {MAP_DIFFUSE}}, {"Bark", {MAP_DIFFUSE}}, {"Leaves", {MAP_DIFFUSE, MAP_ALPHA}}};
    for (const auto& m : materials) {
      auto material = std::make_shared<Material>();
      material->m_strName = m.first;
      for (MapId id : m.second) {
        material->m_Effect.GetMap(id)->AddFrame(texture);
        material->m_Effect.SetPresent(id, true);
      }
      scene->AddMaterial(material);
    }
    // A field of boxes around the camera; one in eight is leaves (alpha), the rest stone or bark.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> place(-150.0f, 150.0f);
    for (int i = 0; i < kObjects; ++i) {
      ScenePack::GeomObject message;
      message.mutable_object()->set_name("Box" + std::to_string(i));
      const char* material = i % 8 == 0 ? "Leaves" : (i % 2 ? "Stone" : "Bark");
      FillBox(message.add_meshframe()->add_mesh(), 1.0f, material);
      GeomObject* box = new GeomObject(message, scene.get());
      D3DXMatrixTranslation(&box->m_LocalMatrix, place(random), place(random), place(random) * 0.05f);
      box->m_WorldMatrix = box->m_LocalMatrix;
      scene->AddObject(box);
      scene->GetOctreeManager()->AddObject(box);
      boxes.push_back(box);
    }
    scene->GetOctreeManager()->Build();
    for (int i = 0; i < 4; ++i) {  // walls across the view
      ScenePack::GeomObject message;
      message.mutable_object()->set_name("WallOccluder" + std::to_string(i));
      FillBox(message.add_meshframe()->add_mesh(), 0.0f, "Stone");
      ScenePack::Mesh* mesh = message.mutable_meshframe(0)->mutable_mesh(0);
      FillBox(mesh, 8.0f, "Stone");
      GeomObject* wall = new GeomObject(message, scene.get());
      D3DXMATRIX turn, move;
      D3DXMatrixRotationY(&turn, 1.5707964f);
      D3DXMatrixTranslation(&move, 30.0f + 20.0f * i, (i - 1.5f) * 20.0f, 0.0f);
      wall->m_LocalMatrix = turn * move;
      scene->AddObject(wall);
    }
    Camera* camera = new Camera("Eye");
    D3DXMATRIX& m = camera->m_LocalMatrix;  // at the origin, looking along +x, z up
    D3DXMatrixIdentity(&m);
    m._11 = 0, m._12 = -1, m._13 = 0;
    m._21 = 0, m._22 = 0, m._23 = 1;
    m._31 = -1, m._32 = 0, m._33 = 0;
    camera->SetFOV(1.2f);
    camera->SetNearPlane(0.5f);
    camera->SetFarPlane(120.0f);
    camera->SetAspectRatio(640.0f / 480.0f);
    camera->UpdateProjection();
    scene->AddObject(camera);
    scene->m_pCurrentCamera = camera;
    Frame();  // the first frame resolves the groups and builds the effects
  }

  void Frame() {
    device->BeginScene();
    scene->Render();
    device->EndScene();
  }

  // The plain way to the same draws: the camera and the lights, then every mesh in table order.
  void PlainFrame() {
    device->BeginScene();
    scene->SetCameraGlobals();
    scene->GetRoot()->UpdateHierarchy();
    scene->ApplyCamera();
    scene->GetLightSystem()->Update(0);
    for (GeomObject* box : boxes) box->RenderMesh(device, 0);
    device->EndScene();
  }

  // Of the state-setting calls of one frame, the share that set a state, texture, stream, index buffer,
  // format or shader to what the device already held from an earlier call.
  struct CallCount {
    double redundantShare;
    double draws;
  };
  CallCount CountCalls(bool plain) {
    dmplat::D3D9SetRecording(device, true);
    if (plain)
      PlainFrame();
    else
      Frame();
    std::map<std::pair<std::string, std::vector<double>>, std::vector<double>> last;
    size_t sets = 0, redundant = 0, draws = 0;
    const std::map<std::string, size_t> keyed = {{"SetRenderState", 1},
                                                 {"SetSamplerState", 2},
                                                 {"SetTextureStageState", 2},
                                                 {"SetTexture", 1},
                                                 {"SetStreamSource", 1},
                                                 {"SetTransform", 1},
                                                 {"SetIndices", 0},
                                                 {"SetFVF", 0},
                                                 {"SetVertexShader", 0},
                                                 {"SetPixelShader", 0},
                                                 {"SetVertexDeclaration", 0},
                                                 {"LightEnable", 1},
                                                 {"SetVertexShaderConstantF", 1},
                                                 {"SetPixelShaderConstantF", 1}};
    for (const dmplat::D3D9Call& call : dmplat::D3D9RecordedCalls(device)) {
      if (call.name == "DrawIndexedPrimitive") ++draws;
      auto kind = keyed.find(call.name);
      if (kind == keyed.end()) continue;
      const size_t keyLength = std::min(kind->second, call.args.size());
      std::vector<double> key(call.args.begin(), call.args.begin() + keyLength);
      std::vector<double> value(call.args.begin() + keyLength, call.args.end());
      ++sets;
      auto previous = last.find({call.name, key});
      if (previous != last.end() && previous->second == value) ++redundant;
      last[{call.name, key}] = value;
    }
    dmplat::D3D9SetRecording(device, false);
    return {sets ? static_cast<double>(redundant) / sets : 0.0, static_cast<double>(draws)};
  }
};

World& TheWorld() {
  static World* world = new World();  // lives to the end of the program, as the engine's singletons do
  return *world;
}

void Report(benchmark::State& state, const World::CallCount& count) {
  state.counters["per_object"] = benchmark::Counter(
      kObjects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["redundant_share"] = count.redundantShare;
  state.counters["draws"] = count.draws;
}

void BM_SceneFrame2000(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) world.Frame();
  Report(state, world.CountCalls(false));
}
BENCHMARK(BM_SceneFrame2000)->Unit(benchmark::kMillisecond);

void BM_PlainFrame2000Baseline(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) world.PlainFrame();
  Report(state, world.CountCalls(true));
}
BENCHMARK(BM_PlainFrame2000Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
