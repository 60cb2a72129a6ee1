// Assembly shaders on the Vulkan back end: a translated program for every instruction passes SPIRV-Tools'
// validator; the same program in assembly and in HLSL draws the same pixels for each shader model; Direct3D
// 9's arithmetic rules where they differ from plain float arithmetic.
#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <limits>

#include "VulkanFixture.h"
#include "d3d9/backend/vulkan/AsmTranslate.h"

namespace {

// Turns assembly text into shader tokens, copied out before the D3DX buffer that holds them is
// released. When the source does not assemble, the failure is recorded with the assembler's
// message and the result is empty, so callers test for empty instead of reporting it a second
// time.
std::vector<DWORD> Assemble(const std::string& source) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  const HRESULT hr = D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0,
                                        &code, &errors);
  std::vector<DWORD> out;
  if (SUCCEEDED(hr) && code) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    out.assign(p, p + code->GetBufferSize() / 4);
  } else {
    ADD_FAILURE() << "assembly failed: " << source << "\n"
                  << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  }
  if (code) code->Release();
  // The error buffer is independent of the result and is released on both paths.
  if (errors) errors->Release();
  return out;
}

// Every instruction, each in a program of its own, in the models that have it.
TEST(AssemblyTranslation, EveryInstructionValidates) {
  struct Case {
    const char* header;
    const char* body;
  };
  // The headers declare the inputs, samplers and constants that the bodies use, so a body holds
  // little more than the instruction under test. In the integer constant "defi i0, 3, 0, 1, 0" the
  // first three numbers are the loop count, the start of aL and its step.
  const char* vs11 = "vs_1_1\ndcl_position v0\ndcl_normal v1\n";
  const char* vs20 = "vs_2_0\ndcl_position v0\ndcl_normal v1\ndefi i0, 3, 0, 1, 0\ndefb b0, true\n";
  const char* vs30 =
      "vs_3_0\ndcl_position v0\ndcl_normal v1\ndcl_position o0\ndcl_texcoord0 o1\ndcl_2d s0\n"
      "defi i0, 3, 0, 1, 0\n";
  // ps_1_x headers are just the version line, because these models have no dcl: a texture
  // register's number is also its stage, so t1 samples stage 1.
  const char* ps11 = "ps_1_1\n";
  const char* ps13 = "ps_1_3\n";
  const char* ps14 = "ps_1_4\n";
  const char* ps20 = "ps_2_0\ndcl t0\ndcl v0\ndcl_2d s0\ndcl_cube s1\n";
  const char* ps30 = "ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ndefi i0, 2, 0, 1, 0\ndcl vPos.xy\ndcl vFace\n";
  // Each body ends by writing an output, which is r0 in ps_1_x. Instructions that work only in a
  // group bring their group along: a texm3x3 form needs two texm3x3pad rows in the stages before
  // it, and a break needs a loop around it.
  const Case cases[] = {
      {vs11, "mov oPos, v0\nnop\n"},
      {vs11, "add oPos, v0, c0\n"},
      {vs11, "sub oPos, v0, c0\n"},
      {vs11, "mad oPos, v0, c0, -c1\n"},
      {vs11, "mul oPos, v0, c0\n"},
      {vs11, "rcp r0.x, v0.x\nrsq r0.y, v0.y\nmov oPos, r0\n"},
      {vs11, "dp3 r0, v0, v1\ndp4 r1, v0, c0\nadd oPos, r0, r1\n"},
      {vs11, "min r0, v0, c0\nmax r1, v0, c1\nadd oPos, r0, r1\n"},
      {vs11, "slt r0, v0, c0\nsge r1, v0, c1\nadd oPos, r0, r1\n"},
      {vs11,
       "exp r0, v0.x\nlog r1, v0.y\nexpp r2, v0.z\nlogp r3, v0.w\nadd oPos, r0, r1\nmov oT0, r2\n"
       "mov oT1, r3\n"},
      {vs11, "lit r0, v0\ndst r1, v0, v1\nadd oPos, r0, r1\n"},
      {vs11, "frc r0, v0\nmov oPos, r0\n"},
      {vs11,
       "m4x4 oPos, v0, c0\nm4x3 r0.xyz, v0, c4\nm3x4 oT0, v1, c8\nm3x3 r1.xyz, v1, c12\n"
       "m3x2 r2.xy, v1, c16\nmov oT1, r0\nmov oT2, r1\nmov oT3, r2\n"},
      {vs11, "mov a0.x, v1.x\nmov oPos, c[a0.x + 4]\nmov oD0, v1\nmov oFog, v0.x\nmov oPts, v0.y\n"},
      {vs20, "mova a0.x, v1.x\nmov oPos, c[a0.x + 2]\n"},
      {vs20, "pow r0, v0.x, v1.y\nmov oPos, r0\n"},
      {vs20, "crs r0.xyz, v0, v1\nmov r0.w, c0.w\nmov oPos, r0\n"},
      {vs20, "sgn r0, v0, r1, r2\nabs r1, v1\nadd oPos, r0, r1\n"},
      {vs20, "nrm r0, v1\nmov oPos, r0\n"},
      {vs20, "sincos r0.xy, v0.x, c0, c1\nmov oPos, r0\n"},
      {vs20, "mov r0, c0\nrep i0\nadd r0, r0, v0\nendrep\nmov oPos, r0\n"},
      {vs20, "mov r0, c0\nloop aL, i0\nadd r0, r0, v0\nendloop\nmov oPos, r0\n"},
      {vs30, "mov r0, c0\nloop aL, i0\nadd r0, r0, c[aL + 1]\nendloop\nmov o0, r0\nmov o1, v1\n"},
      {vs20, "mov r0, c0\nif b0\nadd r0, r0, v0\nelse\nsub r0, r0, v0\nendif\nmov oPos, r0\n"},
      {vs20,
       "mov r0, c0\ncall l0\ncallnz l1, b0\nmov oPos, r0\nret\nlabel l0\nadd r0, r0, v0\nret\nlabel l1\n"
       "mul r0, r0, v1\nret\n"},
      {vs20, "lrp r0, v0, v1, c0\nmov oPos, r0\n"},
      {vs30, "mov r0, c0\nif_gt v0.x, c1.x\nadd r0, r0, v0\nendif\nmov o0, r0\nmov o1, v1\n"},
      {vs30, "mov r0, c0\nrep i0\nbreak_lt r0.x, c1.x\nadd r0, r0, v0\nendrep\nmov o0, r0\nmov o1, v1\n"},
      {vs30, "setp_gt p0, v0, c0\n(p0) mov r0, v0\n(!p0.x) mov r0.y, v1.y\nmov o0, r0\nmov o1, v1\n"},
      {vs30,
       "mov r0, c0\nrep i0\nsetp_ge p0.x, r0.x, c1.x\nbreakp p0.x\nadd r0, r0, v0\nendrep\nmov o0, r0\n"
       "mov o1, v1\n"},
      {vs30, "texldl r0, v1, s0\nmov o0, v0\nmov o1, r0\n"},
      {vs30, "mov o0, v0\nloop aL, i0\nmov o[aL + 1], v1\nendloop\n"},
      {ps11, "tex t0\nmov r0, t0\n"},
      {ps11, "texcoord t0\nmov r0, t0\n"},
      {ps11, "tex t0\ntexbem t1, t0\nmov r0, t1\n"},
      {ps11, "tex t0\ntexbeml t1, t0\nmov r0, t1\n"},
      {ps11, "tex t0\ntexreg2ar t1, t0\ntexreg2gb t2, t0\nadd r0, t1, t2\n"},
      {ps11, "tex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2\n"},
      {ps11, "tex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3\n"},
      {ps11, "tex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\nmov r0, t3\n"},
      {ps11, "tex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3vspec t3, t0\nmov r0, t3\n"},
      {ps11, "texkill t0\nmov r0, v0\n"},
      {ps11, "mov r0, v0\ncnd r0, r0.a, c0, c1\n"},
      {ps11, "add_x2 r0, v0_bx2, -c0\nmul_sat r0, r0, 1-v1\nsub_d2 r0, r0, v0_bias\n"},
      {ps11, "mov r1, v0\n+mov r1.a, v1.b\nmov r0, r1\n"},
      {ps13, "tex t0\ntexreg2rgb t1, t0\nmov r0, t1\n"},
      {ps13, "tex t0\ntexdp3tex t1, t0\ntexdp3 t2, t0\nadd r0, t1, t2\n"},
      {ps13, "tex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, t0\n"},
      {ps13, "tex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3\n"},
      {ps13, "mov r0, v0\ncmp r0, r0, c0, c1\n"},
      {ps14, "texld r0, t0\ntexcrd r1.xyz, t1\nmul r0, r0, r1\n"},
      {ps14, "texld r0, t0_dz\nbem r1.xy, c0, r0\nphase\ntexld r2, r1\nmov r0, r2\n"},
      {ps14, "texcrd r0.xyz, t0\ntexdepth r0\nmov r0, c0\n"},
      {ps14, "texkill t0\nmov r0, c0\n"},
      {ps20, "texld r0, t0, s0\nmov oC0, r0\n"},
      {ps20, "texldp r0, t0, s0\ntexldb r1, t0, s1\nadd oC0, r0, r1\n"},
      {ps20, "dp2add r0, t0, v0, c0.x\nmov oC0, r0\n"},
      {ps20, "texkill t0\nmov oC0, v0\n"},
      {ps20, "mov r0, t0\nmov oDepth, r0.x\nmov oC0, r0\n"},
      {ps30, "dsx r0, v0\ndsy r1, v0\nadd oC0, r0, r1\n"},
      {ps30, "texldd r0, v0, s0, c0, c1\nmov oC0, r0\n"},
      {ps30,
       "mov r0, c0\nloop aL, i0\nadd r0, r0, v0\nendloop\nadd r0, r0, vPos.xyxy\ncmp oC0, vFace, r0, c1\n"},
      {ps30, "setp_lt p0, v0, c0\n(p0) mov r0, v0\nif p0.x\nmov r0, c1\nendif\nmov oC0, r0\nmov oC1, r0\n"},
  };
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::string messages;
  // The callback writes into `messages` by reference, so that string must outlive the validator
  // calls.
  tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    messages += m;
    messages += "\n";
  });
  // Every program gets a serial of its own, counted up from 2^62. The next test uses 2^61 + 1, so
  // the two never hand AssemblyProgram the same serial for different tokens.
  UINT64 serial = 1ull << 62;
  for (const Case& c : cases) {
    const std::string source = std::string(c.header) + c.body;
    SCOPED_TRACE(source);
    const std::vector<DWORD> tokens = Assemble(source);
    // Assemble has already recorded the failure; the remaining instructions are still tested.
    if (tokens.empty()) continue;
    std::string why;
    const dmplat::d3d9::ShaderProgram* p = dmplat::d3d9::AssemblyProgram(++serial, tokens, &why);
    // On failure the tokens are translated once more, so that the message can show the translated
    // text as well as the reason.
    ASSERT_NE(p, nullptr) << why << "\n" << dmplat::d3d9::TranslateAssembly(tokens, &why);
    // Drops what earlier programs produced, so a failure prints only its own messages.
    messages.clear();
    EXPECT_TRUE(tools.Validate(p->spirv)) << messages;
  }
}

