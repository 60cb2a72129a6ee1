// The program's own VERSION resource read back through GetFileVersionInfoA/VerQueryValueA, other files,
// programs without or with a damaged resource, bad queries and blocks whose lengths lie.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "version/VersionBlock.h"

namespace {

std::string OwnPath() {
  char path[259];
  // The returned length leaves out the terminator. A length equal to the buffer size means the
  // path was cut, hence the strict comparison below.
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, sizeof path);
  return std::string(path, n);
}

// Asks for the size first and then fills a buffer of exactly that size, as a caller of the API
// would. The handle starts at 99, so finding 0 afterwards proves that the call wrote it.
std::vector<unsigned char> ReadOwnVersion() {
  std::string path = OwnPath();
  DWORD handle = 99;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  EXPECT_GT(size, 0u) << GetLastError();
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> buffer(size);
  EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, buffer.data())) << GetLastError();
  return buffer;
}

// Offset of the block whose key is `key` (the first one), found by its UTF-16 text.
std::size_t BlockOffset(const std::vector<unsigned char>& data, const std::u16string& key) {
  std::vector<unsigned char> pattern;
  for (char16_t c : key) {
    pattern.push_back(static_cast<unsigned char>(c & 0xFF));
    pattern.push_back(static_cast<unsigned char>(c >> 8));
  }
  // The terminator is part of the pattern, so a longer key that merely begins with this text does
  // not match.
  pattern.push_back(0);
  pattern.push_back(0);
  // A block starts with three 16-bit words and its key follows at byte 6, so the search starts
  // there and the result steps back by 6: a key found at byte 46 belongs to the block at byte 40.
  // Keys lie on even offsets, which is why it moves two bytes at a time.
  for (std::size_t i = 6; i + pattern.size() <= data.size(); i += 2)
    if (std::memcmp(&data[i], pattern.data(), pattern.size()) == 0) return i - 6;
  ADD_FAILURE() << "no block found";
  return 0;
}

// Stores the low 16 bits of v in little-endian order; higher bits are dropped. Both `at` and `at +
// 1` must lie inside the data.
void PutWord(std::vector<unsigned char>* data, std::size_t at, unsigned v) {
  (*data)[at] = static_cast<unsigned char>(v & 0xFF);
  (*data)[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

TEST(OwnVersion, FixedInformationFieldByField) {
  std::vector<unsigned char> buffer = ReadOwnVersion();
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(buffer.data(), "\\", reinterpret_cast<LPVOID*>(&info), &len)) << GetLastError();
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(info->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
  EXPECT_EQ(info->dwStrucVersion, 0x00010000u);
  // Each DWORD packs two version numbers, the first in the high half: together these two read
  // 2.7.1031.65535. The last is the largest value a word can hold, so a sign extension or a carry
  // into its neighbour would show.
  EXPECT_EQ(info->dwFileVersionMS, (2u << 16) | 7u);
  EXPECT_EQ(info->dwFileVersionLS, (1031u << 16) | 65535u);
  EXPECT_EQ(info->dwProductVersionMS, (3u << 16) | 1u);
  EXPECT_EQ(info->dwProductVersionLS, 9u);
  EXPECT_EQ(info->dwFileFlagsMask, static_cast<DWORD>(VS_FFI_FILEFLAGSMASK));
  EXPECT_EQ(info->dwFileFlags, 0u);
  EXPECT_EQ(info->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_APP));
  // The value lies inside the caller's buffer.
  EXPECT_GE(reinterpret_cast<unsigned char*>(info), buffer.data());
  // info + 1 is one past the structure's last byte, so it may equal the buffer's end but not pass
  // it.
  EXPECT_LE(reinterpret_cast<unsigned char*>(info + 1), buffer.data() + buffer.size());
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF);
  EXPECT_STREQ(text, "2.7");
  // Repeated and trailing separators name the same block.
  VS_FIXEDFILEINFO* again = nullptr;
  // The C literal is two backslashes. The null length pointer also shows that this output is
  // optional, unlike the value pointer, which BadQueries expects to be required.
  EXPECT_TRUE(VerQueryValueA(buffer.data(), "\\\\", reinterpret_cast<LPVOID*>(&again), nullptr));
  EXPECT_EQ(again, info);
}

