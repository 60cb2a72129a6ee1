// The assembler against known Direct3D 9 tokens, and its errors.
#include <d3dx9shader.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ShaderOutcome.h"
#include "TestSupport.h"

namespace {

using Assembled = ShaderOutcome;

// Assembles Direct3D 9 shader text and compares the result token by token with known values, or
// checks that a failure names the right place. Assemble takes source from memory and AssembleFile
// from disk; both hand the result code and the two buffers to TakeOutcome, so tests read the
// outcome as hr, tokens and messages. Two parameterized suites cover single instructions and
// single mistakes from tables. The tests after them cover whole shaders, includes, bad arguments
// and the size, version and constant table of assembled code.
Assembled Assemble(const std::string& text, const D3DXMACRO* defines = nullptr) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr =
      D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), defines, nullptr, 0, &code, &errors);
  return TakeOutcome(hr, code, errors);
}

// One instruction with the tokens it must produce. The version line is separate because the same
// kind of instruction is encoded differently from one shader version to another.
struct TokenCase {
  const char* version;
  const char* line;
  std::vector<DWORD> tokens;  // between the version and the end token
};

class AssemblerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(AssemblerTokens, MatchKnownTokens) {
  const TokenCase& c = GetParam();
  Assembled a = Assemble(std::string(c.version) + "\n" + c.line + "\n");
  ASSERT_EQ(a.hr, S_OK) << a.messages;
  // The version and end tokens are stripped next. With fewer than two tokens the iterator range
  // would run backwards, so the test has to stop here.
  ASSERT_GE(a.tokens.size(), 2u);
  std::vector<DWORD> body(a.tokens.begin() + 1, a.tokens.end() - 1);
  EXPECT_EQ(a.tokens.back(), 0x0000FFFFu);
  EXPECT_EQ(body, c.tokens) << c.line;
}

