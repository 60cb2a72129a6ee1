// The water surface on the headless device: the world-space mesh copy, the surface effect's compile with
// its defines, the tuning names pushing values into the compiled effect, the bump scroll over a long run,
// the light checks, and the tuning handlers ending with the surface.
#include <Engine/Graphics/WaterSurfaceObject.h>
#include <Engine/Graphics/WaterfallPond.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>

#include <cmath>

#include "WaterFixture.h"

namespace {

// Tests the water surface on the headless device by comparing buffers, recorded device calls, log
// text and constants read back from the compiled effect with worked-out values. Cases that need a
// ready pond call MakePond, which copies a floor mesh, creates the depth target, binds the tuning
// tree and, unless told not to, renders one frame so that the effect gets compiled. They then
// change tuning values or members and read the result through Vector and Float. A rebuild is
// forced by setting m_bDirty or calling OnLostDevice and rendering again. The remaining cases
// build their own surface, pond or effect manager.
class WaterSurfaceTest : public WaterTest {
 protected:
  void SetUp() override { Start(false); }

  // The surface over a 100 x 100 pond at z = 0, with the effect compiled by a first Render.
  void MakePond(CWaterfallPond& pond, bool render = true) {
    GeomObject* water = Floor("Water01", -50, -50, 50, 50, 0, "Water");
    // ASSERT in a void helper leaves only the helper. After a failure here the calling test goes
    // on with a half-built pond, so the first message in the output is the one to look at.
    ASSERT_EQ(pond.m_pSurface->Create(water), S_OK);
    pond.m_vWaterPosition = *water->GetPosition();
    // The size has to be in the members before CreateDepthTarget, which takes no arguments.
    pond.m_DepthTextureWidth = pond.m_DepthTextureHeight = 32;
    ASSERT_EQ(pond.CreateDepthTarget(), S_OK);
    // Binding to the fixture's own tree is what lets Edit and Value reach this pond. The last
    // argument decides whether the fog names are bound as well.
    pond.Init("Water", &m_Tuning, true);
    m_pCamera = LookAt(D3DXVECTOR3(0, -80, 40), D3DXVECTOR3(0, 0, 0));
    pond.m_pCamera = m_pCamera.get();
    if (render) RenderFrame(pond);
  }

  // Wraps Render in the scene pair that Direct3D 9 asks for around drawing. Cases call it again
  // whenever they need a rebuild to happen.
  void RenderFrame(CWaterfallPond& pond) {
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    pond.Render();
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);
  }

  // Reads a constant back from the effect, not from the pond's members, so a value that was stored
  // but not pushed is caught. With no effect or no handle the result stays (-1, -1, -1, -1), which
  // fails the comparison instead of crashing the test.
  static D3DXVECTOR4 Vector(CWaterfallPond& pond, int semantic) {
    D3DXVECTOR4 v(-1, -1, -1, -1);
    if (pond.m_pEffect && pond.GetHandle(semantic)) pond.m_pEffect->GetVector(pond.GetHandle(semantic), &v);
    return v;
  }
  // Scalar counterpart of Vector; -1 marks a missing effect or handle, and none of the expected
  // scalars is negative.
  static float Float(CWaterfallPond& pond, int semantic) {
    float f = -1;
    if (pond.m_pEffect && pond.GetHandle(semantic)) pond.m_pEffect->GetFloat(pond.GetHandle(semantic), &f);
    return f;
  }
  // Dereferences the pointer without a check, so the name must already be in the tree; the table
  // of defaults asserts HasParameter first.
  float Value(const std::string& name) { return *m_Tuning.GetValuePtr(name); }
  // Does both halves of an edit: the new value goes into the tree first, then the change is
  // reported, so a handler that reads the tree finds the new number. The name must exist already.
  void Edit(const std::string& name, float value) {
    *m_Tuning.GetValuePtr(name) = value;
    m_Tuning.OnValueChanged(name, value);
  }

  // Keeps the camera alive for as long as the test body runs, since the pond is given only a raw
  // pointer to it.
  std::unique_ptr<Camera> m_pCamera;
};

