// The effect parser over small documents: messages with their exact texts and what survives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectsFixture.h"

namespace {

// Feeds small effect documents to the parser and compares the messages it returns, and the
// technique, pass and variable data it leaves in m_Effect, with exact expectations. A table-driven
// suite wraps one faulty entry at a time in a one-pass document and checks that the entry costs
// one message and leaves nothing in the pass. The tests after it use larger documents for rules
// that span several elements: letter case, Disabled, register numbering, parameter names, repeated
// Effect elements and limits. Each Parse() call starts from an empty Effect, so a test may parse
// several documents in a row, but references into an earlier result end there.
struct MessageCase {
  const char* what;
  std::string pass;     // children of the one pass
  std::string message;  // the one message expected ("" for none)
};

// Joins the device fixture with a table row, so each row gets its own device and its own Effect.
class ParserMessages : public EffectsTest, public testing::WithParamInterface<MessageCase> {};

// Each row goes through OnePass(), so the faulty entry is the one child of the pass, or of a Stage
// inside it. The message is compared whole, including the closing period or newline, which differs
// from one kind of message to another.
TEST_P(ParserMessages, ExactTextAndTheEntryIsDropped) {
  const MessageCase& c = GetParam();
  std::vector<std::string> messages = Parse(OnePass(c.pass));
  // A refused entry costs that entry alone; the technique and its pass have to remain, and
  // FirstPass() below depends on it.
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  if (c.message.empty()) {
    // messages[0] is evaluated just when the expectation fails, which means the vector has an
    // element; with no messages it is not touched.
    EXPECT_TRUE(messages.empty()) << messages[0];
    return;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], c.message);
  const Pass& pass = FirstPass();
  // Checks every list a pass entry could have landed in, not just the one for the tested element,
  // so an entry filed under the wrong kind would show up too.
  EXPECT_TRUE(pass.m_RenderStates.empty() && pass.m_TextureStageStates.empty() &&
              pass.m_SamplerStates.empty() && pass.m_Textures.empty() && pass.m_Transforms.empty() &&
              pass.m_VertexShaderConstants.empty() && pass.m_PixelShaderConstants.empty());
}

