// Name tables of states, values, transforms and vertex elements.
#include <Engine/Graphics/EffectNames.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One row of the table: a label that also becomes the test name, the lookup to run, and the
// outcome. The value matters only where the expected text is null.
struct LookupCase {
  const char* what;
  std::function<DWORD(std::string&)> lookup;
  DWORD value;
  const char* expected;  // null: must succeed; otherwise the exact expected text, or a prefix ending in '*'
};

class NameLookup : public testing::TestWithParam<LookupCase> {};

// Runs one lookup and checks the convention of the parsers: success leaves the text empty and
// returns the value, while failure returns 0 and fills the text with what would have been
// accepted. Because 0 can also be a valid value, callers have to look at the text to tell the two
// apart.
TEST_P(NameLookup, GivesValueOrExpectedText) {
  const LookupCase& c = GetParam();
  std::string expected;
  const DWORD value = c.lookup(expected);
  if (!c.expected) {
    EXPECT_TRUE(expected.empty()) << expected;
    EXPECT_EQ(value, c.value);
    return;
  }
  EXPECT_EQ(value, 0u);
  std::string want = c.expected;
  // A trailing '*' marks a long list of which only the beginning is checked. The mark is removed
  // first, so only that many leading characters are compared.
  if (!want.empty() && want.back() == '*') {
    want.pop_back();
    EXPECT_EQ(expected.compare(0, want.size(), want), 0) << expected;
  } else {
    EXPECT_EQ(expected, want);
  }
}

// Parses the state name first, since the state decides how the value is read. If the name is
// unknown, the value is not parsed, so the text still describes the state names and not the
// values.
DWORD Tss(const char* state, const char* value, std::string& e) {
  DWORD s = ParseTextureStageStateName(state, e);
  return e.empty() ? ParseTextureStageStateValue(s, value, e) : 0;
}
DWORD Samp(const char* state, const char* value, std::string& e) {
  DWORD s = ParseSamplerStateName(state, e);
  return e.empty() ? ParseSamplerStateValue(s, value, e) : 0;
}
// Works like the two helpers above, but note that ParseRenderStateValue takes the value text
// before the state.
DWORD Rs(const char* state, const char* value, std::string& e) {
  DWORD s = ParseRenderStateName(state, e);
  return e.empty() ? ParseRenderStateValue(value, s, e) : 0;
}

