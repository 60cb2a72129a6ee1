// The pond container on the headless device: set-up by quality with its tuning names, sizes and blur,
// the fall back to the simple water with its mixer, object lists and clone materials, clip planes, the
// texture-space stretch, and every handler ending with the container.
#include <Engine/Graphics/ShallowWater.h>

#include "WaterFixture.h"

namespace {

class ShallowWaterTest : public WaterTest {
 protected:
  void SetUp() override {
    Start(false);
    ColourMaterial("Water", D3DCOLOR_XRGB(40, 80, 120), true);
    m_pWaterObject = Floor("Water01", -50, -50, 50, 50, 0, "Water");
  }
  void TearDown() override {
    m_pWater.reset();
    WaterTest::TearDown();
  }

  // A container for the water object at the given quality, set up on the tuning tree.
  ShallowWater& MakeWater(int quality) {
    m_pWater = std::make_unique<ShallowWater>();
    m_pWater->m_iQuality = quality;
    m_pWater->m_pEffectWaterObject = m_pWaterObject;
    m_pWater->m_pSimpleWaterObject = m_pWaterObject;
    m_pWater->m_WaterfallPond.m_EffectFileName = "JapaneseWater.fx";
    m_pWater->Init(&m_Tuning);
    return *m_pWater;
  }
  void Set(const std::string& name, float value) { *m_Tuning.GetOrAddValuePtr(name, value) = value; }
  void Edit(const std::string& name, float value) {
    Set(name, value);
    m_Tuning.OnValueChanged(name, value);
  }
  // No render target fits any more (the mixer's small target still does).
  void NoVideoMemory() { dmplat::D3D9Adapters()[0].availableTextureMem = 1u << 20; }
  static UINT Width(CRenderToTexture& target) {
    D3DSURFACE_DESC desc{};
    if (target.m_pTexture) target.m_pTexture->GetLevelDesc(0, &desc);
    return desc.Width;
  }