// The texts are part of the contract: lists of accepted names are in alphabetical order and upper
// case, although documents may write the names in mixed case, as "ColorArg1" does. The rows also
// fix some limits of the value syntax. A stage state takes one name, so "Texture|Complement" is
// refused as a whole. A vector needs its parentheses and allows no blank before a comma, so "(1 ,
// 2, 3, 4)" fails while the register test's "(1,2,3,4)" is read. Registers are plain digits: "c4"
// and "-3" both fail.
const MessageCase kMessages[] = {
    {"UnknownRenderState", "<RenderState State=\"AlphaReference\" Value=\"1\"/>",
     "Error: Find: AlphaReference; expected: ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, "
     "AMBIENT, "
     "AMBIENTMATERIALSOURCE, BLENDOP, CLIPPING, CLIPPLANEENABLE, COLORVERTEX, COLORWRITEENABLE, CULLMODE, "
     "DEBUGMONITORTOKEN, DEPTHBIAS, DESTBLEND, DIFFUSEMATERIALSOURCE, DITHERENABLE, EMISSIVEMATERIALSOURCE, "
     "FILLMODE, FOGCOLOR, FOGDENSITY, FOGENABLE, FOGEND, FOGSTART, FOGTABLEMODE, FOGVERTEXMODE, "
     "INDEXEDVERTEXBLENDENABLE, LASTPIXEL, LIGHTING, LOCALVIEWER, MULTISAMPLEANTIALIAS, MULTISAMPLEMASK, "
     "NORMALIZENORMALS, PATCHEDGESTYLE, POINTSCALEA, POINTSCALEB, POINTSCALEC, POINTSCALEENABLE, POINTSIZE, "
     "POINTSIZEMAX, POINTSIZEMIN, POINTSPRITEENABLE, RANGEFOGENABLE, SHADEMODE, SPECULARENABLE, "
     "SPECULARMATERIALSOURCE, SRCBLEND, STENCILENABLE, STENCILFAIL, STENCILFUNC, STENCILMASK, STENCILPASS, "
     "STENCILREF, STENCILWRITEMASK, STENCILZFAIL, TEXTUREFACTOR, TWEENFACTOR, VERTEXBLEND, WRAP0, WRAP1, "
     "WRAP2, "
     "WRAP3, WRAP4, WRAP5, WRAP6, WRAP7, ZENABLE, ZFUNC, ZWRITEENABLE."},
    {"LettersForAlphaRef", "<RenderState State=\"AlphaRef\" Value=\"half\"/>",
     "Error: Find: half; expected: dec or hex number."},
    {"BadStageStateValue",
     "<Stage><TextureStageState State=\"ColorArg1\" Value=\"Texture|Complement\"/></Stage>",
     "Error: Find: Texture|Complement; expected: CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, "
     "TFACTOR."},
    {"BadSamplerState", "<Stage><SamplerState State=\"Address\" Value=\"Wrap\"/></Stage>",
     "Error: Find: Address; expected: ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, "
     "MAXMIPLEVEL, MINFILTER, MIPFILTER, MIPMAPLODBIAS."},
    {"TextureNotVariable", "<Stage><Texture Value=\"stone.dds\"/></Stage>",
     "Warning: Texture value is not a variable(\"stone.dds\")."},
    {"WorldTransform", "<Transform State=\"World\" Value=\"Variable:W\"/>",
     "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, "
     "TEXTURE6, TEXTURE7, VIEW\n"},
    {"TransformLiteral", "<Transform State=\"View\" Value=\"(1, 0, 0, 1)\"/>",
     "Transformation value must be variable\n"},
    {"VertexConstantType", "<VertexShaderConstant Type=\"Float3\" Value=\"Variable:A\"/>",
     "Error in VertexShaderConstant->Type: Find Float3; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
     "\"MatrixArray4x3\" or \"Float4Array\"\n"},
    {"PixelConstantType", "<PixelShaderConstant Type=\"Vector\" Value=\"Variable:A\"/>",
     "Error in PixelShaderConstant->Type: Find Vector; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
     "\"MatrixArray4x3\" or \"Float4Array\"\n"},
    {"RegisterWithLetter", "<VertexShaderConstant Type=\"Float4\" Register=\"c4\" Value=\"Variable:A\"/>",
     "Error in VertexShaderConstant->Register: Find c4; Expected Integer\n"},
    {"PixelRegisterWithLetter",
     "<PixelShaderConstant Type=\"Float4\" Register=\"c0\" Value=\"(1, 1, 1, 1)\"/>",
     "Error in PixelShaderConstant->Register: Find c0; Expected Integer\n"},
    {"NegativeRegister", "<PixelShaderConstant Type=\"Float4\" Register=\"-3\" Value=\"(1, 1, 1, 1)\"/>",
     "Error in PixelShaderConstant->Register: Find -3; Expected Integer\n"},
    {"ConstantValue", "<VertexShaderConstant Type=\"Float4\" Value=\"1, 2, 3, 4\"/>",
     "Error in VertexShaderConstant->Value: Find 1, 2, 3, 4; Expected variable or vector\n"},
    {"BlankBeforeComma", "<PixelShaderConstant Type=\"Float4\" Value=\"(1 , 2, 3, 4)\"/>",
     "Error in PixelShaderConstant->Value: Find (1 , 2, 3, 4); Expected variable or vector\n"},
    {"BadArraySize", "<PixelShaderConstant Type=\"Float4Array\" ArraySize=\"-2\" Value=\"Variable:A\"/>",
     "Error in PixelShaderConstant->ArraySize: Find -2; Expected a positive integer\n"},
};

// The lambda turns the what field into the last part of the test name, so each value must be
// unique in the table and consist of characters that GoogleTest accepts there: letters and digits.
INSTANTIATE_TEST_SUITE_P(Failures, ParserMessages, testing::ValuesIn(kMessages),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.what; });

