// Zero-padded copies of the texts TinyXML parses.
#include <Engine/Utils/XmlText.h>
#include <mscrtio.h>

#include <string>
#include <vector>

namespace {

// More than the longest UTF-8 sequence TinyXML steps over, so that it stops on a zero inside the copy.
const std::size_t kPadding = 8;

}  // namespace

void ParseXmlText(TiXmlDocument& document, const char* text, std::size_t size, TiXmlEncoding encoding) {
  std::vector<char> copy;
  if (text) copy.assign(text, text + size);
  copy.resize(copy.size() + kPadding, '\0');
  document.Parse(copy.data(), nullptr, encoding);
}

bool LoadXmlFile(TiXmlDocument& document, const char* fileName, TiXmlEncoding encoding) {
  if (!fileName) return false;
  std::FILE* file = _fsopen(fileName, "rb", _SH_DENYWR);
  if (!file) return false;
  std::string bytes;
  char block[4096];
  std::size_t n = 0;
  while ((n = std::fread(block, 1, sizeof(block), file)) > 0) bytes.append(block, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  ParseXmlText(document, bytes.data(), bytes.size(), encoding);
  return !document.Error();
}