  GeomObject* m_pWaterObject = nullptr;
  std::unique_ptr<ShallowWater> m_pWater;
};

TEST_F(ShallowWaterTest, HighQualityMakesItsTargetsAndHandsThemToTheSurface) {
  Set("Water.ReflectionTexture.Hi.Width", 256);
  ShallowWater& water = MakeWater(2);
  EXPECT_EQ(water.m_iQuality, 2);
  EXPECT_EQ(water.m_ReflectionSize[0], 256u);
  EXPECT_EQ(water.m_ReflectionSize[1], 512u);
  EXPECT_EQ(Width(water.m_ReflectionTarget), 256u);
  EXPECT_EQ(Width(water.m_RefractionTarget), 512u);
  EXPECT_TRUE(water.m_WaterfallPond.m_DepthTarget.m_bCreated);
  EXPECT_EQ(water.m_WaterfallPond.m_DepthTextureWidth, 512u);
  EXPECT_TRUE(m_Tuning.HasParameter("Water.SpecularTexture.Hi.Height"));
  EXPECT_EQ(water.m_pReflectionBlur, nullptr);
  // The surface holds the targets' textures, the water's own diffuse frame, and is bound to the tuning.
  CWaterfallPond& pond = water.m_WaterfallPond;
  EXPECT_EQ(pond.m_pReflectionTexture, water.m_ReflectionTarget.m_pTexture);
  EXPECT_EQ(pond.m_pRefractionTexture, water.m_RefractionTarget.m_pTexture);
  EXPECT_EQ(pond.m_pDiffuseTexture,
            m_pWaterObject->m_Meshes[0]->GetMaterial()->GetEffect().GetMap(MAP_DIFFUSE)->m_Frames[0]);
  EXPECT_TRUE(pond.m_bUseSpecularTexture);
  EXPECT_FALSE(pond.m_bLowQuality);
  EXPECT_EQ(pond.m_PrefixName, "Water");
  EXPECT_TRUE(m_Tuning.HasParameter("Water.Bump.Attenuation_HiQuality.Max"));
  EXPECT_EQ(pond.m_pSurface->m_uTriangleCount, 2u);
}

TEST_F(ShallowWaterTest, LowQualityReadsTheLowNamesWithTheirDefaults) {
  Set("Water.ReflectionTexture.Smooth.Low.TotalBlur", 3);
  ShallowWater& water = MakeWater(1);
  for (const char* name : {"Water.ReflectionTexture.Low.Width", "Water.RefractionTexture.Low.Height",
                           "Water.DepthTexture.Low.Width", "Water.ReflectionTexture.Smooth.Low.Size"})
    EXPECT_TRUE(m_Tuning.HasParameter(name)) << name;
  EXPECT_FALSE(m_Tuning.HasParameter("Water.ReflectionTexture.Hi.Width"));
  EXPECT_EQ(water.m_ReflectionSize[0], 512u);
  EXPECT_EQ(water.m_DepthSize[1], 512u);
  ASSERT_NE(water.m_pReflectionBlur, nullptr);
  EXPECT_EQ(water.m_pReflectionBlur->m_iTotalBlur, 3);
  EXPECT_TRUE(water.m_WaterfallPond.m_bLowQuality);
  EXPECT_TRUE(m_Tuning.HasParameter("Water.Bump.Attenuation_LowQuality.Min"));
}

TEST_F(ShallowWaterTest, TheBlurFollowsItsSettings) {
  {
    // No strength at set-up: no blur, and raising it later makes none.
    ShallowWater& water = MakeWater(2);
    EXPECT_EQ(water.m_pReflectionBlur, nullptr);
    Edit("Water.ReflectionTexture.Smooth.TotalBlur", 5);
    EXPECT_EQ(water.m_pReflectionBlur, nullptr);
    m_pWater.reset();
  }
  Set("Water.ReflectionTexture.Smooth.TotalBlur", 0);
  Set("Water.ReflectionTexture.Smooth.UseAdvancedSettings", 1);
  Set("Water.ReflectionTexture.Smooth.IterNum", 2);
  Set("Water.ReflectionTexture.Smooth.StepNum", 3.7f);
  Set("Water.ReflectionTexture.Smooth.Disp", 0.25f);
  ShallowWater& water = MakeWater(2);
  ASSERT_NE(water.m_pReflectionBlur, nullptr);
  CRandomBlur& blur = *water.m_pReflectionBlur;
  EXPECT_EQ(blur.m_iIterations, 2);
  EXPECT_EQ(blur.m_iSamplesPerPass, 3);
  EXPECT_FLOAT_EQ(blur.m_fDisplacement, 0.25f);
  Edit("Water.ReflectionTexture.Smooth.StepNum", 6);
  EXPECT_EQ(blur.m_iSamplesPerPass, 6);
  Edit("Water.ReflectionTexture.Smooth.ModulateFactor", 0.5f);
  EXPECT_FLOAT_EQ(blur.m_fModulateFactor, 0.5f);
  Edit("Water.ReflectionTexture.BackgroundColor.g", 0.5f);
  EXPECT_EQ(water.m_ReflectionTarget.m_BackgroundColor, D3DXCOLOR(0, 0.5f, 0, 1));
}

// Targets that cannot be made (twice at high quality) leave the simple water: no surface binding, and the
// mixer's target becomes the water material's only diffuse frame.
TEST_F(ShallowWaterTest, TargetsThatCannotBeMadeFallBackToTheMixer) {
  NoVideoMemory();
  ShallowWater& water = MakeWater(2);
  EXPECT_EQ(water.m_iQuality, 0);
  EXPECT_FALSE(water.m_ReflectionTarget.m_bCreated);
  EXPECT_EQ(water.m_RefractionTarget.m_pTexture, nullptr);
  EXPECT_FALSE(m_Tuning.HasParameter("Water.Bump.TexCoord.Tile"));
  ASSERT_NE(water.m_pMixer, nullptr);
  ASSERT_NE(water.m_pMixerTarget, nullptr);
  Map* diffuse = m_pWaterObject->m_Meshes[0]->GetMaterial()->GetEffect().GetMap(MAP_DIFFUSE);
  ASSERT_EQ(diffuse->m_Frames.size(), 1u);
  EXPECT_EQ(diffuse->m_Frames[0], water.m_pMixerTarget->GetTexture());
  EXPECT_FLOAT_EQ(water.m_pMixer->m_MoveSpeed1.y, -0.04f);
  Edit("Water.TextureMixer.MoveSpeed2.X", 0.5f);
  EXPECT_FLOAT_EQ(water.m_pMixer->m_MoveSpeed2.x, 0.5f);
  Edit("Water.TextureMixer.Alpha", 0.5f);
  EXPECT_EQ(static_cast<DiffuseMap*>(diffuse)->GetAlpha(), 127);
  // At simple quality the frame renders the mixer only, and Render draws nothing.
  dmplat::D3D9SetRecording(m_pDevice, true);
  m_pDevice->BeginScene();
  auto camera = LookAt(D3DXVECTOR3(0, -80, 40), D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(water.RenderTextures(camera.get()), S_OK);
  const size_t mixerDraws = dmplat::D3D9CountCalls(m_pDevice, "DrawIndexedPrimitiveUP") +
                            dmplat::D3D9CountCalls(m_pDevice, "DrawPrimitiveUP");
  EXPECT_GE(mixerDraws, 1u);
  dmplat::D3D9ClearRecording(m_pDevice);
  EXPECT_EQ(water.Render(), S_OK);
  m_pDevice->EndScene();
  EXPECT_EQ(dmplat::D3D9CountCalls(m_pDevice, "DrawIndexedPrimitive"), 0u);
  EXPECT_TRUE(m_pWaterObject->IsVisible());
}

TEST_F(ShallowWaterTest, ObjectListsCloneOnlyWhatNeedsIt) {
  ColourMaterial("Stone", D3DCOLOR_XRGB(100, 100, 100));
  ColourMaterial("Wet", D3DCOLOR_XRGB(100, 100, 100), true);
  GeomObject* plain = Floor("Rock", 0, 0, 5, 5, 3, "Stone");
  GeomObject* bumpy = Floor("Bank", 0, 0, 5, 5, 3, "Wet");
  ShallowWater& water = MakeWater(2);
  water.AddAbovewaterObject(plain);
  water.AddAbovewaterObject(bumpy);
  // Both are drawn in the reflection, only the bump-mapped one gets a record with its clone.
  EXPECT_EQ(water.m_AbovewaterQueue.GetPartCount(), 2u);
  ASSERT_EQ(water.m_AbovewaterObjects.size(), 1u);
  const WaterRenderObject& record = water.m_AbovewaterObjects[0];
  EXPECT_EQ(record.m_pObject, bumpy);
  Material* clone = record.GetClone(0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetName(), "Wet_clone");
  EXPECT_FALSE(clone->GetEffect().IsPresent(MAP_BUMP));
  EXPECT_TRUE(clone->GetEffect().IsPresent(MAP_DIFFUSE));
  EXPECT_EQ(clone->GetEffect().m_strEffectNameTemplate, "Basic.*");
  EXPECT_TRUE(clone->IsDirty());
  EXPECT_TRUE(m_pScene->GetMaterial("Wet")->GetEffect().IsPresent(MAP_BUMP));

  water.AddUnderwaterObject(bumpy, true);
  water.AddUnderwaterObject(plain, false);
  ASSERT_EQ(water.m_UnderwaterObjects.size(), 2u);
  EXPECT_EQ(water.m_UnderwaterObjects[0].GetClone(0), nullptr);  // keeps its own material
  EXPECT_EQ(water.m_WaterfallPond.m_UnderwaterObjects, (std::vector<GeomObject*>{bumpy, plain}));
  // A swap puts the clone in and takes it out again.
  WaterRenderObject& swap = water.m_AbovewaterObjects[0];
  swap.UseClone(0);
  EXPECT_EQ(bumpy->m_Meshes[0]->GetMaterial(), clone);
  EXPECT_FALSE(bumpy->m_Meshes[0]->m_bAlpha);
  swap.RestoreMaterial(0);
  EXPECT_EQ(bumpy->m_Meshes[0]->GetMaterial(), m_pScene->GetMaterial("Wet"));
}

TEST_F(ShallowWaterTest, ClipPlanesFollowTheWaterAndTheShift) {
  D3DXMatrixTranslation(&m_pWaterObject->m_WorldMatrix, 10, 20, -5);
  ShallowWater& water = MakeWater(2);
  struct Case {
    float shift;
    D3DXPLANE reflection, refraction;
  } cases[] = {{0, {0, 0, 1, 5}, {0, 0, -1, -5}},
               {1000, {0, 0, 1, 1005}, {0, 0, -1, 995}},
               {-2, {0, 0, 1, 3}, {0, 0, -1, -7}}};
  for (const Case& c : cases) {
    Edit("Water.ClipPlaneShift", c.shift);
    EXPECT_EQ(water.m_WaterPlane, D3DXPLANE(0, 0, 1, 5));
    EXPECT_EQ(water.m_ReflectionClipPlane, c.reflection) << "shift " << c.shift;
    EXPECT_EQ(water.m_RefractionClipPlane, c.refraction) << "shift " << c.shift;
    EXPECT_FLOAT_EQ(water.m_WaterfallPond.m_fClipPlaneShift, c.shift);
  }
}

// Water over the left half of an orthographic top-down view: x0 = -0.04, x1 = 0.54, so the passes scale by
// 1 / 0.58 and shift by 0.5; switched off, scale 1 and shift 0 again.
TEST_F(ShallowWaterTest, TextureSpaceOptimisationStretchesTheWatersPartOfTheScreen) {
  GeomObject* half = Floor("Half", 0, -50, 50, 50, 0, "Water");
  m_pWaterObject = half;
  ShallowWater& water = MakeWater(2);
  Edit("Water.UseTextureSpaceOptimization", 1);
  auto camera = LookAt(D3DXVECTOR3(0, 0, 50), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
  camera->SetOrthographic(true);
  camera->SetOrthographicSize(100, 100);
  camera->UpdateProjection();
  camera->Apply(m_pDevice);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  water.RenderTextures(camera.get());
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  const CWaterfallPond& pond = water.m_WaterfallPond;
  EXPECT_NEAR(pond.m_vProjectionScale.x, 1 / 0.58f, 1e-3);
  EXPECT_NEAR(pond.m_vProjectionShift.x, 0.5f, 1e-4);
  EXPECT_NEAR(pond.m_vProjectionScale.y, 1 / 1.08f, 1e-3);
  EXPECT_NEAR(pond.m_vProjectionShift.y, 0.0f, 1e-4);
  // The water is hidden from the scene's own pass once its textures are drawn.
  EXPECT_FALSE(half->IsVisible());
  // Water wholly behind the camera has no screen rectangle: the last stretch stays, finite.
  auto away = LookAt(D3DXVECTOR3(0, 0, 50), D3DXVECTOR3(0, 0, 100), D3DXVECTOR3(0, 1, 0));
  away->Apply(m_pDevice);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  water.RenderTextures(away.get());
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  EXPECT_NEAR(pond.m_vProjectionScale.x, 1 / 0.58f, 1e-3);
  EXPECT_NEAR(pond.m_vProjectionShift.x, 0.5f, 1e-4);
  Edit("Water.UseTextureSpaceOptimization", 0);
  EXPECT_EQ(pond.m_vProjectionScale, D3DXVECTOR4(1, 1, 1, 1));
  EXPECT_EQ(pond.m_vProjectionShift, D3DXVECTOR4(0, 0, 0, 0));
}

TEST_F(ShallowWaterTest, EveryHandlerEndsWithTheContainer) {
  const size_t before = m_Tuning.GetLinkEntryCount();
  Set("Water.ReflectionTexture.Smooth.TotalBlur", 2);
  MakeWater(2);
  EXPECT_GT(m_Tuning.GetLinkEntryCount(), before);
  m_pWater.reset();
  EXPECT_EQ(m_Tuning.GetLinkEntryCount(), before);
  // Edits after it is gone reach nothing of it (the sanitizer build would see a use after free).
  for (const char* name : {"Water.ClipPlaneShift", "Water.ReflectionTexture.Smooth.TotalBlur",
                           "Water.ReflectionTexture.BackgroundColor.r", "Water.Reflection.FresnelPow"})
    Edit(name, 1);

  NoVideoMemory();  // the simple water with its mixer
  MakeWater(2);
  ASSERT_NE(m_pWater->m_pMixer, nullptr);
  m_pWater.reset();
  EXPECT_EQ(m_Tuning.GetLinkEntryCount(), before);
  Edit("Water.TextureMixer.MixMode", 1);
  Edit("Water.TextureMixer.Alpha", 0.2f);
}

TEST_F(ShallowWaterTest, AMissingWaterObjectIsLogged) {
  ShallowWater water;
  water.m_iQuality = 0;
  water.Init(&m_Tuning);
  EXPECT_NE(NewLog().find("Failed to setup diffuse texture to water: Can't find water object!\n"),
            std::string::npos);
  EXPECT_EQ(water.m_pMixer, nullptr);
}

}  // namespace

namespace {

// One frame's device calls: the named sections in order, the moon callback inside the reflection with the
// fog override, an underwater object behind the camera left out of the refraction, the four blend states
// left set, and the camera and clip plane put back.
TEST_F(ShallowWaterTest, AFramesPassesInOrder) {
  ColourMaterial("Stone", D3DCOLOR_XRGB(100, 100, 100));
  GeomObject* seen = Floor("Seen", -5, -5, 5, 5, -3, "Stone");
  GeomObject* behind = Floor("Behind", -5, -205, 5, -195, -3, "Stone");
  ShallowWater& water = MakeWater(2);
  water.AddUnderwaterObject(seen, false);
  water.AddUnderwaterObject(behind, false);
  water.SetFogColor(1.0f, 0.5f, 2.0f);
  water.SetFogDensity(0.25f);
  water.m_bFogOverride = true;
  DWORD fogColourAtMoon = 0;
  int moons = 0;
  water.m_BeforeReflectionCallbacks.push_back([&] {
    ++moons;
    fogColourAtMoon = CRenderManager::GetInstance()->GetRenderState(D3DRS_FOGCOLOR);
    EXPECT_EQ(CRenderManager::GetInstance()->GetRenderState(D3DRS_CLIPPLANEENABLE), 1u);
  });
  auto camera = LookAt(D3DXVECTOR3(0, -80, 40), D3DXVECTOR3(0, 0, 0));
  camera->Apply(m_pDevice);
  const D3DXMATRIX projection = camera->m_ProjectionMatrix;
  dmplat::D3D9SetRecording(m_pDevice, true);
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  water.RenderTextures(camera.get());
  const size_t drawsBeforeSurface = dmplat::D3D9CountCalls(m_pDevice, "DrawIndexedPrimitive");
  water.Render();
  ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);

  std::vector<std::string> sections;
  for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice))
    if (call.name == "D3DPERF_BeginEvent") sections.push_back(call.text);
  EXPECT_EQ(sections,
            (std::vector<std::string>{"Render_water_reflection_texture", "Render_water_refraction_texture",
                                      "Render_water", "Render_water_depth_texture"}));
  EXPECT_EQ(moons, 1);
  EXPECT_EQ(fogColourAtMoon, D3DCOLOR_ARGB(255, 255, 128, 255));
  // Refraction: only the object in front of the camera (one mesh, drawn once).
  EXPECT_EQ(drawsBeforeSurface, 1u);
  CRenderManager* rm = CRenderManager::GetInstance();
  EXPECT_EQ(rm->GetRenderState(D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(rm->GetRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(rm->GetRenderState(D3DRS_CLIPPLANEENABLE), 0u);
  EXPECT_EQ(rm->GetRenderState(D3DRS_FOGCOLOR), 0u);
  EXPECT_FALSE(camera->m_bReflection);
  EXPECT_EQ(camera->m_ProjectionMatrix, projection);
  EXPECT_EQ(*rm->GetTransform(D3DTS_PROJECTION), projection);
}

}  // namespace