// An absent attribute is treated as an empty string, which is why these messages have nothing
// after "Find". The six faulty entries are reported in document order, and none of them stops the
// reading of the next.
TEST_F(EffectsTest, MissingRequiredAttributesAreReportedAndSkipped) {
  const std::vector<std::string> messages =
      Parse(OnePass("<RenderState Value=\"True\"/><RenderState State=\"ZEnable\"/><Stage><Texture/></Stage>"
                    "<Transform State=\"View\"/><VertexShaderConstant Value=\"Variable:A\"/>"
                    "<VertexShaderConstant Type=\"Float4\"/>"));
  ASSERT_EQ(messages.size(), 6u);
  // rfind with position 0 can match at the start alone, so this is a prefix test. It spares
  // repeating the long list of state names, which the table above already compares in full.
  EXPECT_EQ(messages[0].rfind("Error: Find: ; expected: ALPHABLENDENABLE", 0), 0u);
  // The state name ZEnable was accepted here, so the list offered is the one for that state's
  // values and not the list of states.
  EXPECT_EQ(messages[1], "Error: Find: ; expected: FALSE, TRUE, USEW.");
  EXPECT_EQ(messages[2], "Warning: Texture value is not a variable(\"\").");
  EXPECT_EQ(messages[3], "Transformation value must be variable\n");
  // Type is checked even though Value is good, and the entry gives one message. The next entry has
  // a good Type and no Value, and gives the Value message instead.
  EXPECT_EQ(messages[4].rfind("Error in VertexShaderConstant->Type: Find ; Expected", 0), 0u);
  EXPECT_EQ(messages[5], "Error in VertexShaderConstant->Value: Find ; Expected variable or vector\n");
  EXPECT_TRUE(FirstPass().m_RenderStates.empty());
  EXPECT_TRUE(FirstPass().m_Textures.empty());
}

// Parses the same content twice, with different letter case in the element names, and expects the
// same outcome. Attribute names get no such freedom.
TEST_F(EffectsTest, ElementNamesInAnyCaseButAttributesExactly) {
  const std::string exact = OnePass("<Stage><TextureStageState State=\"ColorOp\" Value=\"Add\"/></Stage>");
  std::vector<std::string> m1 = Parse(exact);
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  EXPECT_EQ(FirstPass().m_TextureStageStates.size(), 1u);
  std::vector<std::string> m2 = Parse(
      "<EFFECT><name>Test</name><technique><NAME>T</NAME><PASS><stage><texturestagestate State=\"ColorOp\" "
      "Value=\"Add\"/></stage></PASS></technique></EFFECT>");
  // Compares the two message lists with each other; the sizes checked before and after show that
  // the stage state was stored both times.
  EXPECT_EQ(m1, m2);
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  EXPECT_EQ(m_Effect.GetName(), "Test");
  EXPECT_EQ(m_Effect.m_Techniques[0].GetName(), "T");
  EXPECT_EQ(FirstPass().m_TextureStageStates.size(), 1u);
  // The lower-case "state" is not recognised as State, so the entry has no state name and is
  // dropped, although its value is good.
  Parse(OnePass("<RenderState state=\"ZEnable\" Value=\"True\"/>"));
  EXPECT_TRUE(FirstPass().m_RenderStates.empty());
}

