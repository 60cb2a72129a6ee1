// Compiled and assembled code on the headless device: every shader model is accepted, the constant table
// writes the registers the device holds, and assembly comes from module resources.
#include <d3dx9shader.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ShaderDeviceFixture.h"

namespace {

// Compiled and assembled shaders are created on a Direct3D 9 device and read back. Source text
// becomes a token vector through Tokens, and ExpectAccepted creates the matching kind of shader,
// compares the stored code and runs the token walk over it. Two parameterised suites repeat this
// over a list of profiles and a list of assembly texts. A further fixture keeps the constant table
// of one compilation, sets values through it and reads the registers back. Tokens releases the
// buffer it is given, so callers check for success first and do not touch the buffer afterwards.
std::vector<DWORD> Tokens(LPD3DXBUFFER code) {
  const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
  std::vector<DWORD> tokens(p, p + code->GetBufferSize() / 4);
  code->Release();
  return tokens;
}

// The high word of the version token tells the kind: 0xFFFF0200 is a pixel shader, 0xFFFE0200 a
// vertex shader. The vector must not be empty.
bool IsPixel(const std::vector<DWORD>& tokens) {
  return (tokens[0] & 0xFFFF0000u) == 0xFFFF0000u;
}

// Base for the suites below. ExpectAccepted uses ASSERT inside a helper, which leaves only the
// helper; the calling test goes on after a failure.
class DeviceShaders : public ShaderDeviceTest {
 protected:
  // Creates the shader of the code's kind, checks the device keeps exactly these tokens, and releases it.
  void ExpectAccepted(const std::vector<DWORD>& tokens) {
    // A stream has at least a version token and an end token. This also keeps the reads of
    // tokens[0] and the size minus one below valid.
    ASSERT_GE(tokens.size(), 2u);
    std::vector<DWORD> kept;
    if (IsPixel(tokens)) {
      IDirect3DPixelShader9* ps = nullptr;
      ASSERT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
      // The other kind of shader is refused.
      IDirect3DVertexShader9* wrong = nullptr;
      EXPECT_EQ(device->CreateVertexShader(tokens.data(), &wrong), D3DERR_INVALIDCALL);
      EXPECT_EQ(wrong, nullptr);
      kept = Function(ps);
    } else {
      IDirect3DVertexShader9* vs = nullptr;
      ASSERT_EQ(device->CreateVertexShader(tokens.data(), &vs), D3D_OK);
      IDirect3DPixelShader9* wrong = nullptr;
      EXPECT_EQ(device->CreatePixelShader(tokens.data(), &wrong), D3DERR_INVALIDCALL);
      EXPECT_EQ(wrong, nullptr);
      kept = Function(vs);
    }
    // The device must keep the stream token for token, including any comment blocks such as an
    // embedded constant table.
    EXPECT_EQ(kept, tokens);
    size_t length = 0;
    EXPECT_EQ(
        dmplat::D3D9CheckShaderTokens(tokens.data(), tokens.size(), IsPixel(tokens), tokens[0], &length),
        D3D_OK);
    // The walk has to stop exactly at the end of the vector, so the end token is the last one and
    // nothing trails it.
    EXPECT_EQ(length, tokens.size());
    // Cut short, the walk fails inside the given size.
    EXPECT_EQ(
        dmplat::D3D9CheckShaderTokens(tokens.data(), tokens.size() - 1, IsPixel(tokens), tokens[0], &length),
        D3DERR_INVALIDCALL);
  }
};

// ---- HLSL for every profile
// -----------------------------------------------------------------------------------

const char* kVertexHlsl =
    "float4x4 WorldViewProj;\n"
    "float4 Tint;\n"
    "struct VO { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; };\n"
    "VO main(float4 p : POSITION, float2 uv : TEXCOORD0)\n"
    "{ VO o; o.pos = mul(p, WorldViewProj); o.col = Tint; o.uv = uv; return o; }\n";

// PixelConstantsGoToPixelRegisters compiles this source too and relies on the names Base and Tint.
// It has to stay simple enough for ps_1_1, the lowest pixel profile in the list.
const char* kPixelHlsl =
    "sampler2D Base;\n"
    "float4 Tint;\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Base, uv) * Tint; }\n";

class CompiledOnDevice : public DeviceShaders, public ::testing::WithParamInterface<const char*> {};

TEST_P(CompiledOnDevice, DeviceTakesTheContainer) {
  const std::string profile = GetParam();
  // The first letter of the profile picks the source, so "vs_2_a" compiles the vertex shader and
  // "ps_2_a" the pixel shader.
  const std::string src = profile[0] == 'v' ? kVertexHlsl : kPixelHlsl;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "main",
                                 profile.c_str(), 0, &code, &errors, nullptr);
  // The text is copied before the buffer is released, so that the assertion below can still print
  // it.
  std::string messages = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
  if (errors) errors->Release();
  ASSERT_EQ(hr, S_OK) << messages;
  std::vector<DWORD> tokens = Tokens(code);
  // The version is the first token itself, unchanged.
  EXPECT_EQ(D3DXGetShaderVersion(tokens.data()), tokens[0]);
  ExpectAccepted(tokens);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CompiledOnDevice,
                         ::testing::Values("vs_1_1", "vs_2_0", "vs_2_a", "vs_2_sw", "vs_3_0", "ps_1_1",
                                           "ps_1_2", "ps_1_3", "ps_1_4", "ps_2_0", "ps_2_a", "ps_2_b",
                                           "ps_2_sw", "ps_3_0"));

