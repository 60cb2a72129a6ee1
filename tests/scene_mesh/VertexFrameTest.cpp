// Vertex-frame animation: frames at and between their times, the blend rules, refused frames and the
// switch to dynamic buffers.
#include "MeshFixture.h"

#include <Engine/Scene/SoftwareMesh.h>

namespace {

// The positions and normals of one frame: the triangle moved to x offset dx, with normal (0, 0, nz).
std::vector<TestVertex> Frame(float dx, float nz) {
  std::vector<TestVertex> out(3);
  const D3DXVECTOR3 corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 3; ++i) {
    out[i].position = corners[i] + D3DXVECTOR3(dx, 0, 0);
    out[i].normal = D3DXVECTOR3(0, 0, nz);
    out[i].uv[0][0] = 0.1f * i;
    out[i].uv[0][1] = 0.7f;
  }
  return out;
}

// A record of the vertex buffer: position, normal, u, v.
struct Record {
  float p[3], n[3], uv[2];
};

}  // namespace

class VertexFrameTest : public MeshTest {
 protected:
  // Frames at the given times (ms) with x offsets; later frames carry no indices, as in the packs.
  GeomObject* Animated(const std::vector<std::pair<int, std::vector<TestVertex>>>& frames,
                       DWORD fvf = 0x112) {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name("Flag");
    for (size_t f = 0; f < frames.size(); ++f) {
      ScenePack::MeshFrame* frame = message.add_meshframe();
      frame->set_time(frames[f].first);
      ScenePack::Mesh* mesh = frame->add_mesh();
      FillMesh(mesh, fvf, frames[f].second, {0, 1, 2});
      if (f > 0) {
        mesh->clear_numindices();
        mesh->clear_indices();
      }
    }
    m_Objects.push_back(std::make_unique<GeomObject>(message, m_pScene.get()));
    return m_Objects.back().get();
  }

  static Record At(const Mesh* mesh, unsigned k) {
    Record r;
    std::memcpy(&r, mesh->m_pVertexBuffer->m_Data.data() + k * mesh->GetStride(), sizeof(r));
    return r;
  }

  void Step(GeomObject* object, float seconds) {
    m_Clock.SetTime(seconds);
    object->Animate();
  }
};

// Frames at 0, 100 and 300 ms, offsets 0, 1 and 3: the blend follows time linearly between frames.
TEST_F(VertexFrameTest, BlendsAtAndBetweenFrames) {
  GeomObject* object = Animated({{0, Frame(0, 1)}, {100, Frame(1, 1)}, {300, Frame(3, 1)}});
  ASSERT_EQ(object->m_MeshFrames.size(), 3u);
  Mesh* mesh = object->GetMesh(0);
  // Several frames: the load order is kept, so frame records and buffer vertices line up.
  EXPECT_EQ(At(mesh, 1).p[0], 1.0f);
  object->StartMeshAnimation(0, 300, 0, 1.0f, 1, false);
  struct Case {
    float t, x0;
  };
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.05f, 0.5f}, Case{0.1f, 1.0f}, Case{0.2f, 2.0f},
                        Case{0.25f, 2.5f}, Case{0.3f, 3.0f}}) {
    object->m_MeshAnimTimer.SetTime(c.t);
    object->Animate();
    for (unsigned k = 0; k < 3; ++k) {
      const Record r = At(mesh, k);
      EXPECT_NEAR(r.p[0], c.x0 + (k == 1 ? 1.0f : 0.0f), 1e-5f) << "t " << c.t << " vertex " << k;
      EXPECT_EQ(r.n[2], 1.0f);
      EXPECT_FLOAT_EQ(r.uv[0], 0.1f * k);  // texture coordinates stay those of the first frame
      EXPECT_FLOAT_EQ(r.uv[1], 0.7f);
    }
  }
  // The end of a single pass without reset: the last frame, and the animation has stopped.
  EXPECT_FALSE(object->m_bMeshAnimStarted);
  // The mesh's own data keeps the first frame.
  Record loaded;
  std::memcpy(&loaded, mesh->GetVertexData().data(), sizeof(loaded));
  EXPECT_EQ(loaded.p[0], 0.0f);
}

TEST_F(VertexFrameTest, KeyLookupAtTheSpecifiedPoints) {
  GeomObject* object = Animated({{0, Frame(0, 1)}, {100, Frame(1, 1)}, {300, Frame(3, 1)}});
  object->StartMeshAnimation(0, 300, 200, 1.0f, 1, false);
  unsigned key;
  float fraction, time;
  object->FindMeshKey(&key, &fraction, &time);
  EXPECT_EQ(key, 1u);
  EXPECT_FLOAT_EQ(fraction, 0.5f);
  object->m_MeshAnimTimer.SetTime(0.3f);
  object->FindMeshKey(&key, &fraction, &time);
  EXPECT_EQ(key, 1u);
  EXPECT_FLOAT_EQ(fraction, 1.0f);
  EXPECT_FALSE(object->m_bMeshAnimStarted);
}

TEST_F(VertexFrameTest, OppositeNormalsVanishHalfway) {
  GeomObject* object = Animated({{0, Frame(0, 1)}, {100, Frame(0, -1)}});
  object->StartMeshAnimation(0, 100, 50, 1.0f, -1, false);
  object->Animate();
  const Record r = At(object->GetMesh(0), 0);
  EXPECT_EQ(r.n[0], 0.0f);
  EXPECT_EQ(r.n[1], 0.0f);
  EXPECT_EQ(r.n[2], 0.0f);
}

