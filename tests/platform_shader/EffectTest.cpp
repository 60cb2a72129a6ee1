// Effects: parameters by name and semantic, annotations, techniques and passes applied to a device.
#include <d3dx9effect.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ShaderDeviceFixture.h"

namespace {

// Effects are built from source text on a device, and the tests check the parsed parameters, the
// messages for broken sources and what a pass does to device state. Most device tests share this
// source, in which one define adds a second pass and changes the pixel shader. EffectTest keeps
// the effect and its messages: Create fills them and TearDown releases the effect. Work on the
// device goes through Begin, BeginPass, EndPass and End in that order, with CommitChanges inside a
// pass for parameters changed after BeginPass.
const char* kWaterLike = R"(// two techniques, one switched by a define
float4x4 WorldViewProj : MatrixWorldViewProjection;
float4 Tint : RefractFogColor < string UIName = "Fog colour"; float UIMax = 2.5; > = {1, 0.5, 0.25, 1};
float FresnelPow : FresnelPow = 3.0;
float Unused : Nothing;
texture BumpTex : TextureBump;
sampler2D BumpSampler = sampler_state
{
    Texture = <BumpTex>;
    MinFilter = Linear;
    AddressU = Wrap;
};

struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };

VS_OUT VS(float4 p : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUT o;
    o.pos = mul(p, WorldViewProj);
    o.uv = uv;
    return o;
}

float4 PS(VS_OUT i) : COLOR
{
#ifdef USE_SPECULAR_LIGHTSOURCE
    return tex2D(BumpSampler, i.uv) * pow(Tint, FresnelPow);
#else
    return tex2D(BumpSampler, i.uv) * Tint;
#endif
}

technique main < string Kind = "surface"; >
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        CullMode = None;
        ZWriteEnable = false;
    }
#ifdef USE_SPECULAR_LIGHTSOURCE
    pass Specular
    {
        SrcBlend = One;
        DestBlend = One;
    }
#endif
}

technique simple
{
    pass { VertexShader = compile vs_2_0 VS(); PixelShader = NULL; FogEnable = false; }
}
)";

class EffectTest : public ShaderDeviceTest {
 protected:
  void TearDown() override {
    if (effect) {
      // The count must reach 0, so a test may not leave an extra reference to the effect. The
      // effect is released before the base teardown runs, so that it no longer holds objects of
      // the device.
      EXPECT_EQ(effect->Release(), 0u);
    }
    ShaderDeviceTest::TearDown();
  }
  // Returns the result instead of asserting it, because the tests of broken sources expect a
  // failure. Call it once per test: a second effect would replace the pointer to the first without
  // releasing it.
  HRESULT Create(const std::string& src, const D3DXMACRO* defines = nullptr) {
    LPD3DXBUFFER errors = nullptr;
    HRESULT hr = D3DXCreateEffect(device, src.c_str(), static_cast<UINT>(src.size()), defines, nullptr, 0,
                                  nullptr, &effect, &errors);
    if (errors) {
      // Copied before the buffer is released, so tests can print or search the text later.
      messages = static_cast<const char*>(errors->GetBufferPointer());
      errors->Release();
    }
    return hr;
  }
  // The tokens of a pass's shaders, as the effect compiled them.
  std::vector<DWORD> PassShader(UINT pass, bool vertex) {
    D3DXPASS_DESC pd{};
    // The pass is looked up in the current technique, so a test that switches techniques gets the
    // shaders of the new one.
    EXPECT_EQ(effect->GetPassDesc(effect->GetPass(effect->GetCurrentTechnique(), pass), &pd), S_OK);
    const DWORD* f = vertex ? pd.pVertexShaderFunction : pd.pPixelShaderFunction;
    // A pass that sets no shader of this kind, or sets NULL, has no code; an empty vector stands
    // for that.
    if (!f) return {};
    // The pointer leads into memory the effect owns, so the tokens are copied. The size is in
    // bytes, hence the division by 4.
    return std::vector<DWORD>(f, f + D3DXGetShaderSize(f) / 4);
  }
  LPD3DXEFFECT effect = nullptr;
  std::string messages;
};

