// Shader models: the compiler, the assembler and the device refuse what a model does not have (registers,
// instructions, instruction slots) and take what it has, up to the last register.
#include <d3dx9shader.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShaderDeviceFixture.h"
#include "ShaderOutcome.h"

namespace {

using Outcome = ShaderOutcome;

// Runs HLSL sources and assembly texts through D3DX and token streams through the device's checks,
// and compares what is taken or refused with tables. Compile and Assemble hand both D3DX buffers
// to TakeOutcome, which copies and releases them, so a test holds plain data only. Two
// parameterised suites walk the HlslCase and AsmCase rows. The DeviceModels fixture assembles a
// text for a model that has the feature, rewrites the version token, and expects the token check
// and shader creation to refuse the stream.
Outcome Compile(const std::string& src, const char* profile) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "main",
                                 profile, 0, &code, &errors, nullptr);
  return TakeOutcome(hr, code, errors);
}

Outcome Assemble(const std::string& text) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr =
      D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
  return TakeOutcome(hr, code, errors);
}

// One program, the profiles that must take it and those that must refuse it with a message.
struct HlslCase {
  // Becomes the name of the test instance, so it must be unique within its suite and made of
  // letters, digits or underscores.
  const char* what;
  const char* source;
  std::vector<const char*> take;
  // Either list may be empty; its loop then does nothing, as in the rows that look only at a
  // message.
  std::vector<const char*> refuse;
  const char* says;  // in the first message of a refusal
};

// The texture lookup stands on the fourth line of this source, and the row that looks for
// "memory(4," depends on it. A line added above it breaks that row.
const char* kVertexLod =
    "sampler2D Height;\n"
    "float4 main(float4 p : POSITION) : POSITION\n"
    "{\n"
    "  return p + tex2Dlod(Height, float4(p.xy, 0, 0));\n"
    "}\n";

// tex2D picks its level of detail from screen derivatives, which a vertex shader does not have, so
// even vs_3_0 refuses it.
const char* kVertexImplicit =
    "sampler2D Height;\n"
    "float4 main(float4 p : POSITION) : POSITION { return p + tex2D(Height, p.xy); }\n";

// c40 lies between two limits: past c31, the last constant of ps_2_0, and below c223, the last of
// ps_3_0.
const char* kPixelConstant =
    "float4 Far : register(c40);\n"
    "float4 main() : COLOR { return Far; }\n";

// The last constant of ps_2_0, so this checks the limit from the inside, while ps_1_4 stops at c7.
const char* kPixelLastConstant =
    "float4 Last : register(c31);\n"
    "float4 main() : COLOR { return Last; }\n";

// 64 matrices of four registers take c0..c255, exactly the 256 constants of vs_2_0, and far more
// than the 96 of vs_1_1.
const char* kVertexConstants =
    "float4x4 Bones[64] : register(c0);\n"
    "float4 main(float4 p : POSITION, int4 i : BLENDINDICES) : POSITION { return mul(p, Bones[i.x]); }\n";

// The fourth coordinate component is the level to read, here 2.
const char* kPixelLod =
    "sampler2D Base;\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2Dlod(Base, float4(uv, 0, 2)); }\n";

const char* kPixelDerivative =
    "float4 main(float2 uv : TEXCOORD0) : COLOR { return float4(ddx(uv), ddy(uv)); }\n";

// The two gradients are arguments here; uv serves for both because the shader is only compiled,
// not drawn with.
const char* kPixelGradient =
    "sampler2D Base;\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2Dgrad(Base, uv, uv, uv); }\n";

class HlslModels : public ::testing::TestWithParam<HlslCase> {};

// Compiles the one source under each listed profile. The checks are EXPECTs, so one wrong profile
// does not hide the results of those after it.
TEST_P(HlslModels, ProfilesTakeOrRefuse) {
  const HlslCase& c = GetParam();
  for (const char* profile : c.take) {
    Outcome o = Compile(c.source, profile);
    EXPECT_EQ(o.hr, S_OK) << profile << ": " << o.messages;
  }
  for (const char* profile : c.refuse) {
    Outcome o = Compile(c.source, profile);
    EXPECT_TRUE(FAILED(o.hr)) << profile;
    // A refusal must not hand out code along with its messages.
    EXPECT_TRUE(o.tokens.empty()) << profile;
    // With a single message and no line break, find gives npos and substr keeps the whole text.
    const std::string first = o.messages.substr(0, o.messages.find('\n'));
    // Only the first message counts: the expected text in a later, follow-on message would not
    // pass.
    EXPECT_NE(first.find(c.says), std::string::npos) << profile << ": " << o.messages;
  }
}

