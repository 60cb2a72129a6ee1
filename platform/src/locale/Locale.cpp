// Locales and geographical locations from the Linux locale environment ("de_DE.UTF-8" is German
// (Germany), LANGID 0x0407, in Germany). Unknown locales are English (United States).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <errhandlingapi.h>
#include <winbase.h>

namespace {

// Answers Windows queries about locales, nations and date formats from constant tables, with the
// environment choosing the user's entry. LocaleVariable picks the variable, ResolveLocaleName
// turns its value into a locale and a nation, and FindLocale maps an LCID either to that result or
// to a table row. LocaleText and FormatDate then produce the text, and PutText applies the common
// rules for buffer sizes. The environment is read again on each such lookup and no result is
// cached; pointers to table rows stay valid for the life of the program.
struct Geo {
  GEOID id;
  const char* iso2;
  const char* iso3;
  const char* name;
};

// The nations the locale table refers to, by ISO code.
const Geo kGeos[] = {
    {12, "AU", "AUS", "Australia"},      {14, "AT", "AUT", "Austria"},
    {21, "BE", "BEL", "Belgium"},        {24, "BZ", "BLZ", "Belize"},
    {32, "BR", "BRA", "Brazil"},         {39, "CA", "CAN", "Canada"},
    {45, "CN", "CHN", "China"},          {61, "DK", "DNK", "Denmark"},
    {68, "IE", "IRL", "Ireland"},        {75, "CZ", "CZE", "Czech Republic"},
    {77, "FI", "FIN", "Finland"},        {84, "FR", "FRA", "France"},
    {94, "DE", "DEU", "Germany"},        {113, "IN", "IND", "India"},
    {118, "IT", "ITA", "Italy"},         {122, "JP", "JPN", "Japan"},
    {134, "KR", "KOR", "Korea"},         {147, "LU", "LUX", "Luxembourg"},
    {166, "MX", "MEX", "Mexico"},        {176, "NL", "NLD", "Netherlands"},
    {177, "NO", "NOR", "Norway"},        {183, "NZ", "NZL", "New Zealand"},
    {191, "PL", "POL", "Poland"},        {193, "PT", "PRT", "Portugal"},
    {203, "RU", "RUS", "Russia"},        {209, "ZA", "ZAF", "South Africa"},
    {217, "ES", "ESP", "Spain"},         {221, "SE", "SWE", "Sweden"},
    {223, "CH", "CHE", "Switzerland"},   {235, "TR", "TUR", "Turkey"},
    {241, "UA", "UKR", "Ukraine"},       {242, "GB", "GBR", "United Kingdom"},
    {244, "US", "USA", "United States"},
};

// Returns null for a nation outside the table, which GetGeoInfoA reports as an invalid parameter.
const Geo* GeoById(GEOID id) {
  for (const Geo& g : kGeos)
    if (g.id == id) return &g;
  return nullptr;
}
// The comparison is case-sensitive, so codes must come in capitals, as SplitLocaleName and the
// locale table supply them.
const Geo* GeoByIso2(const std::string& iso2) {
  for (const Geo& g : kGeos)
    if (iso2 == g.iso2) return &g;
  return nullptr;
}

// Day names from Monday, month names from January.
struct Names {
  // Index 0 is Monday, in step with LOCALE_SDAYNAME1, whereas DayOfWeek counts from Sunday;
  // FormatDate converts between the two.
  const char* days[7];
  const char* abbrevDays[7];
  const char* months[12];
  const char* abbrevMonths[12];
};
const Names kEnglish = {{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
                        {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
                        {"January", "February", "March", "April", "May", "June", "July", "August",
                         "September", "October", "November", "December"},
                        {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}};
// Letters outside ASCII are written as code page 1252 bytes, so \xe4 is a single character here
// and the source file's encoding does not matter.
const Names kGerman = {{"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"},
                       {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"},
                       {"Januar", "Februar", "M\xe4rz", "April", "Mai", "Juni", "Juli", "August", "September",
                        "Oktober", "November", "Dezember"},
                       {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"}};
// The literals for December are split after \xe9 because a hexadecimal escape takes in all hex
// digits that follow, and the "c" and "e" of "cembre" would be read as part of it.
const Names kFrench = {
    {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"},
    {"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."},
    {"janvier", "f\xe9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xfbt", "septembre", "octobre",
     "novembre",
     "d\xe9"
     "cembre"},
    {"janv.", "f\xe9vr.", "mars", "avr.", "mai", "juin", "juil.", "ao\xfbt", "sept.", "oct.", "nov.",
     "d\xe9"
     "c."}};

// The rows of kLocales are initialized by position, so inserting or moving a field means changing
// every row.
struct Locale {
  // The low ten bits are the primary language and the upper six the sublanguage: 0x0807 is
  // language 7 (German) with sublanguage 2 (Switzerland).
  LANGID id;
  const char* language;  // ISO 639
  const char* country;   // ISO 3166
  const char* englishLanguage;
  const char* englishCountry;
  UINT ansiCodePage;
  UINT oemCodePage;
  // Decides the LOCALE_ITIME value and whether the AM and PM marks are empty. It should agree with
  // timeFormat, where "H" is the 24-hour form and "h" goes with "tt".
  bool hours24;
  // Date pictures in the notation that FormatDate reads: runs of d, M and y are replaced, and text
  // in single quotes is copied. GetDateFormatA falls back on them when the caller brings no
  // picture.
  const char* shortDate;
  const char* longDate;
  const char* timeFormat;
  const char* decimal;
  // In several rows this is \xa0, the no-break space of the ANSI code page, not an ordinary blank.
  const char* thousand;
  const char* list;
  // LOCALE_IMEASURE reports this the other way round: 0 for metric and 1 for the United States
  // system.
  bool metric;
  const Names* names;  // names of days and months in code page 1252; English where the language has none
};

// The first entry of a language is its default country.
const Locale kLocales[] = {
    {0x0409, "en", "US", "English", "United States", 1252, 437, false, "M/d/yyyy", "dddd, MMMM d, yyyy",
     "h:mm:ss tt", ".", ",", ",", false, &kEnglish},
    {0x0809, "en", "GB", "English", "United Kingdom", 1252, 850, true, "dd/MM/yyyy", "dd MMMM yyyy",
     "HH:mm:ss", ".", ",", ",", true, &kEnglish},
    {0x0c09, "en", "AU", "English", "Australia", 1252, 850, false, "d/MM/yyyy", "dddd, d MMMM yyyy",
     "h:mm:ss tt", ".", ",", ",", true, &kEnglish},
    {0x1009, "en", "CA", "English", "Canada", 1252, 850, false, "yyyy-MM-dd", "MMMM d, yyyy", "h:mm:ss tt",
     ".", ",", ",", true, &kEnglish},
    {0x1409, "en", "NZ", "English", "New Zealand", 1252, 850, false, "d/MM/yyyy", "dddd, d MMMM yyyy",
     "h:mm:ss tt", ".", ",", ",", true, &kEnglish},
    {0x1809, "en", "IE", "English", "Ireland", 1252, 850, true, "dd/MM/yyyy", "dd MMMM yyyy", "HH:mm:ss", ".",
     ",", ",", true, &kEnglish},
    {0x1c09, "en", "ZA", "English", "South Africa", 1252, 437, true, "yyyy/MM/dd", "dd MMMM yyyy", "HH:mm:ss",
     ",", " ", ",", true, &kEnglish},
    {0x2809, "en", "BZ", "English", "Belize", 1252, 850, false, "dd/MM/yyyy", "dddd, d MMMM yyyy",
     "h:mm:ss tt", ".", ",", ",", false, &kEnglish},
    {0x4009, "en", "IN", "English", "India", 1252, 437, false, "dd-MM-yyyy", "dd MMMM yyyy", "h:mm:ss tt",
     ".", ",", ",", true, &kEnglish},
    {0x0407, "de", "DE", "German", "Germany", 1252, 850, true, "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss",
     ",", ".", ";", true, &kGerman},
    {0x0807, "de", "CH", "German", "Switzerland", 1252, 850, true, "dd.MM.yyyy", "dddd, d. MMMM yyyy",
     "HH:mm:ss", ".", "'", ";", true, &kGerman},
    {0x0c07, "de", "AT", "German", "Austria", 1252, 850, true, "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss",
     ",", ".", ";", true, &kGerman},
    {0x1007, "de", "LU", "German", "Luxembourg", 1252, 850, true, "dd.MM.yyyy", "dddd, d. MMMM yyyy",
     "HH:mm:ss", ",", ".", ";", true, &kGerman},
    {0x040c, "fr", "FR", "French", "France", 1252, 850, true, "dd/MM/yyyy", "dddd d MMMM yyyy", "HH:mm:ss",
     ",", "\xa0", ";", true, &kFrench},
    {0x080c, "fr", "BE", "French", "Belgium", 1252, 850, true, "dd-MM-yy", "dddd d MMMM yyyy", "HH:mm:ss",
     ",", ".", ";", true, &kFrench},
    {0x0c0c, "fr", "CA", "French", "Canada", 1252, 850, true, "yyyy-MM-dd", "d MMMM yyyy", "HH:mm:ss", ",",
     "\xa0", ";", true, &kFrench},
    {0x100c, "fr", "CH", "French", "Switzerland", 1252, 850, true, "dd.MM.yyyy", "dddd, d MMMM yyyy",
     "HH:mm:ss", ".", "'", ";", true, &kFrench},
    {0x140c, "fr", "LU", "French", "Luxembourg", 1252, 850, true, "dd/MM/yyyy", "dddd d MMMM yyyy",
     "HH:mm:ss", ",", ".", ";", true, &kFrench},
    {0x0419, "ru", "RU", "Russian", "Russia", 1251, 866, true, "dd.MM.yyyy", "d MMMM yyyy", "H:mm:ss", ",",
     "\xa0", ";", true, &kEnglish},
    {0x0422, "uk", "UA", "Ukrainian", "Ukraine", 1251, 866, true, "dd.MM.yyyy", "d MMMM yyyy", "H:mm:ss", ",",
     "\xa0", ";", true, &kEnglish},
    {0x0c0a, "es", "ES", "Spanish", "Spain", 1252, 850, true, "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy",
     "H:mm:ss", ",", ".", ";", true, &kEnglish},
    {0x080a, "es", "MX", "Spanish", "Mexico", 1252, 850, false, "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy",
     "hh:mm:ss tt", ".", ",", ",", true, &kEnglish},
    {0x0410, "it", "IT", "Italian", "Italy", 1252, 850, true, "dd/MM/yyyy", "dddd d MMMM yyyy", "HH:mm:ss",
     ",", ".", ";", true, &kEnglish},
    {0x0413, "nl", "NL", "Dutch", "Netherlands", 1252, 850, true, "d-M-yyyy", "dddd d MMMM yyyy", "HH:mm:ss",
     ",", ".", ";", true, &kEnglish},
    {0x0813, "nl", "BE", "Dutch", "Belgium", 1252, 850, true, "d/MM/yyyy", "dddd d MMMM yyyy", "H:mm:ss", ",",
     ".", ";", true, &kEnglish},
    {0x0416, "pt", "BR", "Portuguese", "Brazil", 1252, 850, true, "dd/MM/yyyy", "dddd, d' de 'MMMM' de 'yyyy",
     "HH:mm:ss", ",", ".", ";", true, &kEnglish},
    {0x0816, "pt", "PT", "Portuguese", "Portugal", 1252, 850, true, "dd/MM/yyyy",
     "dddd, d' de 'MMMM' de 'yyyy", "HH:mm:ss", ",", "\xa0", ";", true, &kEnglish},
    {0x0415, "pl", "PL", "Polish", "Poland", 1250, 852, true, "dd.MM.yyyy", "d MMMM yyyy", "HH:mm:ss", ",",
     "\xa0", ";", true, &kEnglish},
    {0x0405, "cs", "CZ", "Czech", "Czech Republic", 1250, 852, true, "dd.MM.yyyy", "d. MMMM yyyy", "H:mm:ss",
     ",", "\xa0", ";", true, &kEnglish},
    {0x041d, "sv", "SE", "Swedish", "Sweden", 1252, 850, true, "yyyy-MM-dd", "'den 'd MMMM yyyy", "HH:mm:ss",
     ",", "\xa0", ";", true, &kEnglish},
    {0x0406, "da", "DK", "Danish", "Denmark", 1252, 850, true, "dd-MM-yyyy", "d. MMMM yyyy", "HH:mm:ss", ",",
     ".", ";", true, &kEnglish},
    {0x040b, "fi", "FI", "Finnish", "Finland", 1252, 850, true, "d.M.yyyy", "d. MMMM'ta 'yyyy", "H:mm:ss",
     ",", "\xa0", ";", true, &kEnglish},
    {0x0414, "nb", "NO", "Norwegian (Bokm\xe5l)", "Norway", 1252, 850, true, "dd.MM.yyyy", "d. MMMM yyyy",
     "HH:mm:ss", ",", "\xa0", ";", true, &kEnglish},
    {0x041f, "tr", "TR", "Turkish", "Turkey", 1254, 857, true, "dd.MM.yyyy", "dd MMMM yyyy dddd", "HH:mm:ss",
     ",", ".", ";", true, &kEnglish},
    {0x0411, "ja", "JP", "Japanese", "Japan", 932, 932, true, "yyyy/MM/dd", "yyyy/MM/dd", "H:mm:ss", ".", ",",
     ",", true, &kEnglish},
    {0x0804, "zh", "CN", "Chinese (Simplified)", "China", 936, 936, true, "yyyy/M/d", "yyyy/M/d", "H:mm:ss",
     ".", ",", ",", true, &kEnglish},
    {0x0412, "ko", "KR", "Korean", "Korea", 949, 949, false, "yyyy-MM-dd", "yyyy-MM-dd", "h:mm:ss tt", ".",
     ",", ",", true, &kEnglish},
};

// The fallback for unknown names depends on position: English (United States) must remain the
// first row of kLocales.
const Locale& DefaultLocale() {
  return kLocales[0];
}

// Finds exact ids alone; the fallback from a bare language to its first row is in FindLocale.
const Locale* LocaleById(LANGID id) {
  for (const Locale& l : kLocales)
    if (l.id == id) return &l;
  return nullptr;
}

// Changes ASCII letters alone, so the result does not depend on the C library's current locale,
// where a Turkish setting could treat "I" differently.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// "ll_CC.codeset@modifier" (also "ll-CC") split into language and country; "C" and "POSIX" give nothing.
void SplitLocaleName(const char* text, std::string* language, std::string* country) {
  language->clear();
  country->clear();
  if (!text) return;
  std::string s(text);
  // Drops the codeset and the modifier: "de_DE.UTF-8@euro" becomes "de_DE". Without either, the
  // whole text is kept.
  s = s.substr(0, s.find_first_of(".@"));
  // Both results stay empty, and since no table row has an empty language, ResolveLocaleName ends
  // at the default locale.
  if (s == "C" || s == "POSIX") return;
  std::size_t sep = s.find_first_of("_-");
  *language = Lower(s.substr(0, sep));
  // With no separator, as in "de", the country stays empty and the language's first row will be
  // chosen.
  if (sep != std::string::npos) *country = Upper(s.substr(sep + 1));
}

// The first set variable among LC_ALL, the category's own and LANG, as glibc chooses.
const char* LocaleVariable(const char* category) {
  // A variable that is set but empty counts as unset, so LC_ALL="" lets the next one decide.
  for (const char* name : {"LC_ALL", category, "LANG"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return nullptr;
}

// Both pointers are non-null as long as every country in kLocales also has a row in kGeos; UserGeo
// dereferences the nation without a check. A new locale for a new country therefore needs a row in
// each table.
struct Resolved {
  const Locale* locale;
  const Geo* geo;
};

// A locale name to a table entry: the exact language and country; else the language's default country;
// else English (United States). The nation is the named country when the table knows it.
Resolved ResolveLocaleName(const char* text) {
  std::string language, country;
  SplitLocaleName(text, &language, &country);
  const Locale* match = nullptr;
  const Locale* languageDefault = nullptr;
  // One pass finds both candidates. For "de_CH" the German (Germany) row is remembered first as
  // the language's default, then the Swiss row matches exactly and ends the search.
  for (const Locale& l : kLocales) {
    if (language != l.language) continue;
    if (!languageDefault) languageDefault = &l;
    if (country == l.country) {
      match = &l;
      break;
    }
  }
  const Locale* chosen = match ? match : languageDefault ? languageDefault : &DefaultLocale();
  // The nation may differ from the chosen row's country: "de_US" gives German (Germany) as the
  // locale but the United States as the nation. If the language is unknown, its country is
  // disregarded too, so "xx_DE" resolves to the United States for both.
  const Geo* geo = country.empty() || !languageDefault ? nullptr : GeoByIso2(country);
  if (!geo) geo = GeoByIso2(chosen->country);
  return {chosen, geo};
}

// The language of messages can differ from the regional formats: with LC_MESSAGES=en_US and
// LC_TIME=de_DE, and LC_ALL unset, this gives English while UserLocale gives German.
const Locale& UiLocale() {
  return *ResolveLocaleName(LocaleVariable("LC_MESSAGES")).locale;
}
// LC_TIME stands for all regional settings here, so LC_NUMERIC or LC_MONETARY have no influence on
// separators or other values.
const Locale& UserLocale() {
  return *ResolveLocaleName(LocaleVariable("LC_TIME")).locale;
}
const Geo& UserGeo() {
  return *ResolveLocaleName(LocaleVariable("LC_TIME")).geo;
}

const Locale* FindLocale(LCID lcid) {
  LANGID id = LANGIDFROMLCID(lcid);
  // The upper half of an LCID holds the sort order and reserved bits; anything but zero there is
  // refused.
  if (lcid >> 16) return nullptr;  // sort orders are not offered
  // The pseudo-locales are handled before the table search because they are requests for a choice
  // and have no row of their own.
  switch (id) {
    case LOCALE_USER_DEFAULT:
    case LOCALE_CUSTOM_DEFAULT:
    case LOCALE_NEUTRAL:
      return &UserLocale();
    case LOCALE_SYSTEM_DEFAULT:
      return &UserLocale();
    case LOCALE_CUSTOM_UI_DEFAULT:
      return &UiLocale();
    // The invariant locale borrows the English (United States) row, so a query for its id or name
    // returns that row's values.
    case LOCALE_INVARIANT:
      return &DefaultLocale();
    default:
      break;
  }
  // An id without a row can still match by language if its sublanguage is neutral or default:
  // 0x0007 finds German (Germany), and 0x040a finds 0x0c0a, the first Spanish row. An unlisted id
  // with a higher sublanguage gives null.
  if (const Locale* l = LocaleById(id)) return l;
  // A primary language alone (SUBLANG_NEUTRAL / SUBLANG_DEFAULT of a table language).
  for (const Locale& l : kLocales)
    if (PRIMARYLANGID(l.id) == PRIMARYLANGID(id) && SUBLANGID(id) <= SUBLANG_DEFAULT) return &l;
  return nullptr;
}

// Copies text with its zero; cch 0 asks for the size. ERROR_INSUFFICIENT_BUFFER when it does not fit.
int PutText(const std::string& text, LPSTR out, int cch) {
  // The size includes the terminating zero, so "AM" needs 3 and an empty text needs 1. A return
  // value of 0 can therefore mean failure without ambiguity.
  int need = static_cast<int>(text.size()) + 1;
  // A null buffer is accepted with a size of 0, where the call merely asks for the space needed.
  if (cch < 0 || (cch > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cch == 0) return need;
  // Nothing is written when the text does not fit, so the caller's buffer keeps its former
  // content.
  if (cch < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), static_cast<std::size_t>(need));
  return need;
}

// Sets the text for each supported type, and the number as well for those that go through num; for
// the others the number is left untouched. False means that the type is not supported.
bool LocaleText(const Locale& l, LCTYPE type, std::string* text, DWORD* number) {
  const Geo* geo = GeoByIso2(l.country);
  char buf[16];
  auto num = [&](DWORD v, const char* fmt = "%u") {
    *number = v;
    // Sixteen bytes hold any 32-bit value in the formats used here, the longest being eleven
    // characters with a sign, plus the zero.
    std::snprintf(buf, sizeof buf, fmt, v);
    *text = buf;
    return true;
  };
  auto str = [&](const char* s) {
    *text = s;
    return true;
  };
  // The constants for days and months are consecutive, so the distance from the first one is the
  // array index: LOCALE_SDAYNAME1 + 2 gives index 2, Wednesday. The upper bounds keep the index
  // inside the arrays.
  if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7)
    return str(l.names->days[type - LOCALE_SDAYNAME1]);
  if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7)
    return str(l.names->abbrevDays[type - LOCALE_SABBREVDAYNAME1]);
  if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12)
    return str(l.names->months[type - LOCALE_SMONTHNAME1]);
  if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12)
    return str(l.names->abbrevMonths[type - LOCALE_SABBREVMONTHNAME1]);
  switch (type) {
    case LOCALE_ILANGUAGE:
      // The text is four hexadecimal digits without a prefix: German (Germany) gives "0407", and
      // the number is 1031.
      return num(l.id, "%04x");
    case LOCALE_SLANGUAGE: {
      *text = std::string(l.englishLanguage) + " (" + l.englishCountry + ")";
      return true;
    }
    case LOCALE_SENGLANGUAGE:
      return str(l.englishLanguage);
    case LOCALE_SENGCOUNTRY:
    case LOCALE_SCOUNTRY:
      return str(l.englishCountry);
    // This type means the OEM code page, 850 for German; the ANSI one has the type that follows.
    case LOCALE_IDEFAULTCODEPAGE:
      return num(l.oemCodePage);
    case LOCALE_IDEFAULTANSICODEPAGE:
      return num(l.ansiCodePage);
    case LOCALE_SLIST:
      return str(l.list);
    case LOCALE_IMEASURE:
      return num(l.metric ? 0 : 1);
    case LOCALE_SDECIMAL:
      return str(l.decimal);
    case LOCALE_STHOUSAND:
      return str(l.thousand);
    case LOCALE_SSHORTDATE:
      return str(l.shortDate);
    case LOCALE_SLONGDATE:
      return str(l.longDate);
    case LOCALE_STIMEFORMAT:
      return str(l.timeFormat);
    case LOCALE_ITIME:
      return num(l.hours24 ? 1 : 0);
    case LOCALE_S1159:
      // Locales with a 24-hour clock have no marks, so the text is empty, but the call still
      // succeeds with a length of 1.
      return str(l.hours24 ? "" : "AM");
    case LOCALE_S2359:
      return str(l.hours24 ? "" : "PM");
    case LOCALE_SISO639LANGNAME:
      return str(l.language);
    case LOCALE_SISO3166CTRYNAME:
      return str(l.country);
    // Joined with a hyphen, as Windows names its locales ("de-DE"), unlike the underscore of the
    // Linux variables.
    case LOCALE_SNAME:
      *text = std::string(l.language) + "-" + l.country;
      return true;
    case LOCALE_IGEOID:
      // This is the nation of the row asked about, whereas GetUserGeoID reports the one named in
      // the environment.
      return num(static_cast<DWORD>(geo ? geo->id : GEOID_NOT_AVAILABLE), "%d");
    default:
      return false;
  }
}

// Has to list the same types that LocaleText answers through num. A type missing here would still
// work as text, but GetLocaleInfoA would refuse it with LOCALE_RETURN_NUMBER.
bool IsNumericType(LCTYPE type) {
  switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTCODEPAGE:
    case LOCALE_IDEFAULTANSICODEPAGE:
    case LOCALE_IMEASURE:
    case LOCALE_ITIME:
    case LOCALE_IGEOID:
      return true;
    default:
      return false;
  }
}

// The day of the week of a Gregorian date, 0 = Sunday.
int DayOfWeek(int y, int m, int d) {
  // The table holds each month's shift of the weekday. January and February are counted in the
  // year before, so that a leap day takes effect from March on. For 2024-02-29: 2023 + 505 - 20 +
  // 5 + 3 + 29 = 2545, and 2545 % 7 = 4, Thursday.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

bool ValidDate(const SYSTEMTIME& t) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it is used as an index below. The time of day and the weekday
  // field are not looked at, since FormatDate does not use them.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
  bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  // 29 February passes in 2000 but not in 1900, because a full century must be divisible by 400.
  return t.wDay <= days[t.wMonth - 1] + (t.wMonth == 2 && leap ? 1 : 0);
}

// Expands a picture run by run: "dd.MM.yyyy" for 5 March 2024 gives "05.03.2024". The month must
// be in 1..12 because it indexes the name tables; GetDateFormatA makes sure of that with ValidDate
// or takes the current time.
bool FormatDate(const Locale& l, const SYSTEMTIME& t, const std::string& picture, std::string* out) {
  out->clear();
  char buf[16];
  for (std::size_t i = 0; i < picture.size();) {
    char c = picture[i];
    if (c == '\'') {  // quoted text; '' is a quote
      ++i;
      // Letters inside quotes are copied as they are, so the "de" in "d' de 'MMMM" is not taken
      // for a day. If the closing quote is missing, the rest of the picture counts as quoted.
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            out->push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out->push_back(picture[i++]);
      }
      continue;
    }
    // The length of a run of equal characters selects the form, so the whole run is consumed
    // before it is interpreted.
    std::size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == c) ++n;
    i += n;
    if (c == 'd') {
      // Worked out from the date, so a wrong or unset wDayOfWeek in the caller's structure has no
      // effect. Adding 6 turns Sunday from 0 into 6 and Monday from 1 into 0.
      int dow = (DayOfWeek(t.wYear, t.wMonth, t.wDay) + 6) % 7;  // from Monday
      if (n == 1) std::snprintf(buf, sizeof buf, "%u", t.wDay);
      if (n == 2) std::snprintf(buf, sizeof buf, "%02u", t.wDay);
      if (n <= 2) *out += buf;
      if (n == 3) *out += l.names->abbrevDays[dow];
      if (n >= 4) *out += l.names->days[dow];
    } else if (c == 'M') {
      if (n == 1) std::snprintf(buf, sizeof buf, "%u", t.wMonth);
      if (n == 2) std::snprintf(buf, sizeof buf, "%02u", t.wMonth);
      if (n <= 2) *out += buf;
      if (n == 3) *out += l.names->abbrevMonths[t.wMonth - 1];
      if (n >= 4) *out += l.names->months[t.wMonth - 1];
    } else if (c == 'y') {
      // For 2005, "y" gives 5, "yy" gives 05, and three or more give 2005.
      if (n == 1) std::snprintf(buf, sizeof buf, "%u", t.wYear % 100);
      if (n == 2) std::snprintf(buf, sizeof buf, "%02u", t.wYear % 100);
      if (n >= 3) std::snprintf(buf, sizeof buf, "%u", t.wYear);
      *out += buf;
    } else if (c == 'g') {
      *out += "A.D.";
    } else {
      // Separators and letters without a meaning are copied as often as they occurred.
      out->append(n, c);
    }
  }
  return true;
}

}  // namespace

extern "C" {

LANGID GetUserDefaultUILanguage() {
  return UiLocale().id;
}
// There is no separate system setting, so this gives the same answer as the user's call, as do the
// other system variants below.
LANGID GetSystemDefaultUILanguage() {
  return UiLocale().id;
}
LANGID GetUserDefaultLangID() {
  return UserLocale().id;
}
LANGID GetSystemDefaultLangID() {
  return UserLocale().id;
}
// SORT_DEFAULT is zero, which leaves the upper half of the LCID empty, so FindLocale accepts the
// value when it is passed back.
LCID GetUserDefaultLCID() {
  return MAKELCID(UserLocale().id, SORT_DEFAULT);
}
LCID GetSystemDefaultLCID() {
  return MAKELCID(UserLocale().id, SORT_DEFAULT);
}

int GetLocaleInfoA(LCID lcid, LCTYPE type, LPSTR data, int cch) {
  const Locale* l = FindLocale(lcid);
  if (!l) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool asNumber = (type & LOCALE_RETURN_NUMBER) != 0;
  // Modifier bits are removed because LocaleText compares with the plain type constants. The
  // override and code page flags change nothing, as the answer comes from the same table row
  // either way.
  LCTYPE base = type & ~static_cast<LCTYPE>(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
  std::string text;
  DWORD number = 0;
  // Asking for a number is refused for types that have text alone, such as LOCALE_SDECIMAL.
  if (!LocaleText(*l, base, &text, &number) || (asNumber && !IsNumericType(base))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (!asNumber) return PutText(text, data, cch);
  // Sizes are counted in characters here too, so a DWORD takes 4.
  constexpr int need = sizeof(DWORD) / sizeof(CHAR);
  if (cch < 0 || (cch > 0 && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cch == 0) return need;
  if (cch < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copied bytewise because a character buffer need not be aligned for a DWORD. No terminating
  // zero is added.
  std::memcpy(data, &number, sizeof number);
  return need;
}

GEOID GetUserGeoID(GEOCLASS geoClass) {
  // Nations are the one class supported; any other gets the "not available" value without setting
  // an error.
  if (geoClass != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  return UserGeo().id;
}

// The language argument is unused, so names come back in English whatever is asked for.
int GetGeoInfoA(GEOID location, GEOTYPE type, LPSTR data, int cch, LANGID) {
  const Geo* g = GeoById(location);
  if (!g) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char buf[16];
  std::string text;
  switch (type) {
    case GEO_NATION:
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(g->id));
      text = buf;
      break;
    case GEO_ISO2:
      text = g->iso2;
      break;
    case GEO_ISO3:
      text = g->iso3;
      break;
    case GEO_FRIENDLYNAME:
    // The table has a single name per nation, which serves as both the friendly and the official
    // one.
    case GEO_OFFICIALNAME:
      text = g->name;
      break;
    default:
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
  }
  return PutText(text, data, cch);
}

int GetDateFormatA(LCID lcid, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR out, int cch) {
  const Locale* l = FindLocale(lcid);
  if (!l) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD known = DATE_SHORTDATE | DATE_LONGDATE | LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
  // Refuses unknown flags, a picture of the caller's together with a standard format, and both
  // standard formats at once, because each of the last two would leave the choice of picture open.
  if ((flags & ~known) || (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) ||
      (flags & DATE_SHORTDATE && flags & DATE_LONGDATE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME t;
  // The date is copied and checked before use; a null pointer means today in local time.
  if (date) {
    t = *date;
    if (!ValidDate(t)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    GetLocalTime(&t);
  }
  // The caller's picture comes first, then the long format if asked for. With neither flag set the
  // short format is used, so DATE_SHORTDATE merely states the default.
  std::string picture = format ? format : (flags & DATE_LONGDATE) ? l->longDate : l->shortDate;
  std::string text;
  FormatDate(*l, t, picture, &text);
  // An empty picture is valid and gives an empty text, for which the result is 1.
  return PutText(text, out, cch);
}

}  // extern "C"
