// Meshes built from pack meshes: each vertex format the packs use, the checks of lengths and indices, the
// material, the draw sequence, frustum test, clones, vertex copies and the ray test.
#include "MeshFixture.h"

#include <Engine/Scene/SoftwareMesh.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <set>

namespace {

const DWORD kSkinnedFvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x111C

// The triangles of a mesh as the bytes of their three vertices, so that reordering compares equal.
std::multiset<std::string> Triangles(const std::vector<BYTE>& vertices, UINT stride,
                                     const std::vector<WORD>& indices, unsigned faces) {
  std::multiset<std::string> out;
  for (unsigned f = 0; f < faces; ++f) {
    std::array<std::string, 3> corner;
    for (int c = 0; c < 3; ++c)
      corner[c].assign(reinterpret_cast<const char*>(vertices.data()) + indices[3 * f + c] * stride, stride);
    // Rotate so the smallest corner comes first: same triangle, same winding.
    int first = 0;
    for (int c = 1; c < 3; ++c)
      if (corner[c] < corner[first]) first = c;
    out.insert(corner[first] + corner[(first + 1) % 3] + corner[(first + 2) % 3]);
  }
  return out;
}

std::vector<WORD> BufferIndices(const Mesh& mesh) {
  std::vector<WORD> out(mesh.m_pIndexBuffer->m_Data.size() / 2);
  std::memcpy(out.data(), mesh.m_pIndexBuffer->m_Data.data(), out.size() * 2);
  return out;
}

}  // namespace

struct FormatCase {
  DWORD fvf;
  DWORD builtFvf;
  UINT builtStride;
};

class MeshFormatTest : public MeshTest, public testing::WithParamInterface<FormatCase> {};