TEST_F(WaterSurfaceTest, TheMeshIsCopiedIntoWorldSpace) {
  GeomObject* water = Floor("Water01", 0, 0, 10, 20, 0, "Water");
  D3DXMATRIX turn, move;
  D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
  D3DXMatrixTranslation(&move, 100, 200, -5);
  // Row vectors are multiplied from the left, so the turn applies first and the move second. In
  // the other order the translation would be turned too, and (100, 200) would end up at (-200,
  // 100).
  water->m_WorldMatrix = turn * move;
  WaterSurfaceObject surface;
  ASSERT_EQ(surface.Create(water), S_OK);
  EXPECT_EQ(surface.m_uVertexCount, 4u);
  EXPECT_EQ(surface.m_uTriangleCount, 2u);
  // 12 bytes of position, 12 of normal and 8 of texture coordinates make 32, matching the FVF on
  // the next line. Four such vertices give the 128 bytes checked below.
  EXPECT_EQ(surface.m_uStride, 32u);
  EXPECT_EQ(surface.m_dwFVF, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  EXPECT_EQ(surface.m_vPosition, D3DXVECTOR3(100, 200, -5));
  ASSERT_EQ(surface.m_pVertexBuffer->m_Data.size(), 128u);
  EXPECT_EQ(surface.m_pVertexBuffer->m_strOwner, "WaterSurfaceObject_Vertices");
  EXPECT_EQ(surface.m_pIndexBuffer->m_strOwner, "WaterSurfaceObject_Indices");
  // Every vertex is the mesh's own, its position turned a quarter about Z and moved: (x, y, z) becomes
  // (100 - y, 200 + x, z - 5); normal and texture coordinates stay.
  const Mesh* mesh = water->m_Meshes[0];
  for (int i = 0; i < 4; ++i) {
    const float* in = reinterpret_cast<const float*>(mesh->GetVertexData().data() + i * 32);
    const float* out = reinterpret_cast<const float*>(surface.m_pVertexBuffer->m_Data.data() + i * 32);
    // The positions went through a matrix whose cosine of a quarter turn is not exactly zero, so
    // they get a tolerance. Floats 3 to 7 are compared exactly because they are copied without
    // arithmetic.
    EXPECT_NEAR(out[0], 100 - in[1], 1e-3) << "vertex " << i;
    EXPECT_NEAR(out[1], 200 + in[0], 1e-3) << "vertex " << i;
    EXPECT_NEAR(out[2], in[2] - 5, 1e-3) << "vertex " << i;
    for (int k = 3; k < 8; ++k) EXPECT_EQ(out[k], in[k]) << "vertex " << i << " float " << k;
  }
  const WORD* indices = reinterpret_cast<const WORD*>(surface.m_pIndexBuffer->m_Data.data());
  // Two triangles take six 16-bit indices. They can be copied unchanged only because the vertices
  // keep their order.
  EXPECT_EQ(std::vector<WORD>(indices, indices + 6), mesh->GetIndexData());

  // Recording starts after Create, so the log holds just the calls of this draw.
  dmplat::D3D9SetRecording(m_pDevice, true);
  m_pDevice->BeginScene();
  surface.Draw();
  m_pDevice->EndScene();
  // The arguments listed are the primitive type, base vertex 0, lowest index 0 and the vertex
  // count 4.
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "DrawIndexedPrimitive", {D3DPT_TRIANGLELIST, 0, 0, 4}));
}

TEST_F(WaterSurfaceTest, ShortVertexDataCopiesWhatThereIsAndNothingDrawsBeforeCreate) {
  GeomObject* water = Floor("Water01", 0, 0, 10, 10, 0, "Water");
  // Only two whole vertices are there; the rest of the buffer stays zero.
  water->m_Meshes[0]->m_pVertexData->resize(64);
  WaterSurfaceObject surface;
  dmplat::D3D9SetRecording(m_pDevice, true);
  // Draw before Create has no buffers to bind and must return without issuing a call.
  surface.Draw();
  EXPECT_EQ(dmplat::D3D9CountCalls(m_pDevice, "DrawIndexedPrimitive"), 0u);
  ASSERT_EQ(surface.Create(water), S_OK);
  const std::vector<BYTE>& data = surface.m_pVertexBuffer->m_Data;
  // The buffer is sized from the vertex count, 4 x 32 = 128, and not from the 64 bytes present, so
  // the copy has to stop at the end of the source while the buffer keeps its full size.
  ASSERT_EQ(data.size(), 128u);
  for (size_t i = 64; i < 128; ++i) ASSERT_EQ(data[i], 0) << "byte " << i;
  EXPECT_EQ(std::memcmp(data.data(), water->m_Meshes[0]->m_pVertexData->data(), 64), 0);

  // The render manager is a singleton, so the device has to be put back at the end. The checks in
  // between are EXPECT and not ASSERT, so that a failure cannot skip the line that restores it.
  CRenderManager::GetInstance()->SetDevice(nullptr);
  WaterSurfaceObject noDevice;
  EXPECT_EQ(noDevice.Create(water), E_FAIL);
  EXPECT_EQ(noDevice.m_pVertexBuffer, nullptr);
  CRenderManager::GetInstance()->SetDevice(m_pDevice);
}