// An empty stream and one that stops in the middle of an instruction must both give an empty
// translation and a reason. `why` is cleared in between, or the first reason would satisfy the
// second check.
TEST(AssemblyTranslation, BrokenStreamsAreRefused) {
  std::string why;
  EXPECT_TRUE(dmplat::d3d9::TranslateAssembly({}, &why).empty());
  EXPECT_FALSE(why.empty());
  why.clear();
  // The first token is the vs_1_1 version; the stream ends where the mov's destination should
  // follow.
  const std::vector<DWORD> cut = {0xFFFE0101u, 0x00000001u};  // mov without operands nor end
  EXPECT_TRUE(dmplat::d3d9::TranslateAssembly(cut, &why).empty());
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(dmplat::d3d9::AssemblyProgram((1ull << 61) + 1, cut, &why), nullptr);
}

// Draws one quad with shaders built from assembly or HLSL and reads back one pixel. The shaders
// are kept in objects_ until the test is over, so a test may leave early through an ASSERT without
// leaking them.
class Assembly : public VulkanTest {
 protected:
  void TearDown() override {
    // The shaders are released before the base class tears down, so this fixture holds no
    // reference to them by then.
    for (IUnknown* o : objects_) o->Release();
    objects_.clear();
    VulkanTest::TearDown();
  }