// Every format of the packs: the mesh keeps its triangles (cache reordering only permutes them), moves
// blend values out, and draws with one indexed call in its own format and stride.
TEST_P(MeshFormatTest, BuildsAndDrawsInItsFormat) {
  const FormatCase& c = GetParam();
  AddMaterial("Stone", {MAP_DIFFUSE});
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(6, &vertices, &indices);
  for (size_t i = 0; i < vertices.size(); ++i) vertices[i].bones[0] = static_cast<BYTE>(i % 2 ? 3 : 4);
  ScenePack::Mesh message;
  FillMesh(&message, c.fvf, vertices, indices);
  message.add_bone()->set_name("Arm");
  message.mutable_bone(0)->set_index(3);
  message.add_bone()->set_name("Leg");
  message.mutable_bone(1)->set_index(4 + 256);  // only the low byte is kept
  GeomObject* object = Build({message});
  Mesh* mesh = object->GetMesh(0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetFVF(), c.builtFvf);
  EXPECT_EQ(mesh->GetStride(), c.builtStride);
  EXPECT_EQ(mesh->GetVertexCount(), vertices.size());
  EXPECT_EQ(mesh->GetFaceCount(), indices.size() / 3);
  const bool skinned = c.fvf == kSkinnedFvf;
  EXPECT_EQ(mesh->m_SkinData.size(), skinned ? vertices.size() : 0u);
  if (skinned) {
    ASSERT_EQ(mesh->m_Bones.size(), 2u);
    EXPECT_EQ(mesh->m_Bones[1].second, 4);
    EXPECT_EQ(mesh->m_pVertexBuffer->m_dwUsage, static_cast<DWORD>(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  }

  // What the mesh holds is the pack's triangles in the built format.
  ScenePack::Mesh expected;
  FillMesh(&expected, c.builtFvf, vertices, indices);
  std::vector<BYTE> expectedBytes(expected.vertices().begin(), expected.vertices().end());
  std::vector<WORD> expectedIndices(indices.begin(), indices.end());
  EXPECT_EQ(Triangles(mesh->GetVertexData(), mesh->GetStride(), mesh->GetIndexData(), mesh->GetFaceCount()),
            Triangles(expectedBytes, c.builtStride, expectedIndices, mesh->GetFaceCount()));
  // The buffers hold the same as the system-memory copies.
  EXPECT_EQ(mesh->m_pVertexBuffer->m_Data, mesh->GetVertexData());
  EXPECT_EQ(BufferIndices(*mesh), mesh->GetIndexData());
  // Skinned meshes keep the load order; the others are reordered for the cache.
  EXPECT_EQ(mesh->GetVertexData() == expectedBytes, skinned);

  ClearCalls();
  mesh->m_bTestVisibility = false;
  ASSERT_TRUE(Render(object));
  ASSERT_EQ(Calls("DrawIndexedPrimitive"), 1u);
  const dmplat::D3D9Call* draw = LastCall("DrawIndexedPrimitive");
  EXPECT_EQ(draw->args[0], D3DPT_TRIANGLELIST);
  EXPECT_EQ(draw->args[3], static_cast<double>(vertices.size()));
  EXPECT_EQ(draw->args[4], mesh->m_pIndexBuffer->m_uOffset / 2.0);
  EXPECT_EQ(draw->args[5], static_cast<double>(indices.size() / 3));
  EXPECT_TRUE(HasCall("SetFVF", {static_cast<double>(c.builtFvf)}));
  EXPECT_TRUE(HasCall("SetStreamSource", {0, 1, static_cast<double>(mesh->m_pVertexBuffer->m_uOffset),
                                          static_cast<double>(c.builtStride)}));
  EXPECT_TRUE(HasCall("SetStreamSource", {1, 0}));  // no tangent stream for this material
  EXPECT_TRUE(HasCall("SetTransform", {D3DTS_WORLD}));
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
}

INSTANTIATE_TEST_SUITE_P(PackFormats, MeshFormatTest,
                         testing::Values(FormatCase{0x12, 0x12, 24}, FormatCase{0x112, 0x112, 32},
                                         FormatCase{0x212, 0x212, 40}, FormatCase{0x312, 0x312, 48},
                                         FormatCase{kSkinnedFvf, 0x112, 32}));

struct BrokenCase {
  const char* name;
  void (*damage)(ScenePack::Mesh*);
  const char* log;
};

class BrokenMeshTest : public MeshTest, public testing::WithParamInterface<BrokenCase> {};

// Lengths, counts and indices that do not fit are refused before anything is read: the mesh is empty,
// draws nothing, and the log says why.
TEST_P(BrokenMeshTest, IsRefusedAndLeftEmpty) {
  AddMaterial("Stone", {MAP_DIFFUSE});
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(2, &vertices, &indices);
  ScenePack::Mesh message;
  FillMesh(&message, 0x112, vertices, indices);
  GetParam().damage(&message);
  GeomObject* object = Build({message});
  Mesh* mesh = object->GetMesh(0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(mesh->IsEmpty());
  EXPECT_EQ(mesh->GetFaceCount(), 0u);
  EXPECT_NE(NewLog().find(GetParam().log), std::string::npos) << NewLog();
  ClearCalls();
  mesh->m_bTestVisibility = false;
  Render(object);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
  D3DXVECTOR3 hit;
  const D3DXVECTOR3 origin(0.5f, 0.5f, 5), down(0, 0, -1);
  EXPECT_FALSE(object->IntersectRay(&hit, &origin, &down));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, BrokenMeshTest,
    testing::Values(
        BrokenCase{"ShortVertices",
                   [](ScenePack::Mesh* m) { m->mutable_vertices()->resize(m->vertices().size() - 1); },
                   "vertex bytes for 9 vertices of 32 bytes"},
        BrokenCase{"LongVertices", [](ScenePack::Mesh* m) { m->mutable_vertices()->append(32, '\0'); },
                   "vertex bytes for 9 vertices"},
        BrokenCase{"CountAboveBytes", [](ScenePack::Mesh* m) { m->set_numvertices(10); },
                   "vertex bytes for 10 vertices"},
        BrokenCase{"NegativeCount", [](ScenePack::Mesh* m) { m->set_numvertices(-1); },
                   "contain more than 65535 vertices"},
        BrokenCase{"ShortIndices", [](ScenePack::Mesh* m) { m->mutable_indices()->resize(5); },
                   "index bytes for 24 indices"},
        BrokenCase{"IndexCountAboveBytes", [](ScenePack::Mesh* m) { m->set_numindices(27); },
                   "index bytes for 27 indices"},
        BrokenCase{"NegativeIndexCount", [](ScenePack::Mesh* m) { m->set_numindices(-3); }, "for -3 indices"},
        BrokenCase{"IndexPastVertices", [](ScenePack::Mesh* m) { (*m->mutable_indices())[4] = 9; },
                   "index 2 names vertex 9 of 9"},
        BrokenCase{"NoFormat", [](ScenePack::Mesh* m) { m->set_vertexformat(0); }, "vertex format 0x0"},
        BrokenCase{"TransformedPosition",
                   [](ScenePack::Mesh* m) { m->set_vertexformat(D3DFVF_XYZRHW | D3DFVF_TEX1); },
                   "vertex format 0x104"},
        BrokenCase{"BlendWithoutIndices",
                   [](ScenePack::Mesh* m) { m->set_vertexformat(D3DFVF_XYZB4 | D3DFVF_NORMAL); },
                   "vertex format 0x1C"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// 16-bit indices cannot reach past vertex 65535: such a mesh is refused, not drawn with wrapped indices.
TEST_F(MeshTest, MoreVerticesThanSixteenBitIndicesReachIsRefused) {
  std::vector<TestVertex> vertices(65536);
  for (size_t i = 0; i < vertices.size(); ++i)
    vertices[i].position = D3DXVECTOR3(static_cast<float>(i), 0, 0);
  GeomObject* object = BuildOne(0x12, vertices, {0, 1, 2});
  EXPECT_TRUE(object->GetMesh(0)->IsEmpty());
  EXPECT_NE(NewLog().find("ERROR: Object Rock contain more than 65535 vertices\n"), std::string::npos);
  vertices.resize(65535);
  GeomObject* fits = BuildOne(0x12, vertices, {0, 1, 65534});
  EXPECT_EQ(fits->GetMesh(0)->GetVertexCount(), 65535u);
}

TEST_F(MeshTest, MessageWithoutIndexCountHasNoFacesAndDrawsNothing) {
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(1, &vertices, &indices);
  ScenePack::Mesh message;
  FillMesh(&message, 0x112, vertices, indices);
  message.clear_numindices();
  GeomObject* object = Build({message});
  Mesh* mesh = object->GetMesh(0);
  EXPECT_EQ(mesh->GetFaceCount(), 0u);
  EXPECT_EQ(mesh->GetVertexCount(), 4u);
  ClearCalls();
  mesh->m_bTestVisibility = false;
  Render(object);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
}

// Blend indices that no bone of the mesh carries become empty influences.
TEST_F(MeshTest, BlendIndicesOutsideTheBoneTableAreCleared) {
  std::vector<TestVertex> vertices(3);
  vertices[0].bones[0] = 2;
  vertices[1].bones[0] = 9;  // no such bone
  vertices[2].bones[0] = 2;
  vertices[2].bones[1] = 200;
  ScenePack::Mesh message;
  FillMesh(&message, kSkinnedFvf, vertices, {0, 1, 2});
  message.add_bone()->set_name("Arm");
  message.mutable_bone(0)->set_index(2);
  GeomObject* object = Build({message});
  const Mesh* mesh = object->GetMesh(0);
  ASSERT_EQ(mesh->m_SkinData.size(), 3u);
  EXPECT_EQ(mesh->m_SkinData[0].bones[0], 2);
  EXPECT_EQ(mesh->m_SkinData[1].bones[0], Mesh::kNoBone);
  EXPECT_EQ(mesh->m_SkinData[2].bones[1], Mesh::kNoBone);
  EXPECT_NE(NewLog().find("2 blend indices name no bone of the mesh"), std::string::npos) << NewLog();
}

// Texture coordinates and normals survive the move of the blend values, at the built format's offsets.
TEST_F(MeshTest, SkinnedVertexKeepsNormalAndTexCoordsBehindThePosition) {
  std::vector<TestVertex> vertices(3);
  for (int i = 0; i < 3; ++i) {
    vertices[i].position = D3DXVECTOR3(static_cast<float>(i), 1, 2);
    vertices[i].normal = D3DXVECTOR3(0, 1, 0);
    vertices[i].uv[0][0] = 0.25f * i;
    vertices[i].uv[0][1] = 0.5f;
    vertices[i].weights[1] = 0.5f;
  }
  GeomObject* object = BuildOne(kSkinnedFvf, vertices, {0, 1, 2});
  const Mesh* mesh = object->GetMesh(0);
  float record[8];
  std::memcpy(record, mesh->GetVertexData().data() + 2 * 32, 32);
  EXPECT_EQ(record[0], 2.0f);
  EXPECT_EQ(record[4], 1.0f);  // normal y
  EXPECT_EQ(record[6], 0.5f);  // u
  EXPECT_EQ(record[7], 0.5f);  // v
  EXPECT_EQ(mesh->m_SkinData[2].weights[1], 0.5f);
}

// A material name the scene lacks gives the mesh a default material of its own; copies share it, and it
// lives as long as the last of them.
TEST_F(MeshTest, PrivateDefaultMaterialBelongsToTheMeshAndItsCopies) {
  std::vector<TestVertex> vertices(3);
  GeomObject* object = BuildOne(0x12, vertices, {0, 1, 2}, "Nowhere");
  Material* material = object->GetMesh(0)->GetMaterial();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetName(), "Nowhere");
  EXPECT_EQ(m_pScene->GetMaterial("Nowhere"), nullptr);
  Mesh* copy = new Mesh(*object->GetMesh(0));
  copy->AddRef();
  m_Objects.clear();
  EXPECT_EQ(copy->GetMaterial(), material);
  EXPECT_EQ(copy->GetMaterial()->GetName(), "Nowhere");  // still alive (ASan would see a freed one)
  copy->Release();
}

// A material a later one pushes out of the scene's table stays alive for the mesh that uses it.
TEST_F(MeshTest, PushedOutMaterialStaysAliveWhileUsed) {
  AddMaterial("Stone", {MAP_DIFFUSE, MAP_ALPHA});
  std::vector<TestVertex> vertices(3);
  GeomObject* object = BuildOne(0x12, vertices, {0, 1, 2});
  Material* first = object->GetMesh(0)->GetMaterial();
  EXPECT_TRUE(object->GetMesh(0)->m_bAlpha);
  EXPECT_TRUE(object->IsAlphaBlended());
  Material* second = AddMaterial("Stone", {MAP_DIFFUSE});
  EXPECT_EQ(m_pScene->GetMaterial("Stone"), second);
  EXPECT_EQ(object->GetMesh(0)->GetMaterial(), first);
  EXPECT_EQ(first->GetName(), "Stone");
  EXPECT_TRUE(first->GetEffect().IsPresent(MAP_ALPHA));
}

TEST_F(MeshTest, LightMapOfSingleSetMeshReadsSetZero) {
  Material* material = AddMaterial("Stone", {MAP_DIFFUSE, MAP_LIGHT});
  material->m_Effect.GetMap(MAP_LIGHT)->m_wTexCoordIndex = 1;
  material->m_Effect.GetMap(MAP_LIGHT)->m_bChanged = false;
  std::vector<TestVertex> vertices(3);
  BuildOne(0x212, vertices, {0, 1, 2});
  EXPECT_EQ(material->m_Effect.GetMap(MAP_LIGHT)->m_wTexCoordIndex, 1);  // two sets: left alone
  BuildOne(0x112, vertices, {0, 1, 2});
  EXPECT_EQ(material->m_Effect.GetMap(MAP_LIGHT)->m_wTexCoordIndex, 0);
  EXPECT_TRUE(material->m_Effect.GetMap(MAP_LIGHT)->m_bChanged);
}

// The box against six planes of the unit cube around the origin, moved by the owner's world matrix.
TEST_F(MeshTest, FrustumTestOfTheBoxInWorldSpace) {
  const D3DXPLANE cube[6] = {{1, 0, 0, 1},  {-1, 0, 0, 1}, {0, 1, 0, 1},
                             {0, -1, 0, 1}, {0, 0, 1, 1},  {0, 0, -1, 1}};
  std::memcpy(g_FrustumPlanes, cube, sizeof(cube));
  std::vector<TestVertex> vertices(3);
  vertices[0].position = D3DXVECTOR3(0, 0, 0);
  vertices[1].position = D3DXVECTOR3(0.5f, 0, 0);
  vertices[2].position = D3DXVECTOR3(0, 0.5f, 0.5f);
  GeomObject* object = BuildOne(0x12, vertices, {0, 1, 2});
  Mesh* mesh = object->GetMesh(0);
  struct Case {
    float x;
    bool inside;
  };
  // At x = -1.5 the box spans [-1.5, -1]: every corner lies on or behind the plane x = -1.
  for (const Case& c :
       {Case{0, true}, Case{0.4f, true}, Case{-1.5f, false}, Case{-1.49f, true}, Case{3, false}}) {
    D3DXMatrixTranslation(&object->m_WorldMatrix, c.x, 0, 0);
    EXPECT_EQ(mesh->IsInFrustum(true), c.inside) << "x = " << c.x;
    EXPECT_EQ(mesh->IsInFrustum(false), c.inside);
  }
  // The answer is cached while planes and world matrix stay; a change of either recomputes it.
  D3DXMatrixTranslation(&object->m_WorldMatrix, 0, 0, 0);
  EXPECT_TRUE(mesh->IsInFrustum(true));
  g_FrustumPlanes[0].d = -5;  // x > 5 only
  EXPECT_FALSE(mesh->IsInFrustum(true));
  std::memset(g_FrustumPlanes, 0, sizeof(g_FrustumPlanes));
  // An object outside is not drawn.
  D3DXMatrixTranslation(&object->m_WorldMatrix, 0, 0, 0);
  ClearCalls();
  EXPECT_FALSE(Render(object));
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
}

TEST_F(MeshTest, CloneOwnsItsVerticesAndSharesTheRest) {
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(2, &vertices, &indices);
  GeomObject* object = BuildOne(0x112, vertices, indices);
  Mesh* mesh = object->GetMesh(0);
  Mesh* clone = mesh->Clone();
  clone->AddRef();
  EXPECT_EQ(clone->m_pVertexBuffer->m_strOwner, "Rock_mesh00_clone");
  EXPECT_EQ(mesh->m_pVertexBuffer->m_strOwner, "Rock_mesh00");
  EXPECT_NE(clone->m_pVertexBuffer, mesh->m_pVertexBuffer);
  EXPECT_EQ(clone->m_pIndexBuffer, mesh->m_pIndexBuffer);
  EXPECT_EQ(clone->GetMaterial(), mesh->GetMaterial());
  const std::vector<BYTE> before = clone->m_pVertexBuffer->m_Data;
  EXPECT_EQ(before, mesh->m_pVertexBuffer->m_Data);
  std::memset(mesh->m_pVertexBuffer->Lock(true), 0x7F, mesh->m_pVertexBuffer->m_Data.size());
  EXPECT_EQ(clone->m_pVertexBuffer->m_Data, before);
  EXPECT_NE(&clone->GetVertexData(), &mesh->GetVertexData());
  clone->Release();
}

TEST_F(MeshTest, CopyVerticesRawAndConverted) {
  std::vector<TestVertex> vertices(3);
  for (int i = 0; i < 3; ++i) {
    vertices[i].position = D3DXVECTOR3(static_cast<float>(i), 2.0f * i, 3.0f * i);
    vertices[i].uv[0][0] = 1.0f + i;
    vertices[i].uv[1][0] = 5.0f + i;
  }
  GeomObject* object = BuildOne(0x212, vertices, {0, 1, 2});
  const Mesh* mesh = object->GetMesh(0);
  std::vector<float> positions(9, -1.0f);
  mesh->CopyVertices(positions.data(), 36, D3DFVF_XYZ);
  std::multiset<float> xs;
  for (int k = 0; k < 3; ++k) {
    xs.insert(positions[3 * k]);
    EXPECT_EQ(positions[3 * k + 1], 2 * positions[3 * k]);
    EXPECT_EQ(positions[3 * k + 2], 3 * positions[3 * k]);
  }
  EXPECT_EQ(xs, (std::multiset<float>{0, 1, 2}));
  // Into one set: the first set comes along, the second is dropped.
  std::vector<float> one(8 * 3);
  mesh->CopyVertices(one.data(), static_cast<unsigned>(one.size() * 4), 0x112);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(one[8 * k + 6], 1.0f + one[8 * k]);
  // A buffer too small for all vertices is filled no further than its size.
  std::vector<float> small(4, -1.0f);
  mesh->CopyVertices(small.data(), 12, D3DFVF_XYZ);
  EXPECT_EQ(small[3], -1.0f);
  std::vector<BYTE> raw(mesh->GetVertexData().size());
  mesh->CopyVertices(raw.data(), static_cast<unsigned>(raw.size()), 0);
  EXPECT_EQ(raw, mesh->GetVertexData());
}

TEST_F(MeshTest, RayTestFindsTheNearestHitAlsoBehindTheOrigin) {
  std::vector<TestVertex> vertices(6);
  const float z[2] = {-2.0f, 3.0f};
  for (int t = 0; t < 2; ++t) {
    vertices[3 * t].position = D3DXVECTOR3(-1, -1, z[t]);
    vertices[3 * t + 1].position = D3DXVECTOR3(1, -1, z[t]);
    vertices[3 * t + 2].position = D3DXVECTOR3(0, 1, z[t]);
  }
  GeomObject* object = BuildOne(0x12, vertices, {0, 1, 2, 3, 4, 5});
  D3DXMatrixTranslation(&object->m_WorldMatrix, 0, 0, 1);  // planes at z = -1 and z = 4
  D3DXVECTOR3 hit;
  const D3DXVECTOR3 origin(0, 0, 0), up(0, 0, 1);
  ASSERT_TRUE(object->IntersectRay(&hit, &origin, &up));
  EXPECT_FLOAT_EQ(hit.z, -1.0f);  // behind the origin, but nearer
  const D3DXVECTOR3 beside(5, 0, 0);
  EXPECT_FALSE(object->IntersectRay(&hit, &beside, &up));
  EXPECT_TRUE(IntersectRayTriangle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0),
                                   D3DXVECTOR3(0.25f, 0.25f, 2), D3DXVECTOR3(0, 0, -1), &hit));
  EXPECT_FALSE(IntersectRayTriangle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0),
                                    D3DXVECTOR3(0.25f, 0.25f, 2), D3DXVECTOR3(1, 0, 0), &hit));  // parallel
}

TEST_F(MeshTest, BoundingBoxesOfEveryVertexInWorldAndObjectSpace) {
  std::vector<TestVertex> vertices(3);
  vertices[0].position = D3DXVECTOR3(-1, 0, 0);
  vertices[1].position = D3DXVECTOR3(2, 1, 0);
  vertices[2].position = D3DXVECTOR3(0, -3, 4);
  GeomObject* object = BuildOne(0x12, vertices, {0, 1, 2});
  D3DXVECTOR3 low, high;
  object->GetLocalBoundingBoxMin(&low);
  object->GetLocalBoundingBoxMax(&high);
  EXPECT_EQ(low, D3DXVECTOR3(-1, -3, 0));
  EXPECT_EQ(high, D3DXVECTOR3(2, 1, 4));
  D3DXMatrixRotationZ(&object->m_WorldMatrix, D3DX_PI / 2);  // (x, y) -> (-y, x)
  object->GetBoundingBoxMin(&low, false);
  object->GetBoundingBoxMax(&high, false);
  EXPECT_NEAR(low.x, -1, 1e-5f);
  EXPECT_NEAR(high.x, 3, 1e-5f);
  EXPECT_NEAR(low.y, -1, 1e-5f);
  EXPECT_NEAR(high.y, 2, 1e-5f);
  GeomObject empty("Empty");
  empty.GetBoundingBoxMax(&high, true);
  EXPECT_EQ(high, D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

// A material whose technique reads tangents makes the mesh generate them at the first draw and bind them
// as stream 1 with 32-byte records.
TEST_F(MeshTest, TangentStreamIsBuiltAndBoundForTechniquesThatReadIt) {
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  Material* material = AddMaterial("Stone", {MAP_DIFFUSE, MAP_BUMP});
  material->UpdateEffect();
  ASSERT_TRUE(material->RequiresTangents()) << material->m_Effect.m_strName;
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(3, &vertices, &indices);
  GeomObject* object = BuildOne(0x112, vertices, indices);
  Mesh* mesh = object->GetMesh(0);
  mesh->m_bTestVisibility = false;
  EXPECT_FALSE(mesh->m_pTangentBuffers[0]);
  ClearCalls();
  ASSERT_TRUE(Render(object));
  ASSERT_TRUE(mesh->m_pTangentBuffers[0]);
  EXPECT_EQ(mesh->m_pTangentBuffers[0]->m_Data.size(), mesh->GetVertexCount() * 32u);
  EXPECT_EQ(mesh->m_pTangentBuffers[0]->m_Format, 0xA0200u);
  EXPECT_TRUE(
      HasCall("SetStreamSource", {1, 1, static_cast<double>(mesh->m_pTangentBuffers[0]->m_uOffset), 32}));
  EXPECT_GE(Calls("DrawIndexedPrimitive"), 1u);
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  // A flat grid mapped by u along x: every tangent is +x, every binormal +y.
  const float* records = reinterpret_cast<const float*>(mesh->m_pTangentBuffers[0]->m_Data.data());
  for (unsigned k = 0; k < mesh->GetVertexCount(); ++k) {
    EXPECT_NEAR(records[8 * k], 1.0f, 1e-5f);
    EXPECT_NEAR(records[8 * k + 5], 1.0f, 1e-5f);
    EXPECT_EQ(records[8 * k + 3], 1.0f);
  }
  // Drawn again, nothing is generated anew.
  const auto buffer = mesh->m_pTangentBuffers[0];
  Render(object);
  EXPECT_EQ(mesh->m_pTangentBuffers[0], buffer);
}