// A destination token carries the register number in its low bits and the write mask above it:
// oT0.xy gives 0xE0030000, with mask 3 for x and y. In a source token that place holds the
// swizzle, 0xE4 when unchanged, so -c[a0.x + 4].wzyx becomes 0xA11B2004: 4 is the register, 0x2000
// marks relative addressing, 0x1B is wzyx and the 1 above it negates. From version 2 on the
// instruction also counts the tokens after it: 0x03000001 is a mov followed by three.
INSTANTIATE_TEST_SUITE_P(
    Instructions, AssemblerTokens,
    ::testing::Values(
        // vs_1_1: no instruction lengths; a0.x addressing without an extra token.
        TokenCase{"vs_1_1", "dcl_position v0", {0x0000001F, 0x80000000, 0x900F0000}},
        TokenCase{"vs_1_1", "dcl_texcoord1 v3", {0x0000001F, 0x80010005, 0x900F0003}},
        TokenCase{"vs_1_1", "m4x4 oPos, v0, c0", {0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000}},
        TokenCase{"vs_1_1", "mov oT0.xy, v1", {0x00000001, 0xE0030000, 0x90E40001}},
        TokenCase{"vs_1_1", "mov oD0, -c[a0.x + 4].wzyx", {0x00000001, 0xD00F0000, 0xA11B2004}},
        TokenCase{"vs_1_1",
                  "mad r0.xyz, v0.x, c1, r1",
                  {0x00000004, 0x80070000, 0x90000000, 0xA0E40001, 0x80E40001}},
        TokenCase{"vs_1_1",
                  "def c8, 1.0, 0, -2, 0.5f",
                  {0x00000051, 0xA00F0008, 0x3F800000, 0x00000000, 0xC0000000, 0x3F000000}},
        TokenCase{"vs_1_1", "dp4 oFog, v0, c2.x", {0x00000009, 0xC00F0001, 0x90E40000, 0xA0000002}},
        // vs_2_0: lengths in bits 24-27, relative address token.
        TokenCase{"vs_2_0", "mov r0, c[a0.y + 2]", {0x03000001, 0x800F0000, 0xA0E42002, 0xB0550000}},
        TokenCase{"vs_2_0", "rep i0", {0x01000026, 0xF0E40000}},
        TokenCase{"vs_2_x", "if_lt r0.x, c0.y", {0x02040029, 0x80000000, 0xA0550000}},
        TokenCase{"vs_2_0", "defi i1, 3, 0, 1, 0", {0x05000030, 0xF00F0001, 3, 0, 1, 0}},
        TokenCase{"vs_2_0", "defb b2, true", {0x0200002F, 0xE00F0802, 1}},
        TokenCase{"vs_2_0",
                  "sincos r1.xy, r0.x, c0, c1",
                  {0x04000025, 0x80030001, 0x80000000, 0xA0E40000, 0xA0E40001}},
        // ps_1_x: shifts, source modifiers, co-issue.
        TokenCase{"ps_1_1", "tex t0", {0x00000042, 0xB00F0000}},
        TokenCase{"ps_1_1", "mul_x2 r0, t0, v0_bias", {0x00000005, 0x810F0000, 0xB0E40000, 0x92E40000}},
        TokenCase{
            "ps_1_1", "+add_sat r0.a, 1-t1.a, -v1_bx2", {0x40000002, 0x80180000, 0xB6FF0001, 0x95E40001}},
        TokenCase{"ps_1_4", "texld r1, t0_dz", {0x00000042, 0x800F0001, 0xB9E40000}},
        TokenCase{"ps_1_4", "phase", {0x0000FFFD}},
        // ps_2_0 and ps_3_0: declarations, samplers, outputs.
        TokenCase{"ps_2_0", "dcl t0.xy", {0x0200001F, 0x80000000, 0xB0030000}},
        TokenCase{"ps_2_0", "dcl_2d s1", {0x0200001F, 0x90000000, 0xA00F0801}},
        TokenCase{"ps_2_0", "dcl_cube s0", {0x0200001F, 0x98000000, 0xA00F0800}},
        TokenCase{"ps_2_0", "texld_pp r0, t0, s1", {0x03000042, 0x802F0000, 0xB0E40000, 0xA0E40801}},
        TokenCase{"ps_2_0", "texldp r0, t0, s0", {0x03010042, 0x800F0000, 0xB0E40000, 0xA0E40800}},
        TokenCase{"ps_2_0", "mov_sat oC0, -r0_abs", {0x02000001, 0x801F0800, 0x8CE40000}},
        TokenCase{"ps_2_0", "mov oDepth, r0.z", {0x02000001, 0x900F0800, 0x80AA0000}},
        TokenCase{"ps_3_0", "dcl_texcoord2_centroid v1.xy", {0x0200001F, 0x80020005, 0x90430001}},
        TokenCase{"ps_3_0", "dcl vFace", {0x0200001F, 0x80000000, 0x900F1001}},
        TokenCase{"ps_3_0", "setp_gt p0.x, r0.x, c0.x", {0x0301005E, 0xB0011000, 0x80000000, 0xA0000000}}));

TEST(Assembler, WholeShaderWithCommentsAndDefines) {
  // The version is written with dots here and must give the same token as vs_1_1. The three
  // comment styles and the directives must leave no tokens behind.
  const char* text =
      "; particle shader\n"
      "vs.1.1 // version\n"
      "dcl_position v0\n"
      "/* a block\n   comment */\n"
      "#ifdef OFFSET\n"
      "add r0, v0, c[OFFSET]\n"
      "#else\n"
      "mov r0, v0\n"
      "#endif\n"
      "m4x4 oPos, r0, c4\n";
  // The pair of nulls ends the list; D3DXMACRO arrays carry no count.
  D3DXMACRO defines[] = {{"OFFSET", "8"}, {nullptr, nullptr}};
  Assembled with = Assemble(text, defines);
  ASSERT_EQ(with.hr, S_OK) << with.messages;
  // OFFSET becomes 8 inside the brackets, so the second source of the add is 0xA0E40008, constant
  // register 8.
  std::vector<DWORD> expected{0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000002,
                              0x800F0000, 0x90E40000, 0xA0E40008, 0x00000014, 0xC00F0000,
                              0x80E40000, 0xA0E40004, 0x0000FFFF};
  EXPECT_EQ(with.tokens, expected);
  Assembled without = Assemble(text);
  ASSERT_EQ(without.hr, S_OK) << without.messages;
  // Index 0 is the version and 1 to 3 the declaration, so index 4 is the first real instruction:
  // mov from the #else branch, where the run with OFFSET has 2 for add.
  EXPECT_EQ(without.tokens[4], 0x00000001u);
}

