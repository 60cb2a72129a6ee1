// HLSL compilation: messages in the D3DX form, the constant table, the container.
#include <d3dx9shader.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3dx9/shader/ConstantTable.h"

namespace {

// The tests compile short HLSL strings and check the result code, the message text, the token
// stream and the constant table, and one last test calls LayoutRegisters directly. Compile copies
// tokens and messages into a Compiled and releases both buffers, while the table stays owned by
// the Compiled until it goes out of scope. Desc then reads one constant from such a table. Tests
// that go on to use the table assert success first, because it starts as null and a failed
// compilation may leave it so.
struct Compiled {
  HRESULT hr = E_FAIL;
  std::vector<DWORD> tokens;
  std::string errors;
  LPD3DXCONSTANTTABLE table = nullptr;
  ~Compiled() {
    if (table) table->Release();
  }
};

// Pass a fresh Compiled for each call. A second call on the same one would overwrite the table
// pointer without releasing it, and would keep old tokens or errors when the new run returns none.
void Compile(const std::string& src, const char* profile, Compiled* out, const D3DXMACRO* defines = nullptr,
             const char* entry = "main", DWORD flags = 0) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  out->hr = D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), defines, nullptr, entry, profile,
                              flags, &code, &errors, &out->table);
  if (code) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    // The buffer size is in bytes and a token is four bytes, so 64 bytes give 16 tokens. The copy
    // must come before Release, after which p may point to freed memory.
    out->tokens.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
  }
  if (errors) {
    out->errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
}

// A missing name records a failure and returns a zeroed description, so the caller's comparisons
// still run instead of using a null handle.
D3DXCONSTANT_DESC Desc(LPD3DXCONSTANTTABLE table, const char* name) {
  D3DXCONSTANT_DESC d{};
  // On input this is the room in d, one description.
  UINT count = 1;
  D3DXHANDLE h = table->GetConstantByName(nullptr, name);
  EXPECT_NE(h, nullptr) << name;
  if (h) {
    EXPECT_EQ(table->GetConstantDesc(h, &d, &count), S_OK);
  }
  return d;
}

TEST(Compiler, UndeclaredIdentifierGivesLineAndColumn) {
  const std::string src =
      "sampler s0 : register(s0);\n"
      "\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR\n"
      "{\n"
      "    return tex2D(s0, uv) * missingColor;\n"
      "}\n";
  Compiled c;
  Compile(src, "ps_2_0", &c);
  EXPECT_TRUE(FAILED(c.hr));
  EXPECT_TRUE(c.tokens.empty());
  EXPECT_NE(c.errors.find("memory(5,28): error X3004: undeclared identifier 'missingColor'"),
            std::string::npos)
      << c.errors;
  // One line per error, each in the D3DX form.
  size_t start = 0;
  while (start < c.errors.size()) {
    size_t end = c.errors.find('\n', start);
    std::string line = c.errors.substr(start, end - start);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(line.rfind("memory(", 0), 0u) << line;
    EXPECT_NE(line.find("): error X"), std::string::npos) << line;
    start = end + 1;
  }
}

