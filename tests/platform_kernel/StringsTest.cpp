// Code-page conversions: UTF-8, 1252 and 1251 both ways, sizes and errors.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "strings/Text.h"

namespace {

// Checks code-page conversion in both directions, including the exact sizes, replacement
// characters and error codes. ToWide and FromWide carry most tests: each asks for the size with a
// null buffer, allocates that much, converts, and expects the second call to report the same
// count. A size of 0 gives an empty string, which is also how a failed call looks, so tests of
// errors call the Win32 functions directly. GetLastError has to be read straight after the failing
// call, before another call can change it.
std::u16string ToWide(UINT page, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()), &out[0], n), n);
  }
  return out;
}

// The same two passes in the other direction. usedDefault goes to both calls, so with non-empty
// output the flag the caller sees is that of the real conversion.
std::string FromWide(UINT page, const std::u16string& text, BOOL* usedDefault = nullptr) {
  int n = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              usedDefault);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                                  usedDefault),
              n);
  }
  return out;
}

// One row is checked both ways, so bytes and text must map onto each other without loss; text that
// needs a replacement character cannot be a row here.
struct PageCase {
  UINT page;
  std::string bytes;
  std::u16string text;
};

// The layer has one codec: what the registry, resources and version blocks convert reads the same as what
// the Win32 conversion calls give, for valid and broken text alike.
TEST(CodePages, OneCodecForEveryCaller) {
  // The literal after \x80 is split because 'b' is a hex digit and would become part of the
  // escape. The last entry passes its length, since its leading NUL would otherwise end the string
  // at once.
  const std::string bytes[] = {"plain",
                               "Caf\xC3\xA9",
                               "\xF0\x9F\x8C\x99 moon",
                               "\xE2\x82",  // cut short
                               "\xC0\xAF",
                               "\xED\xA0\x80",
                               "a\x80"
                               "b\xFF",
                               "\xF4\x90\x80\x80",
                               "\xE2\x82\xACx",
                               std::string("\0z", 2)};
  for (const std::string& b : bytes) {
    const std::u16string wide = ToWide(CP_UTF8, b);
    EXPECT_EQ(dmplat::text::Utf8ToUtf16(b), wide) << b;
    // Broken bytes are already U+FFFD in wide, so the two encoders are compared with each other
    // and not with b.
    EXPECT_EQ(dmplat::text::Utf16ToUtf8(wide), FromWide(CP_UTF8, wide)) << b;
    EXPECT_EQ(dmplat::text::Cp1252ToUtf16(b.data(), b.size()), ToWide(1252, b)) << b;
  }
  // The last two texts are a surrogate pair and a high surrogate with no partner.
  const std::u16string texts[] = {u"Caf\u00E9 \u20AC", u"\u041F\u0440", u"\xD83C\xDF19", u"\xD83C lone"};
  for (const std::u16string& t : texts) {
    EXPECT_EQ(dmplat::text::Utf16ToCp1252(t), FromWide(1252, t));
    EXPECT_EQ(dmplat::text::Utf16ToUtf8(t), FromWide(CP_UTF8, t));
  }
  EXPECT_EQ(dmplat::text::Utf8ToUtf16("\xE2\x82"), u"\uFFFD");  // one maximal invalid part, one U+FFFD
  // One character stays one character: U+00DF is left alone instead of growing to "SS", while
  // U+00FF leaves the Latin-1 range and becomes U+0178.
  EXPECT_EQ(dmplat::text::FoldUpper(u"stra\u00DFe \u00E9t\u00E9 \u0434\u043E\u043C \u00FF"),
            u"STRA\u00DFE \u00C9T\u00C9 \u0414\u041E\u041C \u0178");
}

}  // namespace

