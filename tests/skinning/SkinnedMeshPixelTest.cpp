// A skinned arm drawn on the Vulkan back end (lavapipe in CI): straight, then with its lower half turned a
// quarter turn by its bone; the pixels read back show the arm where the bones put it.
#include "../scene_mesh/VulkanMeshFixture.h"

#include <Engine/Scene/AnimationController.h>

namespace {

// Returns the matrix by value so a translation can stand inside a product such as turn * Move(1,
// 0, 0).
D3DXMATRIX Move(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

}  // namespace

class SkinnedMeshPixelTest : public VulkanMeshTest {
 protected:
  void TearDown() override {
    // Otherwise the unique_ptr would let go of the controller only in the destructor, after the
    // base teardown has already run.
    m_pController.reset();
    VulkanMeshTest::TearDown();
  }

  std::vector<DWORD> Draw(GeomObject* object, const char* picture) {
    // Depth is cleared along with colour, so the bent arm is not tested against depths left by the
    // straight one.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    m_pDevice->BeginScene();
    EXPECT_TRUE(object->RenderMesh(m_pDevice, 0));
    m_pDevice->EndScene();
    return ReadBackBuffer(picture);
  }

  std::unique_ptr<AnimationController> m_pController;
};

TEST_F(SkinnedMeshPixelTest, BentArmIsDrawnWhereItsBonesPutIt) {
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  IDirect3DTexture9* texture = SolidTexture(D3DCOLOR_XRGB(255, 200, 100));
  auto material = std::make_shared<Material>();
  material->m_strName = "Skin";
  material->m_bTwoSided = true;
  material->m_Effect.GetMap(MAP_DIFFUSE)->AddFrame(texture);
  material->m_Effect.SetPresent(MAP_DIFFUSE, true);
  m_pScene->AddMaterial(material);

  Object* upper = new Object("Upper");
  upper->m_LocalMatrix = Move(0, 0, 1);
  Object* lower = new Object("Lower");
  // Relative to its parent, so the joint lies at (1, 0, 1) in the world, under the middle column
  // of the strip.
  lower->m_LocalMatrix = Move(1, 0, 0);
  upper->AddChild(lower);
  m_pScene->AddObject(upper);
  m_pScene->AddObject(lower);

  // A strip from x = 0 to 2, 0.6 wide, in four columns; the column at x = 1 follows both bones.
  std::vector<TestVertex> vertices;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 1; ++j) {
      TestVertex v;
      v.position = D3DXVECTOR3(0.5f * i, 0.6f * j - 0.3f, 0.0f);
      v.normal = D3DXVECTOR3(0, 0, 1);
      v.uv[0][0] = 0.25f * i, v.uv[0][1] = static_cast<float>(j);
      // The columns at x = 0 and 0.5 follow Upper alone, the one at x = 1 is split half and half,
      // and those at 1.5 and 2 follow Lower alone.
      const float lowerWeight = i < 2 ? 0.0f : i == 2 ? 0.5f : 1.0f;
      v.weights[0] = 1.0f - lowerWeight, v.weights[1] = lowerWeight, v.weights[2] = 0.0f;
      v.bones[0] = 0, v.bones[1] = 1, v.bones[2] = v.bones[3] = 255;
      vertices.push_back(v);
    }
  std::vector<std::uint16_t> indices;
  for (std::uint16_t i = 0; i < 4; ++i) {
    // Vertices are numbered two per column, so column i starts at 2i: i = 1 gives the triangles 2,
    // 4, 3 and 3, 4, 5.
    const std::uint16_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    for (std::uint16_t k : {a, c, b, b, c, d}) indices.push_back(k);
  }
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Arm");
  ScenePack::MatrixFrame* key = message.mutable_object()->add_matrixframe();
  key->set_time(0);
  const D3DXMATRIX at = Move(0, 0, 1);
  for (int i = 0; i < 16; ++i) key->mutable_matrix()->add_values(at[i]);
  ScenePack::Mesh* mesh = message.add_meshframe()->add_mesh();
  FillMesh(mesh, D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, vertices, indices,
           "Skin");
  for (int b = 0; b < 2; ++b) {
    ScenePack::Bone* bone = mesh->add_bone();
    bone->set_name(b == 0 ? "Upper" : "Lower");
    // The index is the number the vertices hold in v.bones, so 0 has to be Upper and 1 Lower.
    bone->set_index(b);
  }
  GeomObject* arm = new GeomObject(message, m_pScene.get());
  m_pScene->AddObject(arm);
  // Updated with the bones still unturned, before AddSkeletalAnimation binds the arm to them.
  m_pScene->GetRoot()->UpdateHierarchy();