TEST(Compiler, ConstantsLandInTheRegistersGiven) {
  const std::string src =
      "float4x4 WorldViewProj : register(c4);\n"
      "float4 Tint : register(c12);\n"
      "float4x3 Bones[3] : register(c20);\n"
      "float Scale;\n"
      "float4 Offset;\n"
      "float Unused;\n"
      "struct VO { float4 pos : POSITION; float4 col : COLOR0; };\n"
      "VO main(float4 p : POSITION, float4 w : BLENDWEIGHT)\n"
      "{\n"
      "    VO o;\n"
      "    float3 skinned = mul(p, Bones[1]);\n"
      "    o.pos = mul(float4(skinned, 1), WorldViewProj) * Scale + Offset;\n"
      "    o.col = Tint * w;\n"
      "    return o;\n"
      "}\n";
  Compiled c;
  Compile(src, "vs_2_0", &c);
  ASSERT_EQ(c.hr, S_OK) << c.errors;
  ASSERT_NE(c.table, nullptr);
  // The high word 0xFFFE marks a vertex shader and 0200 is version 2.0; the stream must close with
  // the end token 0x0000FFFF.
  EXPECT_EQ(c.tokens.front(), 0xFFFE0200u);
  EXPECT_EQ(c.tokens.back(), 0x0000FFFFu);
  D3DXCONSTANTTABLE_DESC td{};
  ASSERT_EQ(c.table->GetDesc(&td), S_OK);
  EXPECT_EQ(td.Constants, 5u);  // Unused is not in the table
  EXPECT_EQ(c.table->GetConstantByName(nullptr, "Unused"), nullptr);

  D3DXCONSTANT_DESC wvp = Desc(c.table, "WorldViewProj");
  EXPECT_EQ(wvp.RegisterSet, D3DXRS_FLOAT4);
  EXPECT_EQ(wvp.RegisterIndex, 4u);
  // Stored by columns, a float4x4 takes one register for each of its four columns, c4 to c7.
  EXPECT_EQ(wvp.RegisterCount, 4u);
  EXPECT_EQ(wvp.Class, D3DXPC_MATRIX_COLUMNS);
  EXPECT_EQ(wvp.Rows, 4u);
  EXPECT_EQ(wvp.Columns, 4u);
  EXPECT_EQ(Desc(c.table, "Tint").RegisterIndex, 12u);
  D3DXCONSTANT_DESC bones = Desc(c.table, "Bones");
  EXPECT_EQ(bones.RegisterIndex, 20u);
  EXPECT_EQ(bones.RegisterCount, 9u);  // three float4x3, three columns each
  EXPECT_EQ(bones.Rows, 4u);
  EXPECT_EQ(bones.Columns, 3u);
  EXPECT_EQ(bones.Elements, 3u);
  D3DXCONSTANT_DESC bone2 = Desc(c.table, "Bones[2]");
  // An element starts at base plus index times registers per element: 20 + 2 * 3 = 26.
  EXPECT_EQ(bone2.RegisterIndex, 26u);
  EXPECT_EQ(bone2.RegisterCount, 3u);
  // The others fill the first free registers in declaration order.
  EXPECT_EQ(Desc(c.table, "Scale").RegisterIndex, 0u);
  // Scale takes c0 and Offset c1, both below c4, where the first fixed constant begins.
  EXPECT_EQ(Desc(c.table, "Offset").RegisterIndex, 1u);

  // The same table comes back from the code.
  LPD3DXCONSTANTTABLE again = nullptr;
  // The table travels inside the token stream, so the tokens alone are enough to rebuild it.
  ASSERT_EQ(D3DXGetShaderConstantTable(c.tokens.data(), &again), S_OK);
  D3DXCONSTANT_DESC d2 = Desc(again, "Bones");
  EXPECT_EQ(d2.RegisterIndex, 20u);
  EXPECT_EQ(d2.RegisterCount, 9u);
  EXPECT_EQ(d2.Class, D3DXPC_MATRIX_COLUMNS);
  // Compiled owns only its own table, so this second one is released by hand.
  again->Release();
  // The size is in bytes and covers the whole stream, including the embedded table.
  EXPECT_EQ(D3DXGetShaderSize(c.tokens.data()), c.tokens.size() * 4);
}

TEST(Compiler, SamplersFollowTheirRegisters) {
  const std::string src =
      "sampler2D Base : register(s3);\n"
      "samplerCUBE Env;\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR\n"
      "{ return tex2D(Base, uv) + texCUBE(Env, float3(uv, 1)); }\n";
  Compiled c;
  Compile(src, "ps_2_0", &c);
  ASSERT_EQ(c.hr, S_OK) << c.errors;
  D3DXHANDLE base = c.table->GetConstantByName(nullptr, "Base");
  D3DXHANDLE env = c.table->GetConstantByName(nullptr, "Env");
  EXPECT_EQ(c.table->GetSamplerIndex(base), 3u);
  // Base is fixed at s3, which leaves s0 as the first free sampler register for Env.
  EXPECT_EQ(c.table->GetSamplerIndex(env), 0u);
  EXPECT_EQ(Desc(c.table, "Env").Type, D3DXPT_SAMPLERCUBE);
  EXPECT_EQ(Desc(c.table, "Base").RegisterSet, D3DXRS_SAMPLER);
}

