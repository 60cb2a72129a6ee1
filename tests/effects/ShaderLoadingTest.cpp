// Shader elements: declarations, preambles, compiling and assembling, links, Match conditions, compiler
// messages and the failures that drop a technique.
#include <dxerr.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectsFixture.h"

namespace {

// Takes shader elements from XML to device objects and checks what is created, shared or dropped
// on the way. Two kinds of failure run through the tests: source that doesn't compile or assemble
// costs that shader alone, while a device that refuses to create an object costs the whole
// technique. Messages are compared by exact text where it is the parser's own, and by prefix where
// the compiler adds to it. Vertex declarations are read back from the device with Elements(),
// whose result includes the end marker, so its size is one more than the number of registers.
std::vector<D3DVERTEXELEMENT9> Elements(IDirect3DVertexDeclaration9* declaration) {
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
  UINT count = MAXD3DDECLLENGTH + 1;
  EXPECT_EQ(declaration->GetDeclaration(elements, &count), D3D_OK);
  return std::vector<D3DVERTEXELEMENT9>(elements, elements + count);
}

// Diffuse, Light and Tint are not declared here on purpose: the source compiles if the parser puts
// declarations for the pass's textures and constants in front of it.
const char* kHlslPixel =
    "float4 main(float2 uv : TEXCOORD0) : COLOR\n"
    "{\n"
    "    return tex2D(Diffuse, uv) * tex2D(Light, uv) * Tint;\n"
    "}\n";

// Lines of the report that have a (line,column) position are kept and followed by the source line
// they point at and a caret; lines without a position are left out. Both kinds of line ending are
// understood, and the result uses plain newlines. Columns count a tab as one character: (2,5) puts
// five spaces before the caret although the source line starts with a tab.
TEST(FormatCompilerMessages, RepeatsTheSourceLineWithACaret) {
  const std::string source = "line one\r\n\tline two\nline three";
  const std::string report =
      "memory(2,5): error X3004: undeclared identifier 'x'\r\nwarning without position\n"
      "memory(9,1): error X3000: past the end\nmemory(0,1): error X1: zero\n"
      "memory(3,200): error X2: far right";
  EXPECT_EQ(FormatCompilerMessages(source, report),
            "memory(2,5): error X3004: undeclared identifier 'x'\n\tline two\n     ^\n"
            "memory(9,1): error X3000: past the end\n"
            "memory(0,1): error X1: zero\n"
            "memory(3,200): error X2: far right\nline three\n           ^\n");
  // With no position anywhere the result is empty, so a caller can tell that there was nothing to
  // format.
  EXPECT_EQ(FormatCompilerMessages(source, "no positions at all"), "");
  // The last position of a line counts.
  EXPECT_EQ(FormatCompilerMessages("a\nb", "file(1,1) (2,1): x"), "file(1,1) (2,1): x\nb\n ^\n");
}

// The positions in a message refer to the text that was compiled, which includes the generated
// declarations, and not to the text in the document.
TEST_F(EffectsTest, UndeclaredIdentifierInHlslPixelShader) {
  const std::vector<std::string> messages = Parse(OnePass(
      "<Stage><Texture Value=\"Variable:Diffuse\"/></Stage><Stage><Texture Value=\"Variable:Light\"/></Stage>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Tint\"/>"
      "<PixelShader><Code Type=\"hlsl\"><![CDATA[float4 main() : COLOR\n{\n  return Tint * "
      "missingColor;\n}\n]]>"
      "</Code></PixelShader>"));
  ASSERT_EQ(messages.size(), 1u);
  const std::string& m = messages[0];
  // Two sampler lines, an empty line and the constant line come first: the source's line 3 is line 7.
  const std::string expected =
      "Error in pixel shader: \nmemory(7,17): error X3004: undeclared identifier 'missingColor'\n"
      "  return Tint * missingColor;\n                 ^\n\n";
  // The last newline is left out of the comparison because the compiler may add further messages
  // after this one; the blank line that closes the whole text is checked separately below.
  EXPECT_EQ(m.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1)) << m;
  EXPECT_EQ(m.substr(m.size() - 2), "\n\n");
  // The failed compile removes the shader and leaves the technique and the pass in place.
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  EXPECT_TRUE(FirstPass().m_PixelShaders.empty());
}