// A state's value ends up in a variable in both forms. "Variable:Name" refers to a variable of the
// technique, which other entries can share, while a literal gets a local variable that already
// holds the number. The prefix may be written in any case, as "variable:Addr" shows.
TEST_F(EffectsTest, ConstantStatesAndVariableReferences) {
  const std::vector<std::string> messages =
      Parse(OnePass("<RenderState State=\"AlphaRef\" Value=\"Variable:Ref\"/><RenderState State=\"AlphaRef\" "
                    "Value=\"0x7F\"/>"
                    "<Stage/><Stage><SamplerState State=\"AddressU\" Value=\"variable:Addr\"/>"
                    "<TextureStageState State=\"TexCoordIndex\" Value=\"Variable:\"/></Stage>"));
  EXPECT_TRUE(messages.empty());
  Pass& pass = FirstPass();
  Technique& t = m_Effect.m_Techniques[0];
  // Both AlphaRef entries are kept, in document order; a second setting of the same state does not
  // replace the first.
  ASSERT_EQ(pass.m_RenderStates.size(), 2u);
  EXPECT_EQ(pass.m_RenderStates[0].m_pVariable, t.GetVariable("Ref"));
  // Mentioning a variable in a state gives it no type.
  EXPECT_EQ(pass.m_RenderStates[0].m_pVariable->GetType(), TVUndefined);
  EXPECT_EQ(pass.m_RenderStates[1].m_pVariable->GetName(), "LocalRenderState");
  // The literal is hexadecimal: 0x7F is 7 * 16 + 15 = 127.
  EXPECT_EQ(pass.m_RenderStates[1].m_pVariable->GetDWORD(), 127u);
  ASSERT_EQ(pass.m_SamplerStates.size(), 1u);
  EXPECT_EQ(pass.m_SamplerStates[0].m_dwStage, 1u);  // the empty first stage counts
  EXPECT_EQ(pass.m_SamplerStates[0].m_pVariable, t.GetVariable("Addr"));
  ASSERT_EQ(pass.m_TextureStageStates.size(), 1u);
  // "Variable:" with nothing behind it still counts as a reference, to a variable whose name is
  // the empty string, and its use is recorded under that name.
  EXPECT_EQ(pass.m_TextureStageStates[0].m_pVariable->GetName(), "");
  EXPECT_EQ(t.m_VariableUses.count(""), 1u);
  // Variables carry the name of the effect they were read in, here from the Name element that
  // OnePass() writes.
  EXPECT_EQ(t.GetVariable("Ref")->GetEffectName(), "Test");
}

// Disabled acts differently at each level. In a technique it drops the whole technique, whether it
// comes first or last. In a pass it drops the pass, even after entries have been read. In a stage
// it ends the reading of that stage: what came before stays, what follows is ignored.
TEST_F(EffectsTest, DisabledTechniquePassAndStage) {
  Parse(
      "<Effect><Name>D</Name>"
      "<Technique><Disabled/><Pass/></Technique>"
      "<Technique><Name>Two</Name><Pass/><Pass/><Disabled/></Technique>"
      "<Technique><Name>Kept</Name>"
      "<Pass><RenderState State=\"AlphaRef\" Value=\"Variable:Dropped\"/><Disabled/></Pass>"
      "<Pass><Stage><Texture Value=\"Variable:Diffuse\"/><Disabled/>"
      "<TextureStageState State=\"ColorOp\" Value=\"Add\"/></Stage>"
      "<RenderState State=\"ZEnable\" Value=\"False\"/></Pass>"
      "</Technique></Effect>");
  ASSERT_EQ(m_Effect.m_Techniques.size(), 1u);
  Technique& t = m_Effect.m_Techniques[0];
  EXPECT_EQ(t.GetName(), "Kept");
  // Of the two passes in "Kept", the first is disabled by its last child, so one is left.
  ASSERT_EQ(t.m_Passes.size(), 1u);
  // The dropped pass leaves a trace: the variable it mentioned before its Disabled element is
  // still listed as used by pass 0. Together with the next line this means that m_VariableUses can
  // name an index whose stored pass does not use the variable.
  EXPECT_EQ(t.m_VariableUses.at("Dropped"), std::set<int>{0});
  EXPECT_EQ(t.m_VariableUses.at("Diffuse"), std::set<int>{0});  // the second pass got index 0
  // The texture stands before Disabled and is kept; the ColorOp entry stands after it and is not.
  // The RenderState that follows the stage is read as usual, since Disabled ended the stage and
  // not the pass.
  EXPECT_EQ(t.m_Passes[0].m_Textures.size(), 1u);
  EXPECT_TRUE(t.m_Passes[0].m_TextureStageStates.empty());
  EXPECT_EQ(t.m_Passes[0].m_RenderStates.size(), 1u);
}

