// A fixed-step global clock, a headless device with its recorder, a scene, and builders of pack meshes in
// the vertex formats the packs use.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <Scene.pb.h>
#include <SceneServices.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// One vertex before it is packed into a format.
struct TestVertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal{0, 0, 1};
  float uv[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  // The defaults put the full weight on bone 0. Only three weights are kept because PackVertices
  // writes three floats and four bone bytes, which together fill the 16 bytes of D3DFVF_XYZB4's
  // four blend values.
  float weights[3] = {1, 0, 0};
  BYTE bones[4] = {0, 255, 255, 255};
};

// The vertex bytes of one format (position, [blend], normal, texture sets).
inline std::string PackVertices(const std::vector<TestVertex>& vertices, DWORD fvf) {
  // The format code alone decides the layout: 0x112 is position, normal and one texture set, so 12
  // + 12 + 8 = 32 bytes a vertex. It may name at most three texture sets, the number TestVertex
  // holds.
  std::string out;
  const int sets = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  for (const TestVertex& v : vertices) {
    put(&v.position, 12);
    // The position types are codes that share bits, so the masked value is compared whole; testing
    // single bits would also match other position types.
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZB4) {
      put(v.weights, 12);
      put(v.bones, 4);
    }
    if (fvf & D3DFVF_NORMAL) put(&v.normal, 12);
    for (int s = 0; s < sets; ++s) put(v.uv[s], 8);
  }
  return out;
}

inline std::string PackIndices(const std::vector<std::uint16_t>& indices) {
  std::string out;
  // Low byte first, as a 16-bit index buffer holds them: index 258 becomes the bytes 2, 1.
  for (std::uint16_t i : indices) {
    out.push_back(static_cast<char>(i & 0xFF));
    out.push_back(static_cast<char>(i >> 8));
  }
  return out;
}

inline void FillMesh(ScenePack::Mesh* mesh, DWORD fvf, const std::vector<TestVertex>& vertices,
                     const std::vector<std::uint16_t>& indices, const std::string& material = "Stone") {
  // Counts and bytes come from the same vectors and so agree; a test that wants a mismatch alters
  // the message afterwards.
  mesh->set_materialname(material);
  mesh->set_vertexformat(static_cast<int>(fvf));
  mesh->set_numvertices(static_cast<int>(vertices.size()));
  mesh->set_vertices(PackVertices(vertices, fvf));
  mesh->set_numindices(static_cast<int>(indices.size()));
  mesh->set_indices(PackIndices(indices));
}

// A grid of (n + 1) x (n + 1) vertices in the z = 0 plane, two triangles per cell, with distinct texture
// coordinates in every set.
inline void Grid(int n, std::vector<TestVertex>* vertices, std::vector<std::uint16_t>* indices) {
  // n must be at least 1, since the coordinates divide by it, and at most 255, so that (n + 1) *
  // (n + 1) vertices fit 16-bit indices.
  vertices->clear();
  indices->clear();
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      TestVertex v;
      v.position = D3DXVECTOR3(static_cast<float>(x), static_cast<float>(y), 0.0f);
      for (int s = 0; s < 3; ++s) {
        // With n = 2, the vertex at x = 1, y = 2 gets (0.5, 1) in set 0 and (1.5, 11) in set 1, so
        // a mixed-up set or axis shows in the values.
        v.uv[s][0] = static_cast<float>(x) / n + s;
        v.uv[s][1] = static_cast<float>(y) / n + 10 * s;
      }
      vertices->push_back(v);
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // For n = 2 the first cell has a = 0, b = 1, c = 3, d = 4 and gives the triangles 0, 3, 1
      // and 1, 3, 4, both clockwise seen from +z.
      const std::uint16_t a = static_cast<std::uint16_t>(y * (n + 1) + x), b = a + 1,
                          c = static_cast<std::uint16_t>(a + n + 1), d = c + 1;
      for (std::uint16_t i : {a, c, b, b, c, d}) indices->push_back(i);
    }
}

class MeshTest : public testing::Test {
 protected:
  MeshTest() { SetGlobalTimer(&m_Clock); }

  void SetUp() override {
    m_Clock.SetTime(0.0f);
    m_Clock.SetSpeed(0.01f);
    // A failed assertion here skips the test body, but TearDown still runs and has to cope with a
    // half-built fixture.
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    // Recording starts before the scene exists, so a test that counts only its own calls uses
    // ClearCalls first.
    dmplat::D3D9SetRecording(m_pDevice, true);
    m_pScene = std::make_unique<Scene>(m_pDevice);
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pTexture, nullptr),
              D3D_OK);
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    // Objects go before the scene they were built with, and the device goes after everything
    // created on it.
    m_Objects.clear();
    m_pScene.reset();
    ReleaseSceneServices();
    // Null when SetUp stopped before the texture was made.
    if (m_pTexture) m_pTexture->Release();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "buffers and textures");
    SetGlobalTimer(nullptr);
  }

  // A material of the scene with a frame in each of the given slots.
  Material* AddMaterial(const std::string& name, const std::vector<MapId>& slots) {
    auto material = std::make_shared<Material>();
    material->m_strName = name;
    for (MapId id : slots) {
      // All slots share the fixture's one texture.
      material->m_Effect.GetMap(id)->AddFrame(m_pTexture);
      material->m_Effect.SetPresent(id, true);
    }
    m_pScene->AddMaterial(material);
    // The local shared pointer ends here, so the returned pointer is good only while the scene
    // holds the material.
    return material.get();
  }

  // A geometry object of one mesh frame holding the given meshes, owned by the fixture.
  GeomObject* Build(const std::vector<ScenePack::Mesh>& meshes, const std::string& name = "Rock") {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = message.add_meshframe();
    frame->set_time(0);
    for (const ScenePack::Mesh& mesh : meshes) *frame->add_mesh() = mesh;
    // Growing the vector moves only the owning pointers, so objects returned earlier stay valid
    // until TearDown.
    m_Objects.push_back(std::make_unique<GeomObject>(message, m_pScene.get()));
    return m_Objects.back().get();
  }

  GeomObject* BuildOne(DWORD fvf, const std::vector<TestVertex>& vertices,
                       const std::vector<std::uint16_t>& indices, const std::string& material = "Stone") {
    ScenePack::Mesh mesh;
    FillMesh(&mesh, fvf, vertices, indices, material);
    return Build({mesh});
  }

  // One mesh drawn inside a scene, as the frame does it.
  bool Render(GeomObject* object, unsigned index = 0) {
    m_pDevice->BeginScene();
    const bool drawn = object->RenderMesh(m_pDevice, index);
    // The scene is closed before returning, so a refused draw leaves BeginScene and EndScene
    // paired too.
    m_pDevice->EndScene();
    return drawn;
  }

  // What the log received since the test began.
  std::string NewLog() const { return g_Log.GetText().substr(m_LogStart); }
  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  bool HasCall(const char* name, std::initializer_list<double> args) const {
    return dmplat::D3D9HasCall(m_pDevice, name, args);
  }
  // Gives null when no such call was recorded; use the result before ClearCalls.
  const dmplat::D3D9Call* LastCall(const char* name) const {
    const dmplat::D3D9Call* last = nullptr;
    for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice))
      if (call.name == name) last = &call;
    return last;
  }
  void ClearCalls() { dmplat::D3D9ClearRecording(m_pDevice); }

  // Declared first and so destroyed last, after the members that may read the time.
  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DTexture9* m_pTexture = nullptr;
  std::unique_ptr<Scene> m_pScene;
  std::vector<std::unique_ptr<GeomObject>> m_Objects;
  size_t m_LogStart = 0;
};