// Both shaders use names that are declared just by the pass: samplers named after the stage
// textures, and constants named after their variables. The textures and constants stand ahead of
// the shader that uses them. The vertex shader also covers a different entry point, and Lights[3]
// is the last element of an array declared with four.
TEST_F(EffectsTest, HlslSourcesUseTheDeclaredSamplersAndConstants) {
  const std::vector<std::string> messages = Parse(OnePass(
      "<Stage><Texture Value=\"Variable:Diffuse\"/></Stage><Stage><Texture Value=\"Variable:Light\"/></Stage>"
      "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Tint\" Register=\"2\"/>"
      "<PixelShader><Code Type=\"HLSL\" Profile=\"ps_2_0\"><![CDATA[" +
      std::string(kHlslPixel) +
      "]]></Code></PixelShader>"
      "<VertexShaderConstant Type=\"Matrix\" Value=\"Variable:WorldViewProjectionMatrix\"/>"
      "<VertexShaderConstant Type=\"Float4Array\" ArraySize=\"4\" Value=\"Variable:Lights\"/>"
      "<VertexShader><Declaration><Stream><Register Type=\"Float3\" Number=\"0\" Semantics=\"Position\"/>"
      "</Stream></Declaration><Code Type=\"hlsl\" Entry=\"vsmain\"><![CDATA["
      "float4 vsmain(float4 p : POSITION) : POSITION { return mul(p, WorldViewProjectionMatrix) + Lights[3]; "
      "}"
      "]]></Code></VertexShader>"));
  EXPECT_TRUE(messages.empty()) << messages[0];
  EXPECT_EQ(FirstPass().m_PixelShaders.size(), 1u);
  EXPECT_EQ(FirstPass().m_VertexShaders.size(), 1u);
}

// Four pixel shaders with the same assembly text: without a Type, with "asm", with "hlsl", and
// with a comment ahead of the text.
TEST_F(EffectsTest, AssemblyAndHlslByCodeType) {
  const std::vector<std::string> messages =
      Parse(OnePass(AsmPixel() + "<PixelShader><Code Type=\"asm\"><![CDATA[" + AsmPixelShader() +
                    "]]></Code></PixelShader><PixelShader><Code Type=\"hlsl\"><![CDATA[" + AsmPixelShader() +
                    "]]></Code></PixelShader><PixelShader><Code><!-- nothing --><![CDATA[" +
                    AsmPixelShader() + "]]></Code></PixelShader>"));
  ASSERT_EQ(messages.size(), 1u);  // assembly text compiled as HLSL fails (after the preamble's empty line)
  EXPECT_EQ(messages[0].rfind("Error in pixel shader: \nmemory(2,", 0), 0u) << messages[0];
  // The first two are stored. The third fails to compile, and the fourth adds nothing and gives no
  // message, because its Code element begins with a comment and not with text.
  EXPECT_EQ(FirstPass().m_PixelShaders.size(), 2u);
}

