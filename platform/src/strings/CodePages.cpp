// MultiByteToWideChar / WideCharToMultiByte for UTF-8, code page 1252 (the ANSI page) and 1251.
#include <cstring>
#include <string>

#include <windows.h>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Bytes 0x80-0x9F of code page 1252; the five unassigned bytes map to the C1 controls of the same value.
const char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes 0x80-0xBF of code page 1251 (0xC0-0xFF are U+0410-U+044F); 0x98 is unassigned.
const char16_t k1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

enum class Page { Utf8, W1252, W1251, Unknown };

Page PageOf(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case 1252:
      return Page::W1252;
    case 1251:
      return Page::W1251;
    case CP_UTF8:
      return Page::Utf8;
    default:
      return Page::Unknown;
  }
}

char16_t ByteToUnit(Page page, unsigned char b) {
  if (b < 0x80) return b;
  if (page == Page::W1252) return b < 0xA0 ? k1252High[b - 0x80] : b;
  return b < 0xC0 ? k1251High[b - 0x80] : static_cast<char16_t>(0x0410 + (b - 0xC0));
}

// The byte of a code point in the page, or -1.
int UnitToByte(Page page, char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (page == Page::W1252) {
    if (c >= 0xA0 && c <= 0xFF) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
      if (k1252High[i] == c) return 0x80 + i;
    return -1;
  }
  if (c >= 0x0410 && c <= 0x044F) return static_cast<int>(0xC0 + (c - 0x0410));
  for (int i = 0; i < 64; ++i)
    if (k1251High[i] == c) return 0x80 + i;
  return -1;
}

// Decodes UTF-8; invalid sequences become U+FFFD (one per maximal invalid part), or fail with `strict`.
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
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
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
      i += k;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return true;
}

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

template <class T>
int Deliver(const T& result, typename T::value_type* buffer, int capacity) {
  int size = static_cast<int>(result.size());
  if (capacity == 0) return size;
  if (size > capacity) {
    std::memcpy(buffer, result.data(), static_cast<std::size_t>(capacity) * sizeof(typename T::value_type));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, result.data(), result.size() * sizeof(typename T::value_type));
  return size;
}

}  // namespace

extern "C" UINT GetACP() {
  return 1252;
}

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                   LPWSTR lpWideCharStr, int cchWideChar) {
  Page page = PageOf(CodePage);
  if (page == Page::Unknown || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) ||
      (cchWideChar > 0 &&
       static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (page == Page::Utf8 ? (dwFlags & ~DWORD{MB_ERR_INVALID_CHARS}) != 0
                         : (dwFlags & ~DWORD{MB_PRECOMPOSED | MB_ERR_INVALID_CHARS}) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  std::u16string result;
  result.reserve(n);
  if (page == Page::Utf8) {
    if (!DecodeUtf8(bytes, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &result)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) result.push_back(ByteToUnit(page, bytes[i]));
  }
  return Deliver(result, lpWideCharStr, cchWideChar);
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                   LPBOOL lpUsedDefaultChar) {
  Page page = PageOf(CodePage);
  if (page == Page::Unknown || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) || (page == Page::Utf8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD allowed = page == Page::Utf8 ? DWORD{WC_ERR_INVALID_CHARS} : DWORD{WC_NO_BEST_FIT_CHARS};
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t n = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(cchWideChar);
  }
  const char fallback = lpDefaultChar ? *lpDefaultChar : '?';
  bool usedDefault = false;
  std::string result;
  result.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = lpWideCharStr[i];
    bool valid = true;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && lpWideCharStr[i + 1] >= 0xDC00 &&
        lpWideCharStr[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (lpWideCharStr[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      valid = false;  // a lone surrogate
    }
    if (page == Page::Utf8) {
      if (!valid) {
        if (dwFlags & WC_ERR_INVALID_CHARS) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
        c = kReplacement;
      }
      AppendUtf8(c, &result);
      continue;
    }
    int b = valid ? UnitToByte(page, c) : -1;
    if (b < 0) {
      usedDefault = true;
      result.push_back(fallback);
    } else {
      result.push_back(static_cast<char>(b));
    }
  }
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return Deliver(result, lpMultiByteStr, cbMultiByte);
}