// A constant without a Register attribute takes the register after the last one used by the
// constant before it, so the order of the elements decides the numbers. Vertex and pixel constants
// count separately. The width of an entry depends on its type and array size: a Matrix takes 4
// registers, a Float4 takes 1, and arrays multiply that by ArraySize.
TEST_F(EffectsTest, RegisterNumberingArraysAndDeclarations) {
  const std::vector<std::string> messages = Parse(
      OnePass("<VertexShaderConstant Type=\"Matrix\" Register=\"10\" Value=\"Variable:M\"/>"
              "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:Next\"/>"
              "<VertexShaderConstant Type=\"Float4\" Value=\"(1,2,3,4)\" Register=\"3\"/>"
              "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"70\" Value=\"Variable:Bones\"/>"
              "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:After\"/>"
              "<PixelShaderConstant Type=\"Float4Array\" ArraySize=\"8\" Value=\"Variable:Lights\"/>"
              "<PixelShaderConstant Type=\"Float4\" ArraySize=\"8\" Value=\"Variable:Wide\"/>"
              "<PixelShaderConstant Type=\"MatrixArray\" ArraySize=\"2\" Value=\"Variable:Mats\"/>"
              "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Last\"/>"));
  EXPECT_TRUE(messages.empty());
  const Pass& pass = FirstPass();
  ASSERT_EQ(pass.m_VertexShaderConstants.size(), 5u);
  // The matrix starts at register 10 and covers 10 to 13, so the next free one is 14.
  EXPECT_EQ(pass.m_VertexShaderConstants[1].m_uRegister, 14u);
  // An explicit register may go backwards, and it moves the counter: after 3 the numbering
  // continues at 4, not at 15. The attribute is also found when it stands behind Value.
  EXPECT_EQ(pass.m_VertexShaderConstants[2].m_uRegister, 3u);
  EXPECT_EQ(pass.m_VertexShaderConstants[2].m_pVariable->GetName(), "LocalVertexShaderConstant");
  EXPECT_EQ(pass.m_VertexShaderConstants[2].m_pVariable->GetVector(), D3DXVECTOR4(1, 2, 3, 4));
  EXPECT_EQ(pass.m_VertexShaderConstants[3].m_uRegister, 4u);
  // Bones starts at 4 and takes 70 * 3 = 210 registers, 4 to 213.
  EXPECT_EQ(pass.m_VertexShaderConstants[4].m_uRegister, 214u);  // 70 float4x3 take 210 registers
  const Technique& t = m_Effect.m_Techniques[0];
  // A 4x3 matrix array is held as a vector array with three vectors for each matrix, hence the
  // capacity of 210 and not 70. Mats, whose type is MatrixArray, stays a matrix array.
  EXPECT_EQ(t.m_Variables.at("Bones").m_pVariable->GetType(), TVVectorArray);
  EXPECT_EQ(t.m_Variables.at("Bones").m_pVariable->GetArrayCapacity(), 210u);
  EXPECT_EQ(t.m_Variables.at("Mats").m_pVariable->GetType(), TVMatrixArray);
  // A plain Float4 leaves the variable's type open even with an ArraySize, but the size is still
  // reserved as capacity.
  EXPECT_EQ(t.m_Variables.at("Wide").m_pVariable->GetType(), TVUndefined);
  EXPECT_EQ(t.m_Variables.at("Wide").m_pVariable->GetArrayCapacity(), 8u);
  ASSERT_EQ(pass.m_PixelShaderConstants.size(), 4u);
  // Lights fills 0 to 7, so Wide starts at 8. Its ArraySize of 8 counts although its type is no
  // array, so Mats starts at 16, and its 2 * 4 registers put Last at 24.
  EXPECT_EQ(pass.m_PixelShaderConstants[1].m_uRegister, 8u);
  EXPECT_EQ(pass.m_PixelShaderConstants[2].m_uRegister, 16u);
  EXPECT_EQ(pass.m_PixelShaderConstants[3].m_uRegister, 24u);
}