// ---- Assembly for every model
// ---------------------------------------------------------------------------------

struct AsmCase {
  // Also used as the suffix of the test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  // The first line names the shader model, which decides whether a vertex or a pixel shader
  // results.
  const char* text;
};

class AssembledOnDevice : public DeviceShaders, public ::testing::WithParamInterface<AsmCase> {};

TEST_P(AssembledOnDevice, DeviceTakesTheTokens) {
  const std::string text = GetParam().text;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  // Unlike the HLSL compiler, the assembler takes no profile argument; the version line in the
  // text does that job.
  HRESULT hr =
      D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
  std::string messages = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
  if (errors) errors->Release();
  ASSERT_EQ(hr, S_OK) << messages;
  ExpectAccepted(Tokens(code));
}

// Each text uses forms tied to its model, such as phase in ps_1_4, predication through p0 in
// vs_2_x and the loop register aL in vs_3_0. The lambda at the end replaces the default numbering
// of the tests with the case names.
INSTANTIATE_TEST_SUITE_P(
    Models, AssembledOnDevice,
    ::testing::Values(
        AsmCase{"vs_1_1",
                "vs_1_1\ndcl_position v0\ndcl_normal v1\ndef c10, 1, 0.5, 0, -1\n"
                "mov a0.x, v1.x\nm4x4 oPos, v0, c0\nmad oD0, v1, c[a0.x + 4], c10.y\n"
                "dp3 r0.x, v1, c8\nmax r0.x, r0.x, c10.z\nmul oT0.xy, v0, r0.x\nrcp oFog, c10.x\n"},
        AsmCase{"vs_2_0",
                "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\ndefi i0, 3, 0, 1, 0\ndefb b0, true\n"
                "mova a0.x, v1.x\nmov r0, c[a0.x + 2]\nrep i0\nadd r0, r0, c1\nendrep\n"
                "if b0\nmul r0, r0, c2\nendif\nm4x4 oPos, v0, c4\nmov oT0, r0\n"},
        AsmCase{"vs_2_x",
                "vs_2_x\ndcl_position v0\nsetp_gt p0, v0, c0\n(p0) mov r0, v0\n(!p0.x) add r0, v0, c1\n"
                "if_lt v0.x, c0.x\nmov r0.y, c2.x\nendif\nm4x4 oPos, r0, c4\n"},
        AsmCase{"vs_3_0",
                "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1.xy\n"
                "dcl_2d s0\ndefi i0, 4, 0, 1, 0\nmov r1, c0\nloop aL, i0\nadd r1, r1, c[aL + 8]\nendloop\n"
                "texldl r2, v1, s0\nmul r1, r1, r2\nm4x4 o0, v0, c4\nmov o1.xy, r1\n"},
        AsmCase{"ps_1_1",
                "ps_1_1\ndef c0, 1, 0.5, 0.25, 1\ntex t0\ntex t1\nmul_x2 r0, t0, v0_bias\n"
                "+add_sat r0.a, 1-t1.a, -v1_bx2\nlrp r0.rgb, c0, r0, t1\n"},
        AsmCase{"ps_1_2", "ps_1_2\ntex t0\ntexreg2ar t1, t0\nmad r0, t1, v0, c0\n"},
        AsmCase{"ps_1_3",
                "ps_1_3\ntex t0\ntexm3x2pad t1, t0_bx2\ntexm3x2tex t2, t0_bx2\ncmp r0, t2, c0, c1\n"},
        AsmCase{"ps_1_4",
                "ps_1_4\ndef c0, 0, 0, 0.5, 1\ntexld r0, t0\ntexcrd r1.rgb, t1\nphase\n"
                "texld r2, r0_dz\nmul r0, r2, r1\n"},
        AsmCase{"ps_2_0",
                "ps_2_0\ndcl t0.xy\ndcl v0\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\n"
                "texld_pp r1, r0, s1\ntexkill t0\nmad r0, r0, r1, v0\nrsq r1.x, r0.x\nmov oC0, r0\n"
                "mov oDepth, r1.x\n"},
        AsmCase{"ps_2_x",
                "ps_2_x\ndcl t0\ndcl_2d s0\ndefb b0, false\ntexldp r0, t0, s0\nif b0\nmov r0, c0\nendif\n"
                "dsx r1, r0\nadd r0, r0, r1\nmov oC0, r0\n"},
        AsmCase{"ps_3_0",
                "ps_3_0\ndcl_texcoord0 v0.xy\ndcl_texcoord2_centroid v1\ndcl vFace\ndcl_2d s0\n"
                "texld r0, v0, s0\nsetp_gt p0.x, vFace, c0.x\n(p0.x) mul r0, r0, v1\n"
                "break_ne r0.x, c0.y\nmov_sat oC0, r0\n"}),
    [](const ::testing::TestParamInfo<AsmCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceShaders, AssembleFromResource) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  // The null module stands for the running program. The lower case name here and the upper case
  // one below must find the same resource.
  ASSERT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "particlevs", nullptr, nullptr, 0, &code, &errors),
            S_OK);
  // Without messages the error buffer stays null, so there is nothing to release.
  EXPECT_EQ(errors, nullptr);
  std::vector<DWORD> plain = Tokens(code);
  // 0xFFFE0101 is the version token of vs_1_1.
  EXPECT_EQ(plain.front(), 0xFFFE0101u);
  ExpectAccepted(plain);

  D3DXMACRO defines[] = {{"SCALE", "9"}, {nullptr, nullptr}};
  ASSERT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "PARTICLEVS", defines, nullptr, 0, &code, nullptr),
            S_OK);
  std::vector<DWORD> scaled = Tokens(code);
  // mul r0, v0, c9 in place of mov r0, v0
  ASSERT_GT(scaled.size(), 11u);
  // Opcode 5 is mul. Its destination, first source and second source follow at positions 8, 9 and
  // 10.
  EXPECT_EQ(scaled[7], 0x00000005u);
  // The second source is constant register 9 with the plain xyzw swizzle, which shows that the
  // value of SCALE reached the assembler.
  EXPECT_EQ(scaled[10], 0xA0E40009u);
  EXPECT_NE(plain, scaled);

  // A name that does not exist gives a different error from the null name below.
  EXPECT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "NOSUCHSHADER", nullptr, nullptr, 0, &code, &errors),
            D3DXERR_INVALIDDATA);
  // The variable still held the address of the buffer Tokens released above, so a null here shows
  // that a failed call clears its output.
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(D3DXAssembleShaderFromResourceA(nullptr, nullptr, nullptr, nullptr, 0, &code, &errors),
            D3DERR_INVALIDCALL);
}