// Lines and columns both count from 1, and leading blank lines count as well.
struct ErrorCase {
  const char* text;
  const char* where;  // expected "(line,col)" with the error
};

class AssemblerErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AssemblerErrors, FailWithPlacedMessage) {
  Assembled a = Assemble(GetParam().text);
  EXPECT_TRUE(FAILED(a.hr));
  // A failed run must hand back no partial code.
  EXPECT_TRUE(a.tokens.empty());
  // Source passed as a string has no file name, so messages call it "memory".
  EXPECT_NE(a.messages.find(std::string("memory") + GetParam().where + ": error X"), std::string::npos)
      << a.messages;
}

// The column points at the operand at fault when there is one: in "mov r0, q7" the q is the ninth
// character, giving (2,9), and in the def line the x is the fifteenth. Mistakes of the instruction
// as a whole, such as one operand too many, point at its start. An open #ifdef or comment is
// reported where it begins, not at the end of the text.
INSTANTIATE_TEST_SUITE_P(
    BadAssembly, AssemblerErrors,
    ::testing::Values(
        ErrorCase{"vs_9_9\nmov r0, v0\n", "(1,1)"}, ErrorCase{"\n\nvs_1_1\nfoo r0, v0\n", "(4,1)"},
        ErrorCase{"vs_1_1\nmov r0, v0, v1\n", "(2,1)"}, ErrorCase{"vs_1_1\nmov r0, q7\n", "(2,9)"},
        ErrorCase{"vs_1_1\nmov r0.xq, v0\n", "(2,5)"}, ErrorCase{"vs_1_1\nmov r0, v0.xyzwx\n", "(2,9)"},
        ErrorCase{"vs_1_1\nmov r0, c[a0.y]\n", "(2,9)"}, ErrorCase{"vs_1_1\nmov r99, v0\n", "(2,5)"},
        ErrorCase{"vs_1_1\nmov r0, r1_abs\n", "(2,9)"}, ErrorCase{"vs_1_1\ndef c0, 1, 2, x, 4\n", "(2,15)"},
        ErrorCase{"vs_1_1\ntexkill t0\n", "(2,1)"}, ErrorCase{"ps_2_0\ndcl_2d t0\n", "(2,8)"},
        ErrorCase{"ps_2_0\nmul_x2 r0, r1, r2\n", "(2,1)"}, ErrorCase{"ps_1_1\n#if\n#endif\n", "(2,1)"},
        ErrorCase{"ps_1_1\n#ifdef A\n", "(2,1)"}, ErrorCase{"", "(1,1)"},
        ErrorCase{"vs_1_1\nmov r0, v0 /* open\nmov oPos, r0\n", "(2,12)"}, ErrorCase{"/*\n", "(1,1)"}));

// A comment left open is an error of its own, not a shader that ends early.
TEST(Assembler, UnterminatedCommentIsAnError) {
  Assembled a = Assemble("vs_1_1\nmov oPos, v0\n/* the rest\nmov oD0, v0\n");
  EXPECT_TRUE(FAILED(a.hr));
  EXPECT_NE(a.messages.find("memory(3,1): error X1000: unterminated comment"), std::string::npos)
      << a.messages;
  // The same text with the comment closed assembles, so nothing else in it can have caused the
  // failure.
  Assembled closed = Assemble("vs_1_1\nmov oPos, v0\n/* the rest */\nmov oD0, v0\n");
  EXPECT_EQ(closed.hr, S_OK) << closed.messages;
}

// Passes neither defines nor an include handler, so the file tests exercise the default lookup of
// includes.
Assembled AssembleFile(const std::string& path) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr = D3DXAssembleShaderFromFileA(path.c_str(), nullptr, nullptr, 0, &code, &errors);
  return TakeOutcome(hr, code, errors);
}

