// Materials against the effect library: effect choice by maps and set name, the values each pass sends,
// per-light passes and the diffuse mix modes.
#include "MaterialsFixture.h"
#include "TestSupport.h"

#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/TuningControl.h>
#include <Scene.pb.h>

#include <cstring>
#include <map>

#include <memory>
#include <string>
#include <vector>

// Fixture that gives each test a small texture, a render manager with all lights off, and a list
// that owns the materials it makes. Tests build materials with Make, call Apply on them and then
// look at the render manager's states, the recorded device calls or the log.
class MaterialTest : public MaterialsTest {
 protected:
  void SetUp() override {
    MaterialsTest::SetUp();
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pTexture, nullptr),
              D3D_OK);
    // The number of passes of a per-light material depends on the enabled lights, so a slot left
    // on by another test would change the expected counts.
    for (auto& light : Manager()->m_Lights) light.m_bEnabled = FALSE;
    Manager()->m_pLightSystem = nullptr;
  }
  void TearDown() override {
    // Materials go before the effect manager they take their effects from, and before the texture
    // that their frames were given. The base fixture comes last.
    m_Materials.clear();
    // Drops the manager together with its set name and storage, so that "HW" from one test does
    // not affect the effect choice in the next.
    EffectManager::DestroyInstance();
    for (auto& light : Manager()->m_Lights) light.m_bEnabled = FALSE;
    if (m_pTexture) m_pTexture->Release();
    MaterialsTest::TearDown();
  }

  // A material with a frame in each of the given slots.
  Material* Make(const std::vector<MapId>& slots) {
    // The list owns the material, and the raw pointer returned stays valid until m_Materials is
    // cleared. Adding further materials does not move it, because the list holds pointers.
    m_Materials.push_back(std::make_unique<Material>());
    Material* material = m_Materials.back().get();
    material->m_strName = "Test";
    for (MapId id : slots) {
      material->m_Effect.GetMap(id)->AddFrame(m_pTexture);
      // The effect choice goes by this flag; the clone test below clears it for the light map and
      // gets another effect.
      material->m_Effect.SetPresent(id, true);
    }
    return material;
  }

  // Returns the whole log. Tests that look for new text note the length beforehand and search from
  // there, so that an equal message from an earlier step does not count.
  static std::string LogText() { return g_Log.GetText(); }
  bool HasCall(const char* name, std::initializer_list<double> args) const {
    return dmplat::D3D9HasCall(m_pDevice, name, args);
  }
  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  // The last value the device received for a render state.
  double LastRenderState(D3DRENDERSTATETYPE state) const {
    // Stays -1 when the state was never sent. Later calls overwrite the value, so the last one
    // wins.
    double value = -1;
    for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice))
      if (call.name == "SetRenderState" && call.args.size() == 2 && call.args[0] == state)
        value = call.args[1];
    return value;
  }

  // Switches on the first `count` slots and leaves the rest as they are. Each light has its own
  // position, light 2 at (2, 20, 1), so a test can tell from the value sent which light a pass
  // used.
  void EnableLights(int count) {
    for (int i = 0; i < count; ++i) {
      CRenderManager::CLightSlot& slot = Manager()->m_Lights[i];
      slot.m_bEnabled = TRUE;
      // Clears what is not set below, so Attenuation2 and Range are zero.
      slot.m_Light = D3DLIGHT9{};
      slot.m_Light.Type = D3DLIGHT_POINT;
      slot.m_Light.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
      slot.m_Light.Position = {float(i), float(10 * i), 1.0f};
      slot.m_Light.Attenuation0 = 1.0f;
      slot.m_Light.Attenuation1 = 0.5f;
    }
  }

  IDirect3DTexture9* m_pTexture = nullptr;
  // Owns what Make returns. Tests that replace the effect manager clear the list first, so no
  // material outlives the manager it was set up with.
  std::vector<std::unique_ptr<Material>> m_Materials;
};

// One row of the choice table: the set name and name template to ask with, the maps that are
// present, and the effect expected for them.
struct ChoiceCase {
  const char* m_pSetName;
  const char* m_pTemplate;
  std::vector<MapId> m_Slots;
  const char* m_pEffect;  // empty: nothing found
};

