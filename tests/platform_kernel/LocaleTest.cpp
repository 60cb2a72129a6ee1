// Locales and geographical locations from the Linux locale environment.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the locale variables of the environment and checks what the Win32 locale, geography and
// date calls make of them. The fixture clears the four variables around each test, so the host's
// own locale cannot leak in. Variables change in the middle of tests, so the calls must follow the
// environment as it is now and not keep their first answer. LocaleText and GeoText turn results
// and failures into strings that the tests can compare directly.
class LocaleEnv : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
  }
  // Leaves the variables unset; values from before the run are not put back.
  void TearDown() override { SetUp(); }
  static void Lang(const char* value) { setenv("LANG", value, 1); }
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG"};
};

// The returned count includes the terminating zero, so a result of 0 always means failure. The
// error number then becomes part of the text, as in "<error 87>", letting one comparison check
// value and error alike.
std::string LocaleText(LCID lcid, LCTYPE type) {
  char buf[128];
  int n = GetLocaleInfoA(lcid, type, buf, sizeof buf);
  return n > 0 ? std::string(buf) : "<error " + std::to_string(GetLastError()) + ">";
}

std::string GeoText(GEOID id, GEOTYPE type) {
  char buf[64];
  return GetGeoInfoA(id, type, buf, sizeof buf, 0) > 0 ? std::string(buf) : "<error>";
}

// The low ten bits of a language id are the language and the bits above them the variant: 0x0c07
// is German (7) with variant 3, Austria. The rows show that encoding and "@" suffixes are ignored,
// that a hyphen works like an underscore, that a bare language gets its default country, and that
// "C", "POSIX" and unknown names fall back to US English.
TEST_F(LocaleEnv, LocaleNamesGiveLanguagesAndNations) {
  struct Case {
    const char* lang;
    LANGID id;
    const char* iso639;
    GEOID geo;
    const char* iso2;
    const char* englishLanguage;
  } cases[] = {
      {"de_DE.UTF-8", 0x0407, "de", 94, "DE", "German"},
      {"de_AT.UTF-8", 0x0c07, "de", 14, "AT", "German"},
      {"de_CH", 0x0807, "de", 223, "CH", "German"},
      {"de", 0x0407, "de", 94, "DE", "German"},
      {"de_IT.UTF-8", 0x0407, "de", 118, "IT", "German"},  // no such locale: the language's, in Italy
      {"fr_FR.UTF-8", 0x040c, "fr", 84, "FR", "French"},
      {"fr_CA.UTF-8@euro", 0x0c0c, "fr", 39, "CA", "French"},
      {"ru_RU.UTF-8", 0x0419, "ru", 203, "RU", "Russian"},
      {"en_GB.UTF-8", 0x0809, "en", 242, "GB", "English"},
      {"en_US.UTF-8", 0x0409, "en", 244, "US", "English"},
      {"en_BZ", 0x2809, "en", 24, "BZ", "English"},
      {"pt-BR", 0x0416, "pt", 32, "BR", "Portuguese"},
      {"ja_JP.eucJP", 0x0411, "ja", 122, "JP", "Japanese"},
      {"C.UTF-8", 0x0409, "en", 244, "US", "English"},
      {"POSIX", 0x0409, "en", 244, "US", "English"},
      {"xx_YY.UTF-8", 0x0409, "en", 244, "US", "English"},
      {"", 0x0409, "en", 244, "US", "English"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    Lang(c.lang);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.id);
    EXPECT_EQ(GetUserDefaultLangID(), c.id);
    EXPECT_EQ(LocaleText(GetUserDefaultUILanguage(), LOCALE_SISO639LANGNAME), c.iso639);
    EXPECT_EQ(LocaleText(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE), c.englishLanguage);
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), c.geo);
    // Goes from the variable to the number and on to the country code, so both geography calls
    // must agree.
    EXPECT_EQ(GeoText(GetUserGeoID(GEOCLASS_NATION), GEO_ISO2), c.iso2);
  }
}

// The three variables name different countries, so each answer shows its source. French never
// appears, because LANG is a fallback and both categories are set. The location 242 is Britain, so
// it follows LC_TIME and not the German LC_MESSAGES.
TEST_F(LocaleEnv, VariablesArePickedAsTheCLibraryDoes) {
  Lang("fr_FR.UTF-8");
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  setenv("LC_TIME", "en_GB.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0407);  // interface language: LC_MESSAGES
  EXPECT_EQ(GetUserDefaultLCID(), 0x0809u);       // formats: LC_TIME
  EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), 242);
  setenv("LC_ALL", "ru_RU.UTF-8", 1);  // overrides both
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0419);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0419u);
  // No region is reported even though a nation is known.
  EXPECT_EQ(GetUserGeoID(GEOCLASS_REGION), GEOID_NOT_AVAILABLE);
}

