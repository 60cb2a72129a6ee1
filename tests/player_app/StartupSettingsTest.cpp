// Start-up by command line and maker-key values, the settings of the application key over their declared
// defaults (wrong types included), the language and its translations, and the display choices they make.
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Translation.h>
#include <gtest/gtest.h>

#include "AppFixture.h"

using apptest::ClearKeys;
using apptest::kAppKey;
using apptest::SetText;
using apptest::TestScreensaver;

namespace {

// Clearing on both sides means each test starts with its values missing and leaves none behind for
// the next one.
class StartupTest : public testing::Test {
 protected:
  void SetUp() override { ClearKeys(); }
  void TearDown() override { ClearKeys(); }
};

// One command line and the state expected from it. The shots value is the first number after
// "/TESTINGMODE=", so "3,10,20" gives 3, and it is 0 outside testing mode.
struct CommandLineCase {
  const char* line;
  bool wallpaper;
  bool testing;
  int shots;
};

TEST_F(StartupTest, CommandLineChoosesTheMode) {
  // "/w" is found by a case-sensitive search, so "/W" does nothing. The last row shows that
  // wallpaper and testing mode do not exclude each other.
  const CommandLineCase cases[] = {
      {"", false, false, 0},
      {"/s", false, false, 0},
      {"/w", true, false, 0},
      {"/wall", true, false, 0},  // "/w" is a part of it
      {"/W", false, false, 0},
      {"/a", false, false, 0},
      {"/TESTINGMODE=3,10,20", false, true, 3},
      {"/w /TESTINGMODE=2,1,1", true, true, 2},
  };
  for (const CommandLineCase& c : cases) {
    TestScreensaver app(c.line);
    EXPECT_EQ(app.IsWallpaperMode(), c.wallpaper) << c.line;
    EXPECT_EQ(app.IsTestingMode(), c.testing) << c.line;
    EXPECT_EQ(app.TestingScreenshots(), c.shots) << c.line;
    // Wallpaper mode starts at 25 frames a second; its FPS display is always locked.
    if (c.wallpaper) {
      EXPECT_FLOAT_EQ(app.GetFrameRateLimit(), 25.0f) << c.line;
    }
  }
}

// Texts written to the maker key, with the FPS lock and vertical sync expected from them.
struct MakerCase {
  const char* showFps;  // null: value missing
  const char* vsync;
  bool locked;
  bool vsyncOn;
};

TEST_F(StartupTest, MakerKeyUnlocksFpsAndSetsVSync) {
  // Only the exact text "1" unlocks the FPS display; "1 " with a trailing blank and "true" leave
  // it locked. VSync treats a missing value differently from an unknown one: missing means on,
  // while "0" and "yes" both mean off.
  const MakerCase cases[] = {
      {nullptr, nullptr, true, true}, {"1", nullptr, false, true}, {"1 ", nullptr, true, true},
      {"true", "1", true, true},      {"0", "0", true, false},     {"1", "yes", false, false},
  };
  for (const MakerCase& c : cases) {
    // A null only skips the write below, so without this a value from an earlier row would still
    // be read.
    ClearKeys();
    if (c.showFps) SetText(kMakerRegistryKey, "EnableShowFPS", c.showFps);
    if (c.vsync) SetText(kMakerRegistryKey, "EnableVSync", c.vsync);
    TestScreensaver app("");
    EXPECT_EQ(app.IsFpsDisplayLocked(), c.locked) << (c.showFps ? c.showFps : "(missing)");
    EXPECT_EQ(app.GetVSync(), c.vsyncOn) << (c.vsync ? c.vsync : "(missing)");
    // Built on the same keys as the object above, so the rows with "1" show that wallpaper mode
    // wins over the unlocking value.
    TestScreensaver wallpaper("/w");
    EXPECT_TRUE(wallpaper.IsFpsDisplayLocked());
  }
  // A value of another type than text counts as missing.
  ClearKeys();
  // The number 1 is used because the text "1" would unlock the display; only the type of the value
  // can then explain the lock.
  apptest::SetDword(kMakerRegistryKey, "EnableShowFPS", 1);
  EXPECT_TRUE(TestScreensaver("").IsFpsDisplayLocked());
}

TEST_F(StartupTest, VersionComesFromTheProgramFile) {
  // The test program carries the player's version resource (1.0.0.0).
  TestScreensaver app("");
  EXPECT_EQ(app.GetVersion(), "1.0");
}

TEST_F(StartupTest, BuildHashIsTheResourceText) {
  TestScreensaver app("");
  EXPECT_EQ(app.GetBuildHash(), "duskmire_1");
}

// A setting name and the integer expected for it. The registry test below uses it too, so the
// value is not necessarily a default.
struct Declared {
  const char* name;
  int value;
};

TEST_F(StartupTest, DefaultsWithoutAnyRegistryValue) {
  TestScreensaver app("");
  // The log is shared by the whole program. Searching from its present length keeps a warning
  // written earlier from satisfying the check.
  const size_t logStart = g_Log.GetText().size();
  // Missing settings are not a failure: the call succeeds, logs a warning and leaves the declared
  // defaults in force.
  EXPECT_EQ(app.ReadSettings(), S_OK);
  EXPECT_NE(g_Log.GetText().find("Warning: Can't load m_Settings!", logStart), std::string::npos);
  const Declared defaults[] = {
      {"EnableMultiMonitorMode", 1},
      {"ShowBlackScreens", 1},
      {"ShowFPS", 0},
      {"GammaControl", 50},
      {"DisableOnMouseActivate", 1},
      {"SoundsVolumePercentage", 100},
      {"MusicVolumePercentage", 100},
      {"DisableSound", 0},
      {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},
      {"WidescreenMode", 0},
      {"HighQualityTextures", 1},
      {"CurMonitor", 0},
  };
  for (const Declared& d : defaults)
    EXPECT_EQ(app.GetSettings().GetValue(d.name).GetInt(), d.value) << d.name;
}

TEST_F(StartupTest, RegistryValuesOverDefaultsAndWrongTypesKeepTheDefault) {
  // The number before the colon gives the type of the value: 2 for an integer, 1 for a float and 3
  // for a text.
  SetText(kAppKey, "GammaControl", "2: 80");
  SetText(kAppKey, "ShowBlackScreens", "2: 0");
  SetText(kAppKey, "HighQualityTextures", "1: 0.000000");  // a float: not what the setting is
  SetText(kAppKey, "MusicVolumePercentage", "3: loud");    // a text
  SetText(kAppKey, "CurMonitor", "2: 1");
  TestScreensaver app("");
  const size_t logStart = g_Log.GetText().size();
  app.ReadSettings();
  // A value of the wrong type affects only its own setting: CurMonitor is still read as 1.
  // DisableSound was never written and shows its default.
  const Declared expected[] = {{"GammaControl", 80},       {"ShowBlackScreens", 0},
                               {"HighQualityTextures", 1}, {"MusicVolumePercentage", 100},
                               {"CurMonitor", 1},          {"DisableSound", 0}};
  for (const Declared& d : expected)
    EXPECT_EQ(app.GetSettings().GetValue(d.name).GetInt(), d.value) << d.name;
  const std::string log = g_Log.GetText().substr(logStart);
  EXPECT_NE(log.find("Setting HighQualityTextures is not an integer; the default 1 is kept"),
            std::string::npos);
  EXPECT_NE(log.find("Setting MusicVolumePercentage is not an integer; the default 100 is kept"),
            std::string::npos);

  // A reload after a value was removed brings its default back.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAppKey);
  // Deleting the key removed this value as well, so it is written again. ShowBlackScreens is not,
  // and must go from 0 back to 1, which shows that a reload starts from the defaults and not from
  // the values read last.
  SetText(kAppKey, "GammaControl", "2: 80");
  app.ReadSettings();
  EXPECT_EQ(app.GetSettings().GetValue("ShowBlackScreens").GetInt(), 1);
  EXPECT_EQ(app.GetSettings().GetValue("GammaControl").GetInt(), 80);
}

struct LanguageCase {
  const char* value;  // null: missing
  const char* language;
};

TEST_F(StartupTest, LanguageIsTheWholeTypedText) {
  // The stored text must match completely, with the type prefix, one blank and lower case. "3:de"
  // lacks the blank, "de" the prefix, and "3: es" names a language that is not offered; all of
  // them end in "en".
  const LanguageCase cases[] = {{nullptr, "en"}, {"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"},
                                {"3: DE", "en"}, {"3:de", "en"},  {"de", "en"},    {"3: es", "en"}};
  for (const LanguageCase& c : cases) {
    ClearKeys();
    if (c.value) SetText(kAppKey, "Language", c.value);
    TestScreensaver app("");
    EXPECT_EQ(app.GetLanguage(), c.language) << (c.value ? c.value : "(missing)");
  }
}

TEST_F(StartupTest, TranslationFollowsTheLanguageChosenFirst) {
  // The chosen language is kept outside the player object, so a choice made by an earlier test has
  // to be dropped before this one is made.
  ResetLanguages();
  SetText(kAppKey, "Language", "3: de");
  TestScreensaver german("");
  const std::string loading = german.Translate("Loading... %.1i%%");
  // The German wording is left open; it only has to differ from the key and not be empty.
  EXPECT_NE(loading, "Loading... %.1i%%");
  EXPECT_FALSE(loading.empty());
  EXPECT_EQ(GetLanguageTag(), "de");
  // The choice stays for the object's life, also when the setting changes.
  SetText(kAppKey, "Language", "3: fr");
  EXPECT_EQ(german.Translate("Loading... %.1i%%"), loading);
  // A text the table does not hold comes back as it is.
  EXPECT_EQ(german.Translate("no such text here"), "no such text here");

  ClearKeys();
  ResetLanguages();
  TestScreensaver english("");
  EXPECT_EQ(english.Translate("Loading... %.1i%%"), "Loading... %.1i%%");
  ResetLanguages();
}

struct AspectCase {
  int setting;
  float ratio;
};

TEST_F(StartupTest, MonitorAspectRatioBySetting) {
  // Setting 4, the declared default, gives the desktop's 1280 / 1024 = 1.25. Numbers outside the
  // known range, here 7 and -1, fall back to the monitor aspect of 1.5 set below.
  const AspectCase cases[] = {{0, 1.25f}, {1, 4.0f / 3.0f}, {2, 16.0f / 9.0f}, {3, 1.6f},
                              {4, 1.25f}, {5, 7.0f / 3.0f}, {7, 1.5f},         {-1, 1.5f}};
  for (const AspectCase& c : cases) {
    TestScreensaver app("");
    app.SetAdapterDesktop(1280, 1024);
    app.SetMonitorAspect(1.5f);
    // Assigning through GetValue changes the setting in place, without a registry read.
    app.GetSettings().GetValue("MonitorAspectRatio") = Node::Value(c.setting);
    EXPECT_FLOAT_EQ(app.GetMonitorAspectRatio(), c.ratio) << c.setting;
  }
}

struct SizeCase {
  bool high;
  unsigned w, h, outW, outH;
};

TEST_F(StartupTest, LowQualityHalvesTextureSides) {
  // Each side is halved by integer division but never drops below 1: 3x2 becomes 1x1, and 1x64
  // becomes 1x32. High quality leaves both sides alone.
  const SizeCase cases[] = {{false, 1024, 512, 512, 256},
                            {false, 1, 64, 1, 32},
                            {false, 1, 1, 1, 1},
                            {false, 3, 2, 1, 1},
                            {true, 1024, 512, 1024, 512}};
  for (const SizeCase& c : cases) {
    TestScreensaver app("");
    app.SetHighQuality(c.high);
    unsigned w = c.w, h = c.h;
    // Both sides are changed in place, so copies are passed and the case keeps its input for the
    // failure message.
    app.ModifySize("any.dds", &w, &h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
}

struct ScaleCase {
  UINT width;
  float scale;
};

TEST_F(StartupTest, TextScaleByBackBufferWidth) {
  // The width limits are inclusive: 640 still gives 1.5 and 641 already 1.35, and above 1280 the
  // scale stays at 1.0.
  const ScaleCase cases[] = {{640, 1.5f},  {641, 1.35f}, {800, 1.35f}, {1024, 1.2f},
                             {1280, 1.1f}, {1281, 1.0f}, {1920, 1.0f}};
  for (const ScaleCase& c : cases) {
    TestScreensaver app("");
    app.SetBackBufferSize(c.width, 768);
    EXPECT_FLOAT_EQ(app.WidthTextScale(), c.scale) << c.width;
  }
}

}  // namespace
