// A scene with a two-bone arm: bones "Upper" (at z = 1) and "Lower" (its child, one unit along x), and a
// skinned strip along x whose vertices follow Upper at x = 0, both bones at x = 1 and Lower at x = 2.
#pragma once

#include "../scene_mesh/MeshFixture.h"

#include <Engine/Scene/AnimationController.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/SkeletalAnimationModifierSSE.h>

#include <cmath>

// Position, three weights, four indices, normal, one texture set.
constexpr DWORD kSkinnedFvf = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;

class SkinTest : public MeshTest {
 protected:
  void TearDown() override {
    m_pController.reset();
    MeshTest::TearDown();
  }

  Object* AddBone(const std::string& name, Object* parent, const D3DXMATRIX& local) {
    Object* bone = new Object(name);
    bone->m_LocalMatrix = local;
    if (parent) parent->AddChild(bone);
    m_pScene->AddObject(bone);
    return bone;
  }

  static D3DXMATRIX Move(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
  }

  // Six vertices: x in {0, 1, 2}, y in {0, 0.2}, normals (0, 1, 0); uv (x, y) in set 0 and (x + 1, y + 1)
  // in set 1.
  static std::vector<TestVertex> ArmVertices() {
    std::vector<TestVertex> vertices;
    for (int x = 0; x <= 2; ++x)
      for (int y = 0; y <= 1; ++y) {
        TestVertex v;
        v.position = D3DXVECTOR3(static_cast<float>(x), 0.2f * y, 0.0f);
        v.normal = D3DXVECTOR3(0, 1, 0);
        v.uv[0][0] = static_cast<float>(x), v.uv[0][1] = 0.2f * y;
        v.uv[1][0] = x + 1.0f, v.uv[1][1] = 0.2f * y + 1.0f;
        const float w = x == 1 ? 0.5f : 1.0f;
        v.weights[0] = w, v.weights[1] = x == 1 ? 0.5f : 0.0f, v.weights[2] = 0.0f;
        v.bones[0] = x == 2 ? 1 : 0;
        v.bones[1] = x == 1 ? 1 : 255;
        v.bones[2] = v.bones[3] = 255;
        vertices.push_back(v);
      }
    return vertices;
  }

  static std::vector<std::uint16_t> ArmIndices() { return {0, 2, 1, 1, 2, 3, 2, 4, 3, 3, 4, 5}; }

  // The skinned object in the scene at z = 1, of one mesh in the given format with the given bone list.
  GeomObject* AddArm(DWORD fvf = kSkinnedFvf,
                     std::vector<std::pair<std::string, int>> bones = {{"Upper", 0}, {"Lower", 1}},
                     const std::string& name = "Arm") {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(name);
    ScenePack::MatrixFrame* key = message.mutable_object()->add_matrixframe();
    key->set_time(0);
    const D3DXMATRIX at = Move(0, 0, 1);
    for (int i = 0; i < 16; ++i) key->mutable_matrix()->add_values(at[i]);
    ScenePack::Mesh* mesh = message.add_meshframe()->add_mesh();
    FillMesh(mesh, fvf, ArmVertices(), ArmIndices());
    for (const auto& bone : bones) {
      ScenePack::Bone* b = mesh->add_bone();
      b->set_name(bone.first);
      b->set_index(bone.second);
    }
    GeomObject* arm = new GeomObject(message, m_pScene.get());
    m_pScene->AddObject(arm);
    return arm;
  }

  void AddSkeleton() {
    m_pUpper = AddBone("Upper", nullptr, Move(0, 0, 1));
    m_pLower = AddBone("Lower", m_pUpper, Move(1, 0, 0));
    UpdateScene();
  }

  // Lower turned by angle about z at its joint.
  void Bend(float angle) {
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, angle);
    m_pLower->m_LocalMatrix = turn * Move(1, 0, 0);
  }

  void UpdateScene() { m_pScene->GetRoot()->UpdateHierarchy(); }

  // One frame: the clock moves one step, then the hierarchy update (bones first, then the arm's modifier).
  void Frame() {
    m_Clock.Update();
    UpdateScene();
  }

  // Vertex k of mesh 0 of the object: float i of its record in the vertex buffer.
  static float At(GeomObject* object, unsigned k, int i) {
    Mesh* mesh = object->GetMesh(0);
    float f;
    std::memcpy(&f, mesh->m_pVertexBuffer->m_Data.data() + k * mesh->m_uStride + 4 * i, 4);
    return f;
  }

  static D3DXVECTOR3 Position(GeomObject* object, unsigned k) {
    return D3DXVECTOR3(At(object, k, 0), At(object, k, 1), At(object, k, 2));
  }

  Object* m_pUpper = nullptr;
  Object* m_pLower = nullptr;
  std::unique_ptr<AnimationController> m_pController = std::make_unique<AnimationController>();
};

inline void ExpectNear(const D3DXVECTOR3& got, const D3DXVECTOR3& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}
