// Meta effects of an Effect: the meta text, its one-line Name and Condition blocks, and building the
// techniques from the evaluated text.
#include <Engine/Graphics/Effect.h>
#include <Engine/Graphics/EffectFileParser.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/XmlText.h>

#include <tinyxml.h>

namespace {

// The first "<tag>...</tag>" that lies on one line, searched from position; false when there is none.
// Matches what the pattern "(<tag>)(.*?)(</tag>)" finds, without a regular expression.
bool FindOneLineElement(const std::string& text, const std::string& tag, size_t position, size_t* begin,
                        size_t* end) {
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  for (size_t start = text.find(open, position); start != std::string::npos;
       start = text.find(open, start + 1)) {
    size_t contentStart = start + open.size();
    size_t closeAt = text.find(close, contentStart);
    if (closeAt == std::string::npos) return false;
    // The shortest match from here ends at the first close tag; a line break before it rules this start out.
    if (text.find_first_of("\r\n", contentStart) < closeAt) continue;
    *begin = start;
    *end = closeAt + close.size();
    return true;
  }
  return false;
}

}  // namespace

bool Effect::LoadMetaEffect(const char* text, size_t length) {
  if (text)
    m_MetaText.SetSource(text, length);
  else
    m_MetaText.SetSource(std::string());
  m_MetaText.m_iUpdated = 0;
  m_MetaText.Parse();
  if (!m_MetaText.HasBlocks()) return false;
  m_strName.clear();
  m_Techniques.clear();
  m_ConditionTextures.clear();
  m_bMetaEffect = true;
  ReadMetaEffectBlock("Name");
  ReadMetaEffectBlock("Condition");
  return true;
}

void Effect::ReadMetaEffectBlock(const std::string& blockName) {
  if (blockName != "Name" && blockName != "Condition") {
    CLog::Printf(&g_Log, "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
    return;
  }
  const std::string& source = m_MetaText.GetSource();
  size_t begin = 0;
  size_t end = 0;
  if (!FindOneLineElement(source, blockName, 0, &begin, &end)) return;

  TiXmlDocument document;
  ParseXmlText(document, source.data() + begin, end - begin, TIXML_DEFAULT_ENCODING);
  const TiXmlElement* root = document.RootElement();
  if (root) {
    if (blockName == "Name") {
      m_strName = EffectFileParser::GetElementText(root);
    } else {
      EffectFileParser parser;
      parser.SetTarget(this);
      parser.ParseCondition(root);
    }
  }

  size_t nextBegin = 0;
  size_t nextEnd = 0;
  if (blockName == "Condition" && FindOneLineElement(source, blockName, end, &nextBegin, &nextEnd))
    CLog::Printf(&g_Log, "Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::BuildFromMetaText() {
  m_ConditionTextures.clear();
  m_Techniques.clear();
  EffectFileParser parser;
  const std::string& result = m_MetaText.GetResult();
  parser.Parse(result.data(), result.size(), this);
  if (!parser.GetMessages().empty()) {
    CLog::Printf(&g_Log, "Messages on load meta effect %s:\n", m_strName.c_str());
    for (const std::string& message : parser.GetMessages()) CLog::Printf(&g_Log, "%s\n", message.c_str());
  }
  m_bLoaded = true;
}
