// Translation tables from arbitrary bytes, then lookups on whatever loaded.
#include <Engine/Utils/Translation.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the bytes as language tables, then runs queries with fixed keys and one key of at most 64
// input bytes. Resetting at both ends keeps inputs independent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetLanguages();
  const char* text = reinterpret_cast<const char*>(data);
  LoadLanguagesFromMemory(text, size);
  GetLanguageTag();
  GetLanguageCodepage();
  for (const char* language : {"en", "de", "fr", "ru"}) SetLanguage(language);
  SetTextBlock("Screensaver");
  Translate("Exit");
  Translate(std::string(text, size < 64 ? size : 64));
  ResetLanguages();
  return 0;
}
