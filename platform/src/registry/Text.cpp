/*
 * Converts text between code page 1252, UTF-8 and UTF-16, and folds UTF-16 to upper case for
 * comparing names. UTF-16 is the hub: each conversion goes into or out of it. Input that cannot be
 * represented never causes an error but becomes a substitute, '?' in code page 1252 and U+FFFD in
 * the Unicode forms. The functions keep no state, and the overloads for whole strings delegate to
 * those for a length or a single unit.
 */
#include "registry/Text.h"

namespace dmplat::text {

namespace {

// 0x80..0x9F of code page 1252; the five unassigned bytes map to the C1 controls of the same value.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char ToCp1252(char16_t c) {
  // Outside 0x80 to 0x9F the page equals Latin-1, so only that block needs the table, searched
  // backwards: U+20AC is entry 0 and gives 0x80.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, which gives D83D
    // and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

std::u16string Cp1252ToUtf16(const char* s, std::size_t n) {
  std::u16string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and miss
    // the table range.
    unsigned char b = static_cast<unsigned char>(s[i]);
    out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

std::u16string Cp1252ToUtf16(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return Cp1252ToUtf16(s, n);
}

std::string Utf16ToCp1252(const char16_t* s, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c = s[i];
    // A surrogate pair is one character, so one '?'.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) ++i;
    out.push_back(ToCp1252(c));
  }
  return out;
}

std::string Utf16ToCp1252(const std::u16string& s) {
  return Utf16ToCp1252(s.data(), s.size());
}

// A bad sequence yields one U+FFFD and skips only its first byte, so decoding picks up again at
// the next valid character: E2 82 41 gives two U+FFFD and then 'A'.
std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      // min is the smallest code point that needs this length. It exposes overlong forms such as
      // C0 80, which decodes to 0.
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; ok && k <= extra; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Reverses AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, or U+1F600. A surrogate
      // without its partner falls to the branch below.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // The lead byte takes the top bits and each following byte six more: U+20AC becomes E2 82
      // AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf16FromZ(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return std::u16string(s, n);
}

char16_t FoldUpper(char16_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 0x20) : c;
  // Lower case lies 0x20 above upper case, so 0xE9 gives 0xC9. 0xF7 is the division sign and has
  // no case; 0xFF has its capital outside Latin-1, hence the next line.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Cases alternate here, but which parity is lower case changes by range: 0x101 folds to 0x100,
    // while 0x13A folds to 0x139. Units in neither range, such as 0x138 and 0x149, stay unchanged.
    bool oddIsLower = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool oddIsUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddIsLower && (c & 1)) return static_cast<char16_t>(c - 1);
    if (oddIsUpper && !(c & 1)) return static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  // Final sigma shares its capital with the ordinary sigma 0x3C3, so both spellings compare equal.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// Maps unit by unit, so the length never changes. The order of subkeys rests on this mapping, so
// altering it changes which names collide.
std::u16string FoldUpper(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldUpper(c);
  return out;
}

}  // namespace dmplat::text