// A link reuses a shader that was named earlier in the document, in the same pass or in an earlier
// technique. Names are looked up at the moment the link is read, so "Later", defined in the third
// technique, can't be found from the first. Vertex and pixel shaders have separate names: "VS" is
// unknown to a PixelShader element.
TEST_F(EffectsTest, LinksShareShadersAcrossPassesAndTechniques) {
  const std::string xml = "<Effect><Name>L</Name><Technique><Pass>" + AsmVertex("Name=\"VS\"") +
                          AsmPixel("Name=\"PS\"") +
                          "<VertexShader Link=\"VS\"/><PixelShader Link=\"PS\"><Match Value=\"Variable:Q\" "
                          "Equal=\"2\"/></PixelShader>"
                          "<VertexShader Link=\"Later\"/></Pass></Technique>"
                          "<Technique><Pass><VertexShader Link=\"VS\"/><PixelShader "
                          "Link=\"PS\"/><PixelShader Link=\"VS\"/></Pass>"
                          "</Technique><Technique><Pass>" +
                          AsmVertex("Name=\"Later\"") + "</Pass></Technique></Effect>";
  const std::vector<std::string> messages = Parse(xml);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Can't find link to vertex shader Later\n");
  EXPECT_EQ(messages[1], "Can't find link to pixel shader VS\n");
  // A link that isn't found drops that one entry; all three techniques remain.
  ASSERT_EQ(m_Effect.m_Techniques.size(), 3u);
  const Pass& first = FirstPass();
  ASSERT_EQ(first.m_VertexShaders.size(), 2u);
  // The linked entry shares the shader and the declaration with the original and doesn't create
  // new ones.
  EXPECT_EQ(first.m_VertexShaders[0].m_pShader, first.m_VertexShaders[1].m_pShader);
  EXPECT_EQ(first.m_VertexShaders[0].m_pDeclaration, first.m_VertexShaders[1].m_pDeclaration);
  ASSERT_EQ(first.m_PixelShaders.size(), 2u);
  // The Match belongs to the linking entry, so one shader can be listed several times under
  // different conditions.
  EXPECT_EQ(first.m_PixelShaders[1].m_iEqual, 2);
  EXPECT_EQ(first.m_PixelShaders[1].m_pMatch, m_Effect.m_Techniques[0].GetVariable("Q"));
  const Pass& second = m_Effect.m_Techniques[1].m_Passes[0];
  EXPECT_EQ(second.m_VertexShaders.at(0).m_pShader, first.m_VertexShaders[0].m_pShader);
  // The second technique has no Declaration element of its own; the stream requirement comes along
  // with the linked shader.
  EXPECT_TRUE(second.RequiresStream(VSPosition));
}

// A name becomes known once its shader has been created. Broken doesn't assemble, so the link to
// it fails as well, and each of the two elements gives its own message.
TEST_F(EffectsTest, FailedNamedShaderRegistersNoName) {
  const std::vector<std::string> messages =
      Parse(OnePass("<VertexShader Name=\"Broken\">" + Declaration() +
                    "<Code>vs.1.1\nbogus r0</Code></VertexShader><VertexShader Link=\"Broken\"/>"));
  ASSERT_EQ(messages.size(), 2u);
  // Assembler messages follow the colon directly, while those for HLSL start on a new line.
  EXPECT_EQ(messages[0].rfind("Error in vertex shader: memory(", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1], "Can't find link to vertex shader Broken\n");
  EXPECT_TRUE(FirstPass().m_VertexShaders.empty());
}

// Each of the four shaders carries a Match with a different problem or default, and all four are
// kept: a bad Match costs its condition or part of it, not the shader.
TEST_F(EffectsTest, MatchDefaultsAndConditions) {
  const std::vector<std::string> messages =
      Parse(OnePass("<PixelShaderConstant Type=\"Float4Array\" ArraySize=\"2\" Value=\"Variable:Arr\"/>" +
                    AsmPixel("", "<Match Value=\"Variable:Arr\" Equal=\"1\" Default=\"5\"/>") +
                    AsmPixel("", "<Match Value=\"Variable:Fresh\" Equal=\"4\" Default=\"3\"/>") +
                    AsmPixel("", "<Match Value=\"Fresh\" Equal=\"1\"/>") +
                    AsmPixel("", "<Match Value=\"Variable:Other\" Equal=\"x\"/>")));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Expected variable in 'Value' attribute\n");
  EXPECT_EQ(messages[1], "Expected integer in 'Equal' attribute\n");
  Technique& t = m_Effect.m_Techniques[0];
  // Arr was already typed as an array by the constant, so the Default of 5 doesn't turn it into a
  // number. Fresh had no type yet and becomes a DWORD that holds its default of 3.
  EXPECT_EQ(t.GetVariable("Arr")->GetType(), TVVectorArray);
  EXPECT_EQ(t.GetVariable("Fresh")->GetType(), TVDWORD);
  EXPECT_EQ(t.GetVariable("Fresh")->GetDWORD(), 3u);
  const Pass& pass = FirstPass();
  ASSERT_EQ(pass.m_PixelShaders.size(), 4u);
  EXPECT_EQ(pass.m_PixelShaders[2].m_pMatch, nullptr);  // the refused Match left no condition
  // The refused Equal kept the condition's variable with the reset values.
  EXPECT_EQ(pass.m_PixelShaders[3].m_pMatch, t.GetVariable("Other"));
  // Zero is the reset value; the "x" that was refused left no number behind.
  EXPECT_EQ(pass.m_PixelShaders[3].m_iEqual, 0);
}