// Besides the plain matches, the rows show that the order of the maps does not matter, that
// MAP_DIFFUSEALPHA alone finds the effect for a diffuse map, and that a set without a matching
// effect falls back to the unprefixed one.
TEST_F(MaterialTest, EffectChoiceByMapsTemplateAndSetName) {
  const ChoiceCase cases[] = {
      {"", "Basic.*", {MAP_DIFFUSE}, "Basic_D"},
      {"", "Basic.*", {MAP_DIFFUSE, MAP_LIGHT}, "Basic_DL"},
      {"", "Basic.*", {MAP_LIGHT, MAP_DIFFUSE}, "Basic_DL"},
      {"", "Basic.*", {MAP_DIFFUSE, MAP_ALPHA}, "Basic_DA"},
      {"", "Basic.*", {MAP_DIFFUSEALPHA}, "Basic_D"},
      {"", "Basic.*", {MAP_DIFFUSE, MAP_ENVIRONMENT}, "Basic_DE"},
      {"", "Basic.*", {MAP_DIFFUSE, MAP_BUMP}, "Basic_DB"},
      {"", "Basic.*", {MAP_DIFFUSE, MAP_ENVIRONMENT, MAP_BUMP}, "Basic_DEB"},
      {"", "Basic.*", {MAP_LIGHT}, ""},
      {"", "OmniPass.*", {MAP_DIFFUSE}, "OmniPass_D"},
      {"", "OmniPass.*", {MAP_DIFFUSE, MAP_BUMP}, "OmniPass_DB"},
      {"", "MatDiffMix.*", {MAP_DIFFUSE, MAP_DIFFUSE2}, "MatDiffMix_DD2"},
      {"HW", "Basic.*", {MAP_DIFFUSE}, "HW.Basic_D"},
      {"HW", "Basic.*", {MAP_DIFFUSE, MAP_LIGHT}, "HW.Basic_DL"},
      {"HW", "Basic.*", {MAP_DIFFUSE, MAP_ALPHA}, "HW.Basic_DA"},
      {"HW", "Basic.*", {MAP_DIFFUSE, MAP_BUMP}, "HW.Basic_DB"},
      {"HW", "Basic.*", {MAP_DIFFUSE, MAP_ENVIRONMENT, MAP_BUMP}, "HW.Basic_DEB"},
      {"HW", "Basic.*", {MAP_DIFFUSE, MAP_ENVIRONMENT}, "Basic_DE"},  // no HW version: the plain one
      {"HW", "OmniPass.*", {MAP_DIFFUSE}, "OmniPass_D"},
  };
  for (const ChoiceCase& c : cases) {
    // Each row starts with a new manager, otherwise the set name of an earlier row would still
    // apply. The materials of the previous row are already gone by then.
    EffectManager::DestroyInstance();
    if (*c.m_pSetName)
      EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName(c.m_pSetName);
    Material* material = Make(c.m_Slots);
    material->SetEffectNameTemplate(c.m_pTemplate);
    const size_t logBefore = LogText().size();
    material->UpdateEffect();
    const std::string what = std::string(c.m_pSetName) + " " + c.m_pTemplate + " -> " + c.m_pEffect;
    // An empty string, tested by its first character, marks the row for which no effect may be
    // found.
    if (*c.m_pEffect) {
      EXPECT_TRUE(material->IsReady()) << what;
      EXPECT_EQ(material->m_Effect.GetName(), c.m_pEffect) << what;
      EXPECT_EQ(material->Apply(m_pDevice, 0), S_OK) << what;
    } else {
      EXPECT_FALSE(material->IsReady()) << what;
      // The expected message is spelled out for the light-map row, the one row without an effect.
      // Another such row would need its own text.
      EXPECT_NE(
          LogText().find("Test: FAILED to find suitable effect \"Basic.*\" with maps: Light\n", logBefore),
          std::string::npos);
      // Cleared so that the count below covers only the failing Apply, which must return before it
      // sends the material to the device.
      ClearRecording();
      EXPECT_EQ(material->Apply(m_pDevice, 0), E_FAIL);
      EXPECT_EQ(Calls("SetMaterial"), 0u);
    }
    m_Materials.clear();
  }
}

