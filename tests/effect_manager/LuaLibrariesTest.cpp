// The Lua libraries of player/resources/lua, loaded from the program's resources as the effects load them.
#include <Engine/Graphics/LuaMetaText.h>
#include <d3dx9.h>

#include <cmath>
#include <string>

#include "EffectManagerFixture.h"

namespace {

// Uses the fixture's manager because creating it sets up require with the storage chain, and the
// resources at its end supply the libraries.
class LuaLibrariesTest : public EffectManagerTest {
 protected:
  // Evaluates the source once and returns the text. Variables that were not given read as 0, and
  // their names, which Update() returns, are dropped.
  std::string Run(const std::string& source, const CLuaMetaText::Variables& variables = {}) {
    CLuaMetaText text;
    text.m_pEnvironment = Environment();
    text.SetSource(source);
    text.Parse();
    text.Update(variables);
    return text.GetResult();
  }
};

TEST_F(LuaLibrariesTest, UtilsHelpers) {
  int diffuse = 1;
  int mode = 3;
  // DiffuseTexCoordIndex is 1, which gives TEXCOORD1 and the second pair, zw. No index is given
  // for Bump, and it gets xy.
  CLuaMetaText::Variables variables{{"DiffuseTexCoordIndex", &diffuse}, {"Mode", &mode}};
  EXPECT_EQ(Run("<lua>require('Utils')\n"
                "printf('%s=%d;', 'Mode', Var('Mode'))\n"
                "println(TexCoordSemantic('Diffuse'), ' ', TexCoordSwizzle('Diffuse'), ' ', "
                "TexCoordSwizzle('Bump'))\n"
                "print(Choose(IsSet('Mode'), 'on', 'off'), Choose(IsSet('None'), 'on', 'off'))\n"
                "PrintIf(Var('Mode') == 3, '!')\n"
                "print(Join({'a', 'b', 'c'}, ','))</lua>",
                variables),
            "Mode=3;TEXCOORD1 zw xy\r\nonoff!a,b,c");
  EXPECT_TRUE(NewLog().empty()) << NewLog();
}

// Types 1 to 5 each have an expression of their own; 0 and 6, just outside that range, fall back
// to multiply.
TEST_F(LuaLibrariesTest, BlendModeExpressionsAndNames) {
  EXPECT_EQ(Run("<lua>require('BlendModes.lua')\n"
                "for t = 0, 6 do print(BlendExpression(t, 'a', 'b'), ';') end</lua>"),
            "BlendMultiply(a, b);BlendMultiply(a, b);BlendOverlay(a, b);BlendAdd(a, b);BlendColor(a, b);"
            "BlendScreen(a, b);BlendMultiply(a, b);");
}

// Checks the Lua versions of the formulas with numbers worked out by hand.
TEST_F(LuaLibrariesTest, BlendFormulas) {
  struct Case {
    int type;
    const char* base;
    const char* blend;
    double r, g, b;
  };
  // Overlay (2) switches at a base of 0.5: 0.25 over 0.5 gives 2 * 0.25 * 0.5 = 0.25, and 0.75
  // gives 1 - 2 * 0.25 * 0.5 = 0.75. Add (3) stops at 1, as with 0.7 + 0.6. Screen (5) turns 0.5
  // and 0.5 into 1 - 0.5 * 0.5 = 0.75. For colour (4), a base of 0.2, 0.4, 0.6 has luminance 0.362
  // and the blend 0.31125; the ratio 1.163052 times 0.5 gives 0.581526.
  const Case cases[] = {
      {1, "{0.5, 1, 0}", "{0.5, 0.25, 1}", 0.25, 0.25, 0},
      {2, "{0.25, 0.75, 0.5}", "{0.5, 0.5, 0.5}", 0.25, 0.75, 0.5},
      {2, "{0.25, 0.75, 1}", "{1, 0, 1}", 0.5, 0.5, 1},
      {3, "{0.7, 0.2, 0}", "{0.6, 0.2, 0}", 1, 0.4, 0},
      {5, "{0.5, 0, 1}", "{0.5, 0.5, 0}", 0.75, 0.5, 1},
      // Colour scales blend by the ratio of the luminances (0.3, 0.59, 0.11) of base and blend.
      {4, "{0.5, 0.5, 0.5}", "{0.2, 0.2, 0.2}", 0.5, 0.5, 0.5},
      {4, "{0.2, 0.4, 0.6}", "{0.5, 0.25, 0.125}", 0.581526, 0.290763, 0.145382},
      // Each channel stops at 1 (no shift of the other channels), so a bright base saturates red.
      {4, "{0.9, 0.8, 0.7}", "{1, 0, 0}", 1, 0, 0},
      {4, "{0.9, 0.8, 0.7}", "{0.2, 0.1, 0}", 1, 0.688235, 0},
      // A black blend colour divides by 0.001 instead of 0 and stays black.
      {4, "{0.5, 0.5, 0.5}", "{0, 0, 0}", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The operands are pasted in as Lua table constructors, and the result is a table indexed from
    // 1.
    std::string out = Run(std::string("<lua>require('BlendModes.lua')\nlocal v = BlendValue(") +
                          std::to_string(c.type) + ", " + c.base + ", " + c.blend +
                          ")\nprint(string.format('%.6f %.6f %.6f', v[1], v[2], v[3]))</lua>");
    // No expected channel is negative, so -1 cannot be mistaken for a result.
    double r = -1, g = -1, b = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf %lf", &r, &g, &b), 3) << out;
    // The tolerance is wider than the rounding to six decimals in the printed text.
    EXPECT_NEAR(r, c.r, 1e-5) << c.type << " " << c.base << " " << c.blend;
    EXPECT_NEAR(g, c.g, 1e-5) << c.type << " " << c.base << " " << c.blend;
    EXPECT_NEAR(b, c.b, 1e-5) << c.type << " " << c.base << " " << c.blend;
  }
}

// Builds a complete pixel shader for each blend type, with the library's functions on top and its
// expression in main, and runs it through the D3DX compiler. This catches an expression that calls
// a function which was not printed or does not compile.
TEST_F(LuaLibrariesTest, BlendFunctionsCompileAsPixelShaderCode) {
  for (int type = 1; type <= 5; ++type) {
    std::string source =
        Run("<lua>require('BlendModes.lua')\nPrintBlendFunctions()</lua>\n"
            "sampler2D Diffuse : register(s0);\n"
            "float4 main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR\n{\n"
            "    float4 base = tex2D(Diffuse, uv);\n"
            "    return float4(<lua>print(BlendExpression(Variable.MatDiffMixType, 'base.rgb', "
            "'color.rgb'))</lua>, base.a);\n"
            "}\n",
            {{"MatDiffMixType", &type}});
    LPD3DXBUFFER code = nullptr;
    LPD3DXBUFFER errors = nullptr;
    // Compiling needs no Direct3D device, so the test runs without a window.
    HRESULT hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, "main",
                                   "ps_2_0", 0, &code, &errors, nullptr);
    // The message buffer can be null when there is nothing to report. The text is copied because
    // the buffer is released below.
    std::string messages = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    // Not an ASSERT, so a failure still reaches the two releases and the remaining types are
    // tried.
    EXPECT_EQ(hr, D3D_OK) << type << "\n" << messages << "\n" << source;
    if (code) code->Release();
    if (errors) errors->Release();
  }
}

}  // namespace
