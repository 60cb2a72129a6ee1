/*
 * Checks the text tables that turn an English key into the current language, in the bytes of that
 * language's code page. Language, text block and table are shared by the process, so the fixture
 * resets them around each of its tests. After a reset, the first use loads the program's own table
 * unless the test has already tried to load another. A lookup depends on both the current block
 * and the current language, and a failed one returns the key and writes a line to the log.
 */
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Translation.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

class TranslationTest : public testing::Test {
 protected:
  // Reset before and after, so that a table, block or language left by one test cannot decide the
  // result of another.
  void SetUp() override { ResetLanguages(); }
  void TearDown() override { ResetLanguages(); }
};

// A text of a code page back in UTF-8, to see that the conversion lost nothing.
std::string CodepageToUtf8(const std::string& text, UINT codepage) {
  if (text.empty()) return std::string();
  int units = MultiByteToWideChar(codepage, 0, text.c_str(), -1, nullptr, 0);
  std::vector<WCHAR> wide(static_cast<size_t>(units > 0 ? units : 1));
  MultiByteToWideChar(codepage, 0, text.c_str(), -1, wide.data(), units);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> utf8(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, utf8.data(), bytes, nullptr, nullptr);
  return std::string(utf8.data());
}

bool LogEndsWith(const std::string& tail) {
  std::string text = g_Log.GetText();
  // The size is compared first; otherwise the subtraction would wrap around for a log shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(TranslationTest, ProgramTableLoadsWithEnglishAndTheFirstBlock) {
  // Nothing was loaded explicitly: asking for the language is enough to bring in the program's
  // table.
  EXPECT_EQ(GetLanguageTag(), "en");
  EXPECT_EQ(GetLanguageCodepage(), 1252u);
  // The settings dialog's block comes first.
  EXPECT_EQ(Translate("Show a blank screen on all monitors"), "Black screen on other monitors");
  EXPECT_TRUE(SetTextBlock("Screensaver"));
  EXPECT_EQ(Translate("Exit"), "Exit");
  // An unknown block is refused and the current one stays selected.
  EXPECT_FALSE(SetTextBlock("No such block"));
  EXPECT_EQ(Translate("Exit"), "Exit");
}

// The result is not UTF-8 but single bytes of the language's code page, such as E4 for the German
// ä in 1252 or C2 for the first Russian letter in 1251. Format marks and line feeds inside a key
// are part of the match and come through unchanged.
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
    // The block chosen above stays current when the language changes.
    ASSERT_TRUE(SetLanguage(c.language));
    EXPECT_EQ(GetLanguageCodepage(), c.codepage);
    std::string out;
    EXPECT_TRUE(TranslateString(c.text, &out)) << c.text;
    EXPECT_EQ(out, c.expected) << c.language << ": " << c.text;
  }
}

// A key without a translation would come back as itself, which is easy to miss on screen. So each
// text is looked up in each of the four languages, and a new text must be listed here and
// translated in the table.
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
      // No character was lost in the language's code page.
      EXPECT_EQ(out.find('?'), std::string::npos) << language << ": " << out;
      // The English text may equal its key. In the other languages an equal text would mean that
      // the entry was never translated.
      if (std::string(language) != "en") {
        EXPECT_NE(out, text) << language;
      }
    }
  }
}