// The tuning names are fixed when a variable is first mentioned. Tint is first mentioned without
// any, so the ParamX of its second mention has no effect.
TEST_F(EffectsTest, TuningParameterNamesComeFromTheFirstMention) {
  Parse(
      OnePass("<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Tint\"/>"
              "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Tint\" ParamX=\"Red\"/>"
              "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:Fog\" Params=\"All\" ParamZ=\"Z\"/>"));
  const Technique& t = m_Effect.m_Techniques[0];
  for (const std::string& p : t.m_Variables.at("Tint").m_Params) EXPECT_EQ(p, "");
  const std::string* fog = t.m_Variables.at("Fog").m_Params;
  // Params fills all four slots and a single ParamZ replaces its own slot, so Fog ends up with
  // "All", "All", "Z", "All".
  EXPECT_EQ(fog[0], "All");
  EXPECT_EQ(fog[1], "All");
  EXPECT_EQ(fog[2], "Z");
  EXPECT_EQ(fog[3], "All");
}

// Several Effect elements in one document add to the same Effect: the later Name replaces the
// earlier one, while the condition textures of the first element and the technique of the second
// are both kept. The XML declaration, the comment and the Description cause no message.
TEST_F(EffectsTest, NameConditionAndSeveralEffectElements) {
  EXPECT_TRUE(Parse("<?xml version=\"1.0\"?><!-- c --><Effect><Name>First</Name><Description>x</Description>"
                    "<Condition><Texture>Diffuse</Texture><Texture Type=\"Cube\">Environment</Texture>"
                    "<Texture><!-- none --></Texture></Condition></Effect>"
                    "<effect><Name>Second</Name><Technique><Pass/></Technique></effect>")
                  .empty());
  EXPECT_TRUE(m_bParsed);
  EXPECT_EQ(m_Effect.GetName(), "Second");
  // The third Texture holds just a comment, so it has no name and adds no condition.
  ASSERT_EQ(m_Effect.m_ConditionTextures.size(), 2u);
  // Each pair is the texture name followed by its Type attribute.
  EXPECT_EQ(m_Effect.m_ConditionTextures[1], std::make_pair(std::string("Environment"), std::string("Cube")));
  EXPECT_EQ(m_Effect.m_Techniques.size(), 1u);

  // Parsing reports failure when no Effect element is found, be it because the root has another
  // name or because the document is empty.
  Parse("<NotAnEffect/>");
  EXPECT_FALSE(m_bParsed);
  Parse("");
  EXPECT_FALSE(m_bParsed);
  // A document cut short keeps what the XML reader built.
  Parse("<Effect><Name>Cut</Name><Technique><Name>A</Name><Pass/></Technique><Technique><Pass>");
  // The document ends inside the second technique's pass, yet the name read before the break is
  // still there.
  EXPECT_EQ(m_Effect.GetName(), "Cut");
}

// The nine stages have the indices 0 to 8. Stages 0 to 7 each keep their texture, and the ninth
// costs one message that gives its index.
TEST_F(EffectsTest, NinthStageIsNotRead) {
  std::string stages;
  for (int i = 0; i < 9; ++i)
    stages += "<Stage><Texture Value=\"Variable:T" + std::to_string(i) + "\"/></Stage>";
  const std::vector<std::string> messages = Parse(OnePass(stages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: Stage 8: a pass has stages 0 to 7 only; the stage is not read.");
  EXPECT_EQ(FirstPass().m_Textures.size(), 8u);
}

// The 5000 open tags are far beyond the limit of 256. Unlike the cut-short document above, which
// is also left unclosed, this one is refused as a whole: there is one message, and Parse reports
// failure.
TEST_F(EffectsTest, DeepNestingIsRefusedWithAMessage) {
  std::string xml = "<Effect><Name>Deep</Name>";
  for (int i = 0; i < 5000; ++i) xml += "<a>";
  const std::vector<std::string> messages = Parse(xml);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: elements nested deeper than 256 levels; the document is not read.");
  EXPECT_FALSE(m_bParsed);
}

}  // namespace