TEST_F(WaterSurfaceTest, TheDefinesFollowTheSwitches) {
  // Pairs four switches with the names they must produce. The vectors are compared whole, so the
  // order counts too: specular texture, specular light, refraction, reflection depth.
  struct Case {
    bool specularTexture, specularLight, refraction, reflectionDepth;
    std::vector<std::string> defines;
  } cases[] = {
      {false, false, true, false, {"USE_REFRACTION_TEXTURE"}},
      {true, false, true, false, {"USE_SPECULAR_PLANAR_TEXTURE", "USE_REFRACTION_TEXTURE"}},
      {false, false, false, false, {}},
      {true,
       true,
       true,
       true,
       {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE", "USE_REFRACTION_TEXTURE",
        "USE_REFLECTION_DEPTH_TEXTURE"}},
  };
  for (const Case& c : cases) {
    CWaterfallPond pond;
    pond.m_bUseSpecularTexture = c.specularTexture;
    pond.m_bUseSpecularLight = c.specularLight;
    pond.m_bUseRefractionTexture = c.refraction;
    pond.m_bUseReflectionDepthTexture = c.reflectionDepth;
    // The names are derived from the switches alone, so neither a device object nor a compile is
    // needed here.
    EXPECT_EQ(pond.GetDefineNames(), c.defines);
  }
}

// Both shipped files compile under every define the surface may pass.
TEST_F(WaterSurfaceTest, BothEffectFilesCompileWithEveryDefine) {
  for (const char* file : {"water.fx", "JapaneseWater.fx"})
    for (int mask = 0; mask < 16; ++mask) {
      // The four low bits of the mask stand for the four switches, which gives 16 combinations per
      // file and 32 compiles in all. Mask 5, for example, turns on the specular texture and the
      // refraction texture. The trace names the file and mask in a failure.
      SCOPED_TRACE(std::string(file) + " defines " + std::to_string(mask));
      CWaterfallPond pond;
      pond.m_EffectFileName = file;
      pond.m_bUseSpecularTexture = mask & 1;
      pond.m_bUseSpecularLight = mask & 2;
      pond.m_bUseRefractionTexture = mask & 4;
      pond.m_bUseReflectionDepthTexture = mask & 8;
      ASSERT_EQ(pond.CompileEffect(), S_OK) << pond.m_CompilerMessages;
      EXPECT_NE(pond.GetHandle(CWaterfallPond::kMatrixWorldViewProjection), nullptr);
      EXPECT_NE(pond.GetHandle(CWaterfallPond::kBumpTexCoordDispl3), nullptr);
      // The specular texture must be found exactly when its switch is on, while the two handles
      // above must exist under every mask.
      EXPECT_EQ(pond.GetHandle(CWaterfallPond::kTextureSpecular) != nullptr, (mask & 1) != 0);
      D3DXTECHNIQUE_DESC desc{};
      ASSERT_EQ(pond.m_pEffect->GetTechniqueDesc(pond.m_pEffect->GetCurrentTechnique(), &desc), D3D_OK);
      // The light switch is bit 1 and adds a second pass: mask 2 gives two passes, mask 5 gives
      // one.
      EXPECT_EQ(desc.Passes, (mask & 2) ? 2u : 1u);
    }
}

TEST_F(WaterSurfaceTest, AMissingOrBrokenFileIsLoggedAndNothingDraws) {
  CWaterfallPond pond;
  // Rendering is held back so the file name can be replaced before the first compile.
  MakePond(pond, false);
  pond.m_EffectFileName = "no such water.fx";
  dmplat::D3D9SetRecording(m_pDevice, true);
  RenderFrame(pond);
  EXPECT_EQ(pond.m_pEffect, nullptr);
  EXPECT_NE(NewLog().find("FAILED to compile effect no such water.fx (E_FAIL): "), std::string::npos);
  // The flag is cleared although the compile failed. Since it is what asks for a rebuild, leaving
  // it set would repeat the failing compile and its log line on later frames.
  EXPECT_FALSE(pond.m_bDirty);
  // The depth texture is still drawn; the surface is not.
  EXPECT_EQ(dmplat::D3D9CountCalls(m_pDevice, "DrawIndexedPrimitive"), 0u);
  EXPECT_GE(dmplat::D3D9CountCalls(m_pDevice, "Clear"), 1u);
}

