/*
 * Turns effect XML into techniques and passes on a target Effect. Parse checks the nesting depth,
 * lets TinyXML build the tree and walks it from effect to technique to pass to stage. The
 * technique and pass being read live in m_Technique and m_Pass, which are cleared at the start and
 * copied to their parent once complete. Elements take effect in document order, so names,
 * constants and textures must stand before the shader code that uses them. Bad elements add a
 * message and are skipped, while a shader loading error abandons the technique.
 */
#include "EffectParserHelpers.h"

#include <Engine/Graphics/EffectFileParser.h>
#include <Engine/Graphics/EffectNames.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/XmlText.h>

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace EffectParserHelpers {

// Folds ASCII letters only, so the result does not depend on the locale. Null equals nothing, not
// even another null.
bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (!x) return true;
  }
}

// Accepts the nine characters of the prefix in upper or lower case and returns the rest as the
// name: "variable:World" gives "World". On failure name is left untouched.
bool ParseVariableReference(const char* value, std::string& name) {
  if (!value) return false;
  static const char kPrefix[] = "Variable:";
  for (size_t i = 0; i < 9; ++i) {
    char c = value[i];
    // Stops at the end of a short string, before the loop could read past its terminator.
    if (!c) return false;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char p = kPrefix[i];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (c != p) return false;
  }
  name = value + 9;
  return true;
}

// Spaces in the format match any amount of white space, including none, so "(1,0,0.5,1)" is read
// as well. The variable changes only when all four numbers were read.
bool ParseVectorLiteral(const char* text, EffectVariable& variable) {
  if (!text) return false;
  D3DXVECTOR4 v;
  if (std::sscanf(text, "(%f, %f, %f, %f)", &v.x, &v.y, &v.z, &v.w) != 4) return false;
  variable.SetVector(v);
  return true;
}

// Turns a missing attribute into an empty string, which can be given to %s and to the name
// lookups.
const char* Text(const char* attribute) {
  return attribute ? attribute : "";
}

// Finds the deepest level of open elements without building a tree. "<a><b/><c></c></a>" gives 2:
// a opens level 1, the self-closing b adds none and c opens level 2.
int MaxNesting(const std::string& text) {
  int depth = 0, deepest = 0;
  size_t i = 0;
  const size_t n = text.size();
  // Returns the position behind the end mark, or npos if the mark is missing, which ends the scan.
  auto skipPast = [&text](size_t from, const char* end) {
    size_t at = text.find(end, from);
    return at == std::string::npos ? std::string::npos : at + std::char_traits<char>::length(end);
  };
  while (i < n) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    size_t next;
    // Comments and CDATA must be tested before the general "<!", which would match them too and
    // stop at the first '>' inside them. Tags within such sections are not counted.
    if (text.compare(i, 4, "<!--") == 0) {
      next = skipPast(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      next = skipPast(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      next = skipPast(i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      --depth;
      next = i + 2;
    } else {
      // Searching from i + 1 keeps close - 1 at or after the '<', so the look back stays in the
      // string. A tag without '>' counts as opened, and the scan then ends.
      const size_t close = text.find('>', i + 1);
      if (close == std::string::npos || text[close - 1] != '/') deepest = std::max(deepest, ++depth);
      next = close == std::string::npos ? std::string::npos : close + 1;
    }
    if (next == std::string::npos) break;
    i = next;
  }
  return deepest;
}

}  // namespace EffectParserHelpers

using namespace EffectParserHelpers;

EffectFileParser::EffectFileParser()
    : m_pTarget(nullptr),
      m_iPassIndex(0),
      m_iStreamNumber(0),
      m_wOffset(0),
      m_iNextVertexRegister(0),
      m_iNextPixelRegister(0),
      m_uMatchEqual(0),
      m_iMatchDefault(-1) {}

// Parse does not clear the named shaders, so a later document read by the same parser can link to
// shaders of an earlier one.
EffectFileParser::~EffectFileParser() {
  ReleaseNamedShaders();
}

// Looks at the first child only: an element that starts with a comment or another element gives an
// empty string.
std::string EffectFileParser::GetElementText(const TiXmlElement* element) {
  if (!element) return std::string();
  const TiXmlNode* child = element->FirstChild();
  if (!child || !child->ToText()) return std::string();
  return child->Value();
}

// Returns true if at least one root element is an Effect, even when parts of it were rejected, so
// callers must look at the messages for errors. Several Effect roots all add to the same target.
// The text needs no terminator, since it is copied by length.
bool EffectFileParser::Parse(const char* text, size_t length, Effect* target) {
  m_pTarget = target;
  std::string document = (text && length) ? std::string(text, length) : std::string();
  m_Messages.clear();
  if (!target) return false;
  // Must run before TinyXML, which parses nested elements recursively and could run out of stack
  // on a very deep document.
  if (MaxNesting(document) > kMaxNesting) {
    AddMessage(
        FormatString("Error: elements nested deeper than %d levels; the document is not read.", kMaxNesting));
    return false;
  }
  TiXmlDocument xml;
  ParseXmlText(xml, document.data(), document.size(), TIXML_DEFAULT_ENCODING);
  bool found = false;
  for (const TiXmlElement* e = xml.FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (EqualsNoCase(e->Value(), "Effect")) {
      found = true;
      ParseEffect(e);
    }
  }
  return found;
}

// A Name applies only to the techniques after it, because ParseTechnique copies the effect name
// when it starts.
void EffectFileParser::ParseEffect(const TiXmlElement* element) {
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (EqualsNoCase(child->Value(), "Name")) {
      m_pTarget->SetName(GetElementText(child));
    } else if (EqualsNoCase(child->Value(), "Condition")) {
      ParseCondition(child);
    } else if (EqualsNoCase(child->Value(), "Technique")) {
      ParseTechnique(child);
    }
  }
}