TEST_F(EffectTest, ParametersBySemanticAndAnnotations) {
  ASSERT_EQ(Create(kWaterLike), S_OK) << messages;
  D3DXHANDLE wvp = effect->GetParameterBySemantic(nullptr, "MatrixWorldViewProjection");
  ASSERT_NE(wvp, nullptr);
  // Name and semantic must lead to the same handle, not just to equal descriptions.
  EXPECT_EQ(effect->GetParameterByName(nullptr, "WorldViewProj"), wvp);
  // No parameter in the source has this semantic, and the lookup answers with null rather than an
  // error code.
  EXPECT_EQ(effect->GetParameterBySemantic(nullptr, "TextureSpecular"), nullptr);
  D3DXPARAMETER_DESC desc{};
  ASSERT_EQ(effect->GetParameterDesc(wvp, &desc), S_OK);
  EXPECT_EQ(desc.Rows, 4u);
  EXPECT_EQ(desc.Columns, 4u);
  // The effect describes a float4x4 by rows, although the constant table of a compiled shader
  // describes the same type by columns.
  EXPECT_EQ(desc.Class, D3DXPC_MATRIX_ROWS);
  D3DXHANDLE tint = effect->GetParameterBySemantic(nullptr, "RefractFogColor");
  D3DXVECTOR4 v;
  ASSERT_EQ(effect->GetVector(tint, &v), S_OK);
  // The initialiser is {1, 0.5, 0.25, 1}, so y is the second value.
  EXPECT_FLOAT_EQ(v.y, 0.5f);
  D3DXHANDLE ui = effect->GetAnnotationByName(tint, "UIName");
  LPCSTR text = nullptr;
  // An annotation is read with the same getters as a parameter, through its own handle.
  ASSERT_EQ(effect->GetString(ui, &text), S_OK);
  EXPECT_STREQ(text, "Fog colour");
  FLOAT max = 0;
  ASSERT_EQ(effect->GetFloat(effect->GetAnnotationByName(tint, "UIMax"), &max), S_OK);
  EXPECT_FLOAT_EQ(max, 2.5f);
  D3DXHANDLE kind = effect->GetAnnotationByName(effect->GetTechniqueByName("main"), "Kind");
  ASSERT_EQ(effect->GetString(kind, &text), S_OK);
  EXPECT_STREQ(text, "surface");
  D3DXEFFECT_DESC ed{};
  effect->GetDesc(&ed);
  EXPECT_EQ(ed.Techniques, 2u);
  // WorldViewProj, Tint, FresnelPow, Unused, BumpTex and BumpSampler. Samplers and textures count,
  // and so does a parameter no shader uses, unlike in the constant table of a shader.
  EXPECT_EQ(ed.Parameters, 6u);
  // Without a call to SetTechnique, the first technique in the source is current.
  EXPECT_EQ(effect->GetCurrentTechnique(), effect->GetTechniqueByName("main"));
}