TEST_F(WaterSurfaceTest, AnEmptyTreeGetsEveryDefaultAndTheMembersHoldThem) {
  CWaterfallPond pond;
  // No mesh or depth target is set up here, because Init alone fills the tree and the members.
  pond.Init("Water", &m_Tuning, true);
  struct Default {
    const char* name;
    float value;
  } defaults[] = {
      {"Water.Bump.TexCoord.Displ_X", 0.1f},
      {"Water.Bump.TexCoord.Displ_3Y", 0.1f},
      {"Water.Bump.TexCoord.Tile", 5.0f},
      {"Water.Bump.TexCoord.Correction_Y", 0.5f},
      {"Water.Bump.Attenuation_HiQuality.Min", 0},
      {"Water.Bump.Attenuation_HiQuality.Max", 100000},
      {"Fog.WaterDensity", 0.00001f},
      {"Fog.ColorR", 1},
      {"Fog.ColorG", 0},
      {"Water.Refraction.Intensity", 0.2f},
      {"Water.Refraction.DepthFactor", 0.0002f},
      {"Water.Refraction.FogColor.G", 1},
      {"Water.Refraction.FogColor.A", 1},
      {"Water.Refraction.ShadeColor.G", 1},
      {"Water.Refraction.Attenuation", 0},
      {"Water.Reflection.Intensity", 0.1f},
      {"Water.Reflection.FresnelPow", 3},
      {"Water.Reflection.Color.R", 1},
      {"Water.Reflection.Color.A", 1},
      {"Water.Reflection.Contrast", 1},
      {"Water.Reflection.PlanarVsCubemapFactor", 2},
      {"Water.ProjectionScale.W", 1},
      {"Water.ClipPlaneShift", 0},
  };
  for (const Default& d : defaults) {
    // This must stay an ASSERT: Value dereferences the pointer for the name, so going on without
    // the parameter would crash.
    ASSERT_TRUE(m_Tuning.HasParameter(d.name)) << d.name;
    EXPECT_FLOAT_EQ(Value(d.name), d.value) << d.name;
  }
  // Both names depend on switches that are off in this pond, the specular light and the low
  // quality, so Init must not create them.
  EXPECT_FALSE(m_Tuning.HasParameter("Water.Specular.Power"));
  EXPECT_FALSE(m_Tuning.HasParameter("Water.Bump.Attenuation_LowQuality.Min"));
  // The names count the bump layers from 1 and the array from 0, so Displ_3Y lands in element 2.
  EXPECT_FLOAT_EQ(pond.m_BumpSpeeds[2].y, 0.1f);
  EXPECT_FLOAT_EQ(pond.m_fBumpTile, 5.0f);
  EXPECT_FLOAT_EQ(pond.m_fBumpAttenuationMax, 100000.0f);
  EXPECT_FLOAT_EQ(pond.m_fDepthFactor, 0.0002f);
  EXPECT_EQ(pond.m_FogColor, D3DXVECTOR4(1, 0, 0, 1));
  EXPECT_EQ(pond.m_RefractShadeColor, D3DXVECTOR4(0, 1, 0, 1));
  EXPECT_EQ(pond.m_ReflectShadeColor, D3DXVECTOR4(1, 0, 0, 1));
  EXPECT_FLOAT_EQ(pond.m_fFresnelPow, 3.0f);

  // A second tree is used because names stay in a tree once added; in the first one the absence
  // checks below would see what the first pond created.
  TuningControl low;
  CWaterfallPond lowPond;
  // The switches are set before Init because Init picks the names from them.
  lowPond.m_bLowQuality = true;
  lowPond.m_bUseSpecularLight = true;
  lowPond.Init("Water", &low, false);
  EXPECT_TRUE(low.HasParameter("Water.Bump.Attenuation_LowQuality.Max"));
  EXPECT_FALSE(low.HasParameter("Water.Bump.Attenuation_HiQuality.Max"));
  EXPECT_TRUE(low.HasParameter("Water.Specular.Power"));
  EXPECT_FLOAT_EQ(lowPond.m_fSpecularPower, 40.0f);
  // Without the fog binding no fog name is touched and the fog stays at zero.
  EXPECT_FALSE(low.HasParameter("Fog.WaterDensity"));
  EXPECT_EQ(lowPond.m_FogColor, D3DXVECTOR4(0, 0, 0, 0));
  EXPECT_EQ(lowPond.m_fFogDensity, 0.0f);
}