// ---- The constant table on the device
// ------------------------------------------------------------------------

class ConstantTableOnDevice : public DeviceShaders {
 protected:
  // Fills table and tokens for the test. Call it once per test, since another call would overwrite
  // the table pointer without releasing it.
  void Compile(const char* src, const char* profile) {
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    HRESULT hr = D3DXCompileShader(src, static_cast<UINT>(strlen(src)), nullptr, nullptr, "main", profile, 0,
                                   &code, &errors, &table);
    std::string messages = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    ASSERT_EQ(hr, S_OK) << messages;
    tokens = Tokens(code);
  }
  void TearDown() override {
    if (table) {
      // A remaining count of 0 shows that the fixture held the last reference and that setting
      // values left none behind.
      EXPECT_EQ(table->Release(), 0u);
    }
    DeviceShaders::TearDown();
  }
  D3DXHANDLE H(const char* name) {
    D3DXHANDLE h = table->GetConstantByName(nullptr, name);
    EXPECT_NE(h, nullptr) << name;
    return h;
  }
  // A failed lookup returns 0, which is also a valid register, so the failure recorded by the
  // expectations is what tells the two apart.
  UINT Reg(const char* name) {
    D3DXCONSTANT_DESC d{};
    UINT count = 1;
    EXPECT_EQ(table->GetConstantDesc(H(name), &d, &count), S_OK);
    return d.RegisterIndex;
  }
  using Reg4 = std::array<float, 4>;
  // Owned by the fixture and released in TearDown; null until Compile succeeds.
  LPD3DXCONSTANTTABLE table = nullptr;
  std::vector<DWORD> tokens;
};