// Offsets grow by the size of each element and start again at 0 in a new stream. Usage indices are
// counted per semantic over the whole declaration, so the second TexCoord gets index 1 although it
// is the first in its stream.
TEST_F(EffectsTest, DeclarationUsageIndicesAcrossStreams) {
  const std::vector<std::string> messages = Parse(OnePass(
      "<VertexShader><Declaration><Stream><Register Type=\"Float3\" Number=\"0\" Semantics=\"Position\"/>"
      "<Register Type=\"Float2\" Number=\"1\" Semantics=\"TexCoord\"/>"
      "<Register Type=\"UByte4\" Number=\"2\" Semantics=\"BlendIndices\"/></Stream>"
      "<Stream><Register Type=\"Float2\" Number=\"3\" Semantics=\"TexCoord\"/>"
      "<Register Type=\"Color\" Number=\"4\" Semantics=\"Color\"/></Stream></Declaration>"
      "<Code><![CDATA[" +
      std::string(AsmVertexShader()) + "]]></Code></VertexShader>"));
  EXPECT_TRUE(messages.empty()) << messages[0];
  const Pass& pass = FirstPass();
  ASSERT_EQ(pass.m_VertexShaders.size(), 1u);
  const std::vector<D3DVERTEXELEMENT9> e = Elements(pass.m_VertexShaders[0].m_pDeclaration);
  // Five registers and the end marker.
  ASSERT_EQ(e.size(), 6u);
  // Float3 takes 12 bytes, so the first TexCoord is at 12; Float2 adds 8, which puts BlendIndices
  // at 20.
  EXPECT_EQ(e[1].Offset, 12);
  EXPECT_EQ(e[1].UsageIndex, 0);
  EXPECT_EQ(e[2].Offset, 20);
  EXPECT_EQ(e[2].Type, D3DDECLTYPE_UBYTE4);
  EXPECT_EQ(e[3].Stream, 1);
  EXPECT_EQ(e[3].Offset, 0);
  EXPECT_EQ(e[3].Usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(e[3].UsageIndex, 1);
  // The Float2 at the start of the second stream takes 8 bytes.
  EXPECT_EQ(e[4].Offset, 8);
  EXPECT_EQ(e[4].Type, D3DDECLTYPE_D3DCOLOR);
  // Stream 0xFF is how Direct3D marks the end of a declaration.
  EXPECT_EQ(e[5].Stream, 0xFF);
  // The required streams are Position and TexCoord; the BlendIndices and Color registers add no
  // bit of their own here.
  EXPECT_EQ(pass.GetRequiredStreams().to_ulong(), (1u << VSPosition) | (1u << VSTexCoord));
}

// One faulty Register element: the attributes are pasted into the element as written, and the
// messages are expected in this order.
struct RegisterCase {
  const char* what;
  const char* attributes;
  std::vector<std::string> messages;
};

class DeclarationRegisters : public EffectsTest, public testing::WithParamInterface<RegisterCase> {};

// A good Position register comes first and the faulty one second, so the declaration can still be
// created when the second is left out.
TEST_P(DeclarationRegisters, RefusedElementsAndTheirMessages) {
  const std::vector<std::string> messages = Parse(OnePass(
      "<VertexShader><Declaration><Stream><Register Type=\"Float3\" Number=\"0\" Semantics=\"Position\"/>"
      "<Register " +
      std::string(GetParam().attributes) + "/></Stream></Declaration><Code><![CDATA[" + AsmVertexShader() +
      "]]></Code></VertexShader>"));
  EXPECT_EQ(messages, GetParam().messages);
  // A refused register doesn't refuse the shader: it is created with the registers that remain,
  // here Position and the end marker.
  ASSERT_EQ(FirstPass().m_VertexShaders.size(), 1u);
  EXPECT_EQ(Elements(FirstPass().m_VertexShaders[0].m_pDeclaration).size(), 2u);
}

// An absent number is reported in the same way as -1. The row with two faults shows that Type and
// Semantics are both checked, Type first, so one element can give two messages.
const RegisterCase kRegisters[] = {
    {"NoSemantics",
     "Type=\"Float3\" Number=\"1\"",
     {"Error in Declaration->Stream->Register->Semantics: empty value\n"}},
    {"NumberMinusOne",
     "Type=\"Float3\" Number=\"-1\" Semantics=\"Normal\"",
     {"Error in Declaration->Stream->Register->Number: Find -1; Expected Integer\n"}},
    {"NoNumber",
     "Type=\"Float3\" Semantics=\"Normal\"",
     {"Error in Declaration->Stream->Register->Number: Find ; Expected Integer\n"}},
    {"TypeAndSemantics",
     "Type=\"Float5\" Number=\"1\" Semantics=\"Normals\"",
     {"Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, "
      "FLOAT3, "
      "FLOAT4, SHORT2, SHORT4, UBYTE4\n",
      "Error in Declaration->Stream->Register->Semantic: Find Normals; Expected one of: BINORMAL, "
      "BLENDINDICES, "
      "BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n"}},
    {"NoType",
     "Number=\"1\" Semantics=\"Normal\"",
     {"Error in Declaration->Stream->Register->Type: Find ; Expected one of: COLOR, FLOAT1, FLOAT2, FLOAT3, "
      "FLOAT4, SHORT2, SHORT4, UBYTE4\n"}},
};

// The what field names the test here too, so it has to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Failures, DeclarationRegisters, testing::ValuesIn(kRegisters),
                         [](const testing::TestParamInfo<RegisterCase>& info) { return info.param.what; });

