// MultiByteToWideChar / WideCharToMultiByte for UTF-8, code page 1252 (the ANSI page) and 1251.
#include <cstring>
#include <string>

#include <windows.h>

#include "strings/Text.h"

namespace {

using dmplat::text::CodePage;

constexpr char16_t kReplacement = 0xFFFD;

enum class Page { Utf8, W1252, W1251, Unknown };

// CP_ACP, CP_OEMCP and CP_THREAD_ACP all share the 1252 tables, so an OEM conversion gives the
// same bytes as an ANSI one. An unlisted page becomes Unknown, which both conversion calls reject
// before touching any text.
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

CodePage SingleByte(Page page) {
  return page == Page::W1251 ? CodePage::W1251 : CodePage::W1252;
}

// Shared ending of both conversions, counting in units of the target string. Capacity 0 is a size
// query and never touches the buffer. If 5 units meet a capacity of 3, the first 3 are copied, the
// error is set and 0 is returned. No terminator is added here; it arrives only as part of the
// converted input.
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
  // Zero length is an error, and -1 is the only negative length accepted. Source and target must
  // not start at the same address, except in a size query, where the target is unused.
  if (page == Page::Unknown || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) ||
      (cchWideChar > 0 &&
       static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MB_ERR_INVALID_CHARS passes for the single-byte pages too but changes nothing there, since
  // every byte maps to a unit.
  if (page == Page::Utf8 ? (dwFlags & ~DWORD{MB_ERR_INVALID_CHARS}) != 0
                         : (dwFlags & ~DWORD{MB_PRECOMPOSED | MB_ERR_INVALID_CHARS}) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminating zero is counted and converted like any other byte, so the output ends
  // in zero too. An explicit length converts exactly that many bytes.
  std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  std::u16string result;
  result.reserve(n);
  if (page == Page::Utf8) {
    if (!dmplat::text::DecodeUtf8(bytes, n, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &result)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i)
      result.push_back(dmplat::text::ByteToUnit(SingleByte(page), bytes[i]));
  }
  return Deliver(result, lpWideCharStr, cchWideChar);
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                   LPBOOL lpUsedDefaultChar) {
  Page page = PageOf(CodePage);
  // UTF-8 can encode every code point, so a default character or a used-default flag is refused
  // for it.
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
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
    // half that is the last counted unit is treated as lone, because nothing past n is read.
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
      dmplat::text::AppendUtf8(c, &result);
      continue;
    }
    // The single-byte pages hold nothing above U+FFFF, so a pair yields one fallback character,
    // not two.
    int b = valid ? dmplat::text::UnitToByte(SingleByte(page), c) : -1;
    if (b < 0) {
      usedDefault = true;
      result.push_back(fallback);
    } else {
      result.push_back(static_cast<char>(b));
    }
  }
  // Written before delivery, so a size query or a short buffer reports it as well.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return Deliver(result, lpMultiByteStr, cbMultiByte);
}
