// A frame of a scene drawn for real on the Vulkan back end (lavapipe in CI) through Scene::Render: lit boxes
// of solid colours where they stand, nothing behind the occluder until it moves away, and the clear colour
// elsewhere.
#include "SceneFrameFixture.h"

#include <Engine/Scene/Light.h>
#include <Engine/Scene/OccluderManager.h>
#include <Engine/Utils/Storage.h>
#include <PixelSupport.h>

namespace {

// Draws a 64 by 64 frame on a Vulkan device, reads the back buffer and names the strongest colour
// at chosen pixels. The fixture picks the back end, creates the device and hands it to the render
// manager before the scene exists, and takes them down with the scene going first. The test adds
// materials and a lamp, then boxes that refer to those materials by name, and draws twice: with
// the occluder in the line of sight and with it moved away.
const UINT kSize = 64;
const D3DCOLOR kClear = D3DCOLOR_XRGB(0, 0, 0);

class ScenePixelTest : public SceneFrameTest {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here, but gtest still calls TearDown, which therefore has to cope with a
    // null device and a null Direct3D object.
    if (!dmplat::D3D9VulkanAvailable()) GTEST_SKIP() << "no Vulkan driver";
    SetGlobalTimer(&m_Clock);
    dmplat::D3D9ResetAdapters();
    // Chosen before Direct3DCreate9 so it is in force when the device is made. The name check
    // further down stops another back end from passing unnoticed.
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Vulkan);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp = dmtest::HeadlessParams(kSize, kSize);
    // Direct3D 9 allows locking a back buffer only if it was created with this flag, and the test
    // reads its pixels.
    pp.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                   &pp, &m_pDevice),
              D3D_OK);
    ASSERT_EQ(dmplat::D3D9BackendName(m_pDevice), "vulkan");
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
    m_pScene = std::make_unique<Scene>(m_pDevice);
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    // The scene goes first, while the device and the managers its objects use are still there.
    m_pScene.reset();
    ReleaseSceneServices();
    CRenderManager* manager = CRenderManager::GetInstance();
    for (IDirect3DTexture9* texture : m_Textures) texture->Release();
    m_Textures.clear();
    manager->SetDevice(nullptr);
    if (m_pDevice) {
      // A texture set on a stage is referenced by the device, so the eight stages are emptied
      // before the device is released.
      for (DWORD stage = 0; stage < 8; ++stage) m_pDevice->SetTexture(stage, nullptr);
      m_pDevice->Release();
      m_pDevice = nullptr;
    }
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Automatic);
    dmplat::D3D9ResetAdapters();
    // The scene owned the camera and is gone, so these globals would otherwise point at freed
    // memory in the next test.
    g_pCurrentCamera = nullptr;
    g_pBillboardCamera = nullptr;
    g_pProjectionMapCamera = nullptr;
    g_pEnvironmentMapCamera = nullptr;
    SetGlobalTimer(nullptr);
  }

  void AddColour(const std::string& name, D3DCOLOR color) {
    m_Textures.push_back(dmtest::SolidTexture(m_pDevice, color));
    auto material = std::make_shared<Material>();
    material->m_strName = name;
    // Both sides are drawn, so the result does not hang on the winding of the box faces.
    material->m_bTwoSided = true;
    const D3DCOLORVALUE white = {1, 1, 1, 1};
    // White lets the texture alone decide the hue.
    material->m_Colors.Diffuse = white;
    material->m_Effect.GetMap(MAP_DIFFUSE)->AddFrame(m_Textures.back());
    material->m_Effect.SetPresent(MAP_DIFFUSE, true);
    m_pScene->AddMaterial(material);
  }

  void AddLamp() {
    ScenePack::Light message;
    message.mutable_object()->set_name("Lamp");
    message.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* c : {message.mutable_diffuse(), message.mutable_specular()})
      c->set_r(1), c->set_g(1), c->set_b(1), c->set_a(1);
    message.set_range(500);
    message.set_attenconst(1);
    Light* light = new Light(message);
    // Above the camera at z = 20, so the lamp lights the top faces the camera sees. They are under
    // 40 units away, well inside the range of 500.
    D3DXMatrixTranslation(&light->m_LocalMatrix, 0, 0, 40);
    ASSERT_TRUE(m_pScene->AddObject(light));
  }

  // Clears colour and depth first, so the second frame keeps nothing of the first. Pixels come
  // back row by row from the top: (x, y) is at y * kSize + x.
  std::vector<DWORD> DrawFrame(const char* file) {
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
    m_pDevice->BeginScene();
    m_pScene->Render();
    m_pDevice->EndScene();
    return dmtest::ReadBackBuffer(m_pDevice, kSize, kSize, file);
  }

  IDirect3D9* m_pD3D = nullptr;
  std::vector<IDirect3DTexture9*> m_Textures;
};