void EffectFileParser::ParseCondition(const TiXmlElement* element) {
  if (!element || !m_pTarget) return;
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (!EqualsNoCase(child->Value(), "Texture")) continue;
    const TiXmlNode* first = child->FirstChild();
    // Attribute gives null when Type is absent; AddConditionTexture stores that as an empty
    // string.
    if (first && first->ToText()) m_pTarget->AddConditionTexture(first->Value(), child->Attribute("Type"));
  }
}

// Builds the technique in m_Technique and adds it to the target only when the end is reached. A
// Disabled child anywhere inside drops the whole technique, but named shaders created before it
// stay available for links.
void EffectFileParser::ParseTechnique(const TiXmlElement* element) {
  try {
    m_Technique.Clear();
    const std::string effectName = m_pTarget->GetName();
    m_Technique.SetEffectName(effectName.c_str());
    m_iPassIndex = 0;
    for (const TiXmlElement* child = element->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
      if (EqualsNoCase(child->Value(), "Name")) {
        m_Technique.SetName(GetElementText(child));
      } else if (EqualsNoCase(child->Value(), "Pass")) {
        ParsePass(child);
      } else if (EqualsNoCase(child->Value(), "Disabled")) {
        return;
      }
    }
    m_pTarget->AddTechnique(m_Technique);
  } catch (const ErrorShaderLoading&) {
    // The messages are in the list; the technique is dropped.
  }
}

// Reads one pass and appends it to the technique. The constant and sampler lists gathered here
// become the HLSL declarations, and a shader sees only those read before its Code element.
// Automatic register numbers start again at 0 for each pass.
void EffectFileParser::ParsePass(const TiXmlElement* element) {
  m_Pass.Clear();
  m_VertexConstants.clear();
  m_PixelConstants.clear();
  m_Samplers.clear();
  m_iNextVertexRegister = 0;
  m_iNextPixelRegister = 0;
  int stage = 0;
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const char* name = child->Value();
    if (EqualsNoCase(name, "Stage")) {
      // Stages are numbered by their order in the pass, not by an attribute. The ninth gets number
      // 8 and is rejected with a message.
      if (stage < 8) {
        ParseStage(child, stage);
      } else {
        AddMessage(
            FormatString("Error: Stage %d: a pass has stages 0 to 7 only; the stage is not read.", stage));
      }
      ++stage;
    } else if (EqualsNoCase(name, "RenderState")) {
      ParseRenderState(child);
    } else if (EqualsNoCase(name, "Transform")) {
      ParseTransform(child);
    } else if (EqualsNoCase(name, "VertexShaderConstant")) {
      ParseVertexShaderConstant(child);
    } else if (EqualsNoCase(name, "PixelShaderConstant")) {
      ParsePixelShaderConstant(child);
    } else if (EqualsNoCase(name, "VertexShader")) {
      ParseVertexShader(child);
    } else if (EqualsNoCase(name, "PixelShader")) {
      ParsePixelShader(child);
    } else if (EqualsNoCase(name, "Disabled")) {
      // Drops the pass without raising m_iPassIndex, so the next pass takes the same index.
      // Variables already added remain in m_Technique.
      return;
    }
  }
  m_Technique.m_Passes.push_back(m_Pass);
  ++m_iPassIndex;
}