// Sets map and material values that differ from each other and checks that each arrives in its own
// state. No template is given, and a diffuse and a light map then lead to Basic_DL.
TEST_F(MaterialTest, FixedFunctionPassSendsTheMapValues) {
  Material* material = Make({MAP_DIFFUSE, MAP_LIGHT});
  // The alpha goes into the top byte of the texture factor: 128 is 0x80, hence 0x80000000 below.
  material->m_Effect.m_DiffuseMap.SetAlpha(128);
  material->m_Effect.m_DiffuseMap.m_AddressU = D3DTADDRESS_CLAMP;
  // Differs from the light map's stage number, 1, so the check below can tell the map's own index
  // from one that merely follows the stage.
  material->m_Effect.m_LightMap.m_wTexCoordIndex = 2;
  material->m_bTwoSided = false;
  material->m_dwAlphaRef = 0x40;
  ClearRecording();
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  EXPECT_EQ(material->m_Effect.GetName(), "Basic_DL");
  EXPECT_EQ(LastRenderState(D3DRS_TEXTUREFACTOR), 0x80000000u);
  // The material was made one-sided above, so back faces are culled. The shader test further down
  // leaves m_bTwoSided at its default and expects no culling.
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
  EXPECT_EQ(LastRenderState(D3DRS_ALPHAREF), 0x40);
  EXPECT_TRUE(HasCall("SetMaterial", {}));
  EXPECT_TRUE(HasCall("SetTexture", {0, 1}));
  EXPECT_TRUE(HasCall("SetTexture", {1, 1}));
  EXPECT_TRUE(HasCall("SetSamplerState", {0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}));
  EXPECT_TRUE(HasCall("SetTextureStageState", {1, D3DTSS_TEXCOORDINDEX, 2}));
  EXPECT_EQ(Manager()->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE2X));
  // Stage 2 is switched off after the last stage the pass uses.
  EXPECT_EQ(Manager()->GetTextureStageState(2, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
}

TEST_F(MaterialTest, ShaderPassSendsTheConstants) {
  // The set name has to be in place before Apply chooses the effect, or the plain Basic_D would be
  // found.
  EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
  Material* material = Make({MAP_DIFFUSE});
  EnableLights(1);
  D3DXMATRIX world, view, projection;
  // The translation and the scaling do not commute, so a wrong order is noticed: world * view
  // moves by (2, 4, 6), while view * world would move by (1, 2, 3).
  D3DXMatrixTranslation(&world, 1, 2, 3);
  D3DXMatrixScaling(&view, 2, 2, 2);
  D3DXMatrixIdentity(&projection);
  Manager()->SetTransform(D3DTS_WORLD, &world);
  Manager()->SetTransform(D3DTS_VIEW, &view);
  Manager()->SetTransform(D3DTS_PROJECTION, &projection);
  ClearRecording();
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  ASSERT_EQ(material->m_Effect.GetName(), "HW.Basic_D");
  Technique* technique = material->GetTechnique();
  D3DXMATRIX expected;
  const D3DXMATRIX product = world * view * projection;
  // The variable is expected to hold the transposed product, so the translation stands in the last
  // column and each of the four registers is one row of it.
  D3DXMatrixTranspose(&expected, &product);
  EXPECT_EQ(technique->GetVariable("WorldViewProjectionMatrix")->GetMatrix(), expected);
  const D3DXVECTOR4 position = technique->GetVariable("LightPosition")->GetVector();
  // Light 0 from EnableLights sits at (0, 0, 1).
  EXPECT_EQ(position, D3DXVECTOR4(0, 0, 1, 0));
  const D3DXVECTOR4 diffuse = technique->GetVariable("LightMaterialDiffuse")->GetVector();
  // This is the light's own diffuse colour, so the material's default colours must leave it
  // unchanged.
  EXPECT_EQ(diffuse, D3DXVECTOR4(0.5f, 0.25f, 1.0f, 1.0f));
  // The first three components match the light's attenuation factors 1, 0.5 and 0; the third is
  // zero because EnableLights does not set it.
  EXPECT_EQ(technique->GetVariable("LightRangeValues")->GetVector(), D3DXVECTOR4(1, 0.5f, 0, 0.08f));
  // WorldViewProjectionMatrix in c0-c3; the lit colour goes through texture stage 0.
  EXPECT_TRUE(HasCall("SetVertexShaderConstantF", {0, 4}));
  // Equal counts mean that no vertex shader is set without its vertex declaration.
  EXPECT_EQ(Calls("SetVertexShader"), Calls("SetVertexDeclaration"));
  EXPECT_TRUE(HasCall("SetPixelShader", {0}));
  EXPECT_EQ(Manager()->GetTextureStageState(0, D3DTSS_COLORARG2), DWORD(D3DTA_DIFFUSE));
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
}

// The parameter is the number of enabled lights.
class OmniPassTest : public MaterialTest, public testing::WithParamInterface<int> {};

TEST_P(OmniPassTest, OneAmbientPassThenOnePassPerLight) {
  const int lights = GetParam();
  EnableLights(lights);
  Material* material = Make({MAP_DIFFUSE});
  material->SetEffectNameTemplate("OmniPass.*");
  material->UpdateEffect();
  ASSERT_TRUE(material->IsReady());
  ASSERT_TRUE(material->m_Effect.m_bOmniPass);
  EXPECT_EQ(material->m_Effect.m_AmbientTechnique.m_Passes.size(), 1u);
  // Pass 0 is the ambient one, so three lights give four passes.
  ASSERT_EQ(material->GetNumPasses(), static_cast<UINT>(1 + lights));
  Technique* technique = material->GetTechnique();
  for (UINT p = 0; p < material->GetNumPasses(); ++p) {
    ClearRecording();
    // Each pass runs between a push and a pop, so the states it sets do not carry over into the
    // checks of the next one.
    Manager()->PushStates();
    ASSERT_EQ(material->Apply(m_pDevice, p), S_OK);
    // Only the ambient pass writes depth. The light passes draw the same surface again on top of
    // it.
    EXPECT_EQ(Manager()->GetRenderState(D3DRS_ZWRITEENABLE), DWORD(p == 0 ? TRUE : FALSE)) << p;
    const float bias = p == 0 ? 0.0f : 0.001f;
    DWORD bits;
    // Direct3D 9 takes this float state as a DWORD with the same bits, so the expected value is
    // copied bit for bit and not converted.
    std::memcpy(&bits, &bias, sizeof(bits));
    EXPECT_EQ(Manager()->GetRenderState(D3DRS_DEPTHBIAS), bits) << p;
    if (p == 0) {
      // The ambient pass: texture factor, lighting off.
      EXPECT_EQ(Manager()->GetTextureStageState(0, D3DTSS_COLORARG2), DWORD(D3DTA_TFACTOR));
      EXPECT_EQ(Manager()->GetRenderState(D3DRS_LIGHTING), DWORD(FALSE));
    } else {
      // Pass p belongs to light p - 1: pass 3 must send the position of light 2, (2, 20, 1).
      const int light = static_cast<int>(p) - 1;
      EXPECT_EQ(technique->GetVariable("LightPosition")->GetVector(),
                D3DXVECTOR4(float(light), float(10 * light), 1, 0))
          << p;
      // With ONE as the destination factor the light's contribution is added to what the earlier
      // passes drew.
      EXPECT_EQ(Manager()->GetRenderState(D3DRS_DESTBLEND), DWORD(D3DBLEND_ONE)) << p;
    }
    Manager()->PopStates();
  }
}

// These counts lead to 2, 4 and 9 passes.
INSTANTIATE_TEST_SUITE_P(Lights, OmniPassTest, testing::Values(1, 3, 8));

// With no light enabled only the ambient pass is counted. Asking for pass 1 all the same still
// returns S_OK and leaves a message in the log, so a caller cannot detect this from the result.
TEST_F(MaterialTest, OmniPassWithoutLightsDrawsAmbientAndLogsAStrayLightPass) {
  Material* material = Make({MAP_DIFFUSE});
  material->SetEffectNameTemplate("OmniPass.*");
  material->UpdateEffect();
  ASSERT_EQ(material->GetNumPasses(), 1u);
  const size_t before = LogText().size();
  EXPECT_EQ(material->Apply(m_pDevice, 1), S_OK);
  EXPECT_NE(LogText().find("FAILED to setup advanced lighting technique: can't find any light source for "
                           "material Test.\n",
                           before),
            std::string::npos);
}

// One row of the mix table: the metadata, the two parameter values it must lead to, and the pieces
// of text expected in the generated effect and in the log.
struct MixCase {
  const char* m_pMetadata;
  int m_iType;
  int m_iIndex;
  const char* m_pMix;      // body of the shader's Mix function
  const char* m_pFormula;  // the blend function's formula, from BlendModes.lua
  const char* m_pLog;      // expected log text, or empty
};

// The first five rows cover the modes 1 to 5. They also show how an index is read: missing gives
// 0, 1.9 is cut to 1 and true counts as 1. The last two are bad input: mode names are
// case-sensitive and an unknown one falls back to MULTIPLY, while an index that is no number falls
// back to 0, both with a message.
TEST_F(MaterialTest, DiffuseMixModesFromMetadata) {
  const MixCase cases[] = {
      {R"({"diffuseMixMode": "MULTIPLY"})", 1, 0, "return BlendMultiply(a, b);", "return base * blend;", ""},
      {R"({"diffuseMixMode": "OVERLAY"})", 2, 0, "return BlendOverlay(a, b);", "step(0.5, base)", ""},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": 1})", 3, 1, "return BlendAdd(a, b);",
       "saturate(base + blend)", ""},
      {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": 1.9})", 4, 1, "return BlendColor(a, b);",
       "saturate(blend * (BlendLum(base) / max(BlendLum(blend), 0.001)))", ""},
      {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": true})", 5, 1, "return BlendScreen(a, b);",
       "1.0 - (1.0 - base) * (1.0 - blend)", ""},
      {R"({"diffuseMixMode": "overlay"})", 1, 0, "return BlendMultiply(a, b);", "return base * blend;",
       "Error: Unknown color mix mode: overlay in material Test.\n"},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": "two"})", 3, 0, "return BlendAdd(a, b);",
       "saturate(base + blend)", "Error: diffuseMixIndex of material Test is not a number: \"two\"\n"},
  };
  for (const MixCase& c : cases) {
    Material* material = Make({MAP_DIFFUSE});
    material->m_Metadata = nlohmann::json::parse(c.m_pMetadata);
    const size_t before = LogText().size();
    ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK) << c.m_pMetadata;
    // No template is set, so the metadata alone moves the material from Basic_D to the mix effect.
    EXPECT_EQ(material->m_Effect.GetName(), "MatDiffMix_D") << c.m_pMetadata;
    EXPECT_EQ(material->m_Parameters["MatDiffMixType"].m_iValue, c.m_iType) << c.m_pMetadata;
    EXPECT_EQ(material->m_Parameters["MatDiffMixIndex"].m_iValue, c.m_iIndex) << c.m_pMetadata;
    const std::string& result = material->m_Effect.m_MetaText.GetResult();
    EXPECT_NE(result.find(c.m_pMix), std::string::npos) << c.m_pMetadata;
    EXPECT_NE(result.find(c.m_pFormula), std::string::npos) << c.m_pMetadata;
    EXPECT_EQ(LogText().find("Error CLuaMetaText::Update", before), std::string::npos) << c.m_pMetadata;
    // The index swaps the arguments: 0 mixes the lower layer with the upper one, 1 the upper with
    // the lower. This matters for modes such as COLOR, whose formula treats its two inputs
    // differently.
    EXPECT_NE(result.find(c.m_iIndex ? "Mix(upper.rgb, lower.rgb)" : "Mix(lower.rgb, upper.rgb)"),
              std::string::npos)
        << c.m_pMetadata;
    // Rows without expected text are checked only for the absence of a Lua error, above.
    if (*c.m_pLog) {
      EXPECT_NE(LogText().find(c.m_pLog, before), std::string::npos) << c.m_pMetadata;
    }
    m_Materials.clear();
  }
}

// The material compiles its meta effect with the libraries of the effect manager's storage.
TEST_F(MaterialTest, MixModeWithoutBlendLibraryLogsTheLuaError) {
  HidingStorage storage("BlendModes.lua");
  // The existing manager has to go first, so that the next GetInstance creates one over the hiding
  // storage.
  EffectManager::DestroyInstance();
  EffectManager::GetInstance(&storage);
  Material* material = Make({MAP_DIFFUSE});
  material->m_Metadata = nlohmann::json::parse(R"({"diffuseMixMode": "COLOR"})");
  const size_t before = LogText().size();
  // The result is not checked: the effect is still found by name, and the failure must show in the
  // log and in the generated text.
  material->Apply(m_pDevice, 0);
  EXPECT_EQ(material->m_Effect.GetName(), "MatDiffMix_D");
  EXPECT_NE(LogText().find("Error CLuaMetaText::Update in block:", before), std::string::npos);
  EXPECT_EQ(material->m_Effect.m_MetaText.GetResult().find("BlendColor"), std::string::npos);
  // The storage is a local of this test, so the materials and the manager that uses it must be
  // gone before the test returns; TearDown would come too late.
  m_Materials.clear();
  EffectManager::DestroyInstance();
}

// Materials a and b have the same mode and must share a compiled shader, while c differs in its
// mode alone and must get its own.
TEST_F(MaterialTest, EqualParametersShareOneCompilation) {
  Material* a = Make({MAP_DIFFUSE});
  Material* b = Make({MAP_DIFFUSE});
  Material* c = Make({MAP_DIFFUSE});
  a->m_Metadata = nlohmann::json::parse(R"({"diffuseMixMode": "OVERLAY"})");
  b->m_Metadata = a->m_Metadata;
  c->m_Metadata = nlohmann::json::parse(R"({"diffuseMixMode": "SCREEN"})");
  for (Material* m : {a, b, c}) ASSERT_EQ(m->Apply(m_pDevice, 0), S_OK);
  EffectManager* manager = EffectManager::GetInstance(Storage::GetMainStorage());
  const std::string file = a->m_Effect.m_strFileName;
  // The key is made of the effect file and the values of the variables its text reads. With only a
  // diffuse map these are its coordinate index and the two mix parameters; 2 stands for OVERLAY
  // and 5 for SCREEN.
  std::map<std::string, int> overlay = {
      {"DiffuseTexCoordIndex", 0}, {"MatDiffMixIndex", 0}, {"MatDiffMixType", 2}};
  std::map<std::string, int> screen = overlay;
  screen["MatDiffMixType"] = 5;
  EXPECT_NE(manager->FindCompiledMetaEffect(MetaEffectKey(file, overlay)), nullptr);
  EXPECT_NE(manager->FindCompiledMetaEffect(MetaEffectKey(file, screen)), nullptr);
  // Equal pointers mean that b took over the shader compiled for a.
  EXPECT_EQ(a->GetTechnique()->m_Passes[0].m_PixelShaders[0].m_pShader,
            b->GetTechnique()->m_Passes[0].m_PixelShaders[0].m_pShader);
  EXPECT_NE(a->GetTechnique()->m_Passes[0].m_PixelShaders[0].m_pShader,
            c->GetTechnique()->m_Passes[0].m_PixelShaders[0].m_pShader);
}

TEST_F(MaterialTest, ChangedTexCoordIndexRecompilesTheMetaEffect) {
  Material* material = Make({MAP_DIFFUSE});
  material->m_Metadata = nlohmann::json::parse(R"({"diffuseMixMode": "ADD"})");
  material->m_Effect.m_DiffuseMap.m_wTexCoordIndex = 1;
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  EXPECT_NE(material->m_Effect.m_MetaText.GetResult().find("DiffuseCoordinates(set1)"), std::string::npos);
  // Writing the field does not notify the material. The next Apply still succeeds but leaves the
  // material dirty, and the one after it generates the text anew, so the change takes two calls.
  material->m_Effect.m_DiffuseMap.m_wTexCoordIndex = 0;
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  EXPECT_TRUE(material->IsDirty());
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  EXPECT_NE(material->m_Effect.m_MetaText.GetResult().find("DiffuseCoordinates(set0)"), std::string::npos);
}

// A rebuilt effect drops the parameters' variables; the next compile still reads their values.
TEST_F(MaterialTest, MixTypeSurvivesARebuildNotice) {
  Material* material = Make({MAP_DIFFUSE});
  material->m_Metadata = nlohmann::json::parse(R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": 1})");
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  ASSERT_NE(material->m_Effect.m_MetaText.GetResult().find("return BlendOverlay(a, b);"), std::string::npos);
  // The new effect has nothing but its name, which is enough for the notice to make the material
  // dirty. The Apply that follows must again produce the text for OVERLAY with index 1.
  auto rebuilt = std::make_shared<Effect>();
  rebuilt->SetName("MatDiffMix_D");
  material->OnEffectUpdated(rebuilt);
  ASSERT_TRUE(material->IsDirty());
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  const std::string& result = material->m_Effect.m_MetaText.GetResult();
  EXPECT_NE(result.find("return BlendOverlay(a, b);"), std::string::npos) << result;
  EXPECT_NE(result.find("Mix(upper.rgb, lower.rgb)"), std::string::npos) << result;
}

// A meta effect of our own that prints what it reads into its technique's name and binds the diffuse
// coordinate index in its stage.
class MetaVariableTest : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    const std::string dir = dmtest::MakeTempDir("meta-variables");
    // CDATA keeps the lua element as plain text inside the name. With Custom 7 and coordinate
    // index 1 the block prints c7i1, so the generated text shows exactly which values were read.
    ASSERT_TRUE(dmtest::WriteFile(
        dir + "/coord.xml",
        "<Effect><Name>MetaCoord_D</Name><Condition><Texture>Diffuse</Texture></Condition>"
        "<Technique><Name><![CDATA[T<lua>print('c' .. Variable.Custom .. 'i' .. "
        "Variable.DiffuseTexCoordIndex)</lua>]]></Name><Pass><Stage><Texture Value=\"Variable:Diffuse\"/>"
        "<TextureStageState State=\"TexCoordIndex\" Value=\"Variable:DiffuseTexCoordIndex\"/></Stage>"
        "</Pass></Technique></Effect>"));
    m_Folder.SetPath(dir.c_str());
    m_Chain.AddStorage(&m_Folder, false);
    // The main storage stays in the chain, so the effect library can still be reached besides the
    // test's own effect.
    m_Chain.AddStorage(Storage::GetMainStorage(), false);
    EffectManager::DestroyInstance();
    EffectManager::GetInstance(&m_Chain);
  }
  void TearDown() override {
    m_Materials.clear();
    EffectManager::DestroyInstance();
    MaterialTest::TearDown();
  }
  Material* MakeCoordMaterial() {
    Material* material = Make({MAP_DIFFUSE});
    material->SetEffectNameTemplate("MetaCoord.*");
    // Not zero, so that an index that was lost and replaced by zero shows up in the printed text.
    material->m_Effect.m_DiffuseMap.m_wTexCoordIndex = 1;
    return material;
  }
  static std::string Result(Material* material) { return material->m_Effect.m_MetaText.GetResult(); }

  // Declared before the chain that refers to it, so the chain is destroyed first.
  Storage::CDiskStorage m_Folder;
  Storage::CMetaStorage m_Chain;
};

TEST_F(MetaVariableTest, ParameterSetBeforeTheFirstCompileIsRead) {
  Material* material = MakeCoordMaterial();
  // At this point the material has not chosen an effect yet, so the value must be kept until the
  // first compile asks for it.
  material->SetParameter("Custom", 7);
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  ASSERT_EQ(material->m_Effect.GetName(), "MetaCoord_D");
  EXPECT_NE(Result(material).find("c7i1"), std::string::npos) << Result(material);
  // The text reads Variable.Custom, so the parameter must be marked as one on which the generated
  // effect depends.
  EXPECT_TRUE(material->m_Parameters["Custom"].m_bUsedByMetaText);
  // Through a rebuild notice as well.
  auto rebuilt = std::make_shared<Effect>();
  rebuilt->SetName("MetaCoord_D");
  material->OnEffectUpdated(rebuilt);
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  EXPECT_NE(Result(material).find("c7i1"), std::string::npos) << Result(material);
}

TEST_F(MetaVariableTest, CoordinateIndexVariableKeepsTheMapsIndex) {
  Material* material = MakeCoordMaterial();
  // The second draw checks that the value is still the map's index once the material has been
  // drawn, and not reset in between.
  for (int draw = 0; draw < 2; ++draw) {
    ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
    ASSERT_NE(material->GetTechnique(), nullptr);
    EXPECT_EQ(material->GetTechnique()->GetVariable("DiffuseTexCoordIndex")->GetDWORD(), 1u) << draw;
  }
  EXPECT_TRUE(HasCall("SetTextureStageState", {0, D3DTSS_TEXCOORDINDEX, 1}));
  // Custom was never set here, and the text then reads it as 0 instead of failing.
  EXPECT_NE(Result(material).find("c0i1"), std::string::npos) << Result(material);
}

// Tuning links of a material's technique go to the technique the material would draw with, chosen again
// first when the material is dirty.
TEST_F(MetaVariableTest, TuningLinksFollowTheMaterialsCurrentTechnique) {
  Material* material = MakeCoordMaterial();
  material->SetParameter("Custom", 1);
  ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
  Technique* first = material->GetTechnique();
  ASSERT_NE(first, nullptr);
  // The effect declares nothing to tune, so a variable with one tunable component is added by
  // hand. The link's name is the prefix plus that component, Mat.Tint.Red.
  first->AddVariable("Tint", 0, "Tint.Red", "", "", "");
  TuningControl tuning;
  // Declared after the control it refers to, so the links are removed before the control is
  // destroyed.
  TuningControl::CLinkGroup links(&tuning);
  first->AddParameterLinks(links, "Mat.", material);
  EXPECT_EQ(links.GetCount(), 1u);
  // A change that needs a new compile: the link writes into the technique chosen for it.
  material->SetParameter("Custom", 2);
  // The compiled text depends on Custom, so a new value makes the material dirty; until it is
  // compiled again, its technique is still the one made for the old value.
  ASSERT_TRUE(material->IsDirty());
  tuning.OnValueChanged("Mat.Tint.Red", 0.25f);
  // The tuning change alone, without an Apply, must have made the material choose and compile
  // again, which the text c2i1 then confirms.
  EXPECT_FALSE(material->IsDirty());
  EXPECT_NE(Result(material).find("c2i1"), std::string::npos) << Result(material);
  ASSERT_NE(material->GetTechnique(), nullptr);
  EXPECT_EQ(material->GetCurrentTechnique(), material->GetTechnique());
}