// A table of edits in the tuning tree and the constants they leave in the compiled effect at once.
TEST_F(WaterSurfaceTest, TuningEditsPushTheirConstantsIntoTheEffect) {
  CWaterfallPond pond;
  MakePond(pond);
  ASSERT_NE(pond.m_pEffect, nullptr) << pond.m_CompilerMessages;
  typedef CWaterfallPond P;
  // One edit and the constant it must change. The rows run in order on the same pond, so the edits
  // add up and their order matters.
  struct Row {
    const char* name;
    float value;
    int semantic;
    D3DXVECTOR4 vector;  // for float4 constants
    float scalar;        // for floats
    bool isVector;
  } rows[] = {
      {"Fog.WaterDensity", 0.002f, P::kFogDensity, {}, 0.002f, false},
      {"Fog.WaterDensity", 0.002f, P::kFogDensity2, {}, 0.000004f, false},
      {"Fog.ColorG", 0.5f, P::kFogColor, {1, 0.5f, 0, 1}, 0, true},
      {"Water.ProjectionScale.X", 0.8f, P::kProjectionScale, {0.4f, 0.5f, 1, 1}, 0, true},
      {"Water.ProjectionScale.Z", 7.0f, P::kProjectionScale, {0.4f, 0.5f, 1, 1}, 0, true},
      {"Water.Bump.TexCoord.Tile", 9.0f, P::kBumpTexCoordTile, {}, 9.0f, false},
      {"Water.Bump.TexCoord.Correction_X", 0.25f, P::kBumpCorrection, {0.25f, 0.5f, 0.5f, 0}, 0, true},
      {"Water.Bump.Attenuation_HiQuality.Max", 300.0f, P::kBumpAttenuationMax, {}, 300.0f, false},
      {"Water.Refraction.Intensity", 0.7f, P::kRefractIntensityPixel, {}, 0.7f, false},
      {"Water.Refraction.FogColor.B", 0.25f, P::kRefractFogColor, {0, 1, 0.25f, 1}, 0, true},
      {"Water.Refraction.ShadeColor.R", 0.5f, P::kRefractShadeColor, {0.5f, 1, 0, 1}, 0, true},
      {"Water.Refraction.Attenuation", 2.5f, P::kRefractAttenuation, {}, 2.5f, false},
      {"Water.Reflection.Intensity", 0.3f, P::kReflectIntensityPixel, {}, 0.3f, false},
      {"Water.Reflection.FresnelPow", 5.0f, P::kFresnelPow, {}, 5.0f, false},
      {"Water.Reflection.Color.B", 0.75f, P::kReflectShadeColor, {1, 0, 0.75f, 1}, 0, true},
      {"Water.Reflection.Contrast", 1.5f, P::kReflectionContrast, {}, 1.5f, false},
      {"Water.Reflection.Brightness", 0.6f, P::kReflectionBrightness, {}, 0.6f, false},
      {"Water.Reflection.PlanarVsCubemapFactor", 1.0f, P::kPlanarVsCubemapFactor, {}, 1.0f, false},
  };
  for (const Row& e : rows) {
    SCOPED_TRACE(std::string(e.name) + " -> " + P::GetSemanticName(e.semantic));
    // Checked before the edit so that a constant missing from the effect is reported as such and
    // not as a wrong value of -1.
    ASSERT_NE(pond.GetHandle(e.semantic), nullptr);
    Edit(e.name, e.value);
    if (e.isVector) {
      const D3DXVECTOR4 v = Vector(pond, e.semantic);
      EXPECT_NEAR(v.x, e.vector.x, 1e-6);
      EXPECT_NEAR(v.y, e.vector.y, 1e-6);
      EXPECT_NEAR(v.z, e.vector.z, 1e-6);
      EXPECT_NEAR(v.w, e.vector.w, 1e-6);
    } else {
      // The tolerance is this tight because the squared fog density is only 4e-6; the 1e-6 used
      // for vectors would let an error of a quarter pass.
      EXPECT_NEAR(Float(pond, e.semantic), e.scalar, 1e-9);
    }
  }
  // Names that only store: the bump speeds and the depth factor, read each frame by the passes.
  Edit("Water.Bump.TexCoord.Displ_2X", -0.3f);
  EXPECT_FLOAT_EQ(pond.m_BumpSpeeds[1].x, -0.3f);
  Edit("Water.Refraction.DepthFactor", 0.05f);
  EXPECT_FLOAT_EQ(pond.m_fDepthFactor, 0.05f);
  Edit("Water.ClipPlaneShift", 1000.0f);
  EXPECT_FLOAT_EQ(pond.m_fClipPlaneShift, 1000.0f);
}