// Without a handler, includes come from beside the including file, a Windows path reaches the prefix's
// drive folder, and a missing include is an error that names it.
TEST(Assembler, FileIncludesFilesBesideIt) {
  const std::string dir = dmtest::MakeTempDir("asm_include");
  std::filesystem::create_directories(dir + "/parts");
  ASSERT_TRUE(
      dmtest::WriteFile(dir + "/main.vsh", "vs_1_1\n#include \"common.inc\"\nm4x4 oPos, v0, c[BASE]\n"));
  // The chain runs from main.vsh through common.inc and parts/offset.inc to parts/base.inc. The
  // last step works only if the search starts in the folder of offset.inc, as there is no base.inc
  // beside main.vsh. BASE, defined at the bottom of the chain, must still be known back in
  // main.vsh, where c[BASE] becomes c8.
  ASSERT_TRUE(dmtest::WriteFile(dir + "/common.inc", "#include \"parts\\offset.inc\"\ndcl_position v0\n"));
  ASSERT_TRUE(dmtest::WriteFile(dir + "/parts/offset.inc", "#include \"base.inc\"\n"));
  ASSERT_TRUE(dmtest::WriteFile(dir + "/parts/base.inc", "#define BASE 8\n"));  // beside its includer
  const std::vector<DWORD> expected{0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000014,
                                    0xC00F0000, 0x90E40000, 0xA0E40008, 0x0000FFFF};
  Assembled a = AssembleFile(dir + "/main.vsh");
  ASSERT_EQ(a.hr, S_OK) << a.messages;
  EXPECT_EQ(a.tokens, expected);

  // The folder that C:\Shaders has to reach. Its files are split differently from those above but
  // amount to the same shader, so the same tokens are expected.
  const std::string drive = dmtest::PrefixDir() + "/drive_c/Shaders";
  std::filesystem::create_directories(drive);
  ASSERT_TRUE(
      dmtest::WriteFile(drive + "/main.vsh", "vs_1_1\n#include \"common.inc\"\nm4x4 oPos, v0, c[BASE]\n"));
  ASSERT_TRUE(dmtest::WriteFile(drive + "/common.inc", "dcl_position v0\n#define BASE 8\n"));
  Assembled windows = AssembleFile("C:\\Shaders\\main.vsh");
  ASSERT_EQ(windows.hr, S_OK) << windows.messages;
  EXPECT_EQ(windows.tokens, expected);

  ASSERT_TRUE(dmtest::WriteFile(dir + "/lonely.vsh", "vs_1_1\n#include \"nowhere.inc\"\nmov oPos, v0\n"));
  Assembled missing = AssembleFile(dir + "/lonely.vsh");
  EXPECT_TRUE(FAILED(missing.hr));
  // The message carries the including file and the line of its #include, with the missing name in
  // quotes.
  EXPECT_NE(missing.messages.find("lonely.vsh(2,1): error X1000: cannot open include file 'nowhere.inc'"),
            std::string::npos)
      << missing.messages;
}

TEST(Assembler, RejectsNullSourceAndReportsFileErrors) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  // A null source is refused as an invalid call, and the code pointer stays null.
  EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, &errors), D3DERR_INVALIDCALL);
  EXPECT_EQ(code, nullptr);
  EXPECT_TRUE(
      FAILED(D3DXAssembleShaderFromFileA("/nonexistent/particle.vsh", nullptr, nullptr, 0, &code, &errors)));
  EXPECT_EQ(code, nullptr);
}

TEST(Assembler, ShaderSizeAndVersionOfAssembledCode) {
  Assembled a = Assemble("ps_1_1\ntex t0\nmov r0, t0\n");
  ASSERT_EQ(a.hr, S_OK);
  // The high half 0xFFFF marks a pixel shader, where vertex shaders have 0xFFFE; the low half is
  // version 1.1.
  EXPECT_EQ(D3DXGetShaderVersion(a.tokens.data()), 0xFFFF0101u);
  // The size is in bytes and includes the version and end tokens: 1 for the version, 2 for tex, 3
  // for mov and 1 for the end make 7 tokens, or 28 bytes.
  EXPECT_EQ(D3DXGetShaderSize(a.tokens.data()), a.tokens.size() * 4);
  LPD3DXCONSTANTTABLE table = nullptr;
  // Assembled code without any constants still yields a table, only an empty one, so the call
  // succeeds and the caller has a reference to release.
  ASSERT_EQ(D3DXGetShaderConstantTable(a.tokens.data(), &table), S_OK);
  D3DXCONSTANTTABLE_DESC desc{};
  table->GetDesc(&desc);
  EXPECT_EQ(desc.Constants, 0u);
  table->Release();
}

}  // namespace