// The fixed registers do not overlap: the matrices take c4 to c7 and c8 to c11, Light c12, Scales
// c13 to c15, Count c16 and Flag c17. The code uses each constant, so none is dropped from the
// table.
const char* kTableVs =
    "float4x4 WorldViewProj : register(c4);\n"
    "row_major float4x4 View : register(c8);\n"
    "float3 Light : register(c12);\n"
    "float Scales[3] : register(c13);\n"
    "int Count : register(c16);\n"
    "bool Flag : register(c17);\n"
    "float4 main(float4 p : POSITION) : POSITION\n"
    "{\n"
    "    float4 q = mul(mul(p, View), WorldViewProj);\n"
    "    q.xyz += Light * (Scales[0] + Scales[1] + Scales[2]) * Count;\n"
    "    return Flag ? q : p;\n"
    "}\n";

TEST_F(ConstantTableOnDevice, VertexConstantsReachTheDeviceRegisters) {
  Compile(kTableVs, "vs_3_0");
  ExpectAccepted(tokens);
  D3DXMATRIX m;
  // Element r, c is 4r + c + 1, so row 0 is 1 to 4 and row 3 is 13 to 16. No element is 0, so a
  // register left unwritten stands out.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 4 + c + 1);

  ASSERT_EQ(table->SetMatrix(device, H("WorldViewProj"), &m), D3D_OK);
  // The arguments are the first register and the number of registers: the whole matrix goes out in
  // one call.
  EXPECT_TRUE(HasCall("SetVertexShaderConstantF", {4, 4}));
  // Column-major: register 4 + k holds column k.
  EXPECT_EQ(VsFloat(4), (Reg4{1, 5, 9, 13}));
  EXPECT_EQ(VsFloat(7), (Reg4{4, 8, 12, 16}));
  ASSERT_EQ(table->SetMatrixTranspose(device, H("WorldViewProj"), &m), D3D_OK);
  // Transposing cancels the storage by columns, so register 4 now holds row 0 of m.
  EXPECT_EQ(VsFloat(4), (Reg4{1, 2, 3, 4}));

  ASSERT_EQ(table->SetMatrix(device, H("View"), &m), D3D_OK);  // row_major: register 8 + r holds row r
  EXPECT_EQ(VsFloat(8), (Reg4{1, 2, 3, 4}));
  EXPECT_EQ(VsFloat(11), (Reg4{13, 14, 15, 16}));

  // A vector fills the components the constant has; the rest of the register is 0.
  D3DXVECTOR4 light(0.5f, -1, 2, 99);
  ASSERT_EQ(table->SetVector(device, H("Light"), &light), D3D_OK);
  EXPECT_EQ(VsFloat(Reg("Light")), (Reg4{0.5f, -1, 2, 0}));

  // Arrays: one register per element, and elements by handle.
  const float scales[3] = {1.5f, 2.5f, 3.5f};
  ASSERT_EQ(table->SetFloatArray(device, H("Scales"), scales, 3), D3D_OK);
  EXPECT_TRUE(HasCall("SetVertexShaderConstantF", {13, 3}));
  EXPECT_EQ(VsFloat(13), (Reg4{1.5f, 0, 0, 0}));
  EXPECT_EQ(VsFloat(15), (Reg4{3.5f, 0, 0, 0}));
  // Element 1 lives at 13 + 1 = 14. Register 13 is checked afterwards to show that the neighbour
  // keeps its value.
  ASSERT_EQ(table->SetFloat(device, table->GetConstantElement(H("Scales"), 1), 7.0f), D3D_OK);
  EXPECT_EQ(VsFloat(14), (Reg4{7, 0, 0, 0}));
  EXPECT_EQ(VsFloat(13), (Reg4{1.5f, 0, 0, 0}));

  // Integers and booleans live in float registers.
  ASSERT_EQ(table->SetInt(device, H("Count"), 3), D3D_OK);
  EXPECT_EQ(VsFloat(Reg("Count")), (Reg4{3, 0, 0, 0}));
  ASSERT_EQ(table->SetBool(device, H("Flag"), 5), D3D_OK);
  // Any nonzero BOOL is written as 1, so 5 does not reach the register as 5.
  EXPECT_EQ(VsFloat(Reg("Flag")), (Reg4{1, 0, 0, 0}));
  EXPECT_EQ(Calls("SetPixelShaderConstantF"), 0u);

  EXPECT_EQ(table->SetFloat(nullptr, H("Count"), 1.0f), D3DERR_INVALIDCALL);
  EXPECT_EQ(table->SetDefaults(device), D3D_OK);
}

TEST_F(ConstantTableOnDevice, PixelConstantsGoToPixelRegisters) {
  Compile(kPixelHlsl, "ps_2_0");
  D3DXVECTOR4 tint(0.25f, 0.5f, 0.75f, 1);
  // Tint has no fixed register in this source, so its place is read from the table.
  const UINT reg = Reg("Tint");
  ASSERT_EQ(table->SetVector(device, H("Tint"), &tint), D3D_OK);
  EXPECT_TRUE(HasCall("SetPixelShaderConstantF", {static_cast<double>(reg), 1}));
  EXPECT_EQ(Calls("SetVertexShaderConstantF"), 0u);
  EXPECT_EQ(PsFloat(reg), (Reg4{0.25f, 0.5f, 0.75f, 1}));
  // Vertex and pixel constants are separate register sets, so the same index on the vertex side is
  // still 0.
  EXPECT_EQ(VsFloat(reg), (Reg4{0, 0, 0, 0}));
  // A sampler has no value to set.
  EXPECT_EQ(table->SetFloat(device, H("Base"), 1.0f), D3DERR_INVALIDCALL);
}

}  // namespace