  // Returns null when assembling or creating fails, with the failure already recorded. The fixture
  // owns the reference: callers must not release the shader.
  IDirect3DVertexShader9* AsmVs(const std::string& source) {
    const std::vector<DWORD> t = Assemble(source);
    IDirect3DVertexShader9* s = nullptr;
    if (!t.empty()) {
      EXPECT_EQ(dev_->CreateVertexShader(t.data(), &s), D3D_OK);
    }
    if (s) objects_.push_back(s);
    return s;
  }
  // The pixel shader counterpart of AsmVs, with the same ownership and the same null result.
  IDirect3DPixelShader9* AsmPs(const std::string& source) {
    const std::vector<DWORD> t = Assemble(source);
    IDirect3DPixelShader9* s = nullptr;
    if (!t.empty()) {
      EXPECT_EQ(dev_->CreatePixelShader(t.data(), &s), D3D_OK);
    }
    if (s) objects_.push_back(s);
    return s;
  }

  // Draws the full-target quad with the shaders and returns the centre pixel.
  DWORD Draw(IDirect3DVertexShader9* vs, IDirect3DPixelShader9* ps) {
    // This comes first because a given shader then replaces its own stage; in the other order it
    // would be replaced itself. A null argument leaves that stage as the pass-through set it.
    UsePassThrough();
    if (vs) dev_->SetVertexShader(vs);
    if (ps) dev_->SetPixelShader(ps);
    // Without depth test and culling, neither the quad's depth nor its winding can keep it from
    // being drawn.
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Clears to black, a colour that no test here expects, so a quad that was not drawn cannot
    // pass for a correct result.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // The vertex colour 0x406080 is the input that the shaders of the HLSL comparison compute
    // with.
    DrawTriangles(Quad(0, 0, kWidth, kHeight, 0.5f, 0xFF406080));
    const std::vector<DWORD> px = ReadBackBuffer();
    // Alpha is masked off, so expected colours are plain 0xRRGGBB. A failed read gives 0, which
    // looks like the cleared target.
    return px.empty() ? 0 : At(px, kWidth / 2, kHeight / 2) & 0xFFFFFF;
  }