TEST(OwnVersion, TextsAndTranslation) {
  std::vector<unsigned char> buffer = ReadOwnVersion();
  struct Case {
    const char* query;
    const char* text;
  };
  // The queries change the case of the table key, the string name and the block name in turn,
  // because lookup must ignore case at every level of the path.
  const Case cases[] = {
      {"\\StringFileInfo\\040904b0\\CompanyName", "Brindlecove"},
      {"\\StringFileInfo\\040904B0\\productname", "Duskmire 3D Screensaver"},
      {"\\stringfileinfo\\040904b0\\FileDescription", "Version reader test"},
      {"\\StringFileInfo\\040904b0\\LegalCopyright", "Caf\xE9 \xA9 Brindlecove"},  // code page 1252
      {"\\StringFileInfo\\040904b0\\Comments", "???????"},  // Cyrillic has no 1252 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    char* text = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(buffer.data(), c.query, reinterpret_cast<LPVOID*>(&text), &len));
    EXPECT_STREQ(text, c.text);
    // The length counts the terminator: "Brindlecove" has 11 characters and reports 12. It counts
    // characters of the converted text, not the UTF-16 bytes of the resource.
    EXPECT_EQ(len, std::strlen(c.text) + 1);
    EXPECT_GE(reinterpret_cast<unsigned char*>(text), buffer.data());
    EXPECT_LE(reinterpret_cast<unsigned char*>(text + len), buffer.data() + buffer.size());
  }
  WORD* pairs = nullptr;
  UINT len = 0;
  ASSERT_TRUE(
      VerQueryValueA(buffer.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&pairs), &len));
  // Four bytes are one pair of words, language and code page. 0x0409 and 1200 (0x04B0) are the two
  // halves of the string table's key, 040904b0, so a program can build its string query from this
  // pair.
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(pairs[0], 0x0409);
  EXPECT_EQ(pairs[1], 1200);
}

TEST(OwnVersion, BadQueries) {
  std::vector<unsigned char> buffer = ReadOwnVersion();
  // Each path fails at a different point: another language's table, an unknown string, an unknown
  // top block, a step below a string that has no children, and two keys short by one letter, which
  // a prefix comparison would wrongly accept.
  const char* missing[] = {
      "\\StringFileInfo\\041904b0\\CompanyName",
      "\\StringFileInfo\\040904b0\\NoSuchName",
      "\\NoSuchBlock",
      "\\StringFileInfo\\040904b0\\CompanyName\\Deeper",
      "\\VarFileInfo\\Translatio",
      "\\StringFileInfo\\040904b0\\CompanyNam",
  };
  for (const char* query : missing) {
    SCOPED_TRACE(query);
    // The outputs start with recognisable values, so a failed query that clears or overwrites them
    // is noticed.
    LPVOID value = &buffer;
    UINT len = 77;
    SetLastError(0);
    EXPECT_FALSE(VerQueryValueA(buffer.data(), query, &value, &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(value, &buffer);  // outputs untouched
    EXPECT_EQ(len, 77u);
  }
  // A null block, a null query and a null value pointer are caller errors and get a different code
  // from a name that is not found.
  LPVOID value = nullptr;
  UINT len = 0;
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &len));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(VerQueryValueA(buffer.data(), nullptr, &value, &len));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(VerQueryValueA(buffer.data(), "\\", nullptr, &len));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(OwnVersion, BufferSizeAndArguments) {
  std::string path = OwnPath();
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  // One byte too few must fail as a whole. The 0xAB fill shows that nothing was copied before the
  // size was refused.
  std::vector<unsigned char> small(size - 1, 0xAB);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, small.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  for (unsigned char b : small) ASSERT_EQ(b, 0xAB);
  EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A larger buffer is fine.
  std::vector<unsigned char> large(size + 100);
  EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size + 100, large.data()));
}

