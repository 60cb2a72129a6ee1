// The shader half of the effect parser: Match conditions, vertex declarations, HLSL preambles, compiling or
// assembling shader code and creating the Direct3D objects.
#include "EffectParserHelpers.h"

#include <Engine/Graphics/EffectFileParser.h>
#include <Engine/Graphics/EffectNames.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>

#include <d3dx9shader.h>
#include <dxerr.h>
#include <tinyxml.h>

#include <cstring>

using namespace EffectParserHelpers;

namespace {

// The position "(line,col):" of a compiler line: the last one in it, as a greedy match finds it.
bool FindSourcePosition(const std::string& piece, size_t* line, size_t* column) {
  bool found = false;
  for (size_t open = piece.find('('); open != std::string::npos; open = piece.find('(', open + 1)) {
    size_t i = open + 1, l = 0, c = 0;
    const size_t lineStart = i;
    // Once the number reaches 100000000, further digits are skipped instead of added, so a long
    // run of digits cannot overflow.
    while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9')
      l = l < 100000000 ? l * 10 + (piece[i++] - '0') : (++i, l);
    if (i == lineStart || i >= piece.size() || piece[i] != ',') continue;
    const size_t columnStart = ++i;
    while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9')
      c = c < 100000000 ? c * 10 + (piece[i++] - '0') : (++i, c);
    if (i == columnStart || piece.compare(i, 2, "):") != 0) continue;
    *line = l;
    *column = c;
    found = true;
  }
  return found;
}

// Stops at the terminator or at the buffer's size, whichever comes first, so text without a
// terminator is not read past its end.
std::string BufferText(LPD3DXBUFFER buffer) {
  if (!buffer || !buffer->GetBufferPointer()) return std::string();
  const char* data = static_cast<const char*>(buffer->GetBufferPointer());
  const size_t size = buffer->GetBufferSize();
  return std::string(data, strnlen(data, size));
}

// Takes the Type text of the constant; types other than the matrix ones are declared as float4.
const char* HlslType(const std::string& kind) {
  if (EqualsNoCase(kind.c_str(), "Matrix") || EqualsNoCase(kind.c_str(), "MatrixArray")) return "float4x4";
  if (EqualsNoCase(kind.c_str(), "MatrixArray4x3")) return "float4x3";
  return "float4";
}

// Gives the number of array elements for the declaration. A 4x3 matrix array was stored as three
// registers per matrix, so 30 is turned back into 10. Types that are not arrays count as 1.
int HlslCount(const EffectFileParser::ConstantDeclaration& d) {
  if (EqualsNoCase(d.m_strType.c_str(), "MatrixArray") || EqualsNoCase(d.m_strType.c_str(), "Float4Array"))
    return d.m_iCount;
  if (EqualsNoCase(d.m_strType.c_str(), "MatrixArray4x3")) return d.m_iCount / 3;
  return 1;
}

// Writes one declaration per constant, tied to the register chosen by ParseShaderConstant. A
// MatrixArray4x3 called Bones with ArraySize 10 at register 8 becomes "float4x3 Bones[10] :
// register(c8);". An array of one element is declared without brackets.
std::string ConstantLines(const std::vector<EffectFileParser::ConstantDeclaration>& declarations) {
  std::string lines;
  for (const auto& d : declarations) {
    const int count = HlslCount(d);
    lines += HlslType(d.m_strType);
    lines += ' ';
    lines += d.m_strName;
    if (count > 1) lines += "[" + std::to_string(count) + "]";
    lines += " : register(c" + std::to_string(d.m_iRegister) + ");\n";
  }
  return lines;
}

IDirect3DDevice9* Device() {
  return CRenderManager::GetInstance()->m_pDevice;
}

// Code without a Type attribute is taken as shader assembly.
bool IsHlsl(const TiXmlElement* element) {
  const char* type = element->Attribute("Type");
  return type && EqualsNoCase(type, "hlsl");
}

// Assembles the source, or compiles it as HLSL with the element's Entry ("main" by default) and Profile
// (`defaultProfile` by default). Null on failure; *report gets the compiler's text either way.
LPD3DXBUFFER BuildShaderCode(const TiXmlElement* element, bool hlsl, const std::string& source,
                             const char* defaultProfile, std::string* report) {
  const char* profile = element->Attribute("Profile");
  const char* entry = element->Attribute("Entry");
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr;
  if (!hlsl) {
    hr = D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, &code,
                            &errors);
  } else {
    hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr,
                           entry ? entry : "main", profile ? profile : defaultProfile, 0, &code, &errors,
                           nullptr);
  }
  *report = BufferText(errors);
  // The text was copied into the report above, so the buffer can go. It can exist after a success
  // too, because warnings are returned the same way.
  if (errors) errors->Release();
  if (FAILED(hr) || !code) {
    // Covers a failed call that still handed back a buffer, so that null is returned without
    // leaking it.
    if (code) code->Release();
    return nullptr;
  }
  return code;
}

}  // namespace