  // Holds one reference for each shader; null must not be added, since TearDown calls Release on
  // every entry.
  std::vector<IUnknown*> objects_;
};

// The same computation written in assembly and in HLSL, per shader model: colour times c0 plus c1.
TEST_F(Assembly, SameProgramAsHlslGivesTheSamePixels) {
  const float c0[4] = {0.5f, 1.0f, 0.25f, 1.0f}, c1[4] = {0.25f, 0.0f, 0.5f, 0.0f};
  // Vertex and pixel shaders have separate constant registers, so both sets get the same values
  // and either stage can do the computation.
  dev_->SetVertexShaderConstantF(0, c0, 1);
  dev_->SetVertexShaderConstantF(1, c1, 1);
  dev_->SetPixelShaderConstantF(0, c0, 1);
  dev_->SetPixelShaderConstantF(1, c1, 1);
  // In 255ths: red 64 * 0.5 + 63.75 = 95.75, which rounds to 0x60; green 96 * 1 = 0x60; blue 128 *
  // 0.25 + 127.5 = 159.5, about 0xA0.
  const DWORD expected = 0x006060A0;  // (0x40 / 255 * 0.5 + 0.25, 0x60 / 255, 0x80 / 255 * 0.25 + 0.5)
  IDirect3DVertexShader9* hlslVs = VertexShader(R"(
float4 c0 : register(c0); float4 c1 : register(c1);
struct Out { float4 pos : POSITION; float4 color : COLOR0; };
Out main(float4 pos : POSITION, float4 color : COLOR0) { Out o; o.pos = pos; o.color = color * c0 + c1; return o; }
)");
  IDirect3DPixelShader9* hlslPs = PixelShader(R"(
float4 c0 : register(c0); float4 c1 : register(c1);
float4 main(float4 color : COLOR0) : COLOR0 { return color * c0 + c1; }
)");
  ASSERT_NE(hlslVs, nullptr);
  ASSERT_NE(hlslPs, nullptr);
  // Added only after the null checks, because TearDown releases each entry without looking.
  objects_.push_back(hlslVs);
  objects_.push_back(hlslPs);
  // Each draw replaces one stage and leaves the other as pass-through, so the colour is computed
  // once, either per vertex or per pixel. All the quad's corners have the same colour, so both
  // ways must agree.
  const DWORD viaHlslVs = Draw(hlslVs, nullptr);
  const DWORD viaHlslPs = Draw(nullptr, hlslPs);
  // HLSL is held to the calculated colour within 2. The assembly versions below are then held to
  // HLSL's own pixel within 1, since they do the same multiply and add.
  EXPECT_COLOR_NEAR(viaHlslVs, expected, 2);
  EXPECT_COLOR_NEAR(viaHlslPs, expected, 2);
  // Models 1 and 2 write the fixed registers oPos and oD0; model 3 has only numbered outputs,
  // whose meaning comes from their dcl lines.
  const char* vertexSources[] = {"vs_1_1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmad oD0, v1, c0, c1\n",
                                 "vs_2_0\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmad oD0, v1, c0, c1\n",
                                 "vs_3_0\ndcl_position v0\ndcl_color v1\ndcl_position o0\ndcl_color o1\nmov "
                                 "o0, v0\nmad o1, v1, c0, c1\n"};
  for (const char* s : vertexSources) {
    SCOPED_TRACE(s);
    IDirect3DVertexShader9* vs = AsmVs(s);
    ASSERT_NE(vs, nullptr);
    EXPECT_COLOR_NEAR(Draw(vs, nullptr), viaHlslVs, 1);
  }
  // ps_1_x returns whatever is left in r0, while the later models write oC0. ps_3_0 also has to
  // name the colour input by its semantic.
  const char* pixelSources[] = {"ps_1_1\nmad r0, v0, c0, c1\n", "ps_1_4\nmad r0, v0, c0, c1\n",
                                "ps_2_0\ndcl v0\nmad r0, v0, c0, c1\nmov oC0, r0\n",
                                "ps_3_0\ndcl_color0 v0\nmad oC0, v0, c0, c1\n"};
  for (const char* s : pixelSources) {
    SCOPED_TRACE(s);
    IDirect3DPixelShader9* ps = AsmPs(s);
    ASSERT_NE(ps, nullptr);
    EXPECT_COLOR_NEAR(Draw(nullptr, ps), viaHlslPs, 1);
  }
}

