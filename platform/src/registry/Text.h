// Text conversions of the registry and the resource directory: code page 1252 (the "ANSI" page of the A
// functions), UTF-16 (how names and text values are kept) and UTF-8 (file system paths, list files).
#pragma once

#include <cstddef>
#include <string>

namespace dmplat::text {

std::u16string Cp1252ToUtf16(const char* s, std::size_t n);
std::u16string Cp1252ToUtf16(const char* s);  // up to its terminating zero
// Characters outside the page become '?', as the ANSI conversion does by default.
std::string Utf16ToCp1252(const char16_t* s, std::size_t n);
std::string Utf16ToCp1252(const std::u16string& s);

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

std::u16string Utf16FromZ(const char16_t* s);  // up to its terminating zero

// Upper case of one code unit for name comparisons: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
char16_t FoldUpper(char16_t c);
std::u16string FoldUpper(const std::u16string& s);

}  // namespace dmplat::text