// A frame with fewer vertices than the mesh would be read past its end: it is refused and the buffer
// keeps what it held.
TEST_F(VertexFrameTest, FrameWithFewerVerticesIsRefused) {
  std::vector<TestVertex> short_ = Frame(1, 1);
  short_.pop_back();
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Flag");
  for (int f = 0; f < 2; ++f) {
    ScenePack::MeshFrame* frame = message.add_meshframe();
    frame->set_time(100 * f);
    if (f == 0)
      FillMesh(frame->add_mesh(), 0x112, Frame(0, 1), {0, 1, 2});
    else
      FillMesh(frame->add_mesh(), 0x112, short_, {0, 1, 2});
  }
  GeomObject object(message, m_pScene.get());
  const std::vector<BYTE> before = object.GetMesh(0)->m_pVertexBuffer->m_Data;
  object.StartMeshAnimation(0, 100, 50, 1.0f, -1, false);
  object.Animate();
  EXPECT_EQ(object.GetMesh(0)->m_pVertexBuffer->m_Data, before);
  EXPECT_NE(NewLog().find("vertex frame of 3 and 2 vertices for a mesh of 3; not blended"), std::string::npos)
      << NewLog();
}

TEST_F(VertexFrameTest, SoftwareMeshRefusesBytesThatDoNotHoldItsVertices) {
  ScenePack::Mesh message;
  FillMesh(&message, 0x112, Frame(0, 1), {0, 1, 2});
  EXPECT_EQ(SoftwareMesh(message).GetVertexCount(), 3u);
  message.mutable_vertices()->resize(50);
  EXPECT_EQ(SoftwareMesh(message).GetVertexCount(), 0u);
  FillMesh(&message, 0x102, Frame(0, 1), {0, 1, 2});  // no normal
  EXPECT_EQ(SoftwareMesh(message).GetVertexCount(), 0u);
  EXPECT_NE(NewLog().find("ERROR: vertex frame:"), std::string::npos);
}

// Starting the animation turns the vertex buffer dynamic: a new buffer with the same bytes, unless it was
// dynamic already.
TEST_F(VertexFrameTest, StartTurnsTheBufferDynamic) {
  GeomObject* object = Animated({{0, Frame(0, 1)}, {100, Frame(1, 1)}});
  Mesh* mesh = object->GetMesh(0);
  const auto before = mesh->m_pVertexBuffer;
  EXPECT_EQ(before->m_dwUsage, static_cast<DWORD>(D3DUSAGE_WRITEONLY));
  object->StartMeshAnimation(0, 100, 0, 1.0f, -1, false);
  EXPECT_NE(mesh->m_pVertexBuffer, before);
  EXPECT_EQ(mesh->m_pVertexBuffer->m_dwUsage, static_cast<DWORD>(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC));
  EXPECT_EQ(mesh->m_pVertexBuffer->m_Data, before->m_Data);
  EXPECT_EQ(mesh->m_pVertexBuffer->m_strOwner, "Flag_mesh00");
  const auto dynamic = mesh->m_pVertexBuffer;
  object->StartMeshAnimation(0, 100, 0, 1.0f, -1, false);
  EXPECT_EQ(mesh->m_pVertexBuffer, dynamic);
  // Fewer than two frames, or from not below to: nothing starts.
  GeomObject* still = BuildOne(0x112, Frame(0, 1), {0, 1, 2});
  still->StartMeshAnimation(0, 100, 0, 1.0f, -1, false);
  EXPECT_FALSE(still->m_bMeshAnimStarted);
  object->m_bMeshAnimStarted = false;
  object->StartMeshAnimation(100, 100, 0, 1.0f, -1, false);
  EXPECT_FALSE(object->m_bMeshAnimStarted);
}

// Events fire when the animation time passes them, also across the wrap.
TEST_F(VertexFrameTest, EventsFireAsTimePassesThem) {
  GeomObject* object = Animated({{0, Frame(0, 1)}, {100, Frame(1, 1)}});
  std::vector<float> fired;
  object->AddAnimationEvent(
      0.05f, [&](void*, GeomObject*, float t) { fired.push_back(t); }, nullptr);
  object->StartMeshAnimation(0, 100, 0, 1.0f, -1, false);
  object->m_MeshAnimTimer.SetTime(0.02f);
  object->Animate();
  EXPECT_TRUE(fired.empty());
  object->m_MeshAnimTimer.SetTime(0.06f);
  object->Animate();
  ASSERT_EQ(fired.size(), 1u);
  object->m_MeshAnimTimer.SetTime(0.09f);
  object->Animate();
  object->m_MeshAnimTimer.SetTime(0.12f);  // wraps to 0.02: passes the end, not the event
  object->Animate();
  EXPECT_EQ(fired.size(), 1u);
  object->m_MeshAnimTimer.SetTime(0.155f);
  object->Animate();
  EXPECT_EQ(fired.size(), 2u);
}

// A mesh rebuilt around tangent frames still blends: its split vertices follow the vertex they came from.
TEST_F(VertexFrameTest, RebuiltMeshBlendsThroughItsVertexMap) {
  GeomObject* object = Animated({{0, Frame(0, 1)}, {100, Frame(2, 1)}});
  Mesh* mesh = object->GetMesh(0);
  mesh->m_NewToOld = {0, 1, 2, 1};  // as if vertex 1 had been split
  mesh->m_pVertexBuffer->m_Data.resize(4 * mesh->GetStride());
  mesh->m_uVertexCount = 4;
  object->StartMeshAnimation(0, 100, 50, 1.0f, -1, false);
  object->Animate();
  EXPECT_NEAR(At(mesh, 3).p[0], 2.0f, 1e-6f);  // vertex 1 of the frames: x 1 + 1
  EXPECT_NEAR(At(mesh, 0).p[0], 1.0f, 1e-6f);
}