// A register refused for its type still uses up a usage index but takes no room in the stream. The
// good TexCoord therefore has index 1 and not 0, while its offset is 12, directly behind the
// Float3 position.
TEST_F(EffectsTest, RefusedTypeStillCountsTheUsageAndTheSemanticName) {
  Parse(OnePass(
      "<VertexShader><Declaration><Stream><Register Type=\"Float3\" Number=\"0\" Semantics=\"Position\"/>"
      "<Register Type=\"Bad\" Number=\"1\" Semantics=\"TexCoord\"/>"
      "<Register Type=\"Float2\" Number=\"2\" "
      "Semantics=\"TexCoord\"/></Stream></Declaration><Code><![CDATA[" +
      std::string(AsmVertexShader()) + "]]></Code></VertexShader>"));
  const std::vector<D3DVERTEXELEMENT9> e = Elements(FirstPass().m_VertexShaders.at(0).m_pDeclaration);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].UsageIndex, 1);
  EXPECT_EQ(e[1].Offset, 12);
}

// Neither a comment nor an empty Code element counts as source. Such a shader is passed over
// without a message, so it differs from source that fails to compile.
TEST_F(EffectsTest, CodeWithoutTextAddsNothing) {
  const std::vector<std::string> messages =
      Parse(OnePass("<PixelShader><Code><!-- later --></Code><Code/></PixelShader>"));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(FirstPass().m_PixelShaders.empty());
}

// Each document has a shader technique whose creation fails, then a fixed-function technique.
std::string TwoTechniques(const std::string& shaderPass) {
  // The pass of "Fixed" is empty, so it needs nothing from the device and has to survive whatever
  // happens to "Shader". The effect name Fx turns up in the creation messages.
  return "<Effect><Name>Fx</Name><Technique><Name>Shader</Name><Pass>" + shaderPass +
         "</Pass></Technique><Technique><Name>Fixed</Name><Pass/></Technique></Effect>";
}

// Has no Profile, so the parser's default decides the shader model that the creation test below
// depends on.
const char* kHlslVertex2 =
    "<VertexShader><Declaration><Stream><Register Type=\"Float3\" Number=\"0\" Semantics=\"Position\"/>"
    "</Stream></Declaration><Code Type=\"hlsl\"><![CDATA[float4 main(float4 p : POSITION) : POSITION "
    "{ return p; }]]></Code></VertexShader>";
const char* kHlslPixel2 =
    "<PixelShader><Code Type=\"hlsl\"><![CDATA[float4 main() : COLOR { return float4(1, 0, 0, 1); }]]></Code>"
    "</PixelShader>";