// Puts the source line and a caret under each compiler message that has a position. The source
// must be the exact text that was compiled, preamble included, because the line numbers count from
// its top. Message lines without a position are left out, so a report with none gives an empty
// string.
std::string FormatCompilerMessages(const std::string& source, const std::string& compilerText) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = source.find('\n', start);
    lines.push_back(source.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string result;
  for (size_t start = 0;;) {
    // Splitting at either character makes "\r\n" produce an empty piece, which has no position and
    // so drops out.
    const size_t end = compilerText.find_first_of("\r\n", start);
    const std::string piece =
        compilerText.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t line = 0, column = 0;
    if (FindSourcePosition(piece, &line, &column)) {
      result += piece + "\n";
      // Compiler lines count from 1. A number outside the source keeps its message but gets no
      // source line or caret.
      if (line >= 1 && line <= lines.size()) {
        std::string text = lines[line - 1];
        while (!text.empty() && text.back() == '\r') text.pop_back();
        result += text + "\n";
        // A column past the end of the line points just behind it.
        result += std::string(std::min(column, text.size() + 1), ' ') + "^\n";
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

// Puts the declarations of the pass's vertex constants before the code, so HLSL can use the
// variable names without declaring them.
std::string EffectFileParser::BuildVertexShaderPreamble(const std::string& source) const {
  return ConstantLines(m_VertexConstants) + source;
}

// Samplers come first, bound to the stage in which their texture was given, then the pixel
// constants and the code. ParseTexture and ParseShaderConstant must have run for this pass by
// then.
std::string EffectFileParser::BuildPixelShaderPreamble(const std::string& source) const {
  std::string preamble;
  for (const SamplerDeclaration& s : m_Samplers)
    preamble += "sampler " + s.m_strName + " : register(s" + std::to_string(s.m_iStage) + ");\n";
  preamble += "\n";
  return preamble + ConstantLines(m_PixelConstants) + source;
}

// Each record owns one reference to its shader and, for vertex shaders, one to its declaration.
// Clearing the maps prevents a second release if this is called again.
void EffectFileParser::ReleaseNamedShaders() {
  for (auto& entry : m_NamedVertexShaders) {
    if (entry.second.m_pShader) entry.second.m_pShader->Release();
    if (entry.second.m_pDeclaration) entry.second.m_pDeclaration->Release();
  }
  m_NamedVertexShaders.clear();
  for (auto& entry : m_NamedPixelShaders) {
    if (entry.second) entry.second->Release();
  }
  m_NamedPixelShaders.clear();
}

// Reads the condition under which a shader applies: a variable, the value to compare it with and
// an optional default. The results stay in members until BindCondition and the Add calls use them.
void EffectFileParser::ParseMatch(const TiXmlElement* element) {
  std::string name;
  if (!ParseVariableReference(element->Attribute("Value"), name)) {
    AddMessage("Expected variable in 'Value' attribute\n");
    return;
  }
  m_strMatchVariable = name;
  unsigned equal = 0;
  if (!ReadUnsigned(element->Attribute("Equal"), &equal)) {
    AddMessage("Expected integer in 'Equal' attribute\n");
    return;
  }
  m_uMatchEqual = equal;
  int def = -1;
  // -1 stands for no default, so a missing or unreadable attribute and a written -1 all have the
  // same effect.
  m_iMatchDefault = ReadInt(element->Attribute("Default"), &def) ? def : -1;
}

// Returns null if the shader has no Match; otherwise it adds the condition variable to the
// technique and returns it.
EffectVariablePtr EffectFileParser::BindCondition() {
  if (m_strMatchVariable.empty()) return nullptr;
  m_Technique.AddVariable(m_strMatchVariable, m_iPassIndex, "", "", "", "");
  EffectVariablePtr variable = m_Technique.GetVariable(m_strMatchVariable);
  // The default is set only while the variable has no type yet or is already a DWORD, so it cannot
  // replace a value of another type.
  if (m_iMatchDefault != -1 && (variable->GetType() == TVUndefined || variable->GetType() == TVDWORD))
    variable->SetDWORD(static_cast<DWORD>(m_iMatchDefault));
  return variable;
}

// Children are handled in document order, and Code creates the shader at once. Declaration and
// Match must therefore stand before Code to affect it. The match members are reset for each
// shader, whereas the vertex elements stay as the last Declaration left them.
void EffectFileParser::ParseVertexShader(const TiXmlElement* element) {
  m_strMatchVariable.clear();
  m_uMatchEqual = 0;
  m_iMatchDefault = -1;
  m_strShaderName = Text(element->Attribute("Name"));
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (EqualsNoCase(child->Value(), "Declaration")) {
      ParseDeclaration(child);
    } else if (EqualsNoCase(child->Value(), "Code")) {
      LoadVertexShaderCode(child);
    } else if (EqualsNoCase(child->Value(), "Match")) {
      ParseMatch(child);
    }
  }
  // A link reuses a named shader that was created earlier, with its vertex declaration and stream
  // semantics. It is resolved after the children, so a Match anywhere in the element applies to
  // it.
  const char* link = element->Attribute("Link");
  if (!link) return;
  auto it = m_NamedVertexShaders.find(link);
  if (it == m_NamedVertexShaders.end()) {
    AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
    return;
  }
  EffectVariablePtr match = BindCondition();
  m_Pass.AddVertexShader(it->second.m_pShader, it->second.m_pDeclaration, static_cast<int>(m_uMatchEqual),
                         match);
  m_Pass.SetRequiredStreams(it->second.m_SemanticNames);
}

// Works like ParseVertexShader but without a vertex declaration; here too Match must come before
// Code.
void EffectFileParser::ParsePixelShader(const TiXmlElement* element) {
  m_strMatchVariable.clear();
  m_uMatchEqual = 0;
  m_iMatchDefault = -1;
  m_strShaderName = Text(element->Attribute("Name"));
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (EqualsNoCase(child->Value(), "Code")) {
      LoadPixelShaderCode(child);
    } else if (EqualsNoCase(child->Value(), "Match")) {
      ParseMatch(child);
    }
  }
  const char* link = element->Attribute("Link");
  if (!link) return;
  auto it = m_NamedPixelShaders.find(link);
  if (it == m_NamedPixelShaders.end()) {
    AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
    return;
  }
  EffectVariablePtr match = BindCondition();
  m_Pass.AddPixelShader(it->second, static_cast<int>(m_uMatchEqual), match);
}

void EffectFileParser::ParseDeclaration(const TiXmlElement* element) {
  m_iStreamNumber = 0;
  m_Elements.clear();
  m_SemanticNames.clear();
  // Usage indices are counted over the whole declaration, not per stream: a usage that appears
  // once in stream 0 and once in stream 1 gets indices 0 and 1.
  m_UsageCounters.clear();
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (EqualsNoCase(child->Value(), "Stream")) ParseStream(child);
  }
  // Direct3D finds the end of the element array by this marker, so it must come last, even when no
  // register was accepted.
  const D3DVERTEXELEMENT9 end = D3DDECL_END();
  m_Elements.push_back(end);
}

// Offsets start again at 0 in each stream. The stream number rises even if the stream has no
// registers, so an empty Stream element leaves a gap in the numbering.
void EffectFileParser::ParseStream(const TiXmlElement* element) {
  m_wOffset = 0;
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    if (EqualsNoCase(child->Value(), "Register")) ParseRegister(child);
  }
  ++m_iStreamNumber;
}