void EffectFileParser::ParseStage(const TiXmlElement* element, int stage) {
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    const char* name = child->Value();
    if (EqualsNoCase(name, "TextureStageState")) {
      ParseTextureStageState(child, stage);
    } else if (EqualsNoCase(name, "Texture")) {
      ParseTexture(child, stage);
    } else if (EqualsNoCase(name, "Disabled")) {
      // Unlike in a pass or technique, Disabled only ends the reading here: settings above it are
      // kept, and the stage still uses up its number.
      return;
    } else if (EqualsNoCase(name, "SamplerState")) {
      ParseSamplerState(child, stage);
    }
  }
}

// Stores either a fixed value or a variable to take it from. For "Variable:Name" the pass gets
// value 0 with the variable; for a literal it gets the value with a null variable.
void EffectFileParser::ParseTextureStageState(const TiXmlElement* element, int stage) {
  const char* stateText = Text(element->Attribute("State"));
  const char* valueText = element->Attribute("Value");
  std::string expected;
  const DWORD state = ParseTextureStageStateName(stateText, expected);
  // The lookup reports failure by filling expected with the accepted names, so an empty string
  // means success. It is still empty when the value lookup uses it again below.
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText, expected.c_str()));
    return;
  }
  std::string name;
  if (ParseVariableReference(valueText, name)) {
    // The variable must be added before GetVariable can return it for the pass.
    m_Technique.AddVariable(name, m_iPassIndex, "", "", "", "");
    m_Pass.AddTextureStageState(stage, state, 0, m_Technique.GetVariable(name));
    return;
  }
  const DWORD value = ParseTextureStageStateValue(state, Text(valueText), expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", Text(valueText), expected.c_str()));
    return;
  }
  m_Pass.AddTextureStageState(stage, state, value, nullptr);
}

// Follows the same steps as ParseTextureStageState, with the sampler state tables.
void EffectFileParser::ParseSamplerState(const TiXmlElement* element, int stage) {
  const char* stateText = Text(element->Attribute("State"));
  const char* valueText = element->Attribute("Value");
  std::string expected;
  const DWORD state = ParseSamplerStateName(stateText, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText, expected.c_str()));
    return;
  }
  std::string name;
  if (ParseVariableReference(valueText, name)) {
    m_Technique.AddVariable(name, m_iPassIndex, "", "", "", "");
    m_Pass.AddSamplerState(stage, state, 0, m_Technique.GetVariable(name));
    return;
  }
  const DWORD value = ParseSamplerStateValue(state, Text(valueText), expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", Text(valueText), expected.c_str()));
    return;
  }
  m_Pass.AddSamplerState(stage, state, value, nullptr);
}

// Same scheme again, but the states belong to the whole pass, so no stage number is needed.
void EffectFileParser::ParseRenderState(const TiXmlElement* element) {
  const char* stateText = Text(element->Attribute("State"));
  const char* valueText = element->Attribute("Value");
  std::string expected;
  const DWORD state = ParseRenderStateName(stateText, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", stateText, expected.c_str()));
    return;
  }
  std::string name;
  if (ParseVariableReference(valueText, name)) {
    m_Technique.AddVariable(name, m_iPassIndex, "", "", "", "");
    m_Pass.AddRenderState(state, 0, m_Technique.GetVariable(name));
    return;
  }
  const DWORD value = ParseRenderStateValue(Text(valueText), state, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find: %s; expected: %s.", Text(valueText), expected.c_str()));
    return;
  }
  m_Pass.AddRenderState(state, value, nullptr);
}

void EffectFileParser::ParseTexture(const TiXmlElement* element, int stage) {
  const char* valueText = element->Attribute("Value");
  std::string name;
  if (!ParseVariableReference(valueText, name)) {
    AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", Text(valueText)));
    return;
  }
  m_Technique.AddVariable(name, m_iPassIndex, "", "", "", "");
  m_Pass.AddTexture(stage, m_Technique.GetVariable(name));
  // The variable's name also becomes the HLSL sampler name: "Variable:Diffuse" in stage 0 later
  // gives "sampler Diffuse : register(s0);".
  m_Samplers.push_back({stage, name});
}

void EffectFileParser::ParseTransform(const TiXmlElement* element) {
  const char* stateText = Text(element->Attribute("State"));
  std::string expected;
  const DWORD state = ParseTransformName(stateText, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error: Find %s; Expected: %s\n", stateText, expected.c_str()));
    return;
  }
  std::string name;
  // A matrix cannot be written as a literal here, so a value other than a variable reference is
  // refused.
  if (!ParseVariableReference(element->Attribute("Value"), name)) {
    AddMessage("Transformation value must be variable\n");
    return;
  }
  m_Technique.AddVariable(name, m_iPassIndex, "", "", "", "");
  m_Pass.AddTransform(state, m_Technique.GetVariable(name));
}