TEST_F(LocaleEnv, ClockAndGeoIdAsTheSystemUtilitiesReadThem) {
  struct Case {
    const char* lang;
    const char* itime;
    DWORD geo;
  } cases[] = {{"en_US.UTF-8", "0", 244},
               {"en_BZ.UTF-8", "0", 24},
               {"de_DE.UTF-8", "1", 94},
               {"fr_FR.UTF-8", "1", 84}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    Lang(c.lang);
    // Room for exactly one digit and the terminator, so a full buffer must still count as success.
    // "0" means a 12-hour clock, "1" a 24-hour one.
    char two[2];
    ASSERT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, two, 2), 2);
    EXPECT_EQ(std::string(two), c.itime);
    DWORD number = 0;
    // With LOCALE_RETURN_NUMBER the buffer receives a binary DWORD, hence the cast and the result
    // of 4 bytes. Without the flag the same item comes as text, such as "244".
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPSTR>(&number), sizeof number),
              4);
    EXPECT_EQ(number, c.geo);
    EXPECT_EQ(LocaleText(LOCALE_USER_DEFAULT, LOCALE_IGEOID), std::to_string(c.geo));
  }
}

TEST_F(LocaleEnv, BuffersLocalesAndTypesAreChecked) {
  Lang("de_DE.UTF-8");
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGCOUNTRY, nullptr, 0), 8);  // "Germany" and zero
  char small[4];
  // Clears the old code, so the one checked below must come from this call. "Germany" needs 8
  // bytes and gets 4.
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGCOUNTRY, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(LocaleText(0x040c, LOCALE_SMONTHNAME1 + 1), "f\xe9vrier");  // code page 1252
  // Day names start at Monday, so adding 6 gives Sunday.
  EXPECT_EQ(LocaleText(0x0407, LOCALE_SDAYNAME1 + 6), "Sonntag");
  EXPECT_EQ(LocaleText(0x0007, LOCALE_ILANGUAGE), "0407");  // the primary language alone
  EXPECT_EQ(LocaleText(0x0407, LOCALE_SNAME), "de-DE");
  EXPECT_EQ(LocaleText(0x0409, LOCALE_IDEFAULTANSICODEPAGE), "1252");
  EXPECT_EQ(LocaleText(0x0419, LOCALE_IDEFAULTANSICODEPAGE), "1251");
  // Error 87 (invalid parameter) blames the locale, 1004 (invalid flags) the requested item.
  // Asking for a textual item as a number counts as the latter.
  EXPECT_EQ(LocaleText(0x7777, LOCALE_SNAME), "<error 87>");
  EXPECT_EQ(LocaleText(0x0409, 0x7777), "<error 1004>");
  EXPECT_EQ(LocaleText(0x0409, LOCALE_SNAME | LOCALE_RETURN_NUMBER), "<error 1004>");
  EXPECT_EQ(GeoText(94, GEO_ISO3), "DEU");
  EXPECT_EQ(GeoText(94, GEO_FRIENDLYNAME), "Germany");
  EXPECT_EQ(GeoText(99999, GEO_ISO2), "<error>");
}

TEST_F(LocaleEnv, DatePictures) {
  // wDayOfWeek stays 0, which would mean Sunday. The expected "Tuesday" therefore has to be worked
  // out from the date.
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;  // a Tuesday
  char buf[64];
  struct Case {
    LCID lcid;
    DWORD flags;
    const char* picture;
    const char* want;
  } cases[] = {
      {0x0409, 0, "ddMMyy", "050324"},
      {0x0409, 0, "d/M/y", "5/3/24"},
      {0x0409, 0, "dddd, MMMM d, yyyy", "Tuesday, March 5, 2024"},
      {0x0407, 0, "ddd dd. MMM yyyy", "Di 05. Mrz 2024"},
      {0x040c, 0, "dddd d MMMM", "mardi 5 mars"},
      {0x0409, 0, "'day' d 'o''clock'", "day 5 o'clock"},
      {0x0409, DATE_SHORTDATE, nullptr, "3/5/2024"},
      {0x0407, DATE_SHORTDATE, nullptr, "05.03.2024"},
      {0x0407, DATE_LONGDATE, nullptr, "Dienstag, 5. M\xe4rz 2024"},
  };
  for (const Case& c : cases) {
    // The result counts the terminator: "050324" gives 7. In a picture, quoted text is copied and
    // a doubled quote inside it gives one quote. A null picture takes the locale's own layout,
    // chosen by the flag.
    int n = GetDateFormatA(c.lcid, c.flags, &t, c.picture, buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)) + 1) << c.want;
    EXPECT_STREQ(buf, c.want);
  }
  // 30 February has fields that look plausible one by one, so the day must be checked against the
  // month.
  SYSTEMTIME bad = t;
  bad.wMonth = 2;
  bad.wDay = 30;
  EXPECT_EQ(GetDateFormatA(0x0409, 0, &bad, "ddMMyy", buf, sizeof buf), 0);
  // A format flag and a picture exclude each other.
  EXPECT_EQ(GetDateFormatA(0x0409, DATE_SHORTDATE, &t, "ddMMyy", buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // The year depends on the day of the run, so just the length is checked: four digits and the
  // terminator.
  EXPECT_EQ(GetDateFormatA(0x0409, 0, nullptr, "yyyy", buf, sizeof buf), 5);  // today
}

}  // namespace