// The texts of the settings dialogs (their own block, current after loading) in every language, in UTF-8.
TEST_F(TranslationTest, DialogTextsMatchTheirTable) {
  // The expected texts are UTF-8, as in this source, and are converted before the comparison. No
  // block is selected in this test, so it also relies on the dialog's block being the current one
  // after loading.
  struct Case {
    const char* key;
    const char* en;
    const char* de;
    const char* fr;
    const char* ru;
  };
  const Case cases[] = {
      {"Monitor selection:", "Monitor selection:", "Monitor-Auswahl:", "Sélection du moniteur :",
       "Выбор монитора:"},
      {"Show a blank screen on all monitors", "Black screen on other monitors",
       "Schwarzer Bildschirm auf anderen Monitoren", "Écran noir sur les autres moniteurs",
       "Чёрный экран на других мониторах"},
      {"High quality graphics", "High quality graphics", "Hochwertige Grafik", "Graphismes de haute qualité",
       "Высокое качество графики"},
      {"Antialiasing:", "Antialiasing:", "Anti-Aliasing:", "Anticrénelage :", "Сглаживание:"},
      {"Off", "Off", "Aus", "Désactivé", "Выкл"},
      {"Camera speed:", "Camera speed:", "Kamerageschwindigkeit:", "Vitesse de la caméra :",
       "Скорость камеры:"},
      {"Music:", "Music:", "Musik:", "Musique :", "Музыка:"},
      {"Sounds:", "Sounds:", "Geräusche:", "Sons :", "Звуки:"},
      {"Play my music", "Play my music", "Meine Musik spielen", "Jouer ma musique", "Проигрывать мою музыку"},
      {"Edit Playlist...", "Edit Playlist...", "Playliste bearbeiten...", "Editer la liste...",
       "Редактировать плейлист..."},
      {"Set as Animated Wallpaper at Windows startup", "Set as Animated Wallpaper at Windows startup",
       "Als Hintergrundgrafik beim Start von Windows festlegen",
       "Définir comme fond d’écran au démarrage de Windows", "Установить как обои при запуске Windows"},
      {"Exit on mouse move", "Exit on mouse move", "Mit Mausbewegung beenden",
       "Sortir sur mouvement de souris", "Выход по движению мыши"},
      {"Language:", "Language:", "Sprache:", "Langue :", "Язык:"},
      {"OK", "OK", "OK", "OK", "OK"},
      {"Cancel", "Cancel", "Abbrechen", "Annuler", "Отмена"},
      {"%s %s Settings", "%s %s Settings", "%s %s – Einstellungen", "Paramètres de l’écran de veille %s %s",
       "Настройки %s %s"},
      {"Multi-monitor: %s master", "Multi-monitor: %s master", "Multimonitor: %s Meister",
       "Multi-écran: %s maître", "Мультиэкран: %s главный"},
      {"Error!", "Error!", "Fehler!", "Erreur !", "Ошибка!"},
      {"Error writing to the system registry. Please NOTE: You need to have sufficient administrative rights "
       "to "
       "run this program successfully.",
       "Error writing to the system registry. Please NOTE: You need to have sufficient administrative rights "
       "to "
       "run this program successfully.",
       "Fehler beim Eintrag in die Registry. BEACHTEN Sie bitte: um das Programm erfolgreich auszuführen, "
       "müssen "
       "Sie die Administratorrechte besitzen.",
       "Erreur d’écriture dans le registre système. Veuillez NOTER : vous devez disposez de droits "
       "d’administration suffisant pour faire fonctionner ce programme.",
       "Ошибка записи в системный реестр. Пожалуйста обратите внимание: вы должны иметь соответствующие "
       "административные права для успешного запуска этой программы."},
      {"Playlist", "Playlist", "Playliste", "Liste", "Плейлист"},
      {"Add...", "Add...", "Hinzufügen...", "Ajouter...", "Добавить..."},
      {"Remove", "Remove", "Entfernen", "Retirer", "Удалить"},
      {"All supported files", "All supported files", "Alle unterstützten Dateien",
       "Tout les fichiers supportés", "Все поддерживаемые форматы"},
      {"Playlist Files", "Playlist Files", "Playliste-Dateien", "Fichiers de la liste", "Файлы плейлистов"},
      {"Can't start the screensaver! Error code: %u. Please try to restart your computer.",
       "Can't start the screensaver! Error code: %u. Please try to restart your computer.",
       "Der Bildschirmschoner kann nicht gestartet werden! Fehlercode: %u. Bitte starten Sie Ihren Computer "
       "neu.",
       "Impossible de lancer l’écran de veille ! Code d’erreur : %u. Veuillez redémarrer votre ordinateur.",
       "Не удаётся запустить заставку! Код ошибки: %u. Пожалуйста, перезагрузите компьютер."},
      // The player may show this one before it selects its own block.
      {"Can't find the resource file! Please reinstall screensaver.",
       "Can't find the resource file! Please reinstall screensaver.",
       "Die Ressourcendatei wurde nicht gefunden! Bitte installieren Sie den Bildschirmschoner neu.",
       "Fichier de ressources introuvable ! Veuillez réinstaller l’écran de veille.",
       "Не найден файл ресурсов! Пожалуйста, переустановите заставку."},
  };
  for (const Case& c : cases) {
    const std::pair<const char*, const char*> languages[] = {
        {"en", c.en}, {"de", c.de}, {"fr", c.fr}, {"ru", c.ru}};
    for (const auto& language : languages) {
      ASSERT_TRUE(SetLanguage(language.first));
      // Read after SetLanguage, because the code page changes with the language: 1251 for Russian,
      // 1252 for German and French.
      const UINT codepage = GetLanguageCodepage();
      std::string out;
      EXPECT_TRUE(TranslateString(c.key, &out)) << language.first << ": " << c.key;
      // A character lost in the conversion would be lost on both sides here, and the comparison
      // would still pass.
      EXPECT_EQ(out, Utf8ToCodepage(language.second, codepage)) << language.first << ": " << c.key;
      // Converting back and comparing with the original text catches such a loss.
      EXPECT_EQ(CodepageToUtf8(out, codepage), language.second) << language.first << ": " << c.key;
    }
  }
}