TEST_F(WaterSurfaceTest, AnEditBeforeTheFirstCompileIsPushedByIt) {
  CWaterfallPond pond;
  MakePond(pond, false);
  Edit("Water.Reflection.FresnelPow", 4.5f);
  // There is no effect yet, so the handler can only store the value in the member; the compile in
  // the next frame has to push it.
  EXPECT_EQ(pond.m_pEffect, nullptr);
  EXPECT_FLOAT_EQ(pond.m_fFresnelPow, 4.5f);
  RenderFrame(pond);
  EXPECT_FLOAT_EQ(Float(pond, CWaterfallPond::kFresnelPow), 4.5f);
}

// Rebuilds bind again without piling up handlers, and the surface's handlers go with it.
TEST_F(WaterSurfaceTest, RebuildsKeepOneHandlerPerValueAndDestructionRemovesThem) {
  // Counts are compared with this starting value, so links that were in the tree before the pond
  // do not matter.
  const size_t before = m_Tuning.GetLinkEntryCount();
  size_t bound = 0;
  {
    // The inner scope ends the pond's life before the final count is taken.
    CWaterfallPond pond;
    MakePond(pond);
    bound = m_Tuning.GetLinkEntryCount();
    EXPECT_GT(bound, before);
    for (int i = 0; i < 3; ++i) {
      // Losing the device makes the next frame build the effect again. If binding did not replace
      // the earlier handlers, the count would grow with each round.
      pond.OnLostDevice();
      RenderFrame(pond);
      EXPECT_EQ(m_Tuning.GetLinkEntryCount(), bound) << "rebuild " << i;
    }
    // A switch changed before a rebuild takes effect there: the specular names join.
    pond.m_bUseSpecularLight = true;
    pond.m_bDirty = true;
    RenderFrame(pond);
    EXPECT_TRUE(m_Tuning.HasParameter("Water.Specular.Level"));
    EXPECT_GT(m_Tuning.GetLinkEntryCount(), bound);
  }
  // The tree outlives the pond, so a handler left behind would write into a destroyed object on
  // the edit that follows.
  EXPECT_EQ(m_Tuning.GetLinkEntryCount(), before);
  // An edit after the surface is gone reaches nothing of it.
  Edit("Water.Reflection.FresnelPow", 2.0f);
}

