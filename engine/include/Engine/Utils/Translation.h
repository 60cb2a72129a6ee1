// The translation table: an XML document of languages and text blocks; the English text is the key.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// The player's translation resource (RT_RCDATA).
const int kTranslationResourceId = 111;

// Loads the table from the file when it exists, else from the RT_RCDATA resource; appends its languages
// and text blocks and makes the first language and block current. False when nothing was added.
bool LoadLanguages(std::string fileName, int resourceId = kTranslationResourceId);
// The same on a document held in memory.
bool LoadLanguagesFromMemory(const char* text, std::size_t size);
// Forgets every loaded document; the next lookup loads the program's table again.
void ResetLanguages();

// Makes the first language with that "Tag" current; false (language kept) when there is none.
bool SetLanguage(std::string tag);
// Makes the first text block with that "Tag" current; false (block kept) when there is none.
bool SetTextBlock(std::string tag);
// The current language's "Tag" ("" when none) and code page (0 when none).
std::string GetLanguageTag();
UINT GetLanguageCodepage();

// The translation of text in the current block and language, in the language's code page.
bool TranslateString(std::string text, std::string* out);
std::string Translate(std::string text);

std::string AnsiToUtf8(const char* text);
std::string Utf8ToCodepage(const char* utf8, UINT codepage);