void EffectFileParser::ParseVertexShaderConstant(const TiXmlElement* element) {
  ParseShaderConstant(element, true);
}

void EffectFileParser::ParsePixelShaderConstant(const TiXmlElement* element) {
  ParseShaderConstant(element, false);
}

// Handles both shader kinds; the flag picks the register counter, the pass list and the
// declaration list. A constant goes to Register if given, and otherwise to the register after the
// previous constant.
void EffectFileParser::ParseShaderConstant(const TiXmlElement* element, bool vertex) {
  const char* what = vertex ? "VertexShaderConstant" : "PixelShaderConstant";
  int& counter = vertex ? m_iNextVertexRegister : m_iNextPixelRegister;
  const char* registerText = element->Attribute("Register");
  const char* typeText = Text(element->Attribute("Type"));
  const char* valueText = element->Attribute("Value");
  const char* params = element->Attribute("Params");
  const char* paramNames[4] = {element->Attribute("ParamX"), element->Attribute("ParamY"),
                               element->Attribute("ParamZ"), element->Attribute("ParamW")};
  const char* arraySizeText = element->Attribute("ArraySize");

  std::string expected;
  const ShaderConstantKind kind = ParseConstantType(typeText, expected);
  if (!expected.empty()) {
    AddMessage(FormatString("Error in %s->Type: Find %s; Expected %s\n", what, typeText, expected.c_str()));
    return;
  }

  // An explicit Register also moves the counter. A Matrix at Register 4 fills c4 to c7, and the
  // next constant without Register starts at c8.
  int reg = counter;
  if (registerText && (!ReadInt(registerText, &reg) || reg < 0)) {
    AddMessage(FormatString("Error in %s->Register: Find %s; Expected Integer\n", what, registerText));
    return;
  }

  long long count = 1;
  if (arraySizeText) {
    char* end = nullptr;
    count = std::strtoll(arraySizeText, &end, 10);
    // The upper bound keeps the register arithmetic below small and lets the count fit in an int.
    if (end == arraySizeText || count < 1 || count > 65536) {
      AddMessage(FormatString("Error in %s->ArraySize: Find %s; Expected a positive integer\n", what,
                              arraySizeText));
      return;
    }
  }
  // A matrix takes four registers and a 4x3 matrix three. For MatrixArray4x3 the count itself is
  // turned into registers, so ArraySize 10 is stored as 30, while a MatrixArray of 10 keeps count
  // 10 and takes 40 registers.
  long long perElement = 1;
  if (kind == SCKMatrix || kind == SCKMatrixArray) perElement = 4;
  if (kind == SCKMatrixArray4x3) count *= 3;
  // The sum is formed in long long and capped, so a huge Register cannot overflow the int counter.
  // It advances before the value is read, so a constant with a bad value still takes up its
  // registers.
  counter = static_cast<int>(std::min<long long>(INT_MAX, reg + count * perElement));

  std::string name;
  if (ParseVariableReference(valueText, name)) {
    std::string p[4];
    // Params fills all four parameters and ParamX to ParamW override single ones: Params="a" with
    // ParamY="b" gives a, b, a, a.
    for (int i = 0; i < 4; ++i) {
      if (params) p[i] = params;
      if (paramNames[i]) p[i] = paramNames[i];
    }
    m_Technique.AddVariable(name, m_iPassIndex, p[0], p[1], p[2], p[3]);
    EffectVariablePtr variable = m_Technique.GetVariable(name);
    variable->SetArrayCapacity(static_cast<UINT>(count));
    if (kind == SCKMatrixArray) {
      variable->ResetMatrixArray();
    } else if (kind == SCKMatrixArray4x3 || kind == SCKFloat4Array) {
      variable->SetVectorArray(nullptr, 0);
    }
    (vertex ? m_Pass.m_VertexShaderConstants : m_Pass.m_PixelShaderConstants)
        .push_back({static_cast<UINT>(reg), kind, variable});
    (vertex ? m_VertexConstants : m_PixelConstants).push_back({reg, typeText, name, static_cast<int>(count)});
    return;
  }

  // A literal has no name in the document, so it goes into the pass but not into the declaration
  // list, and no HLSL line is written for it.
  EffectVariablePtr literal =
      EffectVariable::MakeLocal(vertex ? "LocalVertexShaderConstant" : "LocalPixelShaderConstant");
  if (ParseVectorLiteral(valueText, *literal)) {
    (vertex ? m_Pass.m_VertexShaderConstants : m_Pass.m_PixelShaderConstants)
        .push_back({static_cast<UINT>(reg), kind, literal});
    return;
  }
  AddMessage(
      FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", what, Text(valueText)));
}
