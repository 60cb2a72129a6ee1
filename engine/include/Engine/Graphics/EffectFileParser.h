// Reads one XML effect description into an Effect. Problems are collected as message texts for the caller
// to log; a technique whose vertex declaration or shader cannot be created on the device is dropped whole,
// every other problem costs only the entry concerned.
#pragma once

#include <Engine/Graphics/Effect.h>

#include <d3d9.h>

#include <map>
#include <string>
#include <vector>

class TiXmlElement;

// Thrown by the shader loaders when the device refuses a declaration or shader; caught per technique.
class ErrorShaderLoading {};
class ErrorVertexShaderLoading : public ErrorShaderLoading {};
class ErrorPixelShaderLoading : public ErrorShaderLoading {};

// The compiler's lines that name a source position "(line,col):", each followed by that source line and
// a caret under the column.
std::string FormatCompilerMessages(const std::string& source, const std::string& compilerText);

class EffectFileParser {
 public:
  struct ConstantDeclaration {
    int m_iRegister;
    std::string m_strType;  // as written in "Type"
    std::string m_strName;
    int m_iCount;  // "ArraySize", three times it for "MatrixArray4x3"
  };
  struct SamplerDeclaration {
    int m_iStage;
    std::string m_strName;
  };
  struct NamedVertexShader {
    IDirect3DVertexShader9* m_pShader;
    std::vector<std::string> m_SemanticNames;
    IDirect3DVertexDeclaration9* m_pDeclaration;
  };

  // Documents nested deeper than this are not read (the XML reader recurses per level).
  static const int kMaxNesting = 256;

  EffectFileParser();
  ~EffectFileParser();
  EffectFileParser(const EffectFileParser&) = delete;
  EffectFileParser& operator=(const EffectFileParser&) = delete;

  // Reads the document into target (emptied by the caller); true when it has a top-level "Effect".
  bool Parse(const char* text, size_t length, Effect* target);
  const std::vector<std::string>& GetMessages() const { return m_Messages; }

  // For readers of partial documents (meta effects): the effect that ParseCondition fills.
  void SetTarget(Effect* target) { m_pTarget = target; }
  void ParseCondition(const TiXmlElement* element);
  static std::string GetElementText(const TiXmlElement* element);

  // HLSL declarations of the pass's constants (and samplers) in front of a source.
  std::string BuildVertexShaderPreamble(const std::string& source) const;
  std::string BuildPixelShaderPreamble(const std::string& source) const;

  std::vector<std::string> m_Messages;

 private:
  void AddMessage(const std::string& message) { m_Messages.push_back(message); }

  void ParseEffect(const TiXmlElement* element);
  void ParseTechnique(const TiXmlElement* element);
  void ParsePass(const TiXmlElement* element);
  void ParseStage(const TiXmlElement* element, int stage);
  void ParseTextureStageState(const TiXmlElement* element, int stage);
  void ParseSamplerState(const TiXmlElement* element, int stage);
  void ParseRenderState(const TiXmlElement* element);
  void ParseTexture(const TiXmlElement* element, int stage);
  void ParseTransform(const TiXmlElement* element);
  void ParseVertexShaderConstant(const TiXmlElement* element);
  void ParsePixelShaderConstant(const TiXmlElement* element);
  void ParseShaderConstant(const TiXmlElement* element, bool vertex);

  // Shader elements.
  void ParseVertexShader(const TiXmlElement* element);
  void ParsePixelShader(const TiXmlElement* element);
  void ParseMatch(const TiXmlElement* element);
  void ParseDeclaration(const TiXmlElement* element);
  void ParseStream(const TiXmlElement* element);
  void ParseRegister(const TiXmlElement* element);
  void LoadVertexShaderCode(const TiXmlElement* element);
  void LoadPixelShaderCode(const TiXmlElement* element);
  // The condition's variable for a new variant (null without a condition), with its "Default" applied.
  EffectVariablePtr BindCondition();
  void ReleaseNamedShaders();

  Effect* m_pTarget;
  Technique m_Technique;
  Pass m_Pass;
  int m_iPassIndex;

  int m_iStreamNumber;
  std::vector<D3DVERTEXELEMENT9> m_Elements;
  std::vector<std::string> m_SemanticNames;
  std::map<int, int> m_UsageCounters;
  WORD m_wOffset;

  std::string m_strShaderName;
  int m_iNextVertexRegister;
  int m_iNextPixelRegister;
  std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
  std::map<std::string, IDirect3DPixelShader9*> m_NamedPixelShaders;

  std::string m_strMatchVariable;
  unsigned m_uMatchEqual;
  int m_iMatchDefault;

  std::vector<ConstantDeclaration> m_VertexConstants;
  std::vector<ConstantDeclaration> m_PixelConstants;
  std::vector<SamplerDeclaration> m_Samplers;
};
