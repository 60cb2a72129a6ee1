// The water depth texture on the Vulkan back end: the length of the eye ray under the water, times the depth
// factor, read back pixel by pixel against the formula; the clip plane at the water height (and shifted);
// the surface drawn from its targets; all of it again after a device reset with the water alive.
#include <Engine/Graphics/WaterfallPond.h>

#include <cmath>

#include "WaterFixture.h"

namespace {

const UINT kDepth = 32;
const float kEye = 50;  // the camera looks straight down from this height onto the water at z = 0

class WaterDepthTest : public WaterTest {
 protected:
  void SetUp() override { Start(true); }

  void MakePond() {
    m_pWater = Floor("Water01", -200, -200, 200, 200, 0, "Water");
    ASSERT_EQ(m_Pond->m_pSurface->Create(m_pWater), S_OK);
    m_Pond->m_vWaterPosition = *m_pWater->GetPosition();
    m_Pond->m_DepthTextureWidth = m_Pond->m_DepthTextureHeight = kDepth;
    ASSERT_EQ(m_Pond->CreateDepthTarget(), S_OK);
    m_Pond->Init("Water", &m_Tuning, true);
    Edit("Water.Refraction.DepthFactor", 0.01f);
    m_pCamera = LookAt(D3DXVECTOR3(0, 0, kEye), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
    m_Pond->m_pCamera = m_pCamera.get();
  }

  void Edit(const std::string& name, float value) {
    *m_Tuning.GetOrAddValuePtr(name, value) = value;
    m_Tuning.OnValueChanged(name, value);
  }

  void RenderFrame() {
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    m_Pond->Render();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  }

  // The world direction of the view ray through depth-texture pixel (x, y) for the camera looking down with
  // a 90 degree field and y up on the screen: (-ndc x, ndc y, -1). Direct3D 9 samples a pixel at its integer
  // coordinate.
  static D3DXVECTOR3 Ray(UINT x, UINT y) {
    const float nx = x / (kDepth / 2.0f) - 1, ny = 1 - y / (kDepth / 2.0f);
    return D3DXVECTOR3(-nx, ny, -1);
  }

  // What the depth pass should hold where the ray meets a floor at depth h below the water: the part of
  // the ray under the water is h |ray|, times the depth factor.
  static float Expected(UINT x, UINT y, float h, float factor) {
    const D3DXVECTOR3 r = Ray(x, y);
    return h * D3DXVec3Length(&r) * factor;
  }

  std::vector<float> DepthPixels() { return ReadHalfFloats(m_Pond->m_DepthTarget.m_pTexture); }

  void TearDown() override {
    m_Pond.reset();
    m_pCamera.reset();
    WaterTest::TearDown();
  }

  std::unique_ptr<CWaterfallPond> m_Pond = std::make_unique<CWaterfallPond>();
  GeomObject* m_pWater = nullptr;
  std::unique_ptr<Camera> m_pCamera;
};

// Two floors under the water: at depth 10 under the screen's left half (world x > 0, the camera's right
// points to -x), at depth 30 under the right half.
TEST_F(WaterDepthTest, TheDepthTextureHoldsTheRayLengthUnderWater) {
  ColourMaterial("Mud", D3DCOLOR_XRGB(90, 60, 30));
  MakePond();
  m_Pond->m_UnderwaterObjects.push_back(Floor("Shallow", 0, -200, 200, 200, -10, "Mud"));
  m_Pond->m_UnderwaterObjects.push_back(Floor("Deep", -200, -200, 0, 200, -30, "Mud"));
  RenderFrame();
  EXPECT_EQ(NewLog().find("ERROR"), std::string::npos) << NewLog();
  EXPECT_EQ(NewLog().find("Messages on load effect file"), std::string::npos) << NewLog();
  ASSERT_NE(m_Pond->m_DepthTarget.m_pTexture, nullptr);
  const std::vector<float> depth = DepthPixels();
  ASSERT_EQ(depth.size(), kDepth * kDepth);
  struct Pixel {
    UINT x, y;
    float h;
  } pixels[] = {{2, 2, 10},   {8, 16, 10}, {15, 30, 10}, {14, 15, 10},
                {17, 16, 30}, {24, 3, 30}, {30, 30, 30}, {16, 0, 30}};
  for (const Pixel& p : pixels) {
    const float want = Expected(p.x, p.y, p.h, 0.01f);
    EXPECT_NEAR(depth[p.y * kDepth + p.x], want, want * 2e-3 + 1e-3)
        << "pixel (" << p.x << ", " << p.y << ")";
  }
  // The depth factor scales every value.
  Edit("Water.Refraction.DepthFactor", 0.005f);
  RenderFrame();
  const std::vector<float> half = DepthPixels();
  EXPECT_NEAR(half[16 * kDepth + 8], Expected(8, 16, 10, 0.005f), 1e-3);
}

// What lies above the water plane is cut away by the clip plane; moved up by the clip-plane shift, the plane
// keeps it, and its pixels then hold no water in front (0).
TEST_F(WaterDepthTest, TheClipPlaneCutsAtTheWaterHeightPlusTheShift) {
  ColourMaterial("Mud", D3DCOLOR_XRGB(90, 60, 30));
  MakePond();
  m_Pond->m_UnderwaterObjects.push_back(Floor("Floor", -200, -200, 200, 200, -20, "Mud"));
  m_Pond->m_UnderwaterObjects.push_back(Floor("Raft", -10, -10, 10, 10, 5, "Mud"));
  struct Case {
    float shift;
    float centre;  // at the screen centre, over the raft
  } cases[] = {{0, Expected(15, 15, 20, 0.01f)}, {10, 0.0f}, {-5, Expected(15, 15, 20, 0.01f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE("shift " + std::to_string(c.shift));
    Edit("Water.ClipPlaneShift", c.shift);
    RenderFrame();
    const std::vector<float> depth = DepthPixels();
    ASSERT_EQ(depth.size(), kDepth * kDepth);
    EXPECT_NEAR(depth[15 * kDepth + 15], c.centre, 2e-3);
    // Away from the raft the floor shows whatever the shift.
    EXPECT_NEAR(depth[2 * kDepth + 2], Expected(2, 2, 20, 0.01f), 2e-3);
  }
  // A shift far up keeps a mesh at 500 and cuts one at 1500 above the water.
  m_Pond->m_UnderwaterObjects.clear();
  m_Pond->m_UnderwaterObjects.push_back(Floor("Low", -400, -400, 400, 400, -20, "Mud"));
  Edit("Water.ClipPlaneShift", 1000);
  EXPECT_NEAR(m_Pond->m_ClipPlane.a * 0 + m_Pond->m_ClipPlane.c * 500 + m_Pond->m_ClipPlane.d, 500, 1e-3);
  EXPECT_LT(m_Pond->m_ClipPlane.c * 1500 + m_Pond->m_ClipPlane.d, 0);
}

TEST_F(WaterDepthTest, NoUnderwaterObjectsStillClearsToOne) {
  MakePond();
  RenderFrame();
  const std::vector<float> depth = DepthPixels();
  ASSERT_EQ(depth.size(), kDepth * kDepth);
  for (size_t i = 0; i < depth.size(); ++i) ASSERT_EQ(depth[i], 1.0f) << "pixel " << i;
}

// The surface itself, drawn onto the back buffer: seen head-on with a huge Fresnel power it shows what is
// under it (the depth texture holds 1 without objects, so the refraction fog colour); with power 0 it shows
// the planar reflection tinted by the reflection colour. Around the pond the clear colour stays.
TEST_F(WaterDepthTest, TheSurfaceShowsItsRefractionOrItsReflection) {
  m_pWater = nullptr;
  GeomObject* water = Floor("Water01", -25, -25, 25, 25, 0, "Water");
  ASSERT_EQ(m_Pond->m_pSurface->Create(water), S_OK);
  m_Pond->m_vWaterPosition = *water->GetPosition();
  m_Pond->m_DepthTextureWidth = m_Pond->m_DepthTextureHeight = kDepth;
  ASSERT_EQ(m_Pond->CreateDepthTarget(), S_OK);
  IDirect3DTexture9* white = SolidTexture(0xFFFFFFFF);
  m_Pond->m_pReflectionTexture = white;
  m_Pond->m_pRefractionTexture = white;
  m_Pond->Init("Water", &m_Tuning, true);
  Edit("Fog.WaterDensity", 0);
  Edit("Water.Bump.TexCoord.Tile", 0);  // no bump texture: a flat normal everywhere
  Edit("Water.Bump.TexCoord.Correction_X", 0);
  Edit("Water.Bump.TexCoord.Correction_Y", 0);
  m_pCamera = LookAt(D3DXVECTOR3(0, 0, kEye), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
  m_Pond->m_pCamera = m_pCamera.get();
  struct Case {
    float fresnel;
    DWORD colour;
  } cases[] = {{1000, 0x00FF00}, {0, 0xFF0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Fresnel power " + std::to_string(c.fresnel));
    Edit("Water.Reflection.FresnelPow", c.fresnel);
    RenderFrame();
    const std::vector<DWORD> pixels = ReadColours(nullptr);
    ASSERT_EQ(pixels.size(), kSize * kSize);
    // The pond spans half the view (25 of 50 at the far side): pixels 16..47 on both axes.
    EXPECT_EQ(pixels[32 * kSize + 32], c.colour);
    EXPECT_EQ(pixels[20 * kSize + 44], c.colour);
    EXPECT_EQ(pixels[4 * kSize + 4], 0x000040u);
    EXPECT_EQ(pixels[32 * kSize + 60], 0x000040u);
  }
}

// A reset with the water alive: the surface lets go of its effect, the targets of their surfaces; the next
// frame compiles again, pushes every value again and draws the same depths.
TEST_F(WaterDepthTest, ADeviceResetWithTheWaterAlive) {
  ColourMaterial("Mud", D3DCOLOR_XRGB(90, 60, 30));
  MakePond();
  m_Pond->m_UnderwaterObjects.push_back(Floor("Floor", -200, -200, 200, 200, -10, "Mud"));
  Edit("Water.Reflection.FresnelPow", 6.5f);
  RenderFrame();
  const std::vector<float> before = DepthPixels();
  ASSERT_NE(m_Pond->m_pEffect, nullptr);

  dmplat::D3D9LoseDevice(m_pDevice);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS params = m_Params;
  ASSERT_TRUE(CRenderManager::GetInstance()->ResetDevice(&params)) << NewLog();
  EXPECT_EQ(m_Pond->m_pEffect, nullptr);
  EXPECT_TRUE(m_Pond->m_bDirty);
  EXPECT_EQ(m_Pond->m_DepthTarget.m_pTexture, nullptr);

  RenderFrame();
  ASSERT_NE(m_Pond->m_pEffect, nullptr);
  float fresnel = 0;
  m_Pond->m_pEffect->GetFloat(m_Pond->GetHandle(CWaterfallPond::kFresnelPow), &fresnel);
  EXPECT_EQ(fresnel, 6.5f);
  EXPECT_EQ(DepthPixels(), before);
}

}  // namespace
