// wsprintfA: the window manager's small printf, without floating point and limited to 1024 characters.
#include <winbase.h>
#include <winuser.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Formats text in the manner of printf into a buffer whose size the caller does not pass, so the
// buffer must have room for up to 1024 bytes. wsprintfA forwards to wvsprintfA, which gives Format
// a copy of the argument list. Format collects the output in a string, leaving numbers to snprintf
// and texts to WideToAnsi and Pad, and cuts it to the limit before copying it out. The arguments
// must match the format's types, since nothing can check them.
constexpr std::size_t kMaxOutput = 1024;  // including the terminating zero

std::string WideToAnsi(const WCHAR* text, int precision) {
  // The precision counts UTF-16 units of the source, not bytes of the result, and a negative one
  // means no limit.
  std::u16string w;
  for (const WCHAR* p = text; *p && (precision < 0 || static_cast<int>(w.size()) < precision); ++p)
    w.push_back(*p);
  if (w.empty()) return {};
  // The first call measures and the second converts. If measuring fails, the result is an empty
  // string.
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Text padded with blanks to the width, on the left unless the flags hold '-'.
std::string Pad(std::string text, const std::string& flags, int width) {
  // The width is a minimum: longer text passes through uncut.
  if (static_cast<int>(text.size()) >= width) return text;
  std::size_t pad = static_cast<std::size_t>(width) - text.size();
  if (flags.find('-') != std::string::npos)
    text.append(pad, ' ');
  else
    text.insert(0, pad, ' ');
  return text;
}

int Format(LPSTR out, LPCSTR fmt, va_list args) {
  std::string result;
  // The limit is tested between conversions, so the last one may overshoot it; the cut after the
  // loop deals with that.
  for (const char* p = fmt; *p && result.size() < kMaxOutput - 1;) {
    if (*p != '%') {
      result.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      result.push_back(*p++);
      continue;
    }
    std::string flags;
    while (*p == '-' || *p == '0' || *p == '#') flags.push_back(*p++);
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // -1 stands for no precision at all, while a lone "." means 0, so "%.s" prints no text.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    enum { Default, Short, Long, Wide64 } size = Default;
    if (*p == 'h') {
      size = Short;
      ++p;
    } else if (*p == 'l') {
      size = Long;
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      size = Wide64;
      p += 3;
    }
    char type = *p;
    // The format ended inside a conversion, as in "50%"; what has been collected so far is still
    // written.
    if (!type) break;
    ++p;
    // The specification is rebuilt for snprintf without the original size prefix: "%-5hd" becomes
    // "%-5lld".
    std::string conv = "%" + flags;
    if (width) conv += std::to_string(width);
    if (precision >= 0) conv += "." + std::to_string(precision);
    char buf[kMaxOutput];
    switch (type) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        conv += "ll";
        conv.push_back(type);
        long long value;
        bool isSigned = type == 'd' || type == 'i';
        if (size == Wide64) {
          value = va_arg(args, long long);
        } else {
          // Without I64 each integer is fetched as 32 bits, even with the "l" prefix, because long
          // has 32 bits on Windows. With "h" the low half counts: 0x1FFFF prints as -1 with "%hd"
          // and as 65535 with "%hu".
          unsigned int raw = va_arg(args, unsigned int);
          if (size == Short) raw &= 0xFFFF;
          value = isSigned ? (size == Short ? static_cast<short>(raw) : static_cast<int>(raw))
                           : static_cast<long long>(raw);
        }
        std::snprintf(buf, sizeof buf, conv.c_str(), value);
        result += buf;
        break;
      }
      case 'p': {
        // Pointers are printed in capital hexadecimal digits, filled with zeros to 16 places
        // unless a width is given: 0x1234 becomes 0000000000001234.
        std::snprintf(buf, sizeof buf, ("%0" + std::to_string(width ? width : 16) + "llX").c_str(),
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(args, void*))));
        result += buf;
        break;
      }
      case 'c':
      case 'C': {
        int c = va_arg(args, int);
        // Capital C is wide unless "h" precedes it, and small c is narrow unless "l" does. The
        // string types below follow the same rule.
        bool wide = (type == 'C' && size != Short) || (type == 'c' && size == Long);
        std::string text;
        if (wide) {
          WCHAR w[2] = {static_cast<WCHAR>(c), 0};
          text = WideToAnsi(w, -1);
        } else {
          text.push_back(static_cast<char>(c));
        }
        result += Pad(text, flags, width);
        break;
      }
      case 's':
      case 'S': {
        bool wide = (type == 'S' && size != Short) || (type == 's' && size == Long);
        std::string text;
        if (wide) {
          const WCHAR* w = va_arg(args, const WCHAR*);
          text = w ? WideToAnsi(w, precision) : "(null)";
        } else {
          const char* s = va_arg(args, const char*);
          text = s ? s : "(null)";
          if (precision >= 0 && text.size() > static_cast<std::size_t>(precision))
            text.resize(static_cast<std::size_t>(precision));
        }
        result += Pad(text, flags, width);
        break;
      }
      default:  // not a type: the character itself
        // "%q" prints "q" and takes no argument.
        result.push_back(type);
        break;
    }
  }
  if (result.size() > kMaxOutput - 1) result.resize(kMaxOutput - 1);
  result.copy(out, result.size());
  out[result.size()] = '\0';
  // The count leaves out the terminating zero, so it is at most 1023.
  return static_cast<int>(result.size());
}

}  // namespace

extern "C" {

int wvsprintfA(LPSTR out, LPCSTR fmt, va_list args) {
  if (!out || !fmt) return -1;
  // Format uses up the list it is given; working on a copy leaves the caller's list where it was.
  va_list copy;
  va_copy(copy, args);
  int n = Format(out, fmt, copy);
  va_end(copy);
  return n;
}

int wsprintfA(LPSTR out, LPCSTR fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = wvsprintfA(out, fmt, args);
  va_end(args);
  return n;
}

}  // extern "C"