// Numbers are easiest to follow from a few rows. Count2 and Projected combine to 2 + 256 = 258,
// but only when written without blanks. Float states return the bit pattern of the float, so "1.0"
// gives 0x3F800000. Integers accept the C prefixes, so "0100" is octal and gives 64, and reading
// stops at the first character that does not fit, so "12abc" gives 12. Names ignore case. Failed
// rows show that the accepted names are listed in sorted order.
const LookupCase kCases[] = {
    {"state name in any case", [](std::string& e) { return ParseTextureStageStateName("colorOp", e); }, 1,
     nullptr},
    {"RESULTARG", [](std::string& e) { return ParseTextureStageStateName("ResultArg", e); }, 28, nullptr},
    {"modulate2x", [](std::string& e) { return Tss("ColorOp", "modulate2x", e); }, 5, nullptr},
    {"operation with a blank", [](std::string& e) { return Tss("ColorOp", "modulate 2x", e); }, 0,
     "ADD, ADDSIGNED, ADDSIGNED2X, ADDSMOOTH, BLENDCURRENTALPHA, *"},
    {"argument with modifier", [](std::string& e) { return Tss("ColorArg1", "Texture|Complement", e); }, 0,
     "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR"},
    {"argument", [](std::string& e) { return Tss("AlphaArg2", "tfactor", e); }, 3, nullptr},
    {"coordinate index number", [](std::string& e) { return Tss("TexCoordIndex", "1", e); }, 1, nullptr},
    {"coordinate index name", [](std::string& e) { return Tss("TexCoordIndex", "CameraSpaceNormal", e); },
     0x10000, nullptr},
    {"coordinate index wrong", [](std::string& e) { return Tss("TexCoordIndex", "Sphere", e); }, 0,
     "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
    {"combined flags", [](std::string& e) { return Tss("TextureTransformFlags", "Count2|Projected", e); },
     258, nullptr},
    {"combined flags with blanks",
     [](std::string& e) { return Tss("TextureTransformFlags", "COUNT2 | PROJECTED", e); }, 0,
     "COUNT1, COUNT1|PROJECTED, COUNT2, *"},
    {"bump matrix float", [](std::string& e) { return Tss("BumpEnvMat00", "1.0", e); }, 0x3F800000, nullptr},
    {"unknown stage state", [](std::string& e) { return ParseTextureStageStateName("ColourOp", e); }, 0,
     "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, *"},
    {"hex integer", [](std::string& e) { return Rs("AlphaRef", "0x7F", e); }, 127, nullptr},
    {"decimal integer", [](std::string& e) { return Rs("AlphaRef", "127", e); }, 127, nullptr},
    {"octal integer", [](std::string& e) { return Rs("AlphaRef", "0100", e); }, 64, nullptr},
    {"integer then letters", [](std::string& e) { return Rs("StencilRef", "12abc", e); }, 12, nullptr},
    {"letters for an integer", [](std::string& e) { return Rs("AlphaRef", "abc", e); }, 0,
     "dec or hex number"},
    {"colour", [](std::string& e) { return Rs("FogColor", "0xFF808080", e); }, 0xFF808080u, nullptr},
    {"negative float", [](std::string& e) { return Samp("MipMapLodBias", "-0.5", e); }, 0xBF000000u, nullptr},
    {"letters for a float", [](std::string& e) { return Samp("MipMapLodBias", "abc", e); }, 0,
     "float number"},
    {"address", [](std::string& e) { return Samp("AddressU", "MirrorOnce", e); }, 5, nullptr},
    {"filter", [](std::string& e) { return Samp("MagFilter", "anisotropic", e); }, 3, nullptr},
    {"sampler integer", [](std::string& e) { return Samp("MaxAnisotropy", "x", e); }, 0, "dec or hex number"},
    {"unknown sampler state", [](std::string& e) { return ParseSamplerStateName("SRGBTexture", e); }, 0,
     "ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, MINFILTER, "
     "MIPFILTER, "
     "MIPMAPLODBIAS"},
    {"boolean", [](std::string& e) { return Rs("AlphaBlendEnable", "true", e); }, 1, nullptr},
    {"boolean as a number", [](std::string& e) { return Rs("AlphaBlendEnable", "1", e); }, 0,
     "TRUE or FALSE"},
    {"z buffer", [](std::string& e) { return Rs("ZEnable", "UseW", e); }, 2, nullptr},
    {"cull mode", [](std::string& e) { return Rs("CullMode", "Back", e); }, 0, "CCW, CW, NONE"},
    {"comparison", [](std::string& e) { return Rs("ZFunc", "LessEqual", e); }, 4, nullptr},
    {"blend", [](std::string& e) { return Rs("DestBlend", "InvSrcAlpha", e); }, 6, nullptr},
    {"vertex blend", [](std::string& e) { return Rs("VertexBlend", "0Weights", e); }, 256, nullptr},
    {"depth bias float", [](std::string& e) { return ParseRenderStateName("DepthBias", e); }, 195, nullptr},
    {"point size min", [](std::string& e) { return ParseRenderStateName("PointSizeMin", e); }, 155, nullptr},
    {"point size min with underscore",
     [](std::string& e) { return ParseRenderStateName("PointSize_Min", e); }, 0,
     "ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, *"},
    {"point scale", [](std::string& e) { return ParseRenderStateName("PointScaleC", e); }, 160, nullptr},
    {"transform", [](std::string& e) { return ParseTransformName("texture3", e); }, 19, nullptr},
    {"world transform", [](std::string& e) { return ParseTransformName("World", e); }, 0,
     "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW"},
    {"element type", [](std::string& e) { return ParseDeclarationType("UByte4", e); }, 5, nullptr},
    {"colour element type", [](std::string& e) { return ParseDeclarationType("Color", e); }, 4, nullptr},
    {"unknown element type", [](std::string& e) { return ParseDeclarationType("Float16_2", e); }, 0,
     "COLOR, FLOAT1, FLOAT2, FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4"},
    {"usage", [](std::string& e) { return ParseDeclarationUsage("BlendIndices", e); }, 2, nullptr},
    {"colour usage", [](std::string& e) { return ParseDeclarationUsage("color", e); }, 10, nullptr},
    {"unknown usage", [](std::string& e) { return ParseDeclarationUsage("PSize", e); }, 0,
     "BINORMAL, BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD"},
    {"constant kind", [](std::string& e) { return DWORD(ParseConstantType("matrixarray4X3", e)); }, 3,
     nullptr},
    {"unknown constant kind", [](std::string& e) { return DWORD(ParseConstantType("Float3", e)); }, 0,
     "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\""},
};

// GoogleTest allows only letters, digits and underscores in parameter names, so the label is
// converted: "z buffer" becomes z_buffer. Labels must still differ after this, because duplicate
// test names are rejected.
INSTANTIATE_TEST_SUITE_P(Tables, NameLookup, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LookupCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(NameLookupTables, OperationListHoldsAll26InByteOrder) {
  std::string expected;
  // An unknown operation is passed on purpose: the failure text is the way to see the whole list
  // of names.
  ParseTextureStageStateValue(D3DTSS_COLOROP, "nothing", expected);
  // Names are separated by commas, so the count is one more than the number of commas: 25 commas
  // mean 26 names.
  size_t names = 1;
  for (char c : expected) names += c == ',';
  EXPECT_EQ(names, 26u);
  // Checks a run of neighbours in the middle of the list, where the shorter BUMPENVMAP must come
  // before the longer name that starts with it.
  EXPECT_NE(expected.find("BUMPENVMAP, BUMPENVMAPLUMINANCE, DISABLE, DOTPRODUCT3, LERP"), std::string::npos);
}

TEST(NameLookupTables, EveryRenderStateNameIsKnown) {
  // 69 names; a typo in one row shows as a failed lookup here.
  const char* names[] = {"ZENABLE",
                         "FILLMODE",
                         "SHADEMODE",
                         "ZWRITEENABLE",
                         "ALPHATESTENABLE",
                         "LASTPIXEL",
                         "DITHERENABLE",
                         "ALPHABLENDENABLE",
                         "FOGENABLE",
                         "SPECULARENABLE",
                         "RANGEFOGENABLE",
                         "STENCILENABLE",
                         "CLIPPING",
                         "LIGHTING",
                         "COLORVERTEX",
                         "LOCALVIEWER",
                         "NORMALIZENORMALS",
                         "POINTSPRITEENABLE",
                         "POINTSCALEENABLE",
                         "MULTISAMPLEANTIALIAS",
                         "INDEXEDVERTEXBLENDENABLE",
                         "SRCBLEND",
                         "DESTBLEND",
                         "CULLMODE",
                         "ZFUNC",
                         "ALPHAFUNC",
                         "STENCILFUNC",
                         "ALPHAREF",
                         "FOGCOLOR",
                         "STENCILREF",
                         "STENCILMASK",
                         "STENCILWRITEMASK",
                         "TEXTUREFACTOR",
                         "WRAP0",
                         "WRAP1",
                         "WRAP2",
                         "WRAP3",
                         "WRAP4",
                         "WRAP5",
                         "WRAP6",
                         "WRAP7",
                         "AMBIENT",
                         "CLIPPLANEENABLE",
                         "MULTISAMPLEMASK",
                         "COLORWRITEENABLE",
                         "FOGTABLEMODE",
                         "FOGVERTEXMODE",
                         "FOGSTART",
                         "FOGEND",
                         "FOGDENSITY",
                         "DEPTHBIAS",
                         "POINTSIZE",
                         "POINTSIZEMIN",
                         "POINTSCALEA",
                         "POINTSCALEB",
                         "POINTSCALEC",
                         "POINTSIZEMAX",
                         "TWEENFACTOR",
                         "STENCILFAIL",
                         "STENCILZFAIL",
                         "STENCILPASS",
                         "DIFFUSEMATERIALSOURCE",
                         "SPECULARMATERIALSOURCE",
                         "AMBIENTMATERIALSOURCE",
                         "EMISSIVEMATERIALSOURCE",
                         "VERTEXBLEND",
                         "PATCHEDGESTYLE",
                         "DEBUGMONITORTOKEN",
                         "BLENDOP"};
  // Guards the list itself, so a row lost while editing is noticed before the lookups run.
  EXPECT_EQ(sizeof names / sizeof names[0], 69u);
  for (const char* name : names) {
    // Declared inside the loop, so each name starts with an empty text and one failure does not
    // carry over to the next name.
    std::string expected;
    ParseRenderStateName(name, expected);
    EXPECT_TRUE(expected.empty()) << name;
  }
  std::string expected;
  // The check in the other direction: the failure text lists the names the parser knows. If it has
  // 69 entries and all 69 distinct names above are found, the parser has no further names.
  ParseRenderStateName("none", expected);
  size_t count = 1;
  for (char c : expected) count += c == ',';
  EXPECT_EQ(count, 69u);
  // DEPTHBIAS takes a float.
  expected.clear();
  // The result is the bit pattern of the float 1.0, the form in which SetRenderState takes float
  // states. An integer reading of the same text would give 1. The text is cleared first because it
  // still holds the list from the failed lookup.
  EXPECT_EQ(ParseRenderStateValue("1.0", D3DRS_DEPTHBIAS, expected), 0x3F800000u);
}

TEST(NumberReaders, FollowTheCConversions) {
  int i = 0;
  // Leading blanks and a sign are accepted, as with strtol.
  EXPECT_TRUE(ReadInt("  -12", &i));
  EXPECT_EQ(i, -12);
  EXPECT_TRUE(ReadInt("0x10", &i));
  EXPECT_EQ(i, 16);
  // Hex digits count only after a 0x prefix. Without it, "c4" has no leading decimal digit and the
  // read fails, as it does for a null pointer.
  EXPECT_FALSE(ReadInt("c4", &i));
  EXPECT_FALSE(ReadInt(nullptr, &i));
  // All 32 bits are accepted and then stored in a signed int, so 0xFFFFFFFF arrives as -1 instead
  // of being limited to the largest int.
  EXPECT_TRUE(ReadInt("0xFFFFFFFF", &i));
  EXPECT_EQ(i, -1);
  EXPECT_TRUE(ReadInt("99999999999", &i));
  EXPECT_EQ(i, -1);  // clamped to 0xFFFFFFFF
  unsigned u = 0;
  // A minus sign is accepted here too, and the result wraps around to the largest unsigned value.
  EXPECT_TRUE(ReadUnsigned("-1", &u));
  EXPECT_EQ(u, 0xFFFFFFFFu);
  // The leading zero does not select octal here, unlike in the AlphaRef row above, where "0100"
  // gives 64.
  EXPECT_TRUE(ReadUnsigned("010", &u));
  EXPECT_EQ(u, 10u);  // decimal only
}

}  // namespace
