// Meshes drawn for real on the Vulkan back end (lavapipe in CI): a bump-mapped grid lit by a point light
// through the shader effect that reads the tangent stream, read back pixel by pixel.
#include "VulkanMeshFixture.h"

class MeshPixelTest : public VulkanMeshTest {};

// A 2 x 2 grid seen from above, bump map flat, lit head-on: the grid's pixels take the diffuse texture's
// colour, the rest keeps the clear colour.
TEST_F(MeshPixelTest, BumpMappedGridIsDrawnLitWithItsTangentStream) {
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  SolidTexture(D3DCOLOR_XRGB(255, 200, 100));
  SolidTexture(D3DCOLOR_XRGB(128, 128, 255));  // flat normal (0, 0, 1)
  auto material = std::make_shared<Material>();
  material->m_strName = "Stone";
  material->m_bTwoSided = true;
  const MapId slots[2] = {MAP_DIFFUSE, MAP_BUMP};
  for (int i = 0; i < 2; ++i) {
    material->m_Effect.GetMap(slots[i])->AddFrame(m_Textures[i]);
    material->m_Effect.SetPresent(slots[i], true);
  }
  m_pScene->AddMaterial(material);

  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(2, &vertices, &indices);
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Floor");
  FillMesh(message.add_meshframe()->add_mesh(), 0x112, vertices, indices);
  m_pObject = std::make_unique<GeomObject>(message, m_pScene.get());
  D3DXMatrixTranslation(&m_pObject->m_WorldMatrix, -1, -1, 0);  // spans [-1, 1] x [-1, 1]

  LightAndLookDown(D3DXVECTOR3(0, 0, 3), D3DXVECTOR3(0, 0, 5));  // the camera looks down at the grid

  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
  m_pDevice->BeginScene();
  ASSERT_TRUE(m_pObject->RenderMesh(m_pDevice, 0));
  m_pDevice->EndScene();
  Mesh* mesh = m_pObject->GetMesh(0);
  ASSERT_TRUE(mesh->m_pTangentBuffers[0]);
  EXPECT_EQ(material->m_Effect.m_strName, "HW.Basic_DB");

  const std::vector<DWORD> pixels = ReadBackBuffer("mesh_pixels");
  ASSERT_EQ(pixels.size(), kSize * kSize);
  // The grid covers the middle: half its width over the half-width the camera sees at 5 units.
  const float half = kSize / 2.0f * (1.0f / (5.0f * std::tan(0.5f)));
  auto at_ = [&](int x, int y) { return pixels[static_cast<size_t>(y) * kSize + x]; };
  const int c = static_cast<int>(kSize / 2);
  const int edge = static_cast<int>(half);
  for (int d : {0, edge / 2, edge - 2}) {
    for (const auto& p : {std::make_pair(c + d, c), std::make_pair(c - d - 1, c), std::make_pair(c, c + d)}) {
      const DWORD color = at_(p.first, p.second);
      const int r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
      EXPECT_GT(r, 200) << "pixel " << p.first << "," << p.second << " holds " << std::hex << color;
      EXPECT_GT(g, 150) << "pixel " << p.first << "," << p.second;
      EXPECT_LT(b, 130) << "pixel " << p.first << "," << p.second;
      EXPECT_GT(r, g) << "pixel " << p.first << "," << p.second;
    }
  }
  for (const auto& p : {std::make_pair(1, 1), std::make_pair(kSize - 2, 2), std::make_pair(c + edge + 3, c),
                        std::make_pair(c, c - edge - 4)})
    EXPECT_EQ(at_(p.first, p.second), kClear & 0xFFFFFF) << "pixel " << p.first << "," << p.second;
  EXPECT_EQ(g_Log.GetText().substr(m_LogStart).find("fixed-function"), std::string::npos)
      << g_Log.GetText().substr(m_LogStart);
}
