/*
 * Translates program texts through XML documents held in one shared, locked table. Loading appends
 * a document's languages and text blocks, and a translation looks the text up in the current block
 * for the current language. The setters pick those two, and the first lookup loads the program's
 * own table when nothing was loaded before. Keys are compared as UTF-8, and results are returned
 * in the language's code page.
 */
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Translation.h>
#include <Engine/Utils/XmlText.h>

#include <tinyxml.h>

#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The table is read by the tray-menu thread as well.
struct TranslationTable {
  std::recursive_mutex mutex;
  // Set by an attempt, not by success, so a failed load is not repeated on each lookup;
  // ResetLanguages clears it.
  bool loaded = false;
  // Owns the elements to which the pointers below refer, so a document must stay while they are in
  // use.
  std::list<std::unique_ptr<TiXmlDocument>> documents;
  std::vector<TiXmlElement*> languages;
  std::vector<TiXmlElement*> blocks;
  TiXmlElement* language = nullptr;
  TiXmlElement* block = nullptr;
};

TranslationTable& Table() {
  static TranslationTable table;
  return table;
}

std::string Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? std::string(value) : std::string();
}

// Appends the languages and blocks of a parsed document; false when it has none.
bool AddDocument(TranslationTable& table, std::unique_ptr<TiXmlDocument> document) {
  TiXmlElement* root = document->FirstChildElement("Root");
  TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
  TiXmlElement* first = languages ? languages->FirstChildElement("Language") : nullptr;
  if (!first) return false;
  for (TiXmlElement* e = first; e; e = e->NextSiblingElement("Language")) table.languages.push_back(e);
  for (TiXmlElement* e = root->FirstChildElement("TextBlock"); e; e = e->NextSiblingElement("TextBlock"))
    table.blocks.push_back(e);
  table.documents.push_back(std::move(document));
  // The lists grow with each document, so the front belongs to the earliest one loaded, not to the
  // one just added.
  table.language = table.languages.empty() ? nullptr : table.languages.front();
  table.block = table.blocks.empty() ? nullptr : table.blocks.front();
  return true;
}

bool ParseInto(TranslationTable& table, const std::string& text) {
  std::unique_ptr<TiXmlDocument> document(new TiXmlDocument("Languages.xml"));
  ParseXmlText(*document, text.data(), text.size(), TIXML_ENCODING_UTF8);
  if (document->Error()) return false;
  return AddDocument(table, std::move(document));
}

// The caller holds the lock. A file that is missing or fails to load gives way to the resource,
// but one that loads without languages ends the call with false. After a failure no language or
// block is current, though earlier lists stay.
bool LoadLocked(TranslationTable& table, const std::string& fileName, int resourceId) {
  table.loaded = true;
  table.language = nullptr;
  table.block = nullptr;
  if (!fileName.empty() && GetFileAttributesA(fileName.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::unique_ptr<TiXmlDocument> document(new TiXmlDocument("Languages.xml"));
    if (LoadXmlFile(*document, fileName.c_str(), TIXML_ENCODING_UTF8))
      return AddDocument(table, std::move(document));
  }
  HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(resourceId), RT_RCDATA);
  if (!info) return false;
  HGLOBAL handle = LoadResource(nullptr, info);
  const char* data = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
  DWORD size = SizeofResource(nullptr, info);
  if (!data) return false;
  // Parsed from a copy that ends where the resource ends.
  return ParseInto(table, std::string(data, size));
}

// The program's table is loaded with English current before the first lookup.
void EnsureLoaded(TranslationTable& table) {
  if (table.loaded) return;
  LoadLocked(table, std::string(), kTranslationResourceId);
  // If no language is tagged "en", the first one stays current.
  for (TiXmlElement* e : table.languages)
    if (Attribute(e, "Tag") == "en") {
      table.language = e;
      break;
    }
}