TEST(Compiler, DefinesSwitchCodeAndLinesStay) {
  const std::string src =
      "float4 A;\n"
      "float4 B;\n"
      "float4 main() : COLOR\n"
      "{\n"
      "#ifdef USE_B\n"
      "    return B;\n"
      "#else\n"
      "    return A;\n"
      "#endif\n"
      "}\n";
  Compiled plain, withB;
  Compile(src, "ps_2_0", &plain);
  // The macro list has no count; the pair of null pointers ends it.
  D3DXMACRO defines[] = {{"USE_B", ""}, {nullptr, nullptr}};
  Compile(src, "ps_2_0", &withB, defines);
  ASSERT_EQ(plain.hr, S_OK) << plain.errors;
  ASSERT_EQ(withB.hr, S_OK) << withB.errors;
  // A global the code does not use is left out of the table, so the presence of A or B tells which
  // branch was compiled.
  EXPECT_NE(plain.table->GetConstantByName(nullptr, "A"), nullptr);
  EXPECT_EQ(plain.table->GetConstantByName(nullptr, "B"), nullptr);
  EXPECT_NE(withB.table->GetConstantByName(nullptr, "B"), nullptr);
  EXPECT_EQ(withB.table->GetConstantByName(nullptr, "A"), nullptr);

  // A define in front does not move the line numbers of messages.
  Compiled bad;
  Compile("float4 main() : COLOR\n{\n  return nothing;\n}\n", "ps_2_0", &bad, defines);
  EXPECT_NE(bad.errors.find("memory(3,10)"), std::string::npos) << bad.errors;
}

TEST(Compiler, BadInputsFailCleanly) {
  Compiled profile, entry, syntax, empty;
  Compile("float4 main() : COLOR { return 1; }", "ps_9_9", &profile);
  EXPECT_TRUE(FAILED(profile.hr));
  EXPECT_NE(profile.errors.find("error X3507"), std::string::npos) << profile.errors;
  // The source only defines main, so asking for the entry point PS has to fail.
  Compile("float4 main() : COLOR { return 1; }", "ps_2_0", &entry, nullptr, "PS");
  EXPECT_TRUE(FAILED(entry.hr));
  EXPECT_NE(entry.errors.find("memory("), std::string::npos) << entry.errors;
  Compile("float4 main( : COLOR { return 1 }", "ps_2_0", &syntax);
  EXPECT_TRUE(FAILED(syntax.hr));
  // Only the line is pinned here, not the column where the parser gives up.
  EXPECT_NE(syntax.errors.find("memory(1,"), std::string::npos) << syntax.errors;
  Compile("", "vs_2_0", &empty);
  EXPECT_TRUE(FAILED(empty.hr));
  // A null source is refused as an invalid call, even with no output pointer to report through.
  EXPECT_EQ(D3DXCompileShader(nullptr, 0, nullptr, nullptr, "main", "vs_2_0", 0, nullptr, nullptr, nullptr),
            D3DERR_INVALIDCALL);
}

TEST(ConstantLayout, RegistersFromHlslOrderedValues) {
  dmx::ConstantInfo m;
  m.parameterClass = D3DXPC_MATRIX_COLUMNS;
  m.rows = 4;
  m.columns = 3;
  m.registerCount = 3;
  float values[12];
  for (int i = 0; i < 12; ++i) values[i] = static_cast<float>(i);  // row r, column k = 3r + k
  std::vector<float> regs;
  ASSERT_EQ(dmx::LayoutRegisters(m, values, 12, &regs), 3u);
  // Register k holds column k: (k, 3 + k, 6 + k, 9 + k).
  EXPECT_EQ(regs, (std::vector<float>{0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11}));

  m.parameterClass = D3DXPC_MATRIX_ROWS;
  m.registerCount = 4;
  // Now each register holds one row of three values and a zero: row 1 becomes 3, 4, 5, 0. The
  // vector is reused, so its 16 values also show that old contents are replaced, not appended to.
  ASSERT_EQ(dmx::LayoutRegisters(m, values, 12, &regs), 4u);
  EXPECT_EQ(regs, (std::vector<float>{0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0}));

  dmx::ConstantInfo arr;  // float[3]: one register per element, clipped to the registers the shader uses
  arr.parameterClass = D3DXPC_SCALAR;
  arr.elements = 3;
  arr.hasElements = true;
  arr.registerCount = 2;
  // Three values are offered for two registers, so 0 and 1 land in the first components and the
  // third value, 2, is dropped.
  ASSERT_EQ(dmx::LayoutRegisters(arr, values, 3, &regs), 2u);
  EXPECT_EQ(regs, (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0}));
}

}  // namespace