// The same source may stand in several rows, each looking for another part of the message:
// kVertexLod is checked once for its place and once for its wording. The lambda at the end names
// the instances from the rows.
INSTANTIATE_TEST_SUITE_P(
    Compiler, HlslModels,
    ::testing::Values(
        HlslCase{"VertexLod", kVertexLod, {"vs_3_0"}, {"vs_1_1", "vs_2_0", "vs_2_a"}, "memory(4,"},
        HlslCase{"VertexLodMessage", kVertexLod, {}, {"vs_2_0"}, "vs_2_0 instruction set: texture lookups"},
        HlslCase{"VertexImplicitLod", kVertexImplicit, {}, {"vs_3_0"}, "level of detail"},
        HlslCase{"PixelConstant",
                 kPixelConstant,
                 {"ps_3_0", "ps_2_sw"},
                 {"ps_2_0", "ps_2_a", "ps_2_b", "ps_1_4"},
                 "'Far' needs c40"},
        HlslCase{"PixelLastConstant", kPixelLastConstant, {"ps_2_0", "ps_3_0"}, {"ps_1_4"}, "has c0..c7"},
        HlslCase{"VertexConstants", kVertexConstants, {"vs_2_0", "vs_3_0"}, {"vs_1_1"}, "c0..c95"},
        HlslCase{"PixelLod", kPixelLod, {"ps_3_0"}, {"ps_2_0", "ps_2_a", "ps_2_b"}, "need ps_3_0"},
        HlslCase{"PixelDerivative",
                 kPixelDerivative,
                 {"ps_2_a", "ps_3_0"},
                 {"ps_2_0", "ps_2_b"},
                 "need ps_2_a or ps_3_0"},
        HlslCase{"PixelGradient",
                 kPixelGradient,
                 {"ps_2_a", "ps_3_0"},
                 {"ps_2_0", "ps_2_b"},
                 "need ps_2_a or ps_3_0"}),
    [](const ::testing::TestParamInfo<HlslCase>& info) { return std::string(info.param.what); });

// Assembly: the text, and the message (with its place) when the model refuses it.
struct AsmCase {
  const char* what;
  // A std::string, because the slot rows join their text at run time from Repeat.
  std::string text;
  const char* says;  // empty: assembled
};

// The line must bring its own line break, since none is added between the copies. Zero or fewer
// times gives an empty string.
std::string Repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

class AsmModels : public ::testing::TestWithParam<AsmCase> {};

TEST_P(AsmModels, AssembleOrRefuse) {
  const AsmCase& c = GetParam();
  Outcome o = Assemble(c.text);
  // An empty message text selects the success branch, where the assembled tokens must also pass
  // the device's own check.
  if (std::string(c.says).empty()) {
    EXPECT_EQ(o.hr, S_OK) << o.messages;
    size_t length = 0;
    // The high word of the version token tells the kind of shader: 0xFFFF for pixel, 0xFFFE for
    // vertex. The flag is thus taken from the stream and needs no field in the table.
    EXPECT_EQ(dmplat::D3D9CheckShaderTokens(o.tokens.data(), o.tokens.size(), (o.tokens[0] >> 16) == 0xFFFF,
                                            0xFFFF0300, &length),
              D3D_OK);
  } else {
    EXPECT_TRUE(FAILED(o.hr));
    EXPECT_TRUE(o.tokens.empty());
    // Unlike the HLSL test, this searches all messages and not just the first line.
    EXPECT_NE(o.messages.find(c.says), std::string::npos) << o.messages;
  }
}

