// The skinning modifier on a real scene: a two-bone arm bent to known positions, binding rules (texture-set
// layouts, missing, doubled and out-of-table bones, meshes without bones, weights or normals), the clock
// rule and rebinding.
#include "SkinFixture.h"

// The bones are bent to angles whose results can be worked out by hand, and each vertex is
// compared with its row. The arm is bound in its straight pose, so angle 0 must give back the
// vertices it started with.
TEST_F(SkinTest, TwoBoneArmBentAQuarterTurnPutsEveryVertexWhereTheBonesTakeIt) {
  AddSkeleton();
  GeomObject* arm = AddArm();
  UpdateScene();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  ASSERT_EQ(m_pController->GetSkeletalBindings().size(), 1u);
  const auto& modifier = *m_pController->GetSkeletalBindings()[0].m_pModifier;
  EXPECT_EQ(modifier.GetBoneCount(), 2);
  EXPECT_EQ(NewLog().find("Error"), std::string::npos) << NewLog();

  struct Row {
    float angle;
    D3DXVECTOR3 where[6];   // vertices (x, y) = (0, 0), (0, .2), (1, 0), (1, .2), (2, 0), (2, .2)
    D3DXVECTOR3 normalTip;  // normal of vertex (2, 0)
  };
  const float q = static_cast<float>(M_PI / 2);
  // Lower turns about the joint (1, 0). At a quarter turn vertex (2, .2) lies at (1, .2) from the
  // joint, turns to (-.2, 1) and ends at (.8, 1). Vertex (1, .2) hangs half on each bone: Upper
  // leaves it at (1, .2), Lower takes it to (.8, 0), and the mean is (.9, .1).
  const Row rows[] = {
      {0.0f, {{0, 0, 1}, {0, .2f, 1}, {1, 0, 1}, {1, .2f, 1}, {2, 0, 1}, {2, .2f, 1}}, {0, 1, 0}},
      {q, {{0, 0, 1}, {0, .2f, 1}, {1, 0, 1}, {.9f, .1f, 1}, {1, 1, 1}, {.8f, 1, 1}}, {-1, 0, 0}},
      {-q, {{0, 0, 1}, {0, .2f, 1}, {1, 0, 1}, {1.1f, .1f, 1}, {1, -1, 1}, {1.2f, -1, 1}}, {1, 0, 0}},
  };
  for (const Row& row : rows) {
    // Bend only poses the bones; Frame steps the clock and updates the scene, and without it the
    // vertices would keep the previous row's places.
    Bend(row.angle);
    Frame();
    for (unsigned k = 0; k < 6; ++k)
      ExpectNear(Position(arm, k), row.where[k],
                 "angle " + std::to_string(row.angle) + " vertex " + std::to_string(k));
    // Floats 0 to 2 of a vertex are the position, 3 to 5 the normal, and 6 and 7 the texture set.
    // Vertex 4 is (2, 0), which follows Lower alone.
    ExpectNear(D3DXVECTOR3(At(arm, 4, 3), At(arm, 4, 4), At(arm, 4, 5)), row.normalTip, "normal");
    // Blended normals are not renormalised: half of (0, 1, 0) and half of the turned one.
    ExpectNear(D3DXVECTOR3(At(arm, 2, 3), At(arm, 2, 4), At(arm, 2, 5)),
               (D3DXVECTOR3(0, 1, 0) + row.normalTip) * 0.5f, "blended normal");
    EXPECT_EQ(At(arm, 5, 6), 2.0f) << "texture set 0 carried through";
    // The bone matrices already hold the arm's place at z = 1, so a world matrix other than the
    // identity would move it a second time.
    EXPECT_EQ(arm->m_WorldMatrix, Move(0, 0, 0)) << "skinned vertices are in world space";
    EXPECT_FALSE(arm->GetMesh(0)->m_pVertexBuffer->m_bUploaded) << "the copy is marked for upload";
  }
}

TEST_F(SkinTest, ScalarAndSsePathsWriteTheSameArm) {
  AddSkeleton();
  GeomObject* arm = AddArm();
  UpdateScene();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  SkeletalAnimationModifierSSE& modifier = *m_pController->GetSkeletalBindings()[0].m_pModifier;
  // At this angle neither sine nor cosine is 0 or 1, so both paths have to do real multiplications
  // and additions.
  Bend(0.7f);
  Frame();
  // This must be a copy, because the next frame writes into the same buffer.
  const std::vector<BYTE> sse = arm->GetMesh(0)->m_pVertexBuffer->m_Data;
  modifier.SetUseSSE(false);
  Frame();
  // The bytes are compared without a tolerance, so both paths must round alike; a changed order of
  // operations in one of them can break this.
  EXPECT_EQ(arm->GetMesh(0)->m_pVertexBuffer->m_Data, sse);
}