void EffectFileParser::ParseRegister(const TiXmlElement* element) {
  const char* semantics = element->Attribute("Semantics");
  if (!semantics) {
    AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
    return;
  }
  const char* numberText = element->Attribute("Number");
  int number = -1;
  if (!ReadInt(numberText, &number) || number == -1) {
    AddMessage(FormatString("Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n",
                            Text(numberText)));
    return;
  }
  const char* typeText = Text(element->Attribute("Type"));
  std::string typeExpected, usageExpected;
  const DWORD type = ParseDeclarationType(typeText, typeExpected);
  const DWORD usage = ParseDeclarationUsage(semantics, usageExpected);
  // The counter starts at 0 for a usage not seen before. It rises even if the type turns out to be
  // wrong, so later registers with this usage keep their index.
  const int usageIndex = m_UsageCounters[static_cast<int>(usage)]++;
  if (!typeExpected.empty()) {
    AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
                            typeText, typeExpected.c_str()));
  }
  if (!usageExpected.empty()) {
    AddMessage(
        FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
                     semantics, usageExpected.c_str()));
  }
  // Both names are checked before this point, so one register can report two errors. A rejected
  // register adds no element and takes no space in the stream.
  if (typeExpected.empty() && usageExpected.empty()) {
    D3DVERTEXELEMENT9 e;
    e.Stream = static_cast<WORD>(m_iStreamNumber);
    e.Offset = m_wOffset;
    e.Type = static_cast<BYTE>(type);
    e.Method = 0;
    e.Usage = static_cast<BYTE>(usage);
    e.UsageIndex = static_cast<BYTE>(usageIndex);
    m_Elements.push_back(e);
    // Elements are packed without gaps: after a first register of 12 bytes, the second lies at
    // offset 12.
    m_wOffset = static_cast<WORD>(m_wOffset + GetDeclarationTypeSize(type));
  }
  m_SemanticNames.push_back(semantics);
}