TEST(CodePages, AccentedAndCyrillicTextBothWays) {
  // The CP_ACP row expects the 1252 reading: 0xE4 is U+00E4, where 1251 would give a Cyrillic
  // letter.
  const PageCase cases[] = {
      {1252, "Caf\xE9 \x80 \x9C\x9F \xDF", u"Caf\u00E9 \u20AC \u0153\u0178 \u00DF"},
      {CP_ACP, "Ge\xE4ndert \x93ja\x94", u"Ge\u00E4ndert \u201Cja\u201D"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xA8\xB8 \xB9",
       u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! \u0401\u0451 \u2116"},
      {CP_UTF8, "Caf\xC3\xA9 \xD0\x9F \xE2\x82\xAC \xF0\x9F\x8C\x99", u"Caf\u00E9 \u041F \u20AC \U0001F319"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWide(c.page, c.bytes), c.text) << c.page;
    EXPECT_EQ(FromWide(c.page, c.text), c.bytes) << c.page;
  }
}

TEST(CodePages, EverySingleBytePageRoundTrips) {
  for (UINT page : {1252u, 1251u}) {
    std::string all;
    // The counter is an int because an unsigned char could never reach 256. Byte 0 is left out.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::u16string wide = ToWide(page, all);
    ASSERT_EQ(wide.size(), all.size());
    // The way back fails if two bytes share one character, so bytes without an assigned character
    // need distinct values too.
    EXPECT_EQ(FromWide(page, wide), all) << page;
  }
}

TEST(CodePages, UnmappableTextUsesTheDefaultCharacter) {
  BOOL used = FALSE;
  EXPECT_EQ(FromWide(1252, u"\u041F\u0440x", &used), "??x");
  EXPECT_TRUE(used);
  EXPECT_EQ(FromWide(1251, u"\u00E9", &used), "?");
  // used is still TRUE from the calls before, so the FALSE below shows that a lossless conversion
  // clears it.
  EXPECT_EQ(FromWide(1252, u"plain", &used), "plain");
  EXPECT_FALSE(used);
  char out[4];
  const char16_t pair[] = u"\U0001F319";
  EXPECT_EQ(WideCharToMultiByte(1252, 0, pair, 2, out, 4, "#", nullptr), 1);  // one character, one byte
  EXPECT_EQ(out[0], '#');
  // UTF-8 takes no default character.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, out, 4, "#", nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePages, SizesTerminatorsAndShortBuffers) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);  // with the terminator
  WCHAR wide[3] = {u'x', u'x', u'x'};
  // Four units are needed and three are there: the result is 0, not the number that would have
  // fitted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  WCHAR exact[4];
  // Length -1 includes the terminator, so three letters and the NUL fill the four places exactly.
  EXPECT_EQ(MultiByteToWideChar(1251, 0, "\xC0\xC1\xC2", -1, exact, 4), 4);
  EXPECT_EQ(exact[2], u'\u0412');
  EXPECT_EQ(exact[3], 0);
  char narrow[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", 1, narrow, 1, nullptr, nullptr), 0);  // needs 2 bytes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Two bytes for U+00E9 and one for the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  // A length of 0 is a parameter error and not an empty text.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "", 0, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(CodePages, InvalidUtf8) {
  EXPECT_EQ(ToWide(CP_UTF8,
                   "a\xFF"
                   "b\xC3"),
            u"a\uFFFDb\uFFFD");
  // The two bytes of the unfinished sequence give one U+FFFD together, and the x after them
  // survives.
  EXPECT_EQ(ToWide(CP_UTF8,
                   "\xE2\x82"
                   "x"),
            u"\uFFFDx");                                              // cut short
  EXPECT_EQ(ToWide(CP_UTF8, "\xC0\xAF"), u"\uFFFD\uFFFD");            // over-long
  // 0xED may only be followed by 0x80 to 0x9F, so 0xA0 does not continue it and each of the three
  // bytes is replaced by itself.
  EXPECT_EQ(ToWide(CP_UTF8, "\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  WCHAR out[8];
  // With the strict flag one bad byte fails the whole call instead of turning into U+FFFD.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, out, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  const char16_t lone[] = {0xD800, u'x'};
  // EF BF BD is U+FFFD in UTF-8: the lone surrogate is replaced and the x is kept.
  EXPECT_EQ(FromWide(CP_UTF8, std::u16string(lone, 2)), "\xEF\xBF\xBDx");
  char bytes[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, bytes, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}