TEST_F(SkinTest, StoppedClockLeavesTheVerticesButStillResetsTheWorldMatrix) {
  AddSkeleton();
  GeomObject* arm = AddArm();
  UpdateScene();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  Frame();
  const std::vector<BYTE> before = arm->GetMesh(0)->m_pVertexBuffer->m_Data;
  // Both the bones and the world matrix are disturbed, and the scene is updated without a clock
  // step: the vertices must ignore the bend, but the matrix must still become the identity.
  Bend(1.0f);
  arm->m_WorldMatrix = Move(5, 5, 5);
  UpdateScene();  // no clock step
  EXPECT_EQ(arm->GetMesh(0)->m_pVertexBuffer->m_Data, before);
  EXPECT_EQ(arm->m_WorldMatrix, Move(0, 0, 0));
  // The bend is not lost while the clock stands: the first frame with a step picks it up.
  Frame();
  EXPECT_NE(arm->GetMesh(0)->m_pVertexBuffer->m_Data, before);
}

TEST_F(SkinTest, BoneListFaultsAreLoggedAndLeaveTheirSlotsFree) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, int>> bones;
    const char* log;
    int boneCount;
  };
  // The bone count is the highest bound slot plus one, not the number of bones bound. In the last
  // row only Lower is bound, but in slot 1, so the count is 2. In the doubled row the first bone
  // keeps slot 0 and the second is turned away.
  const Row rows[] = {
      {"missing", {{"Upper", 0}, {"Elbow", 1}}, "Error: can't find bone object Elbow\n", 1},
      {"doubled", {{"Upper", 0}, {"Lower", 0}}, "Error: bone Lower with index 0 is already present!\n", 1},
      {"index 255",
       {{"Upper", 255}, {"Lower", 1}},
       "Error: bone Upper with index 255 is out of the bone table!\n",
       2},
  };
  AddSkeleton();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets an arm of its own name, because the binding looks the object up in the scene
    // by name.
    GeomObject* arm = AddArm(kSkinnedFvf, row.bones, std::string("Arm_") + row.name);
    UpdateScene();
    m_LogStart = g_Log.GetText().size();
    // The controller lives for one row only, so its modifier is gone before the next row bends the
    // same bones.
    AnimationController controller;
    controller.AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", arm->GetName());
    EXPECT_NE(NewLog().find(row.log), std::string::npos) << NewLog();
    const auto& modifier = *controller.GetSkeletalBindings().at(0).m_pModifier;
    EXPECT_EQ(modifier.GetBoneCount(), row.boneCount);
    Bend(0.5f);
    Frame();  // an unbound slot blends as the identity: no vertex goes astray
    for (unsigned k = 0; k < 6; ++k) EXPECT_TRUE(std::isfinite(Position(arm, k).x)) << k;
  }
}

TEST_F(SkinTest, MeshesWithoutBonesOrWeightsAreReportedAndSkipped) {
  AddSkeleton();
  // Weights but no bone list.
  GeomObject* bare = AddArm(kSkinnedFvf, {}, "Bare");
  // A bone list but no weights.
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Plain");
  ScenePack::Mesh* mesh = message.add_meshframe()->add_mesh();
  // This vertex format has no blend weights, although the mesh gets a bone in its list below. It
  // is the opposite case to "Bare".
  FillMesh(mesh, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, ArmVertices(), ArmIndices());
  GeomObject* plain = new GeomObject(message, m_pScene.get());
  plain->GetMesh(0)->m_Bones.emplace_back("Upper", 0);
  m_pScene->AddObject(plain);
  UpdateScene();
  // The snapshot is taken before binding, so it shows that neither the binding nor the later
  // frames touch the skipped mesh.
  const std::vector<BYTE> bareBytes = bare->GetMesh(0)->m_pVertexBuffer->m_Data;
  m_pController->AddSkeletalAnimation("A", 0, 30, m_pScene.get(), "Upper", "Bare");
  m_pController->AddSkeletalAnimation("B", 0, 30, m_pScene.get(), "Upper", "Plain");
  EXPECT_NE(NewLog().find("Error: mesh 0 of object Bare doesn't contain bones!\n"), std::string::npos)
      << NewLog();
  EXPECT_NE(NewLog().find("Error: mesh 0 of object Plain doesn't contain bone weights!\n"),
            std::string::npos);
  Bend(1.0f);
  // These two frames come before the log is measured, so only lines repeated on every frame can
  // make it grow afterwards.
  Frame();
  Frame();
  EXPECT_EQ(bare->GetMesh(0)->m_pVertexBuffer->m_Data, bareBytes);
  // Skipped meshes do not count as changed: no rebinding (and no new log lines) every frame.
  const size_t lines = g_Log.GetText().size();
  Frame();
  EXPECT_EQ(g_Log.GetText().size(), lines);
}

