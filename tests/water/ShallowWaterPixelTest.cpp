// The pond on the Vulkan back end: a camera looks straight down on the water; an object above the water
// shows mirrored in the reflection target, one below it in the refraction target; each pass's clip plane
// cuts at the water height (moved by the clip-plane shift); the frame after a device reset draws the same.
#include <Engine/Graphics/ShallowWater.h>
#include <TestSupport.h>

#include "WaterFixture.h"

namespace {

const DWORD kRed = 0xFF0000, kBlue = 0x0000FF;

class ShallowWaterPixelTest : public WaterTest {
 protected:
  void SetUp() override {
    Start(true);
    if (IsSkipped() || HasFatalFailure()) return;
    ColourMaterial("Water", D3DCOLOR_XRGB(40, 80, 120), true);
    ColourMaterial("Red", D3DCOLOR_XRGB(255, 0, 0));
    ColourMaterial("Blue", D3DCOLOR_XRGB(0, 0, 255));
    m_pWaterObject = Floor("Water01", -200, -200, 200, 200, 0, "Water");
    // Above the water at x, y in [10, 40]; below it at x, y in [-40, -10].
    m_pAbove = Floor("Lantern", 10, 10, 40, 40, 10, "Red");
    m_pBelow = Floor("Stone", -40, -40, -10, -10, -10, "Blue");
    for (const char* size :
         {"Water.ReflectionTexture.Hi", "Water.RefractionTexture.Hi", "Water.DepthTexture.Hi"}) {
      *m_Tuning.GetOrAddValuePtr(std::string(size) + ".Width", 64) = 64;
      *m_Tuning.GetOrAddValuePtr(std::string(size) + ".Height", 64) = 64;
    }
    m_pWater = std::make_unique<ShallowWater>();
    m_pWater->m_pEffectWaterObject = m_pWaterObject;
    m_pWater->m_pSimpleWaterObject = m_pWaterObject;
    m_pWater->m_WaterfallPond.m_EffectFileName = "JapaneseWater.fx";
    m_pWater->Init(&m_Tuning);
    m_pWater->UpdateClipPlanes();
    // Each object in both lists: the clip planes alone keep them out of the wrong target.
    for (GeomObject* object : {m_pAbove, m_pBelow}) {
      m_pWater->AddAbovewaterObject(object);
      m_pWater->AddUnderwaterObject(object, false);
    }
    m_pCamera = LookAt(D3DXVECTOR3(0, 0, 50), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
  }
  void TearDown() override {
    m_pWater.reset();
    m_pCamera.reset();
    WaterTest::TearDown();
  }

  void Edit(const std::string& name, float value) {
    *m_Tuning.GetOrAddValuePtr(name, value) = value;
    m_Tuning.OnValueChanged(name, value);
  }

  void RenderFrame() {
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    m_pCamera->Apply(m_pDevice);
    EXPECT_EQ(m_pWater->RenderTextures(m_pCamera.get()), S_OK);
    EXPECT_EQ(m_pWater->Render(), S_OK);
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  }

  std::vector<DWORD> Pixels(CRenderToTexture& target) { return ReadColours(target.m_pTexture); }

  // Seen from the camera, a point (x, y, z) lands at ndc (-x, y) / (50 - z); in the mirror at
  // (-x, -y) / (50 + z). The probes below are the centres of the two objects in each view.
  struct Expect {
    UINT x, y;
    DWORD colour;  // 0: neither object's colour
  };
  void Check(const std::vector<DWORD>& pixels, const std::vector<Expect>& probes, const char* what) {
    ASSERT_EQ(pixels.size(), kSize * kSize) << what;
    for (const Expect& e : probes) {
      const DWORD p = pixels[e.y * kSize + e.x];
      if (e.colour)
        EXPECT_EQ(p, e.colour) << what << " pixel (" << e.x << ", " << e.y << ")";
      else
        EXPECT_TRUE(p != kRed && p != kBlue)
            << what << " pixel (" << e.x << ", " << e.y << ") holds " << std::hex << p;
    }
  }

  GeomObject* m_pWaterObject = nullptr;
  GeomObject* m_pAbove = nullptr;
  GeomObject* m_pBelow = nullptr;
  std::unique_ptr<ShallowWater> m_pWater;
  std::unique_ptr<Camera> m_pCamera;
};

// Lantern in the mirror: ndc (-25, -25) / 60 -> pixel (18, 45); in the camera: (-25, 25) / 40 -> (12, 12).
// Stone in the mirror: (25, 25) / 40 -> (52, 12); in the camera: (25, -25) / 60 -> (45, 45).
TEST_F(ShallowWaterPixelTest, ReflectionAndRefractionHoldWhatLiesOnTheirSideOfTheWater) {
  RenderFrame();
  ASSERT_TRUE(m_pWater->m_ReflectionTarget.m_pTexture && m_pWater->m_RefractionTarget.m_pTexture);
  const std::vector<DWORD> reflection = Pixels(m_pWater->m_ReflectionTarget);
  const std::vector<DWORD> refraction = Pixels(m_pWater->m_RefractionTarget);
  Check(reflection, {{18, 45, kRed}, {18, 19, 0}, {52, 12, 0}, {45, 45, 0}}, "reflection");
  Check(refraction, {{45, 45, kBlue}, {12, 12, 0}, {18, 45, 0}}, "refraction");
  SaveJpeg(m_pWater->m_ReflectionTarget.m_pTexture, "water_reflection.jpg");
  SaveJpeg(m_pWater->m_RefractionTarget.m_pTexture, "water_refraction.jpg");
  SaveJpeg(nullptr, "water_surface.jpg");
  // The scene does not draw the water mesh itself once the pond has drawn its textures.
  EXPECT_FALSE(m_pWaterObject->IsVisible());
  EXPECT_EQ(NewLog().find("ERROR"), std::string::npos) << NewLog();
}

// Shifted by 20, the reflection keeps everything above z = -20 and the refraction everything below 20:
// each target then also shows the object of the other side.
TEST_F(ShallowWaterPixelTest, TheClipPlaneShiftMovesBothCuts) {
  Edit("Water.ClipPlaneShift", 20);
  RenderFrame();
  Check(Pixels(m_pWater->m_ReflectionTarget), {{18, 45, kRed}, {52, 12, kBlue}}, "reflection");
  Check(Pixels(m_pWater->m_RefractionTarget), {{45, 45, kBlue}, {12, 12, kRed}}, "refraction");
}

TEST_F(ShallowWaterPixelTest, AFrameAfterADeviceResetDrawsTheSame) {
  RenderFrame();
  const std::vector<DWORD> reflection = Pixels(m_pWater->m_ReflectionTarget);
  const std::vector<DWORD> refraction = Pixels(m_pWater->m_RefractionTarget);
  dmplat::D3D9LoseDevice(m_pDevice);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS params = m_Params;
  ASSERT_TRUE(CRenderManager::GetInstance()->ResetDevice(&params)) << NewLog();
  EXPECT_EQ(m_pWater->m_ReflectionTarget.m_pTexture, nullptr);
  m_pWaterObject->SetVisible(true, true);
  RenderFrame();
  EXPECT_EQ(Pixels(m_pWater->m_ReflectionTarget), reflection);
  EXPECT_EQ(Pixels(m_pWater->m_RefractionTarget), refraction);
  // The surface took the new texture objects.
  EXPECT_EQ(m_pWater->m_WaterfallPond.m_pReflectionTexture, m_pWater->m_ReflectionTarget.m_pTexture);
  EXPECT_EQ(m_pWater->m_WaterfallPond.m_pRefractionTexture, m_pWater->m_RefractionTarget.m_pTexture);
  EXPECT_NE(m_pWater->m_WaterfallPond.m_pEffect, nullptr);
}

}  // namespace