// Keys are matched exactly, so another case or a trailing blank counts as a different text. The
// result false and the log line report the miss, while the output still receives the key so that a
// caller can show it.
TEST_F(TranslationTest, MissingTextsComeBackUnchangedAndAreLogged) {
  ASSERT_TRUE(SetTextBlock("Screensaver"));
  ASSERT_TRUE(SetLanguage("de"));
  const char* texts[] = {"No such text", "exit", "Exit ", "EXIT", ""};
  for (const char* text : texts) {
    // Unlike the registry functions, a failed translation overwrites the output; the old text must
    // not survive.
    std::string out = "scratch";
    EXPECT_FALSE(TranslateString(text, &out)) << text;
    EXPECT_EQ(out, text);
    EXPECT_EQ(Translate(text), text);
    EXPECT_TRUE(LogEndsWith(std::string("Can't translate string \"") + text + "\"\n")) << text;
  }
}

// Language tags are matched with case, so "FR" is as unknown as "es". A refused tag changes
// nothing, and "Exit" still comes back in French.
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
  // The final e of the German words is written as \x65, because a hex escape takes in as many hex
  // digits as follow and a plain e would be read as part of \x9F. The file itself is in UTF-8.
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
  // The first language and the first block of a table become current on loading, here German and
  // "One".
  EXPECT_EQ(GetLanguageTag(), "de");
  // Of two strings for the same language the later one wins.
  EXPECT_EQ(Translate("Twice"), "zweite");
  // The key is the ANSI text converted to UTF-8.
  EXPECT_EQ(Translate("Gr\xF6\xDF\x65"), "Gr\xF6\xDF\x65");
  ASSERT_TRUE(SetTextBlock("Two"));
  // Blocks are separate, so the same key may have another text in each.
  EXPECT_EQ(Translate("Twice"), "anders");
  ASSERT_TRUE(SetTextBlock("One"));
  ASSERT_TRUE(SetLanguage("ru"));
  std::string out;
  // A text that lacks the current language falls back to its key, not to another language that has
  // it.
  EXPECT_FALSE(TranslateString("Only German", &out));
  EXPECT_EQ(out, "Only German");
}

// A table needs a Root element with at least one language in it and must be complete XML. Empty
// text, a wrong root, a missing or empty language list and a cut-off end are refused alike.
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
    // Resetting for each table ensures that the empty tag below is the result of this load and not
    // of an earlier one.
    ResetLanguages();
    EXPECT_FALSE(LoadLanguagesFromMemory(table.data(), table.size())) << table;
    // The failed load counts as an attempt, so the program's own table is not brought in behind
    // it. Without any table, the key itself is returned.
    EXPECT_EQ(GetLanguageTag(), "") << table;
    EXPECT_EQ(Translate("Exit"), "Exit");
  }
  // A missing file falls back to the program's resource.
  ResetLanguages();
  // Here the call succeeds although the file is missing, and the Russian of the program's table
  // proves where the languages came from.
  EXPECT_TRUE(LoadLanguages(dmtest::PrefixDir() + "/missing.xml"));
  EXPECT_TRUE(SetLanguage("ru"));
  ResetLanguages();
  // With 999 as the second argument there is no table to fall back on, so the call fails and no
  // language is set.
  EXPECT_FALSE(LoadLanguages("", 999));
  EXPECT_EQ(GetLanguageTag(), "");
}

// A table with languages but no text block is valid. It sets the language, yet lookups have no
// block to search and return the key.
TEST_F(TranslationTest, LanguageWithoutBlockTranslatesNothing) {
  const std::string table = "<Root><Languages><Language Tag=\"en\" Codepage=\"1252\"/></Languages></Root>";
  ASSERT_TRUE(LoadLanguagesFromMemory(table.data(), table.size()));
  EXPECT_EQ(GetLanguageTag(), "en");
  std::string out;
  EXPECT_FALSE(TranslateString("Exit", &out));
  EXPECT_EQ(out, "Exit");
}

TEST(CodePageTest, Conversions) {
  // One byte can become two: F6 turns into C3 B6 and DF into C3 9F, so the output may be longer
  // than the input.
  EXPECT_EQ(AnsiToUtf8("Gr\xF6\xDF\x65"), "Gr\xC3\xB6\xC3\x9F\x65");
  // The other way round it shrinks: ten bytes of UTF-8 are five Russian letters of one byte each.
  EXPECT_EQ(Utf8ToCodepage("\xD0\x92\xD1\x8B\xD1\x85\xD0\xBE\xD0\xB4", 1251), "\xC2\xFB\xF5\xEE\xE4");
  EXPECT_EQ(Utf8ToCodepage("plain", 1252), "plain");
  EXPECT_EQ(AnsiToUtf8(""), "");
  // Null is accepted and treated as empty text.
  EXPECT_EQ(AnsiToUtf8(nullptr), "");
  // Long enough to show that no small fixed buffer cuts the text in either direction.
  std::string longText(10000, 'a');
  EXPECT_EQ(AnsiToUtf8(longText.c_str()), longText);
  EXPECT_EQ(Utf8ToCodepage(longText.c_str(), 1252), longText);
}

}  // namespace