// The offsets advance by frame length x speed and wrap by whole repeats: after a simulated year they are
// still the fraction of speed x time, never a number that has lost its precision.
TEST_F(WaterSurfaceTest, BumpOffsetsStayBoundedOverALongRun) {
  CWaterfallPond pond;
  MakePond(pond);
  // The speeds cover a forward and a slow backward scroll, a fast backward one, a zero component
  // and the default, so both directions of the wrap are used.
  pond.m_BumpSpeeds[0] = D3DXVECTOR2(0.37f, -0.011f);
  pond.m_BumpSpeeds[1] = D3DXVECTOR2(-1.9f, 0);
  pond.m_BumpSpeeds[2] = D3DXVECTOR2(0.1f, 0.1f);
  // MakePond has rendered a frame already and may have moved the offsets; the comparison with
  // speed x time needs a start at zero.
  for (int i = 0; i < 3; ++i) pond.m_BumpOffsets[i] = D3DXVECTOR2(0, 0);
  // A zero-length frame leaves them where they are.
  m_Clock.SetSpeed(0.0f);
  pond.SetFrameParameters();
  EXPECT_EQ(pond.m_BumpOffsets[0], D3DXVECTOR2(0, 0));

  const float step = 0.04f;
  m_Clock.SetSpeed(step);
  // 200000 frames of 0.04 seconds are about 8000 seconds.
  const int frames = 200000;
  // The start values are swapped on purpose, so that the first offsets seen replace them.
  float lowest = 1, highest = 0;
  for (int f = 0; f < frames; ++f) {
    pond.SetFrameParameters();
    for (const D3DXVECTOR2& o : pond.m_BumpOffsets) {
      lowest = std::min({lowest, o.x, o.y});
      highest = std::max({highest, o.x, o.y});
    }
  }
  EXPECT_GE(lowest, 0.0f);
  // The upper end is excluded: an offset of one full period must have become 0.
  EXPECT_LT(highest, CWaterfallPond::kBumpPeriod);
  // A negative speed scrolls backwards: the offset is the wrapped fraction of speed x time.
  const double t = static_cast<double>(frames) * step;
  // Distance on the circle of one repeat (0.9999 and 0.0001 are neighbours).
  auto apart = [](double a, double x) {
    // Takes the fraction of x with floor, which also works for negative values. For a = 0.9999 and
    // x = -1.9999 the fraction is 0.0001, d is 0.9998, and the shorter way round gives 0.0002.
    const double d = std::fabs(a - (x - std::floor(x)));
    return std::min(d, 1 - d);
  };
  // At about 8000 seconds all three products lie next to whole numbers: -15200, -88 and 2960. The
  // offsets may therefore sit on either side of the wrap, where a plain difference could come out
  // close to 1.
  EXPECT_LT(apart(pond.m_BumpOffsets[1].x, -1.9 * t), 2e-3);
  EXPECT_LT(apart(pond.m_BumpOffsets[0].y, -0.011 * t), 2e-3);
  EXPECT_LT(apart(pond.m_BumpOffsets[0].x, 0.37 * t), 2e-3);
  // The effect must hold the wrapped offset of the latest frame, compared exactly because it is
  // pushed without further arithmetic.
  const D3DXVECTOR4 pushed = Vector(pond, CWaterfallPond::kBumpTexCoordDispl1);
  EXPECT_EQ(pushed.x, pond.m_BumpOffsets[0].x);
  EXPECT_EQ(pushed.y, pond.m_BumpOffsets[0].y);

  // Frames of an hour each for a year: still inside one repeat.
  m_Clock.SetSpeed(3600.0f);
  // 8760 frames of 3600 seconds. At speed -1.9 a single frame moves 6840 repeats, so the wrap has
  // to remove any number of whole repeats at once; adding or subtracting one would not bring the
  // offset back into range.
  for (int f = 0; f < 24 * 365; ++f) pond.SetFrameParameters();
  for (const D3DXVECTOR2& o : pond.m_BumpOffsets) {
    EXPECT_GE(o.x, 0.0f);
    EXPECT_LT(o.x, 1.0f);
    EXPECT_GE(o.y, 0.0f);
    EXPECT_LT(o.y, 1.0f);
  }
}