// Many rows sit on either side of a limit. 63 adds and a mov fill the 64 arithmetic slots of
// ps_2_0, and one more add makes 65. An m4x4 counts as four slots, so 32 of them take all 128 of
// vs_1_1 and the mov is the 129th. In "memory(2,9)" the 2 is the line of the text and the 9 the
// column where c100 starts in "mov r0, c100".
INSTANTIATE_TEST_SUITE_P(
    Assembler, AsmModels,
    ::testing::Values(
        AsmCase{"VsTemp", "vs_2_0\nmov r20, c0\n", "memory(2,5): error X5004: vs_2_0 has r0..r11, not r20"},
        AsmCase{"VsLastTemp", "vs_2_0\nmov r11, c255\nmov oPos, r11\n", ""},
        AsmCase{"Vs30Temp", "vs_3_0\ndcl_position o0\nmov r20, c0\nmov o0, r20\n", ""},
        AsmCase{"Vs11Const", "vs_1_1\nmov oPos, c96\n", "vs_1_1 has c0..c95, not c96"},
        AsmCase{"PsConst", "ps_2_0\nmov r0, c100\n",
                "memory(2,9): error X5004: ps_2_0 has c0..c31, not c100"},
        AsmCase{"PsLastConst", "ps_2_0\nmov r0, c31\nmov oC0, r0\n", ""},
        AsmCase{"Ps30Const", "ps_3_0\nmov oC0, c224\n", "ps_3_0 has c0..c223, not c224"},
        AsmCase{"Ps30Texture", "ps_3_0\nmov oC0, t0\n", "ps_3_0 has no t registers"},
        AsmCase{"Ps14Temp", "ps_1_4\nmov r6, c0\n", "ps_1_4 has r0..r5, not r6"},
        AsmCase{"Vs20Predicate", "vs_2_0\nsetp_gt p0, c0, c1\n", "dynamic flow control is not in vs_2_0"},
        AsmCase{"Ps20Flow", "ps_2_0\ndefb b0, true\nif b0\nendif\nmov oC0, c0\n",
                "ps_2_0 has no b registers"},
        AsmCase{"Ps20Rep", "ps_2_0\nrep i0\nendrep\n",
                "memory(2,1): error X5002: flow control is not in ps_2_0"},
        AsmCase{"Ps20Derivative", "ps_2_0\ndsx r0, c0\n", "a gradient instruction is not in ps_2_0"},
        AsmCase{"Ps2xDerivative", "ps_2_x\ndsx r0, c0\nmov oC0, r0\n", ""},
        AsmCase{"Ps20Slots64", "ps_2_0\n" + Repeat("add r0, r0, c0\n", 63) + "mov oC0, r0\n", ""},
        AsmCase{"Ps20Slots65", "ps_2_0\n" + Repeat("add r0, r0, c0\n", 64) + "mov oC0, r0\n",
                "ps_2_0 has 64 arithmetic instruction slots"},
        AsmCase{"Ps20TextureSlots", "ps_2_0\ndcl t0\ndcl_2d s0\n" + Repeat("texld r0, t0, s0\n", 33),
                "ps_2_0 has 32 texture instruction slots"},
        AsmCase{"Vs11MacroSlots", "vs_1_1\n" + Repeat("m4x4 r0, c0, c4\n", 32) + "mov oPos, r0\n",
                "vs_1_1 has 128 instruction slots"},
        AsmCase{"Ps11Slots", "ps_1_1\n" + Repeat("add r0, r0, c0\n", 9), "ps_1_1 has 8 arithmetic"}),
    [](const ::testing::TestParamInfo<AsmCase>& info) { return std::string(info.param.what); });

// The device's token validation: streams that a larger model takes are refused under a smaller version.
class DeviceModels : public ShaderDeviceTest {
 protected:
  // A failed assembly is recorded but does not end the test here, so the result can be empty and
  // the caller must check that before it touches the first token.
  std::vector<DWORD> AssembleOk(const std::string& text) {
    Outcome o = Assemble(text);
    EXPECT_EQ(o.hr, S_OK) << o.messages;
    return o.tokens;
  }
  // Needs at least one token, as it reads the kind of shader from the first. It therefore follows
  // a version token that the caller has replaced.
  HRESULT Check(const std::vector<DWORD>& tokens) {
    size_t length = 0;
    return dmplat::D3D9CheckShaderTokens(tokens.data(), tokens.size(), (tokens[0] >> 16) == 0xFFFF,
                                         0xFFFF0300, &length);
  }
};