// Direct3D 9's rules: log of 0 is -FLT_MAX, pow takes |x|, rcp of 0 is +inf, ps_1_x constants read clamped
// to [-1, 1], loops run their count with aL stepping, defined constants replace the register file's.
TEST_F(Assembly, ArithmeticRules) {
  const float big = std::numeric_limits<float>::max();
  // One row for each register from c0 on. The rows lie one after another in memory, so a single
  // call can load all eight.
  const float c[8][4] = {{0, 0, 0, 0},      {0.5f, 0.5f, 0.5f, 0.5f}, {big, big, big, big},
                         {-0.5f, 2, 0, 0},  {2, -1, 0.5f, 1},         {0.25f, 0.25f, 0.25f, 0.25f},
                         {0.125f, 0, 0, 0}, {0, 0.25f, 0, 0}};
  dev_->SetPixelShaderConstantF(0, &c[0][0], 8);
  struct Case {
    const char* source;
    DWORD expected;
  };
  // Expected bytes are the result times 255, rounded: 0.5 gives 0x80, 0.25 gives 0x40, 0.125 gives
  // 0x20, and three additions of 0.125 give 0.375 or 0x60. In the log case a result of -inf would
  // stay -inf through both additions and come out black, so the grey pixel proves the finite
  // limit.
  const Case cases[] = {
      // log(0) + FLT_MAX = 0 (not -inf), then + 0.5.
      {"ps_2_0\nlog r0, c0.x\nadd r0, r0, c2\nadd oC0, r0, c1\n", 0x808080},
      // pow(-0.5, 2) = pow(|-0.5|, 2) = 0.25.
      {"ps_2_0\npow r0, c3.x, c3.y\nmov oC0, r0\n", 0x404040},
      // rcp(0) = +inf, saturated to 1.
      {"ps_2_0\nrcp r0, c0.x\nmov_sat oC0, r0\n", 0xFFFFFF},
      // ps_1_1 reads c4 = (2, -1, ...) as (1, -1, ...): 1 * 0.25 in red, -1 * 0.25 clamps to 0 in green.
      {"ps_1_1\nmul r0, c4, c5\n", 0x400020},
      // A loop of 3 adding 0.125 each time; aL walks 0, 1, 2 and reads c[6 + aL].
      {"ps_3_0\ndefi i0, 3, 0, 1, 0\nmov r0, c0\nloop aL, i0\nadd r0, r0, c6.x\nendloop\nmov oC0, r0\n",
       0x606060},
      // def replaces c1 for this shader.
      {"ps_2_0\ndef c1, 1, 0, 0.5, 1\nmov oC0, c1\n", 0xFF0080},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.source);
    IDirect3DPixelShader9* ps = AsmPs(k.source);
    ASSERT_NE(ps, nullptr);
    // Only the pixel shader is replaced. These programs read constants and no inputs, so the
    // quad's colour has no influence on the result.
    EXPECT_COLOR_NEAR(Draw(nullptr, ps), k.expected, 2);
  }
}

}  // namespace
