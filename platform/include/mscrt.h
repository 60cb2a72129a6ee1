// Names of the Windows C runtime that the programs use, over the host's C library.
//
// rand/srand are the layer's own (the 15-bit generator of that runtime, one state per thread); they
// replace the C library's for the whole program. RAND_MAX is 0x7fff wherever this header is included.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#undef RAND_MAX
#define RAND_MAX 0x7fff

typedef std::int32_t __time32_t;
typedef std::int64_t __int64;

// struct _stat with 32-bit times and size. glibc turns st_mtime and friends into st_mtim.tv_sec; the
// members are laid out so that both spellings work.
struct _dm_time32 {
  __time32_t tv_sec;
};
struct _stat {
  std::uint32_t st_dev;
  std::uint16_t st_ino;
  std::uint16_t st_mode;
  std::int16_t st_nlink;
  std::int16_t st_uid;
  std::int16_t st_gid;
  std::uint32_t st_rdev;
  std::int32_t st_size;
#if defined(st_mtime)
  _dm_time32 st_atim;
  _dm_time32 st_mtim;
  _dm_time32 st_ctim;
#else
  __time32_t st_atime;
  __time32_t st_mtime;
  __time32_t st_ctime;
#endif
};

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

extern "C" {

// 0, or -1 with errno (ENOENT, EOVERFLOW for a size or time beyond 32 bits, ...). Takes '\' and '/'.
int _stat(const char* path, struct _stat* buffer);

// Writes at most count characters. The result is the length when it fits (with a terminator when there
// is room for one) and -1 when the text is longer than count; no terminator is written then.
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
int _snprintf(char* buffer, std::size_t count, const char* format, ...) __attribute__((format(printf, 3, 4)));

int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, std::size_t count);
int stricmp(const char* a, const char* b);
int strnicmp(const char* a, const char* b, std::size_t count);
char* _strlwr(char* text);
char* _strupr(char* text);

// Radix 2 to 36; negative values get a sign only in radix 10, as in that runtime.
char* _itoa(int value, char* buffer, int radix);
__int64 _atoi64(const char* text);

}  // extern "C"