// The injected error hits the first object the parser creates, and the message shows that this is
// the declaration. The code itself is good, so this is a device failure and takes the whole
// technique with it.
TEST_F(EffectsTest, DeclarationCreationFailureDropsTheTechnique) {
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  const std::vector<std::string> messages = Parse(TwoTechniques(AsmVertex() + AsmPixel()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Effect Fx: Failed to create vertex declaration: D3DERR_OUTOFVIDEOMEMORY\n");
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  EXPECT_EQ(m_Effect.m_Techniques[0].GetName(), "Fixed");
}

TEST_F(EffectsTest, ShaderCreationFailuresDropTheTechnique) {
  // Shader model 1 hardware refuses the model 2 code that D3DX compiled.
  dmplat::D3D9Adapters()[0].caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
  // The source compiles without complaint and the refusal comes from the device, hence a creation
  // message and not a compiler message.
  std::vector<std::string> messages = Parse(TwoTechniques(kHlslVertex2));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Effect Fx: Failed to create vertex shader: D3DERR_INVALIDCALL\n");
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  EXPECT_EQ(m_Effect.m_Techniques[0].GetName(), "Fixed");

  dmplat::D3D9Adapters()[0].caps.PixelShaderVersion = D3DPS_VERSION(1, 1);
  // The assembly shader is version 1.1 and is accepted; the one after it is refused. A single
  // refusal is enough to drop the technique, including the shader that had already been created.
  messages = Parse(TwoTechniques(AsmPixel() + kHlslPixel2));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Effect Fx: Failed to create pixel shader: D3DERR_INVALIDCALL\n");
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  EXPECT_EQ(m_Effect.m_Techniques[0].GetName(), "Fixed");
}

// Without a device the parser doesn't crash or stop: creation fails with D3DERR_INVALIDCALL, and
// the technique without shaders is still read.
TEST_F(EffectsTest, NoDeviceMeansNoShaders) {
  Manager()->SetDevice(nullptr);
  const std::vector<std::string> messages = Parse(TwoTechniques(AsmPixel()));
  // Restored ahead of the assertions, because an ASSERT that fails leaves the test at once.
  Manager()->SetDevice(m_pDevice);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Effect Fx: Failed to create pixel shader: D3DERR_INVALIDCALL\n");
  EXPECT_EQ(m_Effect.m_Techniques.size(), 1u);
}

// Follows parsed states to the device. The first pass sets states and has no shader, the second
// changes one of the states and binds a pixel shader, and the pop has to undo both.
TEST_F(EffectsTest, ParsedPassesApplyInOrder) {
  Parse(
      "<Effect><Name>P</Name><Technique><Pass><RenderState State=\"CullMode\" Value=\"CW\"/>"
      "<RenderState State=\"FogStart\" Value=\"2.5\"/><Stage><TextureStageState State=\"ColorOp\" "
      "Value=\"Add\"/></Stage></Pass><Pass><RenderState State=\"CullMode\" Value=\"None\"/>" +
      AsmPixel() + "</Pass></Technique></Effect>");
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  Technique copy = m_Effect.m_Techniques[0];
  ASSERT_EQ(copy.m_Passes.size(), 2u);
  Manager()->PushStates();
  copy.m_Passes[0].Apply();
  DWORD value = 0;
  m_pDevice->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CW));
  m_pDevice->GetRenderState(D3DRS_FOGSTART, &value);
  // Float states are passed as their bit pattern: 2.5 is 1.25 * 2, which gives 0x40000000 for the
  // exponent and 0x00200000 for the fraction.
  EXPECT_EQ(value, 0x40200000u);
  m_pDevice->GetTextureStageState(0, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_ADD));
  // The pass describes stage 0 alone; a disabled stage 1 ends the blending there.
  m_pDevice->GetTextureStageState(1, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_DISABLE));
  // The recorder shows 0 for a null shader: a pass without a pixel shader unbinds the one before
  // it.
  EXPECT_TRUE(HasCall("SetPixelShader", {0}));
  // Forgets the first pass's calls, so the next check can be met by the second pass alone.
  ClearCalls();
  copy.m_Passes[1].Apply();
  m_pDevice->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_TRUE(HasCall("SetPixelShader", {1}));
  Manager()->PopStates();
  m_pDevice->GetRenderState(D3DRS_CULLMODE, &value);
  // Counter-clockwise culling is the Direct3D default. Neither pass sets it, so it can come back
  // just through the pop, which reaches past both passes to the state at the push.
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));
  // Drops the device's reference to the shader, so that TearDown() can release everything.
  m_pDevice->SetPixelShader(nullptr);
}

}  // namespace