// Builds the code, creates the declaration and the shader, and adds both to the pass. Code that
// does not compile only adds a message, and the pass goes on without it. A failure to create the
// Direct3D objects throws instead, which ends the technique before it is added to the effect.
void EffectFileParser::LoadVertexShaderCode(const TiXmlElement* element) {
  const TiXmlNode* first = element->FirstChild();
  // An element without text, such as one holding only a Link elsewhere, is passed over without a
  // message.
  if (!first || !first->ToText()) return;
  const bool hlsl = IsHlsl(element);
  const std::string text = first->Value();
  const std::string source = hlsl ? BuildVertexShaderPreamble(text) : text;
  std::string report;
  LPD3DXBUFFER code = BuildShaderCode(element, hlsl, source, "vs_2_0", &report);
  if (!code) {
    AddMessage(FormatString("Error in vertex shader: %s\n", FormatCompilerMessages(source, report).c_str()));
    return;
  }

  IDirect3DDevice9* device = Device();
  IDirect3DVertexDeclaration9* declaration = nullptr;
  const D3DVERTEXELEMENT9 endOnly[] = {D3DDECL_END()};
  // A missing device is treated as a failed call, so it takes the same path that frees the code
  // and throws.
  HRESULT hr =
      device ? device->CreateVertexDeclaration(m_Elements.empty() ? endOnly : m_Elements.data(), &declaration)
             : D3DERR_INVALIDCALL;
  // A call can be checked by its result and by its output; if it succeeds but gives no object, the
  // message reports E_FAIL.
  if (FAILED(hr) || !declaration) {
    code->Release();
    AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n",
                            m_pTarget->GetName().c_str(), DXGetErrorStringA(FAILED(hr) ? hr : E_FAIL)));
    throw ErrorVertexShaderLoading();
  }
  IDirect3DVertexShader9* shader = nullptr;
  hr = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
  // The shader object does not need the code buffer after creation, so it is released before the
  // result is checked and both outcomes are covered.
  code->Release();
  if (FAILED(hr) || !shader) {
    declaration->Release();
    AddMessage(FormatString("Effect %s: Failed to create vertex shader: %s\n", m_pTarget->GetName().c_str(),
                            DXGetErrorStringA(FAILED(hr) ? hr : E_FAIL)));
    throw ErrorVertexShaderLoading();
  }

  // Bound only after the objects exist, so a shader that failed does not add its condition
  // variable.
  EffectVariablePtr match = BindCondition();
  m_Pass.AddVertexShader(shader, declaration, static_cast<int>(m_uMatchEqual), match);
  m_Pass.SetRequiredStreams(m_SemanticNames);
  if (!m_strShaderName.empty()) {
    // A name used twice replaces the earlier shader. The old references are released first,
    // because overwriting the pointers would leak them.
    NamedVertexShader& named = m_NamedVertexShaders[m_strShaderName];
    if (named.m_pShader) named.m_pShader->Release();
    if (named.m_pDeclaration) named.m_pDeclaration->Release();
    named.m_pShader = shader;  // the creation references move into the record
    named.m_pDeclaration = declaration;
    named.m_SemanticNames = m_SemanticNames;
  } else {
    // An unnamed shader gives up its creation references here, so the pass must hold its own from
    // AddVertexShader.
    shader->Release();
    declaration->Release();
  }
}