TEST(OtherFiles, OnlyTheProgramItselfHasAVersion) {
  std::string own = OwnPath();
  // The same path with backslashes must still be recognised as the program's own file.
  std::string windowsForm = own;
  for (char& c : windowsForm)
    if (c == '/') c = '\\';
  EXPECT_GT(GetFileVersionInfoSizeA(windowsForm.c_str(), nullptr), 0u) << GetLastError();

  const char* prefix = std::getenv("DM_TEST_PREFIX");
  std::string dir = prefix ? prefix : "/tmp";
  // The link has a different path but leads to the same file, so comparing path text alone would
  // not find the version here.
  std::string link = dir + "/own-program-link";
  std::string plain = dir + "/plain-file.txt";
  // A link left by an interrupted run would make symlink fail with EEXIST.
  unlink(link.c_str());
  ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the calls below open it.
  std::ofstream(plain) << "no version here";

  struct Case {
    std::string path;
    DWORD error;  // 0: has the program's version
  };
  // The errors tell apart a file that exists without a version, a missing file in an existing
  // folder, and a missing folder. The 300-character name is longer than MAX_PATH (260) and must be
  // refused for its length, not reported as missing.
  const Case cases[] = {
      {link, 0},
      {plain, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"/bin/sh", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {dir + "/missing.exe", ERROR_FILE_NOT_FOUND},
      {dir + "/no-folder/missing.exe", ERROR_PATH_NOT_FOUND},
      {"", ERROR_PATH_NOT_FOUND},
      {std::string(300, 'a'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetLastError(0);
    DWORD size = GetFileVersionInfoSizeA(c.path.c_str(), nullptr);
    if (c.error == 0) {
      EXPECT_EQ(size, GetFileVersionInfoSizeA(own.c_str(), nullptr));
      continue;
    }
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(GetLastError(), c.error);
    // The buffer is larger than needed, so the second call can fail only because of the file, and
    // it must give the same error as the size query did.
    std::vector<unsigned char> buffer(4096);
    EXPECT_FALSE(GetFileVersionInfoA(c.path.c_str(), 0, 4096, buffer.data()));
    EXPECT_EQ(GetLastError(), c.error);
  }
  unlink(link.c_str());
  unlink(plain.c_str());
}

// Runs a probe program through the shell, quoted so that spaces in its path survive, and returns
// its first output line with the newline. If it cannot be started or prints nothing the result is
// empty, which matches neither expected line.
std::string RunProbe(const char* program) {
  std::string command = std::string("'") + program + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
  pclose(pipe);
  return out;
}

TEST(OtherPrograms, MissingAndDamagedResources) {
  // 1813 is ERROR_RESOURCE_TYPE_NOT_FOUND and 13 is ERROR_INVALID_DATA, so a damaged resource is
  // told apart from an absent one. The probe sets its handle to 7 beforehand; handle=0 therefore
  // shows that it is reset even when the call fails.
  EXPECT_EQ(RunProbe(DM_PROBE_NONE), "size=0 handle=0 error=1813 get=0 error=1813\n");
  EXPECT_EQ(RunProbe(DM_PROBE_DAMAGED), "size=0 handle=0 error=13 get=0 error=13\n");
}

// A copy of the program's buffer with one length changed: the query that passes through it must fail
// with ERROR_INVALID_DATA, and the resource check must refuse it.
TEST(LyingLengths, EveryLieIsCaught) {
  const std::vector<unsigned char> good = ReadOwnVersion();
  // The first word of the data is the root block's own length. The buffer may be longer than that,
  // so the resource check gets this length and not the buffer's size.
  const std::size_t rootLength = dmplat::version::ReadWord(good.data());
  struct Case {
    const char* what;
    const char16_t* block;  // key of the block to change
    std::size_t field;      // 0 wLength, 2 wValueLength, 4 wType, >= 6 a byte offset in the block
    unsigned value;
    const char* query;
  };
  // Two of the numbers come from the layout. 6 + 16 ends the block right after the eight UTF-16
  // characters of "040904b0", leaving out the terminator. In the root, the 6-byte header and the
  // 32-byte key end at 38, which is aligned to 40, so field 40 is the first word of the fixed
  // information, its signature.
  const Case cases[] = {
      {"string beyond its table", u"CompanyName", 0, 0x2000, "\\StringFileInfo\\040904b0\\CompanyName"},
      {"value beyond its block", u"CompanyName", 2, 0x7FFF, "\\StringFileInfo\\040904b0\\CompanyName"},
      {"block shorter than its header", u"StringFileInfo", 0, 4, "\\StringFileInfo\\040904b0\\CompanyName"},
      {"key without terminator", u"040904b0", 0, 6 + 16, "\\StringFileInfo\\040904b0\\CompanyName"},
      {"unknown type", u"Translation", 4, 2, "\\VarFileInfo\\Translation"},
      {"binary value beyond its block", u"Translation", 2, 200, "\\VarFileInfo\\Translation"},
      {"fixed information of the wrong size", u"VS_VERSION_INFO", 2, 40, "\\"},
      {"signature broken", u"VS_VERSION_INFO", 40, 0x1234, "\\"},
      {"zero-length child", u"VarFileInfo", 0, 0, "\\VarFileInfo\\Translation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so exactly one field is wrong at a time.
    std::vector<unsigned char> bad = good;
    std::size_t at = BlockOffset(bad, c.block);
    // The u16string makes this a comparison of text rather than of pointers. The root block always
    // starts the data.
    if (c.block == std::u16string(u"VS_VERSION_INFO")) at = 0;
    PutWord(&bad, at + c.field, c.value);
    LPVOID value = nullptr;
    UINT len = 0;
    SetLastError(0);
    EXPECT_FALSE(VerQueryValueA(bad.data(), c.query, &value, &len));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(dmplat::version::CheckResource(bad.data(), rootLength), 0u);
  }
  // The unchanged resource must pass, or the refusals above would prove nothing.
  EXPECT_EQ(dmplat::version::CheckResource(good.data(), rootLength), rootLength);
}

// Where the root's children of a good resource start and end: a resource cut at one of them (and claiming
// that length) is whole, with a tail too short for a block header, which counts as padding.
std::vector<std::size_t> ChildBoundaries(const std::vector<unsigned char>& good) {
  using dmplat::version::Align4;
  using dmplat::version::ReadWord;
  const std::size_t rootLength = ReadWord(good.data());
  const std::size_t keyBytes = 2 * (std::char_traits<char16_t>::length(u"VS_VERSION_INFO") + 1);
  // The key takes 2 * (15 + 1) = 32 bytes, so the value starts at Align4(6 + 32) = 40. With 52
  // bytes of fixed information the first child starts at 92, and that is the first boundary.
  std::size_t at = Align4(Align4(6 + keyBytes) + ReadWord(good.data() + 2));
  std::vector<std::size_t> out{at};
  while (at + 6 <= rootLength) {
    const std::size_t length = ReadWord(good.data() + at);
    // A zero length would never move `at` forward, and the loop would not end.
    if (length == 0) break;
    at += length;
    // The end is recorded before alignment, because a parent's length may stop there; only the
    // next child has to start on a multiple of 4.
    out.push_back(at);
    at = Align4(at);
  }
  return out;
}

TEST(LyingLengths, TruncatedResources) {
  const std::vector<unsigned char> good = ReadOwnVersion();
  const std::size_t rootLength = dmplat::version::ReadWord(good.data());
  const std::vector<std::size_t> boundaries = ChildBoundaries(good);
  ASSERT_GE(boundaries.size(), 3u);  // the fixed information, StringFileInfo, VarFileInfo
  // The last child must end exactly where the root does. The loop below stops before that size, so
  // only the two earlier boundaries count in it.
  ASSERT_EQ(boundaries.back(), rootLength);
  std::size_t whole = 0;
  for (std::size_t size = 0; size < rootLength; ++size) {
    // Exactly `size` bytes, so a read past them is seen by the sanitizer.
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    // The first word still claims the full length, so every shorter size must be refused.
    ASSERT_EQ(dmplat::version::CheckResource(cut.data(), size), 0u) << size;
    // The same bytes claiming to be whole: each check is against the claimed length.
    if (size >= 2) {
      PutWord(&cut, 0, static_cast<unsigned>(size));
      std::size_t checked = dmplat::version::CheckResource(cut.data(), size);
      bool atBoundary = false;
      // For a boundary at 92 the sizes 92 to 97 are accepted: up to five bytes are left over, and
      // a child header needs six.
      for (std::size_t b : boundaries) atBoundary = atBoundary || (size >= b && size < b + 6);
      EXPECT_EQ(checked, atBoundary ? size : 0u) << size;
      whole += checked == size;
    }
  }
  EXPECT_EQ(whole, 12u);  // six sizes at each of the two inner boundaries
}

TEST(LyingLengths, TextNeedsABufferFromGetFileVersionInfo) {
  const std::vector<unsigned char> good = ReadOwnVersion();
  const std::size_t rootLength = dmplat::version::ReadWord(good.data());
  // The bare resource (no room for the A text): the fixed information is there, the texts are refused.
  std::vector<unsigned char> bare(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(rootLength));
  // Aligns the end and adds four zero bytes: a length of 1001 would give 1004 + 4 = 1008. The
  // fixed information is returned as it stands in the resource, but a string has to be converted
  // and needs space for the result.
  bare.resize(dmplat::version::Align4(rootLength) + 4, 0);
  LPVOID value = nullptr;
  UINT len = 0;
  EXPECT_TRUE(VerQueryValueA(bare.data(), "\\", &value, &len));
  EXPECT_FALSE(VerQueryValueA(bare.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value, &len));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace
