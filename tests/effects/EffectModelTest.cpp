// Effect variables, techniques and applying passes to the headless device.
#include <Engine/Graphics/Effect.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/TuningControl.h>
#include <d3dx9shader.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "EffectsFixture.h"

namespace {

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- Variables
// ----------------------------------------------------------------------------------------------

enum WriteKind { kDword, kVector, kMatrix, kTexture, kMatrixArray };

// Performs one write of the given kind and passes on whether the variable accepted it. The values
// are the same on each call, so repeating an accepted kind leaves the variable unchanged. The
// matrix is static because its address is stored as the array and also stands in for a texture
// pointer. That texture pointer is good for comparison only and must not be dereferenced.
bool Write(EffectVariable& v, WriteKind kind) {
  static D3DXMATRIX m(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1);
  switch (kind) {
    case kDword:
      return v.SetDWORD(7);
    case kVector:
      return v.SetVector(D3DXVECTOR4(1, 2, 3, 4));
    case kMatrix:
      return v.SetMatrix(m);
    case kTexture:
      return v.SetTexture(reinterpret_cast<IDirect3DBaseTexture9*>(&m));
    case kMatrixArray:
      return v.SetMatrixArray(&m, 1);
  }
  return false;
}

class TypedWrites : public testing::TestWithParam<WriteKind> {};

TEST_P(TypedWrites, FirstWriteFixesTheTypeAndOtherKindsAreIgnored) {
  // Indexed by WriteKind, so the order must follow that enum: kTexture is 3 and selects TVTexture.
  const VariableType types[] = {TVDWORD, TVVector, TVMatrix, TVTexture, TVMatrixArray};
  EffectVariable v("V", "E");
  ASSERT_EQ(v.GetType(), TVUndefined);
  ASSERT_TRUE(Write(v, GetParam()));
  EXPECT_EQ(v.GetType(), types[GetParam()]);
  // Snapshot after the first write. The loop below tries all five kinds, and only the one that
  // fixed the type may return true. Since that one writes the same data again, the values can be
  // compared with the snapshot afterwards.
  const EffectVariable before = v;
  for (WriteKind other : {kDword, kVector, kMatrix, kTexture, kMatrixArray}) {
    EXPECT_EQ(Write(v, other), other == GetParam()) << other;
  }
  EXPECT_EQ(v.GetType(), types[GetParam()]);
  EXPECT_EQ(v.GetDWORD(), before.GetDWORD());
  EXPECT_EQ(v.GetVector(), before.GetVector());
  EXPECT_EQ(v.GetMatrix(), before.GetMatrix());
  EXPECT_EQ(v.GetTexture(), before.GetTexture());
}

INSTANTIATE_TEST_SUITE_P(Kinds, TypedWrites,
                         testing::Values(kDword, kVector, kMatrix, kTexture, kMatrixArray));

TEST(EffectVariable, ConstructionDefaults) {
  EffectVariable v("Name", "Effect");
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(v.GetMatrix(), identity);
  EXPECT_EQ(v.GetVector(), D3DXVECTOR4(0, 0, 0, 0));
  EXPECT_EQ(v.GetDWORD(), 0u);
  EXPECT_EQ(v.GetTexture(), nullptr);
  EXPECT_EQ(v.GetArrayCapacity(), 0u);
  EXPECT_EQ(v.GetName(), "Name");
  EXPECT_EQ(v.GetEffectName(), "Effect");
}

TEST(EffectVariable, VectorArrayIsCutToItsCapacityWithOneMessagePerCall) {
  EffectVariable v("Lights", "Basic");
  v.SetDWORD(3);  // the vector array write ignores the type
  v.SetArrayCapacity(4);
  D3DXVECTOR4 data[6];
  // The numbers are the requested count and the capacity, followed by the effect name and the
  // variable name.
  const std::string message = "Error: constant float4 vector array too big (6 > 4) [Basic: Lights]\n";
  // The log is global and may already hold this text from elsewhere, so the test compares the
  // growth in matches, not the total.
  const size_t before = Occurrences(g_Log.GetText(), message);
  v.SetVectorArray(data, 6);
  EXPECT_EQ(v.GetType(), TVVectorArray);
  // The variable keeps the caller's pointer and does not copy the elements, so the array must
  // outlive every use of the variable.
  EXPECT_EQ(v.GetVectorArray(), data);
  EXPECT_EQ(v.GetVectorCount(), 4u);
  EXPECT_EQ(Occurrences(g_Log.GetText(), message), before + 1);
  // Three elements fit into the capacity of four, so the count is taken as it is and the number of
  // messages stays at one more than before.
  v.SetVectorArray(data, 3);
  EXPECT_EQ(v.GetVectorCount(), 3u);
  EXPECT_EQ(Occurrences(g_Log.GetText(), message), before + 1);
}

// ---- Techniques
// ---------------------------------------------------------------------------------------------

TEST(Technique, SecondDeclarationKeepsTheFirstParameterNamesAndRecordsBothPasses) {
  Technique t;
  t.AddVariable("Tint", 0, "", "", "", "");
  // Same name, but for pass 2 and with a parameter name. The pass number joins the set of uses,
  // giving 0 and 2, while the empty parameter name from the first declaration stays.
  t.AddVariable("Tint", 2, "Tint.Red", "", "", "");
  EXPECT_EQ(t.m_Variables.at("Tint").m_Params[0], "");
  EXPECT_EQ(t.m_VariableUses.at("Tint"), (std::set<int>{0, 2}));
}

TEST(Technique, CopiesOwnTheirVariablesAndIds) {
  auto source = std::make_unique<Technique>();
  source->SetEffectName("Fx");
  source->AddVariable("Ref", 0, "", "", "", "");
  Pass pass;
  // This entry refers to the named variable, so its value comes from there and the 0 is not what
  // counts. The next entry passes no variable and gets an anonymous holder that carries the value
  // 1.
  pass.AddRenderState(D3DRS_ALPHAREF, 0, source->GetVariable("Ref"));
  pass.AddRenderState(D3DRS_ZENABLE, 1, nullptr);
  source->m_Passes.push_back(pass);
  source->GetVariable("Ref")->SetDWORD(10);

  Technique copy(*source);
  Technique assigned;
  // Default construction followed by assignment exercises the assignment operator; the line above
  // covers only the copy constructor. Both must clone the variables and take a fresh id.
  assigned = *source;
  EXPECT_NE(copy.GetId(), source->GetId());
  EXPECT_NE(assigned.GetId(), source->GetId());
  EXPECT_NE(assigned.GetId(), copy.GetId());

  // Writing 99 through one copy must leave the 10 in the source and in the other copy, which
  // proves that the three variables are separate objects.
  copy.GetVariable("Ref")->SetDWORD(99);
  EXPECT_EQ(source->GetVariable("Ref")->GetDWORD(), 10u);
  EXPECT_EQ(assigned.GetVariable("Ref")->GetDWORD(), 10u);
  // The copy's pass entry follows the copy's variable; the anonymous holder stays shared.
  EXPECT_EQ(copy.m_Passes[0].m_RenderStates[0].m_pVariable, copy.GetVariable("Ref"));
  EXPECT_EQ(copy.m_Passes[0].m_RenderStates[1].m_pVariable,
            source->m_Passes[0].m_RenderStates[1].m_pVariable);

  // With the source destroyed, the copy's entries must still be valid: the named one reads the
  // copy's own 99, and the shared holder lives on with its 1.
  source.reset();
  EXPECT_EQ(copy.m_Passes[0].m_RenderStates[0].m_pVariable->GetDWORD(), 99u);
  EXPECT_EQ(copy.m_Passes[0].m_RenderStates[1].m_pVariable->GetDWORD(), 1u);
  EXPECT_EQ(copy.GetVariable("Ref")->GetEffectName(), "Fx");
}

TEST(Technique, LocalHoldersAreNeverReplacedByANamedVariable) {
  Technique t;
  // The technique now has a named variable with value 5 beside a pass entry whose anonymous holder
  // has value 1. Copying redirects pass entries to the copy's variables, and if it also redirected
  // this holder, the copied state would read 5 instead of 1.
  t.AddVariable("LocalRenderState", 0, "", "", "", "");
  t.GetVariable("LocalRenderState")->SetDWORD(5);
  Pass pass;
  pass.AddRenderState(D3DRS_ZENABLE, 1, nullptr);
  t.m_Passes.push_back(pass);
  Technique copy(t);
  EXPECT_EQ(copy.m_Passes[0].m_RenderStates[0].m_pVariable->GetDWORD(), 1u);
}

TEST(Technique, ClearTakesANewIdAndKeepsTheEffectName) {
  Technique t;
  t.SetEffectName("Fx");
  t.SetName("Main");
  t.AddVariable("A", 0, "", "", "", "");
  const int id = t.GetId();
  // Clear removes the name and the variables, yet leaves the effect name set. The id changes as
  // well, so an id remembered from before no longer matches this object.
  t.Clear();
  EXPECT_NE(t.GetId(), id);
  EXPECT_TRUE(t.GetName().empty());
  EXPECT_TRUE(t.m_Variables.empty());
  EXPECT_EQ(t.GetEffectName(), "Fx");
}

TEST(Technique, TuningLinksWriteVectorComponentsOfTheCurrentTechnique) {
  TuningControl tuning;
  // The value has to exist with 0.5 before the links are made, because registration at once copies
  // the current value into the variables.
  tuning.GetOrAddValuePtr("Mat.Tint.Green", 0.5f);
  Technique first;
  // The position of the parameter name selects the vector component: the second slot is y, so
  // Tint.Green ends up in y. The same name sits in the first slot for Flag, which would be x if
  // Flag were not already a DWORD.
  first.AddVariable("Tint", 0, "", "Tint.Green", "", "");
  first.AddVariable("Flag", 0, "Tint.Green", "", "", "");
  first.GetVariable("Flag")->SetDWORD(3);
  Technique second(first);
  Technique* current = &first;
  {
    // The inner scope limits the life of the links: when the group is destroyed, its callbacks
    // stop running, which the last lines of the test rely on.
    TuningControl::CLinkGroup links(&tuning);
    // The prefix and the parameter name are joined to "Mat.Tint.Green". The technique is asked for
    // through the lambda whenever a value changes, not fixed at registration. The lambda holds a
    // reference to the local pointer, so that pointer must outlive the links.
    first.AddParameterLinks(links, "Mat.", [&current]() { return current; });
    EXPECT_EQ(links.GetCount(), 2u);
    // Run once at registration.
    EXPECT_FLOAT_EQ(first.GetVariable("Tint")->GetVector().y, 0.5f);
    EXPECT_EQ(first.GetVariable("Tint")->GetType(), TVVector);
    // A DWORD variable ignores the float4 write.
    EXPECT_EQ(first.GetVariable("Flag")->GetType(), TVDWORD);
    EXPECT_EQ(first.GetVariable("Flag")->GetDWORD(), 3u);

    // After the switch the same link writes 0.25 into the second technique, while the first keeps
    // the 0.5 it got at registration.
    current = &second;
    tuning.OnValueChanged("Mat.Tint.Green", 0.25f);
    EXPECT_FLOAT_EQ(second.GetVariable("Tint")->GetVector().y, 0.25f);
    EXPECT_FLOAT_EQ(first.GetVariable("Tint")->GetVector().y, 0.5f);
    current = nullptr;
    tuning.OnValueChanged("Mat.Tint.Green", 0.75f);  // no technique: ignored
  }
  tuning.OnValueChanged("Mat.Tint.Green", 1.0f);  // the group is gone: nothing runs
  EXPECT_FLOAT_EQ(second.GetVariable("Tint")->GetVector().y, 0.25f);
}

TEST(Pass, RequiredStreamsTakeExactNamesAndOthersMeanPosition) {
  Pass pass;
  // Names are matched with their exact case: "Tangent" sets its own bit, while "normal" in lower
  // case is not recognised and sets the position bit.
  pass.SetRequiredStreams({"Tangent", "normal"});
  EXPECT_EQ(pass.GetRequiredStreams().to_ulong(), (1u << VSTangent) | (1u << VSPosition));
  // A second call adds to the set and does not replace it, so tangent and position stay next to
  // binormal. Clear is what empties it.
  pass.SetRequiredStreams({"Binormal"});
  EXPECT_EQ(pass.GetRequiredStreams().to_ulong(),
            (1u << VSTangent) | (1u << VSPosition) | (1u << VSBinormal));
  pass.Clear();
  EXPECT_TRUE(pass.GetRequiredStreams().none());
}

TEST(Effect, AddTechniqueGivesTheCopyTheEffectName) {
  Effect effect;
  effect.SetName("Water.Surface");
  Technique t;
  t.AddVariable("A", 0, "", "", "", "");
  effect.AddTechnique(t);
  // A null second name is stored as an empty string, as the pair comparison below shows.
  effect.AddConditionTexture("Diffuse", nullptr);
  EXPECT_EQ(effect.m_Techniques[0].GetVariable("A")->GetEffectName(), "Water.Surface");
  EXPECT_NE(effect.m_Techniques[0].GetId(), t.GetId());
  EXPECT_EQ(effect.m_ConditionTextures[0], std::make_pair(std::string("Diffuse"), std::string()));
}

// ---- Applying passes
// ----------------------------------------------------------------------------------------

class PassApply : public EffectsTest {
 protected:
  // Returns a shader with one reference that the caller must release. The code buffer can go right
  // after creation because the device does not keep it. The checks are EXPECT because a fatal
  // ASSERT cannot be used in a function that returns a value.
  IDirect3DPixelShader9* PixelShader() {
    LPD3DXBUFFER code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(AsmPixelShader(), static_cast<UINT>(strlen(AsmPixelShader())), nullptr,
                                 nullptr, 0, &code, nullptr),
              S_OK);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(m_pDevice->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader),
              D3D_OK);
    code->Release();
    return shader;
  }
  // Hands both objects back through pointers, which keeps the return type void as ASSERT needs.
  // The caller owns one reference to each. The declaration describes a single float3 position at
  // offset 0 of stream 0.
  void VertexShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration) {
    LPD3DXBUFFER code = nullptr;
    ASSERT_EQ(D3DXAssembleShader(AsmVertexShader(), static_cast<UINT>(strlen(AsmVertexShader())), nullptr,
                                 nullptr, 0, &code, nullptr),
              S_OK);
    ASSERT_EQ(m_pDevice->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), shader),
              D3D_OK);
    code->Release();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(m_pDevice->CreateVertexDeclaration(elements, declaration), D3D_OK);
  }
  DWORD StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
    // The preset value shows up in the comparison if the device writes nothing, so a failed read
    // does not pass for a real state.
    DWORD value = 0xDEADBEEF;
    m_pDevice->GetTextureStageState(stage, type, &value);
    return value;
  }
  // Gives the index of the first recorded call with this name, or SIZE_MAX when there is none.
  // Indices of different names can be compared to check the order of calls.
  size_t FirstCall(const char* name) {
    const auto& calls = dmplat::D3D9RecordedCalls(m_pDevice);
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name == name) return i;
    }
    return SIZE_MAX;
  }
};

TEST_F(PassApply, EmptyPassDisablesStageZeroAndUnbindsItsTexture) {
  Pass pass;
  // Both stages start with an active operation, so a change by Apply is visible. With no stage in
  // use, stage 0 is the first free one and is disabled. Stage 1 keeps MODULATE, since Direct3D
  // stops at the first disabled stage anyway.
  Manager()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  Manager()->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  ClearCalls();
  pass.Apply();
  EXPECT_EQ(StageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(StageState(0, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(StageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_TRUE(HasCall("SetTexture", {0, 0}));
  // The two shader kinds differ: without a pixel shader variant null is bound, but without a
  // vertex shader variant the current shader and declaration are left alone.
  EXPECT_TRUE(HasCall("SetPixelShader", {0}));
  EXPECT_EQ(Calls("SetVertexShader"), 0u);
  EXPECT_EQ(Calls("SetVertexDeclaration"), 0u);
}

TEST_F(PassApply, HighestStageSevenDisablesNothing) {
  Pass pass;
  // Normally the stage after the highest used one is disabled. Stage 7 is the last of the eight,
  // so there is nothing to disable, and the only texture call is the pass's own.
  pass.AddTexture(7, nullptr);
  Manager()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  ClearCalls();
  pass.Apply();
  EXPECT_EQ(Calls("SetTexture"), 1u);
  EXPECT_TRUE(HasCall("SetTexture", {7, 0}));
  EXPECT_EQ(StageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
}

TEST_F(PassApply, StatesReachTheDeviceInOrderAndPopStatesRestoresThem) {
  Technique t;
  t.AddVariable("Ref", 0, "", "", "", "");
  t.GetVariable("Ref")->SetDWORD(0x33);
  Pass pass;
  // Sampler 2 is the highest index in this pass, above texture stage 1 and texture 0, so it
  // decides that stage 3 is the one to be disabled.
  pass.AddSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR, nullptr);
  pass.AddTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD, nullptr);
  pass.AddRenderState(D3DRS_ALPHAREF, 0, t.GetVariable("Ref"));
  pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_CW, nullptr);
  pass.AddTexture(0, nullptr);
  pass.AddTransform(D3DTS_TEXTURE0, nullptr);
  IDirect3DPixelShader9* ps = PixelShader();
  pass.AddPixelShader(ps, 0, nullptr);
  // The pass has taken its own reference, so the local one can be released before Apply.
  ps->Release();
  EffectVariablePtr c = EffectVariable::MakeLocal("LocalPixelShaderConstant");
  c->SetVector(D3DXVECTOR4(1, 2, 3, 4));
  pass.m_PixelShaderConstants.push_back({5, SCKFloat4, c});
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  VertexShader(&vs, &decl);
  pass.AddVertexShader(vs, decl, 0, nullptr);
  vs->Release();
  decl->Release();
  EffectVariablePtr m = EffectVariable::MakeLocal("LocalVertexShaderConstant");
  m->SetVector(D3DXVECTOR4(0, 0, 0, 0));
  // The constant kind, not the type last written, decides what is sent: although the variable
  // holds a vector, SCKMatrix sends four registers starting at register 0.
  pass.m_VertexShaderConstants.push_back({0, SCKMatrix, m});

  // States must be pushed before Apply, otherwise PopStates at the end would have no earlier
  // values to go back to.
  Manager()->PushStates();
  ClearCalls();
  pass.Apply();
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_ALPHAREF), 0x33u);
  DWORD value = 0;
  m_pDevice->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CW));
  m_pDevice->GetSamplerState(2, D3DSAMP_ADDRESSU, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTADDRESS_MIRROR));
  EXPECT_EQ(StageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_ADD));
  EXPECT_EQ(StageState(3, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));  // next after sampler 2
  EXPECT_TRUE(HasCall("SetPixelShaderConstantF", {5, 1}));
  EXPECT_TRUE(HasCall("SetVertexShaderConstantF", {0, 4}));
  // With a vertex shader bound, Apply gives each of the eight stages its own number as coordinate
  // index.
  for (DWORD stage = 0; stage < 8; ++stage) EXPECT_EQ(StageState(stage, D3DTSS_TEXCOORDINDEX), stage);
  float constant[4] = {};
  m_pDevice->GetPixelShaderConstantF(5, constant, 1);
  EXPECT_EQ(constant[2], 3.0f);

  // Lists the first call of each kind in the order Apply must make them: states, textures and
  // transforms first, then constants ahead of their shader, and the pixel side ahead of the vertex
  // side.
  const size_t order[] = {FirstCall("SetRenderState"),  FirstCall("SetTextureStageState"),
                          FirstCall("SetSamplerState"), FirstCall("SetTexture"),
                          FirstCall("SetTransform"),    FirstCall("SetPixelShaderConstantF"),
                          FirstCall("SetPixelShader"),  FirstCall("SetVertexShaderConstantF"),
                          FirstCall("SetVertexShader"), FirstCall("SetVertexDeclaration")};
  // A missing call has index SIZE_MAX. In the last place it would still count as sorted, so each
  // entry is checked before the order is.
  for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) ASSERT_NE(order[i], SIZE_MAX) << i;
  EXPECT_TRUE(std::is_sorted(std::begin(order), std::end(order)));

  Manager()->PopStates();
  m_pDevice->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(StageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
  // The device holds a reference to bound shaders and declarations, and the test unbinds them
  // explicitly after popping the states.
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetVertexDeclaration(nullptr);
}

TEST_F(PassApply, MatchVariablesChooseTheVariantAndNoneUnbinds) {
  Technique t;
  t.AddVariable("Quality", 0, "", "", "", "");
  EffectVariablePtr quality = t.GetVariable("Quality");
  // Both variants below ask for the value 1, so with 2 neither matches.
  quality->SetDWORD(2);
  IDirect3DPixelShader9* ps = PixelShader();
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DVertexDeclaration9* decl = nullptr;
  VertexShader(&vs, &decl);
  Pass pass;
  pass.AddPixelShader(ps, 1, quality);
  pass.AddVertexShader(vs, decl, 1, quality);
  ps->Release();
  vs->Release();
  decl->Release();
  EffectVariablePtr c = EffectVariable::MakeLocal("LocalPixelShaderConstant");
  c->SetVector(D3DXVECTOR4(1, 1, 1, 1));
  pass.m_PixelShaderConstants.push_back({0, SCKFloat4, c});
  pass.m_VertexShaderConstants.push_back({0, SCKFloat4, c});
  // Stage 3 gets an index other than its own number, so the test can tell whether Apply reset it.
  // It stays 0 while no vertex shader is chosen and becomes 3 once one is.
  Manager()->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 0);

  ClearCalls();
  pass.Apply();
  EXPECT_TRUE(HasCall("SetPixelShader", {0}));
  // Constants belong to a chosen shader: without a matching variant they are not sent, even though
  // the pass has some for both shader kinds.
  EXPECT_EQ(Calls("SetPixelShaderConstantF"), 0u);
  EXPECT_EQ(Calls("SetVertexShader"), 0u);
  EXPECT_EQ(Calls("SetVertexDeclaration"), 0u);
  EXPECT_EQ(Calls("SetVertexShaderConstantF"), 0u);
  EXPECT_EQ(StageState(3, D3DTSS_TEXCOORDINDEX), 0u);

  // Changing the shared variable is enough to select the variants on the next Apply; the pass
  // itself is not touched.
  quality->SetDWORD(1);
  ClearCalls();
  pass.Apply();
  EXPECT_TRUE(HasCall("SetPixelShader", {1}));
  EXPECT_TRUE(HasCall("SetVertexShader", {1}));
  EXPECT_TRUE(HasCall("SetVertexDeclaration", {1}));
  EXPECT_EQ(StageState(3, D3DTSS_TEXCOORDINDEX), 3u);
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetVertexDeclaration(nullptr);
}

TEST_F(PassApply, EmptyArraysSendNothing) {
  IDirect3DPixelShader9* ps = PixelShader();
  Pass pass;
  pass.AddPixelShader(ps, 0, nullptr);
  ps->Release();
  auto matrices = std::make_shared<EffectVariable>("Bones", "");
  // This and the null vector array below give the variables an array type with zero elements.
  // Apply must then skip the device call instead of sending a count of 0.
  matrices->ResetMatrixArray();
  auto vectors = std::make_shared<EffectVariable>("Lights", "");
  vectors->SetVectorArray(nullptr, 0);
  pass.m_PixelShaderConstants.push_back({0, SCKMatrixArray, matrices});
  pass.m_PixelShaderConstants.push_back({4, SCKFloat4Array, vectors});
  pass.m_PixelShaderConstants.push_back({8, SCKMatrixArray4x3, vectors});
  ClearCalls();
  pass.Apply();
  EXPECT_EQ(Calls("SetPixelShaderConstantF"), 0u);

  D3DXMATRIX bones[2];
  D3DXVECTOR4 rows[3];
  matrices->SetMatrixArray(bones, 2);
  // The capacity starts at 0 and the count is cut to it, so it must be raised before the three
  // vectors are set.
  vectors->SetArrayCapacity(3);
  vectors->SetVectorArray(rows, 3);
  ClearCalls();
  pass.Apply();
  // The second argument counts registers: two full matrices take 2 * 4 = 8, and three vectors take
  // 3. The 4x3 kind is fed from the vector array here, so it sends those 3 vectors as they are.
  EXPECT_TRUE(HasCall("SetPixelShaderConstantF", {0, 8}));
  EXPECT_TRUE(HasCall("SetPixelShaderConstantF", {4, 3}));
  EXPECT_TRUE(HasCall("SetPixelShaderConstantF", {8, 3}));
  m_pDevice->SetPixelShader(nullptr);
}

// A count without data (a holder that dropped its array) must not make Apply read through a null pointer.
TEST_F(PassApply, NullArraysWithACountSendNothing) {
  IDirect3DPixelShader9* ps = PixelShader();
  Pass pass;
  pass.AddPixelShader(ps, 0, nullptr);
  ps->Release();
  auto matrices = std::make_shared<EffectVariable>("Bones", "");
  // The write is accepted and returns true, but the count is stored as 0 because there is no data
  // behind it.
  ASSERT_TRUE(matrices->SetMatrixArray(nullptr, 2));
  auto vectors = std::make_shared<EffectVariable>("Lights", "");
  // A capacity of 4 leaves room for 3 vectors, so the count of 0 checked below comes from the null
  // pointer and not from the cut to the capacity.
  vectors->SetArrayCapacity(4);
  vectors->SetVectorArray(nullptr, 3);
  EXPECT_EQ(matrices->GetMatrixCount(), 0u);
  EXPECT_EQ(vectors->GetVectorCount(), 0u);
  EXPECT_EQ(vectors->GetType(), TVVectorArray);
  pass.m_PixelShaderConstants.push_back({0, SCKMatrixArray, matrices});
  pass.m_PixelShaderConstants.push_back({8, SCKFloat4Array, vectors});
  ClearCalls();
  pass.Apply();
  EXPECT_EQ(Calls("SetPixelShaderConstantF"), 0u);
  m_pDevice->SetPixelShader(nullptr);
}

TEST_F(PassApply, VariantsHoldTheirShaderReferences) {
  IDirect3DPixelShader9* ps = PixelShader();
  // Taken while the new shader is alive, so the count includes it.
  const LONG live = dmplat::D3D9LiveObjects(m_pDevice);
  {
    Pass pass;
    pass.AddPixelShader(ps, 0, nullptr);
    // The copy adds its own reference. After the original is cleared and the local reference
    // released, the copy alone keeps the shader alive, and leaving the scope lowers the count by
    // exactly one.
    Pass copy = pass;
    pass.Clear();
    ps->Release();
    EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), live);  // the copy keeps it
  }
  EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), live - 1);
}

}  // namespace
