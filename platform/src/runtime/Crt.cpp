// Windows C runtime names over the host's C library.
#include <mscrt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <platform/Prefix.h>

// Offers Windows C runtime functions under their own names, built on the host's library and
// adjusted where the two differ in limits, return values or termination. The functions keep no
// state of their own. _stat maps the path through HostPath and narrows the host's record;
// _snprintf rests on _vsnprintf, and the case-blind comparisons all end in _strnicmp.
extern "C" int _stat(const char* path, struct _stat* buffer) {
  if (!path || !buffer) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (stat(dmplat::HostPath(path).c_str(), &st) != 0) return -1;
  // The size and time fields are 32 bits wide here, so a value out of range fails as a whole
  // instead of being cut. A file of 2147483648 bytes gets EOVERFLOW.
  if (st.st_size > INT32_MAX || st.st_mtime > INT32_MAX || st.st_mtime < INT32_MIN ||
      st.st_atime > INT32_MAX || st.st_atime < INT32_MIN || st.st_ctime > INT32_MAX ||
      st.st_ctime < INT32_MIN) {
    errno = EOVERFLOW;
    return -1;
  }
  *buffer = {};
  buffer->st_dev = static_cast<std::uint32_t>(st.st_dev);
  // Keeps the low 16 bits only: inode 65537 becomes 1, so equal numbers do not prove the same
  // file.
  buffer->st_ino = static_cast<std::uint16_t>(st.st_ino);
  std::uint16_t mode = 0;
  if (S_ISDIR(st.st_mode)) mode |= _S_IFDIR;
  if (S_ISREG(st.st_mode)) mode |= _S_IFREG;
  if (st.st_mode & S_IRUSR) mode |= _S_IREAD;
  if (st.st_mode & S_IWUSR) mode |= _S_IWRITE;
  // The permission bits are the owner's, not those of the current user. A directory is marked
  // executable whatever its bits say.
  if ((st.st_mode & S_IXUSR) || S_ISDIR(st.st_mode)) mode |= _S_IEXEC;
  buffer->st_mode = mode;
  buffer->st_nlink = static_cast<std::int16_t>(st.st_nlink);
  buffer->st_rdev = static_cast<std::uint32_t>(st.st_rdev);
  buffer->st_size = static_cast<std::int32_t>(st.st_size);
  buffer->st_atime = static_cast<__time32_t>(st.st_atim.tv_sec);
  buffer->st_mtime = static_cast<__time32_t>(st.st_mtim.tv_sec);
  buffer->st_ctime = static_cast<__time32_t>(st.st_ctim.tv_sec);
  return 0;
}

extern "C" int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args) {
  // Measuring uses up a va_list, so it works on a copy and leaves args for the one real formatting
  // pass.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return -1;
  if (static_cast<std::size_t>(length) < count) return std::vsnprintf(buffer, count, format, args);
  // The text does not fit with its zero. The host's function would spend the last byte on a
  // terminator, so the text is formatted aside and cut: with count 3, "hello" stores "hel" and
  // returns -1, while "abc" stores all three letters and returns 3.
  if (count > 0) {
    std::vector<char> whole(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(whole.data(), whole.size(), format, args);
    std::memcpy(buffer, whole.data(), count);  // no terminator, as that runtime does
  }
  return static_cast<std::size_t>(length) == count ? length : -1;
}

extern "C" int _snprintf(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return r;
}

extern "C" int _strnicmp(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // tolower accepts only unsigned char values or EOF, so a negative char must be converted
    // first.
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    // Equal zeros end both strings, so nothing past the terminator is read. The result is the
    // difference of the lowered characters: "abc" against "ABD" gives -1.
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

extern "C" int _stricmp(const char* a, const char* b) {
  // The largest count, so that only a difference or the terminator ends the loop.
  return _strnicmp(a, b, static_cast<std::size_t>(-1));
}
extern "C" int stricmp(const char* a, const char* b) {
  return _stricmp(a, b);
}
extern "C" int strnicmp(const char* a, const char* b, std::size_t count) {
  return _strnicmp(a, b, count);
}

extern "C" char* _strlwr(char* text) {
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

extern "C" char* _strupr(char* text) {
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

extern "C" char* _itoa(int value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) {
    buffer[0] = 0;
    return buffer;
  }
  bool negative = radix == 10 && value < 0;
  // Only radix 10 shows a sign; -1 in radix 16 gives "ffffffff". Negating as unsigned also handles
  // INT_MIN, which has no positive int.
  unsigned int v = negative ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  // Room enough for the 32 digits of radix 2. They come out lowest first and are copied in
  // reverse.
  char digits[40];
  int n = 0;
  // Runs at least once, so 0 gives "0".
  do {
    unsigned int d = v % static_cast<unsigned int>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= static_cast<unsigned int>(radix);
  } while (v);
  char* p = buffer;
  if (negative) *p++ = '-';
  while (n) *p++ = digits[--n];
  *p = 0;
  return buffer;
}

extern "C" __int64 _atoi64(const char* text) {
  return std::strtoll(text, nullptr, 10);
}