// Each stream must first pass under its own version. Only then does the refusal after the change
// show that the version alone made the difference.
TEST_F(DeviceModels, RegistersAndInstructionsPastTheVersionAreRefused) {
  struct Case {
    const char* text;  // assembled for a model that has it
    // The high word keeps the kind of shader and the low word holds major and minor version:
    // 0xFFFE0101 is vs_1_1.
    DWORD version;     // the version it is then claimed to be
  };
  const Case cases[] = {
      {"vs_3_0\ndcl_position o0\nmov r20, c0\nmov o0, r20\n", 0xFFFE0200},                    // r20
      {"vs_2_0\nmov r0, c200\nmov oPos, r0\n", 0xFFFE0101},                                   // c200
      {"ps_3_0\nmov r0, c100\nmov oC0, r0\n", 0xFFFF0200},                                    // c100
      {"vs_2_x\nsetp_gt p0, c0, c1\n(p0) mov oPos, c0\n", 0xFFFE0200},                        // p0
      {"ps_2_x\ndsx r0, c0\nmov oC0, r0\n", 0xFFFF0200},                                      // dsx
      {"ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexldl r0, v0, s0\nmov oC0, r0\n", 0xFFFF0201},  // texldl
  };
  for (const Case& c : cases) {
    std::vector<DWORD> tokens = AssembleOk(c.text);
    // Ends the test before an empty vector is indexed, here and in Check.
    ASSERT_FALSE(tokens.empty()) << c.text;
    EXPECT_EQ(Check(tokens), D3D_OK) << c.text;
    // Only the claim changes; the instructions stay. The first case goes from vs_3_0 to vs_2_0 and
    // still writes r20, where vs_2_0 ends at r11.
    tokens[0] = c.version;
    EXPECT_EQ(Check(tokens), D3DERR_INVALIDCALL) << c.text;
    // The stream must go to the creation call of its own kind, or it could be refused for the
    // wrong reason.
    if ((c.version >> 16) == 0xFFFF) {
      IDirect3DPixelShader9* ps = nullptr;
      EXPECT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3DERR_INVALIDCALL) << c.text;
      // A refused creation leaves the caller's pointer null, so there is nothing to release.
      EXPECT_EQ(ps, nullptr);
    } else {
      IDirect3DVertexShader9* vs = nullptr;
      EXPECT_EQ(device->CreateVertexShader(tokens.data(), &vs), D3DERR_INVALIDCALL) << c.text;
      EXPECT_EQ(vs, nullptr);
    }
  }
  // Built by hand: vs_2_0 "mov r20, c0" and ps_2_0 "mov r0, c100", and their last good registers.
  const std::vector<DWORD> r20 = {0xFFFE0200, 0x02000001, 0x800F0014, 0xA0E40000, 0x0000FFFF};
  // The low bits of a parameter token hold the register number: 0x0B is r11, where the stream
  // above has 0x14 for r20. Everything else is equal, so the two results differ by the register
  // alone.
  const std::vector<DWORD> r11 = {0xFFFE0200, 0x02000001, 0x800F000B, 0xA0E40000, 0x0000FFFF};
  // 0x64 in the source token is c100; 0x1F in the next stream is c31, the last constant of ps_2_0.
  const std::vector<DWORD> c100 = {0xFFFF0200, 0x02000001, 0x800F0000, 0xA0E40064, 0x0000FFFF};
  const std::vector<DWORD> c31 = {0xFFFF0200, 0x02000001, 0x800F0000, 0xA0E4001F, 0x0000FFFF};
  EXPECT_EQ(Check(r20), D3DERR_INVALIDCALL);
  EXPECT_EQ(Check(r11), D3D_OK);
  EXPECT_EQ(Check(c100), D3DERR_INVALIDCALL);
  EXPECT_EQ(Check(c31), D3D_OK);
  IDirect3DVertexShader9* vs = nullptr;
  EXPECT_EQ(device->CreateVertexShader(r20.data(), &vs), D3DERR_INVALIDCALL);
  // An ASSERT, because the Release below needs a shader.
  ASSERT_EQ(device->CreateVertexShader(r11.data(), &vs), D3D_OK);
  vs->Release();
}

}  // namespace
