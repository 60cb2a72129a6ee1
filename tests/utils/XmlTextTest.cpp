// Texts handed to TinyXML: whatever their end, nothing past it is read, and whole documents parse as usual.
#include <Engine/Utils/XmlText.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "TestSupport.h"

namespace {

// The text and a terminating zero placed at the very end of a readable page, with an unreadable page right
// behind: a read past the terminator faults (as TinyXML's own reading of a bare text does).
class GuardedText {
 public:
  explicit GuardedText(const std::string& text) {
    m_Page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, 2 * m_Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    m_pBase = static_cast<char*>(memory);
    EXPECT_EQ(mprotect(m_pBase + m_Page, m_Page, PROT_NONE), 0);
    m_pText = m_pBase + m_Page - text.size() - 1;
    std::memcpy(m_pText, text.c_str(), text.size() + 1);
  }
  ~GuardedText() { munmap(m_pBase, 2 * m_Page); }
  const char* Data() const { return m_pText; }

 private:
  std::size_t m_Page = 0;
  char* m_pBase = nullptr;
  char* m_pText = nullptr;
};

TEST(XmlText, TextsEndingInsideAUtf8SequenceAreReadWithinTheirEnd) {
  const char* kBom = "\xef\xbb\xbf";
  const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const std::string cases[] = {
      "<a>\xd0",
      "<a>\xf0",
      "<a>\xe2\x82",
      std::string(kBom) + "<a>\xf0\x9f",
      std::string(kBom) + "<a x=\"\xe2",
      std::string(kDeclaration) + "<a>\xd0",
      std::string(kDeclaration) + "<\xf0",
      "<a>&#x41;\xc3",
  };
  for (const std::string& text : cases) {
    for (TiXmlEncoding encoding : {TIXML_DEFAULT_ENCODING, TIXML_ENCODING_UTF8}) {
      GuardedText guarded(text);
      TiXmlDocument document;
      ParseXmlText(document, guarded.Data(), text.size(), encoding);
      EXPECT_TRUE(document.Error()) << text;  // none of them is a whole document
    }
  }
}

TEST(XmlText, WholeDocumentsParse) {
  const std::string text = "\xef\xbb\xbf<Root><Text lang=\"ru\">\xd0\xb6</Text></Root>";
  GuardedText guarded(text);
  TiXmlDocument document;
  ParseXmlText(document, guarded.Data(), text.size(), TIXML_ENCODING_UTF8);
  ASSERT_FALSE(document.Error()) << document.ErrorDesc();
  const TiXmlElement* element = document.RootElement()->FirstChildElement("Text");
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->GetText(), "\xd0\xb6");
  // The text ends at its size, not at a later zero byte.
  const std::string longer = "<a/><b/>";
  TiXmlDocument cut;
  ParseXmlText(cut, longer.data(), 4, TIXML_DEFAULT_ENCODING);
  ASSERT_FALSE(cut.Error());
  EXPECT_EQ(cut.RootElement()->NextSiblingElement(), nullptr);
}

TEST(XmlText, FilesAreReadThroughWindowsPaths) {
  const std::string dir = dmtest::MakeTempDir("xml");
  ASSERT_TRUE(dmtest::WriteFile(dir + "/table.xml", "<Root>\r\n<Text>a\r\nb\rc</Text>\r\n</Root>\xd0"));
  std::string windowsName = dir + "/table.xml";
  for (char& c : windowsName)
    if (c == '/') c = '\\';
  TiXmlDocument document;
  // The last byte begins a sequence the file does not finish; it lies behind the root element.
  ASSERT_TRUE(LoadXmlFile(document, windowsName.c_str(), TIXML_ENCODING_UTF8)) << document.ErrorDesc();
  EXPECT_STREQ(document.RootElement()->FirstChildElement("Text")->GetText(), "a b c");
  EXPECT_FALSE(LoadXmlFile(document, (windowsName + ".missing").c_str(), TIXML_ENCODING_UTF8));
  EXPECT_FALSE(LoadXmlFile(document, dir.c_str(), TIXML_ENCODING_UTF8));
}

}  // namespace