TEST_F(EffectTest, PassAppliesStatesConstantsAndTexturesAndEndRestores) {
  ASSERT_EQ(Create(kWaterLike), S_OK) << messages;
  // States the pass changes start at values other than the defaults, so End must restore them.
  ASSERT_EQ(device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR), D3D_OK);
  ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW), D3D_OK);
  ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP), D3D_OK);
  IDirect3DTexture9* bump = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bump, nullptr), D3D_OK);
  ASSERT_EQ(effect->SetTexture(effect->GetParameterBySemantic(nullptr, "TextureBump"), bump), S_OK);
  D3DXMATRIX m;
  // Element r, c is 4r + c, from 0 to 15, so each position can be told from its value when the
  // registers are read back.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 4 + c);
  ASSERT_EQ(effect->SetMatrix(effect->GetParameterBySemantic(nullptr, "MatrixWorldViewProjection"), &m),
            S_OK);

  UINT passes = 0;
  // Flags of 0 ask Begin to save the device state, which End puts back; the checks at the end
  // depend on it.
  ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
  // Only P0 exists, since the Specular pass needs the define.
  EXPECT_EQ(passes, 1u);
  // Drops the calls recorded during the setup, so that HasCall below finds only what BeginPass
  // sends.
  dmplat::D3D9ClearRecording(device);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  EXPECT_EQ(RenderState(D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(RenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(RenderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(RenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(RenderState(D3DRS_ZWRITEENABLE), 0u);
  EXPECT_TRUE(HasCall("SetRenderState", {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}));
  // The shaders bound are the pass's own code, accepted by the device.
  std::vector<DWORD> vs = PassShader(0, true), ps = PassShader(0, false);
  ASSERT_FALSE(vs.empty());
  ASSERT_FALSE(ps.empty());
  EXPECT_EQ(BoundVertexShader(), vs);
  EXPECT_EQ(BoundPixelShader(), ps);
  // The recording shows 1 here and 0 in SecondTechniqueAndNullShader, where the pass sets NULL.
  EXPECT_TRUE(HasCall("SetVertexShader", {1}));
  EXPECT_TRUE(HasCall("SetPixelShader", {1}));
  // The texture was set on BumpTex; it reaches stage 0 because the sampler_state of BumpSampler
  // names that parameter.
  EXPECT_EQ(BoundTexture(0), bump);
  EXPECT_TRUE(HasCall("SetTexture", {0, 1}));
  EXPECT_EQ(SamplerState(0, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
  // The setup chose CLAMP, so WRAP can only come from the sampler_state block.
  EXPECT_EQ(SamplerState(0, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_WRAP));

  // The vertex shader's only constant starts at c0, stored column by column.
  LPD3DXCONSTANTTABLE table = nullptr;
  ASSERT_EQ(D3DXGetShaderConstantTable(vs.data(), &table), S_OK);
  D3DXCONSTANT_DESC cd{};
  UINT count = 1;
  ASSERT_EQ(table->GetConstantDesc(table->GetConstantByName(nullptr, "WorldViewProj"), &cd, &count), S_OK);
  // The description stays usable for its register numbers after this, but its name pointer belongs
  // to the table.
  table->Release();
  EXPECT_EQ(cd.RegisterIndex, 0u);
  EXPECT_EQ(cd.RegisterCount, 4u);
  EXPECT_TRUE(HasCall("SetVertexShaderConstantF", {static_cast<double>(cd.RegisterIndex), 4}));
  // Four registers of four floats each. Value 4k + r is row r of column k, so c[1] is m[1][0] = 4
  // and c[4] is m[0][1] = 1.
  std::vector<float> c(16);
  ASSERT_EQ(device->GetVertexShaderConstantF(cd.RegisterIndex, c.data(), 4), D3D_OK);
  EXPECT_FLOAT_EQ(c[0], 0.0f);
  EXPECT_FLOAT_EQ(c[1], 4.0f);  // column 0: m[1][0]
  EXPECT_FLOAT_EQ(c[4], 1.0f);  // column 1: m[0][1]
  EXPECT_FLOAT_EQ(c[15], 15.0f);

  // A change reaches the device with CommitChanges.
  ASSERT_EQ(effect->SetFloat(effect->GetParameterBySemantic(nullptr, "FresnelPow"), 7.0f), S_OK);
  D3DXVECTOR4 red(1, 0, 0, 1);
  ASSERT_EQ(effect->SetVector(effect->GetParameterBySemantic(nullptr, "RefractFogColor"), &red), S_OK);
  // Cleared again, so that constants uploaded by BeginPass are not mistaken for those of
  // CommitChanges.
  dmplat::D3D9ClearRecording(device);
  ASSERT_EQ(effect->CommitChanges(), S_OK);
  EXPECT_GE(Calls("SetPixelShaderConstantF"), 1u);
  bool foundRed = false;
  // The register of Tint is left to the compiler, so all 32 float constants of ps_2_0 are searched
  // for the new colour.
  for (UINT r = 0; r < 32; ++r) foundRed = foundRed || PsFloat(r) == (std::array<float, 4>{1, 0, 0, 1});
  EXPECT_TRUE(foundRed);
  // The pass has to be closed before the technique; the saved state comes back with End.
  ASSERT_EQ(effect->EndPass(), S_OK);
  ASSERT_EQ(effect->End(), S_OK);

  // The values are those set before Begin, not the defaults of the device, which shows that End
  // restores what it saved.
  EXPECT_EQ(RenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_DESTCOLOR));
  EXPECT_EQ(RenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
  EXPECT_EQ(SamplerState(0, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_CLAMP));
  // No shader was bound before Begin, so none may be bound after End.
  EXPECT_TRUE(BoundVertexShader().empty());
  EXPECT_TRUE(BoundPixelShader().empty());
  EXPECT_EQ(BoundTexture(0), nullptr);
  // Release returns the count that is left. A reference still kept by the saved state would make
  // it higher than 1.
  EXPECT_EQ(bump->Release(), 1u);  // the effect still holds it
}

TEST_F(EffectTest, DefineAddsAPassAndSwitchesCode) {
  D3DXMACRO defines[] = {{"USE_SPECULAR_LIGHTSOURCE", ""}, {nullptr, nullptr}};
  ASSERT_EQ(Create(kWaterLike, defines), S_OK) << messages;
  ASSERT_EQ(device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO), D3D_OK);
  UINT passes = 0;
  // With this flag Begin saves nothing, so the blend factors set by the pass stay on the device
  // after End.
  ASSERT_EQ(effect->Begin(&passes, D3DXFX_DONOTSAVESTATE), S_OK);
  EXPECT_EQ(passes, 2u);
  // Pass 1 is begun without running pass 0 first; passes need not be taken in order. Specular sets
  // nothing but the two blend factors.
  ASSERT_EQ(effect->BeginPass(1), S_OK);
  EXPECT_EQ(RenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_TRUE(HasCall("SetRenderState", {D3DRS_DESTBLEND, D3DBLEND_ONE}));
  // Pass 1 is still open at this point.
  EXPECT_EQ(effect->BeginPass(0), D3DERR_INVALIDCALL);  // one pass at a time
  effect->EndPass();
  effect->End();
  EXPECT_EQ(RenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));  // nothing was saved
  // With the define the pixel shader uses FresnelPow; without it, it does not.
  D3DXHANDLE main = effect->GetTechniqueByName("main");
  // The branch chosen by the define raises Tint to the power FresnelPow, which is what makes the
  // parameter count as used.
  EXPECT_TRUE(effect->IsParameterUsed(effect->GetParameterByName(nullptr, "FresnelPow"), main));
  // A texture counts as used when a sampler that names it is read by a shader of the technique.
  EXPECT_TRUE(effect->IsParameterUsed(effect->GetParameterByName(nullptr, "BumpTex"), main));
  EXPECT_FALSE(effect->IsParameterUsed(effect->GetParameterByName(nullptr, "Unused"), main));
}

TEST_F(EffectTest, SecondTechniqueAndNullShader) {
  ASSERT_EQ(Create(kWaterLike), S_OK) << messages;
  // The same question as in the test above, here without the define, has the opposite answer.
  EXPECT_FALSE(effect->IsParameterUsed(effect->GetParameterByName(nullptr, "FresnelPow"),
                                       effect->GetTechniqueByName("main")));
  // The technique has to be chosen before Begin; the attempt further down, inside Begin and End,
  // is refused.
  ASSERT_EQ(effect->SetTechnique(effect->GetTechnique(1)), S_OK);
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  EXPECT_FALSE(BoundVertexShader().empty());
  // PixelShader = NULL is an assignment: the pass unbinds the pixel shader with a call of its own,
  // as the recording shows next.
  EXPECT_TRUE(BoundPixelShader().empty());
  EXPECT_TRUE(HasCall("SetPixelShader", {0}));
  EXPECT_EQ(RenderState(D3DRS_FOGENABLE), 0u);
  EXPECT_EQ(effect->SetTechnique(effect->GetTechnique(0)), D3DERR_INVALIDCALL);  // not while begun
  effect->EndPass();
  effect->End();
  EXPECT_TRUE(BoundVertexShader().empty());
  // Lost device: a technique in progress is abandoned without leaking what it saved, and the effect holds
  // nothing that keeps the device from being reset.
  ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
  // The pass is left open on purpose: the device is lost in the middle of it, and neither EndPass
  // nor End is called for this round.
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  dmplat::D3D9LoseDevice(device);
  // The device first reports that it is lost. Reset is only allowed once the answer is
  // D3DERR_DEVICENOTRESET, which is asserted before going on.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(effect->OnLostDevice(), S_OK);
  ASSERT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // BeginPass had bound the vertex shader and no End took it off, so the binding has to be cleared
  // by hand before Reset.
  ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);  // the application lets go of its bindings
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 64;
  params.BackBufferHeight = 64;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.Windowed = TRUE;
  ASSERT_EQ(device->Reset(&params), D3D_OK);
  // Must follow a successful Reset and come before the effect is used again.
  EXPECT_EQ(effect->OnResetDevice(), S_OK);
  EXPECT_EQ(effect->Begin(&passes, 0), S_OK);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  // The effect can bind its shaders again after the reset without being created anew.
  EXPECT_FALSE(BoundVertexShader().empty());
  EXPECT_EQ(effect->EndPass(), S_OK);
  EXPECT_EQ(effect->End(), S_OK);
  EXPECT_TRUE(BoundVertexShader().empty());
}

// One broken source with the position its first message must carry and, for some cases, a part of
// the wording.
struct BadEffect {
  const char* source;
  const char* where;      // "(line,col)" of the first message
  const char* says = "";  // a part of that message
};

// Takes Create, messages and the teardown from EffectTest and adds the case as a test parameter.
class BadEffects : public EffectTest, public ::testing::WithParamInterface<BadEffect> {};

TEST_P(BadEffects, FailWithMessages) {
  EXPECT_TRUE(FAILED(Create(GetParam().source)));
  // A failed creation must leave the pointer null; TearDown then has nothing to release.
  EXPECT_EQ(effect, nullptr);
  // The search is tied to position 0, so the first message itself must start with, for example,
  // "memory(1,30): error X".
  EXPECT_EQ(messages.rfind(std::string("memory") + GetParam().where + ": error X", 0), 0u) << messages;
  // Only the text up to the first line break is searched, so a later message cannot satisfy the
  // case.
  EXPECT_NE(messages.substr(0, messages.find('\n')).find(GetParam().says), std::string::npos) << messages;
}

// Columns count from 1 and point at the offending token. In "technique t { pass p { CullMode =
// Sideways; } }" the state name starts at column 24 and its value at 35, so an unknown state is
// reported at 24 and a bad value at 35. An error between two operands points at the operator: in
// "float A = 1 / (2 - 2);" the slash is at 13. A missing closing brace is reported where the text
// runs out, just after the last character of the line.
INSTANTIATE_TEST_SUITE_P(
    Effects, BadEffects,
    ::testing::Values(
        BadEffect{"float4 PS() : COLOR { return Missing; }\n"
                  "technique t { pass p { PixelShader = compile ps_2_0 PS(); } }\n",
                  "(1,30)"},
        BadEffect{"float4 A;\ntechnique t { pass p { CullMode = Sideways; } }\n", "(2,35)"},
        BadEffect{"float4 A;\ntechnique t { pass p { Wobble = 1; } }\n", "(2,24)"},
        BadEffect{"float4 A;\ntechnique t { pass p { CullMode = None; }\n", "(2,42)"},
        BadEffect{"widget A;\n", "(1,1)"}, BadEffect{"float4 A : S <string x = 1;>;\n", "(1,26)"},
        BadEffect{"float4 A;\ntechnique t { pass p { PixelShader = compile ps_2_0 Nope(); } }\n", "(1,1)"},
        BadEffect{"sampler2D S = sampler_state { Texture = <NoSuchTexture>; };\n", "(1,1)"},
        BadEffect{"#ifdef X\nfloat4 A;\n", "(2,1)"},
        // Numbers a state cannot take, and numbers past a float.
        BadEffect{"technique t { pass p { ZEnable = 1e30; } }", "(1,34)", "out of range for state 'ZEnable'"},
        BadEffect{"technique t { pass p { ZEnable = 3; } }", "(1,34)", "out of range"},
        BadEffect{"technique t { pass p { CullMode = -1; } }", "(1,36)", "value -1 out of range"},
        BadEffect{"technique t { pass p { ColorWriteEnable = 16; } }", "(1,43)", "out of range"},
        BadEffect{"technique t { pass p { AlphaRef = 0.5; } }", "(1,35)", "out of range"},
        BadEffect{"technique t { pass p { StencilMask = 0x100000000; } }", "(1,38)", "out of range"},
        BadEffect{"technique t { pass p { FogStart = 1e39; } }", "(1,35)", "out of range"},
        // Indexed states: only sampler stages exist, 0..15.
        BadEffect{"technique t { pass p { LightEnable[9999] = true; } }", "(1,24)",
                  "unknown state 'LightEnable'"},
        BadEffect{"technique t { pass p { ZEnable[1] = true; } }", "(1,24)", "'ZEnable' takes no index"},
        BadEffect{"technique t { pass p { MinFilter[16] = Linear; } }", "(1,34)", "sampler stage 0..15"},
        // Initialisers: constants only, with the values of the type.
        BadEffect{"float A = abc;\n", "(1,11)", "'abc' is not a constant"},
        BadEffect{"float a;\nfloat B = a * 2;\n", "(2,11)", "'a' is not a constant"},
        BadEffect{"float4 A = {1, 2, 3, 4, 5, 6};\n", "(1,12)",
                  "'A' takes 4 values, the initialiser gives 6"},
        BadEffect{"float4 A = {1, 2};\n", "(1,12)", "takes 4 values"},
        BadEffect{"float A[2] = 1;\n", "(1,14)", "takes 2 values"},
        BadEffect{"float4 A = float3(1, 2, 3, 4);\n", "(1,12)", "'float3' takes 3 values, not 4"},
        BadEffect{"float2 A = float2(1, 2) * float3(1, 2, 3);\n", "(1,25)", "2 and 3 components"},
        BadEffect{"float A = 1 / (2 - 2);\n", "(1,13)", "division by zero"},
        BadEffect{"float A = 1e30 * 1e30;\n", "(1,16)", "out of the range of a float"},
        BadEffect{"float A = 1e39;\n", "(1,11)", "out of the range of a float"},
        BadEffect{"float A = 3 4;\n", "(1,13)", "expected ';'"},
        BadEffect{"float A : S < float k = 1 + ; > ;\n", "(1,29)", "expected a value"}));

// Initial values are constant expressions; a scalar fills a vector.
TEST_F(EffectTest, InitialisersAreEvaluated) {
  ASSERT_EQ(Create("float A = 3 * 2;\n"
                   "float B = -(1 + 2) / 4 - -1;\n"
                   "float4 C = float4(float2(1, 2), 3, 4) * 2 - 1;\n"
                   "float4 D = 0.5;\n"
                   "float2x2 M = {{1, 2}, {3, 4}};\n"
                   "int I = 0x10 + 2;\n"
                   "bool T = true;\n"
                   "float E < float Max = 2 * 1.25; > = 1.5f;\n"),
            S_OK)
      << messages;
  // The start value -99 matches none of the expected numbers, so a read that fails cannot look
  // like a correct one.
  auto scalar = [&](const char* name) {
    FLOAT f = -99;
    EXPECT_EQ(effect->GetFloat(effect->GetParameterByName(nullptr, name), &f), S_OK) << name;
    return f;
  };
  EXPECT_FLOAT_EQ(scalar("A"), 6.0f);
  // -(1 + 2) / 4 is -0.75 and subtracting -1 gives 0.25. The division is done in floats; whole
  // numbers would give 0 for 3 / 4.
  EXPECT_FLOAT_EQ(scalar("B"), 0.25f);
  EXPECT_FLOAT_EQ(scalar("E"), 1.5f);
  D3DXVECTOR4 c, d;
  ASSERT_EQ(effect->GetVector(effect->GetParameterByName(nullptr, "C"), &c), S_OK);
  // The nested float2 is flattened to (1, 2, 3, 4), then doubled and lowered by 1 in each
  // component.
  EXPECT_EQ(std::vector<float>({c.x, c.y, c.z, c.w}), std::vector<float>({1, 3, 5, 7}));
  ASSERT_EQ(effect->GetVector(effect->GetParameterByName(nullptr, "D"), &d), S_OK);
  EXPECT_EQ(std::vector<float>({d.x, d.y, d.z, d.w}), std::vector<float>({0.5f, 0.5f, 0.5f, 0.5f}));
  float m[4] = {};
  // The size is in bytes, here 16. A float2x2 comes out as four packed floats, row by row, with no
  // padding to full registers.
  ASSERT_EQ(effect->GetValue(effect->GetParameterByName(nullptr, "M"), m, sizeof m), S_OK);
  EXPECT_EQ(std::vector<float>(m, m + 4), std::vector<float>({1, 2, 3, 4}));
  INT i = 0;
  ASSERT_EQ(effect->GetInt(effect->GetParameterByName(nullptr, "I"), &i), S_OK);
  // Hexadecimal works in expressions: 0x10 + 2 is 16 + 2.
  EXPECT_EQ(i, 18);
  BOOL t = FALSE;
  ASSERT_EQ(effect->GetBool(effect->GetParameterByName(nullptr, "T"), &t), S_OK);
  EXPECT_TRUE(t);
  FLOAT max = 0;
  ASSERT_EQ(
      effect->GetFloat(effect->GetAnnotationByName(effect->GetParameterByName(nullptr, "E"), "Max"), &max),
      S_OK);
  // Annotations accept constant expressions as well: 2 * 1.25.
  EXPECT_FLOAT_EQ(max, 2.5f);
}

// State values keep all 32 bits; a parameter bound to an integer state saturates instead of wrapping.
TEST_F(EffectTest, StateValuesAreExactAndBoundValuesSaturate) {
  // FogColor needs all 32 bits: held as a float, 0xFF808081 would be rounded to 0xFF808100.
  // StencilMask = -2 must arrive as 0xFFFFFFFE. The angle brackets bind AlphaRef and DepthBias to
  // parameters, so their values are taken when the pass begins.
  ASSERT_EQ(Create("float Ref = 1;\n"
                   "float Bias = 0;\n"
                   "technique t { pass p { FogColor = 0xFF808081; StencilMask = -2; AlphaRef = <Ref>;\n"
                   "                       DepthBias = <Bias>; ZEnable = 2; } }\n"),
            S_OK)
      << messages;
  D3DXHANDLE ref = effect->GetParameterByName(nullptr, "Ref");
  // The value set goes to both parameters; the other two fields are what the AlphaRef state and
  // GetInt on Ref must give for it.
  struct Case {
    float set;
    DWORD alphaRef;
    INT asInt;
  };
  // The state accepts the signed and the unsigned range together: 1e30 stops at 0xFFFFFFFF, -1e30
  // at 0x80000000, and -3 keeps its two's complement bits. GetInt stops at the largest int
  // instead. NaN becomes 0, and 200.75 is cut to 200, not rounded.
  const Case cases[] = {{1e30f, 0xFFFFFFFFu, 2147483647},
                        {-1e30f, 0x80000000u, -2147483647 - 1},
                        {std::nanf(""), 0, 0},
                        {-3, 0xFFFFFFFDu, -3},
                        {200.75f, 200, 200}};
  for (const Case& c : cases) {
    // Set before Begin, so BeginPass already applies the new value and no CommitChanges is needed.
    ASSERT_EQ(effect->SetFloat(ref, c.set), S_OK);
    ASSERT_EQ(effect->SetFloat(effect->GetParameterByName(nullptr, "Bias"), c.set), S_OK);
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(effect->BeginPass(0), S_OK);
    // The constant states are checked in each round, to show that they do not depend on the bound
    // parameters.
    EXPECT_EQ(RenderState(D3DRS_FOGCOLOR), 0xFF808081u);
    EXPECT_EQ(RenderState(D3DRS_STENCILMASK), 0xFFFFFFFEu);
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), 2u);
    EXPECT_EQ(RenderState(D3DRS_ALPHAREF), c.alphaRef) << c.set;
    DWORD bias = RenderState(D3DRS_DEPTHBIAS);
    // Comparing bytes also works for the NaN case, where a comparison with == would fail even for
    // identical bits.
    EXPECT_EQ(std::memcmp(&bias, &c.set, 4), 0) << c.set;  // a float state takes the float's bits
    effect->EndPass();
    effect->End();
    // No case expects 1, so a read that leaves n untouched is noticed.
    INT n = 1;
    ASSERT_EQ(effect->GetInt(ref, &n), S_OK);
    EXPECT_EQ(n, c.asInt) << c.set;
  }
}

TEST_F(EffectTest, RefusesMissingArguments) {
  LPD3DXEFFECT e = nullptr;
  // Here the device is missing, in the next call the source. Both pass null for the error buffer,
  // so the refusal must not depend on having one.
  EXPECT_EQ(D3DXCreateEffect(nullptr, "x", 1, nullptr, nullptr, 0, nullptr, &e, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateEffect(device, nullptr, 0, nullptr, nullptr, 0, nullptr, &e, nullptr),
            D3DERR_INVALIDCALL);
  // Neither refused call may write an effect pointer.
  EXPECT_EQ(e, nullptr);
}

}  // namespace