// Without a normal the 12 bytes after the position are texture coordinates: they must stay as they are.
TEST_F(SkinTest, MeshWithoutNormalsIsSkinnedFromItsPositionsOnly) {
  AddSkeleton();
  GeomObject* arm = AddArm(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_TEX1);
  UpdateScene();
  Mesh* mesh = arm->GetMesh(0);
  // 20 bytes are the position with 12 and one texture set with 8. Weights and bone indices are not
  // part of the drawn vertex.
  ASSERT_EQ(mesh->m_uStride, 20u);
  const std::vector<BYTE> before = mesh->m_pVertexBuffer->m_Data;
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  Bend(static_cast<float>(M_PI / 2));
  Frame();
  // The tip moves as it does with normals: (2, 0) turns about (1, 0) to (1, 1).
  ExpectNear(Position(arm, 4), D3DXVECTOR3(1, 1, 1), "tip");
  // Bytes 12 to 19 are the texture set. Skinning code that expected a normal there would turn them
  // as if they were a direction.
  for (unsigned k = 0; k < 6; ++k)
    for (unsigned i = 12; i < 20; ++i)
      EXPECT_EQ(mesh->m_pVertexBuffer->m_Data[k * 20 + i], before[k * 20 + i])
          << "vertex " << k << " byte " << i;
}

TEST_F(SkinTest, TwoTextureSetsMoveTheMeshToTheThreeSetLayout) {
  AddSkeleton();
  GeomObject* arm = AddArm(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX2);
  UpdateScene();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  Mesh* mesh = arm->GetMesh(0);
  // 0x312 is position 0x002, normal 0x010 and three texture sets 0x300. The stride follows from
  // that: 12 + 12 + 3 * 8 = 48 bytes.
  EXPECT_EQ(mesh->m_dwFVF, 0x312u);
  EXPECT_EQ(mesh->m_uStride, 48u);
  // The buffer is a new one with its own owner name, made of the object's name, the mesh number
  // and a suffix.
  EXPECT_EQ(mesh->m_pVertexBuffer->m_strOwner, "Armmesh00_skeletal");
  // 0x208 is dynamic 0x200 with write-only 0x008, the usage for a buffer rewritten every frame.
  EXPECT_EQ(mesh->m_pVertexBuffer->m_dwUsage, 0x208u);
  EXPECT_EQ(mesh->m_pVertexBuffer->m_Data.size(), 6 * 48u);
  const auto& skins = m_pController->GetSkeletalBindings()[0].m_pModifier->GetMeshSkins();
  ASSERT_EQ(skins.size(), 1u);
  // The bound record is 16 bytes longer than the 64 of a mesh with one texture set.
  EXPECT_EQ(skins[0].stride, 80);
  Bend(static_cast<float>(M_PI / 2));
  Frame();
  ExpectNear(Position(arm, 4), D3DXVECTOR3(1, 1, 1), "tip");
  for (unsigned k = 0; k < 6; ++k) {
    // Floats 8 and 9 are set 1, and 10 and 11 are set 2. The integer division k / 2 gives the
    // column of the vertex, so u runs 1, 1, 2, 2, 3, 3.
    EXPECT_EQ(At(arm, k, 8), static_cast<float>(k / 2) + 1.0f) << "set 1 u of vertex " << k;
    EXPECT_EQ(At(arm, k, 10), 0.0f) << "set 2 is zero";
    EXPECT_EQ(At(arm, k, 11), 0.0f) << "set 2 is zero";
  }
  EXPECT_EQ(mesh->GetVertexData().size(), 6 * 48u) << "the vertex data follows the new layout";
}

