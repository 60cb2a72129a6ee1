// The layer's one text codec: code pages 1252 (the "ANSI" page of the A functions) and 1251, UTF-16 (how
// names and text values are kept) and UTF-8 (file system paths, list files), and the upper-case fold of
// names. The Win32 conversion calls, the registry, resources and version blocks all convert through it.
#pragma once

#include <cstddef>
#include <string>

namespace dmplat::text {

enum class CodePage { W1252, W1251 };

// One byte of a single-byte page as a UTF-16 unit; every byte maps to something.
char16_t ByteToUnit(CodePage page, unsigned char b);
// The byte of a code point in the page, or -1 when the page has no such character.
int UnitToByte(CodePage page, char32_t c);

std::u16string Cp1252ToUtf16(const char* s, std::size_t n);
std::u16string Cp1252ToUtf16(const char* s);  // up to its terminating zero
// Characters outside the page become '?', as the ANSI conversion does by default.
std::string Utf16ToCp1252(const char16_t* s, std::size_t n);
std::string Utf16ToCp1252(const std::u16string& s);

// Appends the UTF-16 of UTF-8 bytes. Each maximal invalid part becomes one U+FFFD; with `strict` the
// first invalid part fails the whole call instead.
bool DecodeUtf8(const unsigned char* s, std::size_t n, bool strict, std::u16string* out);
// Appends the UTF-8 of one code point.
void AppendUtf8(char32_t c, std::string* out);

std::u16string Utf8ToUtf16(const std::string& s);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::u16string& s);

std::u16string Utf16FromZ(const char16_t* s);  // up to its terminating zero

// Upper case of one code unit for name comparisons: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
char16_t FoldUpper(char16_t c);
std::u16string FoldUpper(const std::u16string& s);

}  // namespace dmplat::text
