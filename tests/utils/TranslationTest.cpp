#include <Engine/Utils/Log.h>
#include <Engine/Utils/Translation.h>
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

class TranslationTest : public testing::Test {
 protected:
  void SetUp() override { ResetLanguages(); }
  void TearDown() override { ResetLanguages(); }
};

bool LogEndsWith(const std::string& tail) {
  std::string text = g_Log.GetText();
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(TranslationTest, ProgramTableLoadsWithEnglishAndTheFirstBlock) {
  EXPECT_EQ(GetLanguageTag(), "en");
  EXPECT_EQ(GetLanguageCodepage(), 1252u);
  // The settings dialog's block comes first.
  EXPECT_EQ(Translate("Show a blank screen on all monitors"), "Black screen on other monitors");
  EXPECT_TRUE(SetTextBlock("Screensaver"));
  EXPECT_EQ(Translate("Exit"), "Exit");
  EXPECT_FALSE(SetTextBlock("No such block"));
  EXPECT_EQ(Translate("Exit"), "Exit");
}

TEST_F(TranslationTest, TranslationsComeInTheLanguageCodePage) {
  ASSERT_TRUE(SetTextBlock("Screensaver"));
  struct Case {
    const char* language;
    unsigned codepage;
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"de", 1252, "Exit", "Beenden"},
      {"de", 1252, "Enable sounds", "Ger\xE4usche einschalten"},
      {"fr", 1252, "Settings...", "Param\xE8tres..."},
      {"ru", 1251, "Exit", "\xC2\xFB\xF5\xEE\xE4"},
      {"de", 1252, "Loading... %.1i%%", "Laden... %.1i%%"},
      {"fr", 1252, "Error!", "Erreur !"},
      {"de", 1252,
       "Could not find any compatible Direct3D devices.\nPlease refer to "
       "https://www.brindlecove.example/help/",
       "Es wurden keine kompatiblen Direct3D-Ger\xE4te gefunden.\nBitte lesen Sie "
       "https://www.brindlecove.example/help/"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetLanguage(c.language));
    EXPECT_EQ(GetLanguageCodepage(), c.codepage);
    std::string out;
    EXPECT_TRUE(TranslateString(c.text, &out)) << c.text;
    EXPECT_EQ(out, c.expected) << c.language << ": " << c.text;
  }
}

TEST_F(TranslationTest, EveryPlayerTextHasEveryLanguage) {
  const char* texts[] = {
      "Start",
      "Stop",
      "Restart",
      "Enable sounds",
      "Enable music",
      "Settings...",
      "Run at Windows startup",
      "Exit",
      "Wallpaper has been stopped.",
      "- Help",
      "- Show FPS",
      "- Mute",
      "- Take a screenshot to My Pictures",
      "- Open settings",
      "- Start/stop video recording",
      "Loading... %.1i%%",
      "This screensaver will now exit.",
      "Not enough memory.",
      "Not enough video memory for selected mode.",
      "Could not find any compatible Direct3D devices.\nPlease refer to "
      "https://www.brindlecove.example/help/",
      "No hardware-accelerated Direct3D devices were found.\nPlease refer to "
      "https://www.brindlecove.example/help/",
      "Could not initialize wallpaper mode. Please write us at support@brindlecove.example",
      "Can't find the resource file! Please reinstall screensaver.",
      "Error!"};
  ASSERT_TRUE(SetTextBlock("Screensaver"));
  for (const char* language : {"en", "de", "fr", "ru"}) {
    ASSERT_TRUE(SetLanguage(language));
    for (const char* text : texts) {
      std::string out;
      EXPECT_TRUE(TranslateString(text, &out)) << language << ": " << text;
      EXPECT_FALSE(out.empty()) << language << ": " << text;
      if (std::string(language) != "en") {
        EXPECT_NE(out, text) << language;
      }
    }
  }
}

TEST_F(TranslationTest, MissingTextsComeBackUnchangedAndAreLogged) {
  ASSERT_TRUE(SetTextBlock("Screensaver"));
  ASSERT_TRUE(SetLanguage("de"));
  const char* texts[] = {"No such text", "exit", "Exit ", "EXIT", ""};
  for (const char* text : texts) {
    std::string out = "scratch";
    EXPECT_FALSE(TranslateString(text, &out)) << text;
    EXPECT_EQ(out, text);
    EXPECT_EQ(Translate(text), text);
    EXPECT_TRUE(LogEndsWith(std::string("Can't translate string \"") + text + "\"\n")) << text;
  }
}