std::string Convert(const char* text, UINT from, UINT to) {
  if (!text || !*text) return std::string();
  // The length -1 makes the count include the terminator, so the result can be built from a plain
  // pointer below. Each conversion runs twice, first for the size and then for the data.
  int wide = MultiByteToWideChar(from, 0, text, -1, nullptr, 0);
  if (wide <= 0) return std::string();
  std::vector<WCHAR> units(static_cast<size_t>(wide));
  if (MultiByteToWideChar(from, 0, text, -1, units.data(), wide) <= 0) return std::string();
  int bytes = WideCharToMultiByte(to, 0, units.data(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::vector<char> out(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(to, 0, units.data(), -1, out.data(), bytes, nullptr, nullptr) <= 0)
    return std::string();
  return std::string(out.data());
}

}  // namespace

bool LoadLanguages(std::string fileName, int resourceId) {
  TranslationTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  return LoadLocked(table, fileName, resourceId);
}

bool LoadLanguagesFromMemory(const char* text, std::size_t size) {
  TranslationTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  // Marks the table as loaded even for null text, so the program's own table is not brought in
  // afterwards until ResetLanguages.
  table.loaded = true;
  table.language = nullptr;
  table.block = nullptr;
  if (!text) return false;
  return ParseInto(table, std::string(text, size));
}

void ResetLanguages() {
  TranslationTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  // The pointers go together with the documents that own their elements; with loaded cleared, the
  // next lookup starts again from the program's own table.
  table.language = nullptr;
  table.block = nullptr;
  table.languages.clear();
  table.blocks.clear();
  table.documents.clear();
  table.loaded = false;
}

// An unknown tag leaves the current language as it is; the comparison is case-sensitive and the
// first match wins.
bool SetLanguage(std::string tag) {
  TranslationTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  EnsureLoaded(table);
  for (TiXmlElement* e : table.languages)
    if (Attribute(e, "Tag") == tag) {
      table.language = e;
      return true;
    }
  return false;
}

bool SetTextBlock(std::string tag) {
  TranslationTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  EnsureLoaded(table);
  for (TiXmlElement* e : table.blocks)
    if (Attribute(e, "Tag") == tag) {
      table.block = e;
      return true;
    }
  return false;
}

std::string GetLanguageTag() {
  TranslationTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  EnsureLoaded(table);
  return Attribute(table.language, "Tag");
}

UINT GetLanguageCodepage() {
  TranslationTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  EnsureLoaded(table);
  unsigned codepage = 0;
  std::string text = Attribute(table.language, "Codepage");
  // A missing or non-numeric attribute gives 0, which Windows takes as the system's ANSI code
  // page.
  if (std::sscanf(text.c_str(), "%u", &codepage) != 1) codepage = 0;
  return codepage;
}

// Without a match out receives the original text, and an exception on the way counts as no match.
bool TranslateString(std::string text, std::string* out) {
  std::string result = text;
  bool found = false;
  try {
    TranslationTable& table = Table();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    EnsureLoaded(table);
    if (table.language && table.block) {
      const std::string key = AnsiToUtf8(text.c_str());
      const std::string tag = Attribute(table.language, "Tag");
      bool matched = false;
      for (TiXmlElement* var = table.block->FirstChildElement("Var"); var && !matched;
           var = var->NextSiblingElement("Var")) {
        if (Attribute(var, "Tag") != key) continue;
        const TiXmlElement* chosen = nullptr;
        // The last matching String of a Var wins. One without a Text attribute does not count, and
        // if none is left the search goes on to the next Var with the same tag.
        for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
          if (Attribute(s, "Lang") == tag && s->Attribute("Text")) chosen = s;
        if (!chosen) continue;
        unsigned codepage = 0;
        if (std::sscanf(Attribute(table.language, "Codepage").c_str(), "%u", &codepage) != 1) codepage = 0;
        result = Utf8ToCodepage(chosen->Attribute("Text"), codepage);
        matched = true;
      }
      if (matched)
        found = true;
      else
        CLog::Printf(&g_Log, "Can't translate string \"%s\"\n", text.c_str());
    }
  } catch (...) {
    found = false;
    result = text;
  }
  if (out) *out = found ? result : text;
  return found;
}

// A miss returns the text itself, so a caller that must tell the two apart needs TranslateString.
std::string Translate(std::string text) {
  std::string out;
  if (TranslateString(text, &out)) return out;
  return text;
}

std::string AnsiToUtf8(const char* text) {
  return Convert(text, CP_ACP, CP_UTF8);
}

std::string Utf8ToCodepage(const char* utf8, UINT codepage) {
  return Convert(utf8, CP_UTF8, codepage);
}