// Same steps and the same split between messages and exceptions as LoadVertexShaderCode, but with
// the sampler preamble and no vertex declaration.
void EffectFileParser::LoadPixelShaderCode(const TiXmlElement* element) {
  const TiXmlNode* first = element->FirstChild();
  if (!first || !first->ToText()) return;
  const bool hlsl = IsHlsl(element);
  const std::string text = first->Value();
  const std::string source = hlsl ? BuildPixelShaderPreamble(text) : text;
  std::string report;
  LPD3DXBUFFER code = BuildShaderCode(element, hlsl, source, "ps_2_0", &report);
  if (!code) {
    AddMessage(FormatString("Error in pixel shader: \n%s\n", FormatCompilerMessages(source, report).c_str()));
    return;
  }

  IDirect3DDevice9* device = Device();
  IDirect3DPixelShader9* shader = nullptr;
  HRESULT hr = device
                   ? device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader)
                   : D3DERR_INVALIDCALL;
  code->Release();
  if (FAILED(hr) || !shader) {
    AddMessage(FormatString("Effect %s: Failed to create pixel shader: %s\n", m_pTarget->GetName().c_str(),
                            DXGetErrorStringA(FAILED(hr) ? hr : E_FAIL)));
    throw ErrorPixelShaderLoading();
  }

  EffectVariablePtr match = BindCondition();
  m_Pass.AddPixelShader(shader, static_cast<int>(m_uMatchEqual), match);
  if (!m_strShaderName.empty()) {
    // The reference to the map's pointer lets the assignment below update the record itself; a
    // name not used before starts as null, so nothing is released.
    IDirect3DPixelShader9*& named = m_NamedPixelShaders[m_strShaderName];
    if (named) named->Release();
    named = shader;
  } else {
    // Without a name the pass is the only remaining holder, as with unnamed vertex shaders.
    shader->Release();
  }
}