  LightAndLookDown(D3DXVECTOR3(1, 0.5f, 4), D3DXVECTOR3(1, 0.5f, 6));  // 5 units above the arm

  m_pController = std::make_unique<AnimationController>();
  m_pController->AddSkeletalAnimation("Bend", 0, 30, m_pScene.get(), "Upper", "Arm");
  ASSERT_EQ(m_pController->GetSkeletalBindings().size(), 1u);

  auto colour = [](const std::vector<DWORD>& pixels, std::pair<int, int> p) {
    return pixels[static_cast<size_t>(p.second) * kSize + p.first];
  };
  // The bounds are loose because lighting changes the texture's (255, 200, 100); the order red
  // over green over a low blue is what marks the arm.
  auto isArm = [](DWORD c) {
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return r > 150 && g > 100 && b < 130 && r > g;
  };
  // The hand lies 0.75 beyond the joint, so the quarter turn carries it to (1, 0.75), near the
  // raised probe. The straight arm reaches only y = 0.3 and leaves that probe empty.
  const std::pair<int, int> shoulder = PixelOf({0.4f, 0, 1}), hand = PixelOf({1.75f, 0, 1}),
                            raised = PixelOf({1.0f, 0.8f, 1}), outside = PixelOf({0.3f, 1.5f, 1});

  m_Clock.Update();
  m_pScene->GetRoot()->UpdateHierarchy();
  const std::vector<DWORD> straight = Draw(arm, "skinned_arm_straight");
  ASSERT_EQ(straight.size(), static_cast<size_t>(kSize * kSize));

  D3DXMATRIX turn;
  D3DXMatrixRotationZ(&turn, static_cast<float>(M_PI / 2));
  // With row vectors the left factor acts first: Lower turns about its own joint and is then moved
  // to x = 1. The other order would swing the joint itself round to (0, 1).
  lower->m_LocalMatrix = turn * Move(1, 0, 0);
  m_Clock.Update();
  m_pScene->GetRoot()->UpdateHierarchy();
  const std::vector<DWORD> bent = Draw(arm, "skinned_arm_bent");
  ASSERT_EQ(bent.size(), static_cast<size_t>(kSize * kSize));

  struct Probe {
    const char* name;
    std::pair<int, int> pixel;
    bool straightArm, bentArm;
  };
  const Probe probes[] = {
      {"shoulder", shoulder, true, true},
      {"hand", hand, true, false},
      {"raised hand", raised, false, true},
      {"outside", outside, false, false},
  };
  for (const Probe& p : probes) {
    const DWORD a = colour(straight, p.pixel), b = colour(bent, p.pixel);
    EXPECT_EQ(isArm(a), p.straightArm)
        << p.name << " straight at " << p.pixel.first << "," << p.pixel.second << " holds " << std::hex << a;
    EXPECT_EQ(isArm(b), p.bentArm) << p.name << " bent at " << p.pixel.first << "," << p.pixel.second
                                   << " holds " << std::hex << b;
    if (!p.straightArm) {
      // Stricter than a false isArm: the pixel must be exactly the background. The top byte of
      // kClear is masked off, as the pixels read back are expected to hold zero there.
      EXPECT_EQ(a, kClear & 0xFFFFFF) << p.name;
    }
    if (!p.bentArm) {
      EXPECT_EQ(b, kClear & 0xFFFFFF) << p.name;
    }
  }
}