// Which colour channel dominates a pixel: 'r', 'g', 'b', or '-' for the dark clear colour.
char Channel(DWORD color) {
  const int r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  // Below 40 in all channels counts as clear. Otherwise one channel must be more than twice each
  // of the others, which tolerates shading: (90, 40, 40) is 'r', while white gives '?'.
  if (r < 40 && g < 40 && b < 40) return '-';
  if (r > 2 * g && r > 2 * b) return 'r';
  if (g > 2 * r && g > 2 * b) return 'g';
  if (b > 2 * r && b > 2 * g) return 'b';
  return '?';
}

TEST_F(ScenePixelTest, ObjectsAppearWhereTheyStandAndNotBehindTheOccluder) {
  AddColour("Red", D3DCOLOR_XRGB(255, 0, 0));
  AddColour("Green", D3DCOLOR_XRGB(0, 255, 0));
  AddColour("Blue", D3DCOLOR_XRGB(0, 0, 255));
  AddLamp();
  // Looking straight down from 20 units with 90 degrees: world x to the right, world y up the screen.
  m_pScene->m_pCurrentCamera = AddCamera("Eye", D3DXVECTOR3(0, 0, 20), D3DXVECTOR3(0, 0, -1));
  const D3DXVECTOR3 half(3, 3, 3);
  AddBox("RedBox", D3DXVECTOR3(-10, 0, 0), half, 1, "Red");
  AddBox("GreenBox", D3DXVECTOR3(10, 0, 0), half, 1, "Green");
  GeomObject* hidden = AddBox("BlueBox", D3DXVECTOR3(0, 10, 0), half, 1, "Blue");
  AddBox("FarAway", D3DXVECTOR3(80, 0, 0), half, 1, "Blue");
  // Ten units from the eye, it spans x -6 to 6 and y 2 to 14. At the top faces, 17 units away, its
  // shadow covers x -10.2 to 10.2 and y 3.4 to 23.8. The blue box (y 7 to 13) lies inside, while
  // the red and green ones end at y = 3.
  GeomObject* occluder = AddBox("RoofOccluder", D3DXVECTOR3(0, 8, 10), D3DXVECTOR3(6, 6, 0), 1, "Red");

  // The top faces (z = 3, 17 units away) project to pixels 32 + 32 * x / 17 and 32 - 32 * y / 17.
  struct Probe {
    int x, y;
    char expected;
  };
  // Red at x = -10 lands on 32 - 18.8, about 13. Dark at (32, 13) proves two things: the blue box
  // is hidden, and the occluder, itself of red material, is not drawn.
  const Probe withOccluder[] = {
      {13, 32, 'r'}, {51, 32, 'g'}, {32, 13, '-'}, {32, 32, '-'}, {2, 2, '-'}, {32, 60, '-'},
  };
  std::vector<DWORD> pixels = DrawFrame("scene_occluded.jpg");
  ASSERT_EQ(pixels.size(), kSize * kSize);
  for (const Probe& p : withOccluder)
    EXPECT_EQ(Channel(pixels[p.y * kSize + p.x]), p.expected)
        << "pixel " << p.x << "," << p.y << " holds " << std::hex << pixels[p.y * kSize + p.x];
  EXPECT_TRUE(hidden->GetMesh(0)->m_bOccluded);
  EXPECT_FALSE(m_pScene->GetGeomObject("FarAway")->GetMesh(0)->m_bInFrustum);

  // With the occluder moved out of view the blue box shows where it stands.
  D3DXMatrixTranslation(&occluder->m_LocalMatrix, 500, 0, 10);
  pixels = DrawFrame("scene_open.jpg");
  ASSERT_EQ(pixels.size(), kSize * kSize);
  // The occluder stays registered but must drop out of the active list once it is out of view.
  EXPECT_TRUE(m_pScene->GetOccluderManager()->GetActiveOccluders().empty());
  EXPECT_EQ(Channel(pixels[13 * kSize + 32]), 'b') << std::hex << pixels[13 * kSize + 32];
  EXPECT_EQ(Channel(pixels[32 * kSize + 13]), 'r');
  EXPECT_EQ(NewLog().find("ERROR"), std::string::npos) << NewLog();
}

}  // namespace