TEST_F(TranslationTest, UnknownLanguageKeepsTheCurrentOne) {
  ASSERT_TRUE(SetTextBlock("Screensaver"));
  ASSERT_TRUE(SetLanguage("fr"));
  EXPECT_FALSE(SetLanguage("es"));
  EXPECT_FALSE(SetLanguage("FR"));
  EXPECT_EQ(GetLanguageTag(), "fr");
  EXPECT_EQ(Translate("Exit"), "Quitter");
}

TEST_F(TranslationTest, FileTableAndItsFallBacks) {
  std::string path = dmtest::MakeTempDir("translation") + "/table.xml";
  dmtest::WriteFile(
      path,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Root><Languages>"
      "<Language Tag=\"de\" Codepage=\"1252\" Name=\"Deutsch\"/>"
      "<Language Tag=\"ru\" Codepage=\"1251\" Name=\"R\"/>"
      "</Languages>"
      "<TextBlock Tag=\"One\">"
      "<Var Tag=\"Twice\"><String Lang=\"de\" Text=\"erste\"/><String Lang=\"de\" Text=\"zweite\"/></Var>"
      "<Var Tag=\"Only German\"><String Lang=\"de\" Text=\"Nur Deutsch\"/></Var>"
      "<Var Tag=\"Gr\xC3\xB6\xC3\x9F\x65\"><String Lang=\"de\" Text=\"Gr\xC3\xB6\xC3\x9F\x65\"/></Var>"
      "</TextBlock>"
      "<TextBlock Tag=\"Two\"><Var Tag=\"Twice\"><String Lang=\"de\" Text=\"anders\"/></Var></TextBlock>"
      "</Root>");
  ASSERT_TRUE(LoadLanguages(path));
  EXPECT_EQ(GetLanguageTag(), "de");
  EXPECT_EQ(Translate("Twice"), "zweite");
  // The key is the ANSI text converted to UTF-8.
  EXPECT_EQ(Translate("Gr\xF6\xDF\x65"), "Gr\xF6\xDF\x65");
  ASSERT_TRUE(SetTextBlock("Two"));
  EXPECT_EQ(Translate("Twice"), "anders");
  ASSERT_TRUE(SetTextBlock("One"));
  ASSERT_TRUE(SetLanguage("ru"));
  std::string out;
  EXPECT_FALSE(TranslateString("Only German", &out));
  EXPECT_EQ(out, "Only German");
}

TEST_F(TranslationTest, BrokenTablesAddNothing) {
  const std::string tables[] = {
      "",
      "<Root>",
      "<Other><Languages><Language Tag=\"en\"/></Languages></Other>",
      "<Root><TextBlock Tag=\"x\"/></Root>",
      "<Root><Languages></Languages><TextBlock Tag=\"x\"/></Root>",
      "<Root><Languages><Language Tag=\"en\"/></Languages",
  };
  for (const std::string& table : tables) {
    ResetLanguages();
    EXPECT_FALSE(LoadLanguagesFromMemory(table.data(), table.size())) << table;
    EXPECT_EQ(GetLanguageTag(), "") << table;
    EXPECT_EQ(Translate("Exit"), "Exit");
  }
  // A missing file falls back to the program's resource.
  ResetLanguages();
  EXPECT_TRUE(LoadLanguages(dmtest::PrefixDir() + "/missing.xml"));
  EXPECT_TRUE(SetLanguage("ru"));
  ResetLanguages();
  EXPECT_FALSE(LoadLanguages("", 999));
  EXPECT_EQ(GetLanguageTag(), "");
}

TEST_F(TranslationTest, LanguageWithoutBlockTranslatesNothing) {
  const std::string table = "<Root><Languages><Language Tag=\"en\" Codepage=\"1252\"/></Languages></Root>";
  ASSERT_TRUE(LoadLanguagesFromMemory(table.data(), table.size()));
  EXPECT_EQ(GetLanguageTag(), "en");
  std::string out;
  EXPECT_FALSE(TranslateString("Exit", &out));
  EXPECT_EQ(out, "Exit");
}

TEST(CodePageTest, Conversions) {
  EXPECT_EQ(AnsiToUtf8("Gr\xF6\xDF\x65"), "Gr\xC3\xB6\xC3\x9F\x65");
  EXPECT_EQ(Utf8ToCodepage("\xD0\x92\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4", 1251), "\xC2\xFB\xF5\xEE\xE4");
  EXPECT_EQ(Utf8ToCodepage("plain", 1252), "plain");
  EXPECT_EQ(AnsiToUtf8(""), "");
  EXPECT_EQ(AnsiToUtf8(nullptr), "");
  std::string longText(10000, 'a');
  EXPECT_EQ(AnsiToUtf8(longText.c_str()), longText);
  EXPECT_EQ(Utf8ToCodepage(longText.c_str(), 1252), longText);
}

}  // namespace