TEST_F(WaterSurfaceTest, TheSpecularLightNeedsALightSystemWithALight) {
  CWaterfallPond pond;
  pond.m_bUseSpecularLight = true;
  MakePond(pond);
  EXPECT_NE(NewLog().find("Error: WaterfallPond need to set light system.\n"), std::string::npos);
  // The frame inside MakePond found no light system, so it switched the light off and marked the
  // effect dirty. The next frame then compiles a version that can be drawn without a light.
  EXPECT_FALSE(pond.m_bUseSpecularLight);
  EXPECT_TRUE(pond.m_bDirty);
  RenderFrame(pond);  // compiles without the light pass
  D3DXTECHNIQUE_DESC desc{};
  ASSERT_NE(pond.m_pEffect, nullptr);
  pond.m_pEffect->GetTechniqueDesc(pond.m_pEffect->GetCurrentTechnique(), &desc);
  EXPECT_EQ(desc.Passes, 1u);

  LightSystem lights;
  pond.m_pLightSystem = &lights;
  // The failed attempt cleared the switch, so each stage has to set it again along with the dirty
  // flag.
  pond.m_bUseSpecularLight = true;
  pond.m_bDirty = true;
  // Moves the start of NewLog to the end of the log, so the messages of the previous stage cannot
  // satisfy or spoil the checks of this one.
  m_LogStart = g_Log.GetText().size();
  RenderFrame(pond);
  EXPECT_NE(
      NewLog().find("Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) "
                    "hasn't light sources.\n"),
      std::string::npos);
  EXPECT_FALSE(pond.m_bUseSpecularLight);

  ScenePack::Light message;
  message.mutable_object()->set_name("Moon");
  Light moon(message);
  moon.m_Light.Position = {1, 2, 3};
  moon.m_Light.Specular = {0.5f, 0.25f, 1, 1};
  // The list holds a pointer to the local light, so the light must live through the frames
  // rendered below.
  lights.m_ActiveLights.push_back(&moon);
  pond.m_bUseSpecularLight = true;
  pond.m_bDirty = true;
  m_LogStart = g_Log.GetText().size();
  RenderFrame(pond);  // compiles with the light pass
  RenderFrame(pond);
  // The switch staying on and the log staying free of errors show that neither fallback was taken.
  EXPECT_TRUE(pond.m_bUseSpecularLight);
  EXPECT_EQ(NewLog().find("Error:"), std::string::npos);
  const D3DXVECTOR4 position = Vector(pond, CWaterfallPond::kLightPosition);
  // Only the three coordinates are compared; the fourth component is left open.
  EXPECT_EQ(D3DXVECTOR3(position.x, position.y, position.z), D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(Vector(pond, CWaterfallPond::kLightColor), D3DXVECTOR4(0.5f, 0.25f, 1, 1));
}

TEST_F(WaterSurfaceTest, ProjectionSettersStoreAndPushTheirForms) {
  CWaterfallPond pond;
  MakePond(pond);
  pond.SetProjectionScale(2, 4, 3, 5);
  pond.SetProjectionShift(0.5f, 0.25f);
  // The members keep the arguments as given, while the effect gets a derived form: the scale (2,
  // 4, 3, 5) arrives as (1, 2, 1, 1), with X and Y halved and the rest fixed at 1, and the shift
  // arrives with its Y negated.
  EXPECT_EQ(pond.m_vProjectionScale, D3DXVECTOR4(2, 4, 3, 5));
  EXPECT_EQ(pond.m_vProjectionShift, D3DXVECTOR4(0.5f, 0.25f, 0, 0));
  EXPECT_EQ(Vector(pond, CWaterfallPond::kProjectionScale), D3DXVECTOR4(1, 2, 1, 1));
  EXPECT_EQ(Vector(pond, CWaterfallPond::kProjectionShift), D3DXVECTOR4(0.5f, -0.25f, 0, 0));
}

}  // namespace

namespace {

// The XML effects of the water: found by name or by the maps of the surface that wears them, with their
// shaders built on the device (a shader that fails is logged and its technique dropped).
TEST_F(WaterSurfaceTest, TheDepthAndMistEffectsLoadWithTheirShaders) {
  EffectManager* manager = EffectManager::GetInstance(Storage::GetMainStorage());
  Effect* depth = manager->GetEffectByName("WaterDepth");
  ASSERT_NE(depth, nullptr);
  ASSERT_EQ(depth->m_Techniques.size(), 1u);
  EXPECT_EQ(depth->m_Techniques[0].GetName(), "Depth");
  EXPECT_EQ(depth->m_Techniques[0].GetPassCount(), 1u);
  // A variable that the technique does not use is missing from this map, so a renamed or dropped
  // parameter shows up here by name.
  for (const char* name : {"WorldMatrix", "ViewProjectionMatrix", "EyePosition", "WaterPosition",
                           "DepthFactor", "ClipPlane", "Diffuse"})
    EXPECT_TRUE(depth->m_Techniques[0].m_VariableUses.count(name)) << name;

  const std::vector<std::string> maps = {GetMapEffectName(MAP_DIFFUSE), GetMapEffectName(MAP_BUMP),
                                         GetMapEffectName(MAP_PROJECTION)};
  // Both the maps and the name have to fit: the same name with only the diffuse and bump maps
  // finds nothing at the end of this case.
  Effect* mist = manager->FindEffect(maps, "WaterFog");
  ASSERT_NE(mist, nullptr);
  EXPECT_EQ(mist->GetName(), "WaterFog");
  ASSERT_EQ(mist->m_Techniques.size(), 1u);
  for (const char* name :
       {"FogParams2", "Wave1Params", "Wave2Params", "SceneSize", "Projection", "Bump", "Time"})
    EXPECT_TRUE(mist->m_Techniques[0].m_VariableUses.count(name)) << name;
  // A failed shader only leaves a message in the log, so the text is searched as well as the
  // techniques being counted.
  EXPECT_EQ(NewLog().find("Messages on load effect file"), std::string::npos) << NewLog();
  // Without the fog map the surface is not the mist's.
  EXPECT_EQ(manager->FindEffect({GetMapEffectName(MAP_DIFFUSE), GetMapEffectName(MAP_BUMP)}, "WaterFog"),
            nullptr);
}

}  // namespace