TEST_F(SkinTest, OneTextureSetKeepsTheShortRecord) {
  AddSkeleton();
  GeomObject* arm = AddArm();
  UpdateScene();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  // The weight bits are gone from the drawn format, but unlike the two-set case no texture sets
  // are added.
  EXPECT_EQ(arm->GetMesh(0)->m_dwFVF, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(m_pController->GetSkeletalBindings()[0].m_pModifier->GetMeshSkins()[0].stride, 64);
}

TEST_F(SkinTest, ChangedVertexCountRebindsAtTheNextFrame) {
  AddSkeleton();
  GeomObject* arm = AddArm();
  UpdateScene();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  const auto& modifier = *m_pController->GetSkeletalBindings()[0].m_pModifier;
  ASSERT_EQ(modifier.GetMeshSkins()[0].vertexCount, 6u);
  // A shorter mesh in its place: four vertices of the same arm.
  Mesh* mesh = arm->GetMesh(0);
  // Only the count is changed. At the next frame the modifier sees that it differs from the bound
  // 6 and binds again, which must also shrink its vertex records to 4.
  mesh->m_uVertexCount = 4;
  Frame();
  EXPECT_EQ(modifier.GetMeshSkins()[0].vertexCount, 4u);
  EXPECT_EQ(modifier.GetMeshSkins()[0].vertices.size(), 4u);
}

// A material whose technique reads the tangent stream: the binding builds the tangent frames first, and the
// frames turn with the bones while their fourth values stay.
TEST_F(SkinTest, TangentFramesAreBuiltAtBindingAndTurnWithTheBones) {
  // The material set must be chosen before the arm is bound, since the binding decides by the
  // material whether tangent frames are needed.
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  AddMaterial("Stone", {MAP_DIFFUSE, MAP_BUMP});
  AddSkeleton();
  GeomObject* arm = AddArm();
  UpdateScene();
  Mesh* mesh = arm->GetMesh(0);
  // The buffer must not exist yet, or the check after the binding would prove nothing.
  ASSERT_FALSE(mesh->m_pTangentBuffers[0]);
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  ASSERT_TRUE(mesh->m_pTangentBuffers[0]) << NewLog();
  // The tangents kept here are those of the bind pose, so they serve as the input of the turn that
  // is worked out by hand below.
  const auto& skin = m_pController->GetSkeletalBindings()[0].m_pModifier->GetMeshSkins()[0];
  ASSERT_EQ(skin.tangents.size(), mesh->m_uVertexCount);
  Bend(static_cast<float>(M_PI / 2));
  Frame();
  EXPECT_FALSE(mesh->m_pTangentBuffers[0]->m_bUploaded);
  int tips = 0;
  for (unsigned k = 0; k < mesh->m_uVertexCount; ++k) {
    const D3DXVECTOR3 p = Position(arm, k);
    // After the quarter turn the tip vertices lie at (1, 1) and (.8, 1), while y stays at .2 or
    // below for the others. These are skipped because their bones give other directions.
    if (std::fabs(p.y - 1.0f) > 1e-4f) continue;  // the tip's vertices, on Lower alone
    ++tips;
    float frame[8];
    // A tangent frame takes 32 bytes or eight floats: the tangent with a fourth value, then the
    // binormal with the handedness.
    std::memcpy(frame, mesh->m_pTangentBuffers[0]->m_Data.data() + 32 * k, 32);
    // A quarter turn about z takes (x, y, z) to (-y, x, z).
    const float* t = skin.tangents[k].tangent;
    const float* b = skin.tangents[k].binormal;
    EXPECT_NEAR(t[0], 1.0f, 1e-5f) << "the bound tangent runs along u, that is x";
    ExpectNear(D3DXVECTOR3(frame[0], frame[1], frame[2]), D3DXVECTOR3(-t[1], t[0], t[2]),
               "tangent of vertex " + std::to_string(k));
    ExpectNear(D3DXVECTOR3(frame[4], frame[5], frame[6]), D3DXVECTOR3(-b[1], b[0], b[2]),
               "binormal of vertex " + std::to_string(k));
    EXPECT_EQ(frame[3], 1.0f);
    // The sign is left open and only the size is checked, since either handedness is valid.
    EXPECT_EQ(std::fabs(frame[7]), 1.0f) << "the handedness stays";
  }
  // Without this count the test would pass even if no vertex met the condition in the loop.
  EXPECT_EQ(tips, 2);
}