TEST_F(MaterialTest, PackMaterialWithBrokenMetadataKeepsItsDefaults) {
  ScenePack::Material message;
  message.set_name("Broken");
  // The mutable calls make the four colour messages present with default values.
  message.mutable_diffuse();
  message.mutable_ambient();
  message.mutable_specular();
  message.mutable_emissive();
  message.set_power(4);
  message.set_twosided(true);
  // The JSON stops after the colon. The parse error must leave the metadata null and must not keep
  // the other fields from being read.
  message.set_metadata("{\"diffuseMixMode\": ");
  // The trailing underscore comes from protobuf, which adds it because typename is a C++ keyword.
  message.add_texturemap()->set_typename_("Projection");
  const size_t before = LogText().size();
  Material material(message, TextureImages(), nullptr);
  EXPECT_TRUE(material.m_Metadata.is_null());
  EXPECT_NE(LogText().find("Error: Failed to parse the metadata of material Broken", before),
            std::string::npos);
  EXPECT_NE(LogText().find("ERROR: material Broken, unknown map id Projection\n", before), std::string::npos);
  EXPECT_TRUE(material.m_bTwoSided);
  EXPECT_EQ(material.m_Colors.Power, 4.0f);
}

TEST_F(MaterialTest, CloneChoosesItsOwnEffectAndMaps) {
  Material* source = Make({MAP_DIFFUSE, MAP_LIGHT});
  ASSERT_EQ(source->Apply(m_pDevice, 0), S_OK);
  Material clone(*source, "Test_clone");
  EXPECT_EQ(clone.m_strName, "Test_clone");
  // The slot table holds pointers to the maps of its own object. Copied as they are, they would
  // still point into the source, and changes to the clone would then reach the wrong material.
  EXPECT_EQ(clone.m_Effect.m_Slots[MAP_DIFFUSE].m_pMap, &clone.m_Effect.m_DiffuseMap);
  EXPECT_EQ(clone.m_Effect.m_pOwner, &clone);
  // Without the light map the clone must end up with Basic_D, while the source keeps Basic_DL;
  // this shows that the two no longer share their choice.
  clone.m_Effect.SetPresent(MAP_LIGHT, false);
  clone.SetDirty();
  ASSERT_EQ(clone.Apply(m_pDevice, 0), S_OK);
  EXPECT_EQ(clone.m_Effect.GetName(), "Basic_D");
  EXPECT_EQ(source->m_Effect.GetName(), "Basic_DL");
}

// With the set name "HW" the ambient lookup of a per-light material ("Basic.*") finds the HW basic effect;
// its ambient pass must add no light (the light passes add every light once): stage 0 takes the scene
// ambient from the texture factor instead of the lit colour.
TEST_F(MaterialTest, HwAmbientPassOfPerLightMaterialAddsNoLight) {
  struct AmbientCase {
    std::vector<MapId> m_Slots;
    const char* m_pAmbient;
  };
  // The bump row expects HW.Basic_D and not HW.Basic_DB: the ambient lookup leaves the bump map
  // out, as it has no light to apply it to.
  const AmbientCase cases[] = {
      {{MAP_DIFFUSE}, "HW.Basic_D"},
      {{MAP_DIFFUSEALPHA}, "HW.Basic_D"},
      {{MAP_DIFFUSE, MAP_BUMP}, "HW.Basic_D"},
  };
  for (const AmbientCase& c : cases) {
    EffectManager::DestroyInstance();
    EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("HW");
    EnableLights(1);
    // Set before Apply, which must pass this value on unchanged as the texture factor.
    Manager()->SetRenderState(D3DRS_AMBIENT, 0x00404040);
    Material* material = Make(c.m_Slots);
    material->SetEffectNameTemplate("OmniPass.*");
    material->UpdateEffect();
    ASSERT_TRUE(material->m_Effect.m_bOmniPass) << c.m_pAmbient;
    ASSERT_NE(material->m_Effect.m_pAmbientEffect, nullptr) << c.m_pAmbient;
    EXPECT_EQ(material->m_Effect.m_pAmbientEffect->GetName(), c.m_pAmbient);
    ASSERT_EQ(material->GetNumPasses(), 2u) << c.m_pAmbient;
    Manager()->PushStates();
    ClearRecording();
    ASSERT_EQ(material->Apply(m_pDevice, 0), S_OK);
    // No pixel shader reads the lit colour; stage 0 modulates the texture with the scene ambient.
    EXPECT_TRUE(HasCall("SetPixelShader", {0})) << c.m_pAmbient;
    // Plain modulation by the texture factor: the texture is multiplied by the scene ambient once,
    // and no lit colour enters.
    EXPECT_EQ(Manager()->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE)) << c.m_pAmbient;
    EXPECT_EQ(Manager()->GetTextureStageState(0, D3DTSS_COLORARG2), DWORD(D3DTA_TFACTOR)) << c.m_pAmbient;
    EXPECT_EQ(Manager()->GetRenderState(D3DRS_TEXTUREFACTOR), 0x00404040u) << c.m_pAmbient;
    Manager()->PopStates();
    // Cleared before the next row destroys the effect manager.
    m_Materials.clear();
  }
}
