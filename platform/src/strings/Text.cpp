// Code pages 1252 and 1251, UTF-8 and UTF-16, and the upper-case fold of names.
#include "strings/Text.h"

namespace dmplat::text {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Bytes 0x80..0x9F of code page 1252; the five unassigned bytes map to the C1 controls of the same value.
const char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes 0x80..0xBF of code page 1251 (0xC0..0xFF are U+0410..U+044F); 0x98 is unassigned.
const char16_t k1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Splits a code point above U+FFFF into two units: 0x1F600 less 0x10000 is 0xF600, whose upper ten
// bits 0x3D give D83D and lower ten bits 0x200 give DE00.
void AppendUtf16(char32_t c, std::u16string* out) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(c));
  }
}

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

char16_t ByteToUnit(CodePage page, unsigned char b) {
  if (b < 0x80) return b;
  if (page == CodePage::W1252) return b < 0xA0 ? k1252High[b - 0x80] : b;
  // In 1251 the top 64 bytes form one straight run, so 0xE9 becomes 0x0410 + 0x29 = U+0439 without
  // a table.
  return b < 0xC0 ? k1251High[b - 0x80] : static_cast<char16_t>(0x0410 + (b - 0xC0));
}

// Inverse of ByteToUnit. It accepts exact matches only and never picks a similar-looking
// character; callers choose the substitute when they get -1.
int UnitToByte(CodePage page, char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (page == CodePage::W1252) {
    if (c >= 0xA0 && c <= 0xFF) return static_cast<int>(c);
    // The index in the table is the offset from byte 0x80: U+20AC sits at index 0 and returns
    // 0x80. U+0081 is found as well, so the unassigned bytes survive a round trip.
    for (int i = 0; i < 32; ++i)
      if (k1252High[i] == c) return 0x80 + i;
    return -1;
  }
  if (c >= 0x0410 && c <= 0x044F) return static_cast<int>(0xC0 + (c - 0x0410));
  // The same search over 64 entries; here U+20AC is at index 8 and returns 0x88.
  for (int i = 0; i < 64; ++i)
    if (k1251High[i] == c) return 0x80 + i;
  return -1;
}

std::u16string Cp1252ToUtf16(const char* s, std::size_t n) {
  std::u16string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(ByteToUnit(CodePage::W1252, static_cast<unsigned char>(s[i])));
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
    char32_t c = s[i];
    // A surrogate pair is one character, so one '?'.
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      ++i;
      out.push_back('?');
      continue;
    }
    int b = UnitToByte(CodePage::W1252, c);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

std::string Utf16ToCp1252(const std::u16string& s) {
  return Utf16ToCp1252(s.data(), s.size());
}

// Reads a lead byte, then its continuation bytes, and appends to out without clearing it. E2 82 AC
// starts with c = 2, grows to 0x82 and ends as 0x20AC. When strict mode fails, the units decoded
// before the bad part remain in out.
bool DecodeUtf8(const unsigned char* s, std::size_t n, bool strict, std::u16string* out) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out->push_back(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t c = 0;
    // The range allowed for the second byte. Some lead bytes narrow it below; later bytes use the
    // full 0x80..0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin over-long forms of ASCII. They keep len
    // at 0, like stray continuation bytes and F5 and above.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no over-long forms
      if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    }
    // Counts the bytes accepted so far, the lead included. It starts at 1 so that even an invalid
    // lead byte moves the loop forward.
    std::size_t k = 1;
    if (len > 0) {
      for (; k < len && i + k < n; ++k) {
        unsigned char t = s[i + k];
        if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
        c = (c << 6) | (t & 0x3F);
      }
    }
    if (len == 0 || k < len) {
      if (strict) return false;
      out->push_back(kReplacement);
      // Skips only the bytes that fitted and looks at the offending one again: E2 82 41 gives one
      // U+FFFD for the first two bytes and then 'A'.
      i += k;
      continue;
    }
    AppendUtf16(c, out);
    i += len;
  }
  return true;
}

// Picks the length by value, so the shortest form is written: U+20AC becomes E2 82 AC. Surrogates
// are not checked here and would come out as three bytes, so callers must replace lone ones first.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  // The result can be ignored because a non-strict decode does not fail; bad bytes turn into
  // U+FFFD.
  DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), false, &out);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // The pair test must come before the lone-surrogate test, which would match the high half of a
    // valid pair too.
    if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;
    }
    AppendUtf8(c, &out);
  }
  return out;
}

std::u16string Utf16FromZ(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return std::u16string(s, n);
}

// Maps one unit to one unit, so folding never changes a name's length. Letters without a
// single-unit capital, such as U+00DF, stay as they are, and so do surrogates.
char16_t FoldUpper(char16_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 0x20) : c;
  // 0xF7 is the division sign, not a letter; subtracting 0x20 would turn it into the
  // multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Case pairs sit side by side in this block, but which of the two is lower case changes along
    // it. U+0101 is odd and folds to U+0100, while U+013A is even and folds to U+0139. U+0138,
    // U+0149, U+0178 and U+017F lie outside both ranges and stay unchanged.
    bool oddIsLower = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool oddIsUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddIsLower && (c & 1)) return static_cast<char16_t>(c - 1);
    if (oddIsUpper && !(c & 1)) return static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  // Final sigma shares its capital with the ordinary sigma; the offset of 0x20 would land on the
  // unassigned U+03A2.
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  // These letters lie 0x50 above their capitals, not 0x20: U+0451 folds to U+0401.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

std::u16string FoldUpper(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldUpper(c);
  return out;
}

}  // namespace dmplat::text
