// C runtime streams by Windows path, their sync, and renames that return once they are on the disk.
#include <gtest/gtest.h>
#include <mscrtio.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"

namespace {

// Checks the C runtime stream calls and MoveFileExA on real files in temporary folders. Files are
// prepared or read back through dmtest by their host path, while the calls under test mostly get
// the same path through Backslashes, which turns each slash around. A result that agrees on both
// sides shows that the two spellings mean one file.
std::string Backslashes(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(CrtFiles, StreamsOpenByWindowsPathAndRefuseFolders) {
  const std::string dir = dmtest::MakeTempDir("crt-files");
  const std::string name = Backslashes(dir + "/a.txt");
  std::FILE* out = _fsopen(name.c_str(), "wt", _SH_DENYWR);
  ASSERT_NE(out, nullptr);
  ASSERT_GE(std::fputs("line\n", out), 0);
  // The order matters: fflush hands the stream's buffer to the system, and _commit then has the
  // system write it to disk. The other way round, _commit would miss the text still in the buffer.
  EXPECT_EQ(std::fflush(out), 0);
  EXPECT_EQ(_commit(_fileno(out)), 0);
  EXPECT_EQ(std::fclose(out), 0);
  EXPECT_EQ(dmtest::ReadFile(dir + "/a.txt"), "line\n");

  // A drive letter stands for its folder below the prefix, as in every file call of the layer.
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  std::FILE* drive = _fsopen("C:\\crt-file.txt", "w", _SH_DENYNO);
  ASSERT_NE(drive, nullptr);
  std::fclose(drive);
  EXPECT_NE(GetFileAttributesA("C:\\crt-file.txt"), INVALID_FILE_ATTRIBUTES);

  struct Case {
    const char* what;
    std::string path;
    const char* mode;
    int share;
    int error;
  } cases[] = {
      {"a folder", Backslashes(dir), "rb", _SH_DENYNO, EACCES},
      {"a missing file", Backslashes(dir + "/missing.txt"), "rb", _SH_DENYNO, ENOENT},
      {"an unknown share flag", name, "rb", 0x55, EINVAL},
      {"an empty name", "", "rb", _SH_DENYNO, EINVAL},
  };
  for (const Case& c : cases) {
    // Cleared on each pass, so a value left by the previous case cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(_fsopen(c.path.c_str(), c.mode, c.share), nullptr) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  errno = 0;
  EXPECT_EQ(_fileno(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_commit(-1), -1);
}

TEST(CrtFiles, WriteThroughMoveReplacesInOneStep) {
  const std::string dir = dmtest::MakeTempDir("crt-move");
  ASSERT_TRUE(dmtest::WriteFile(dir + "/new.tmp", "new"));
  ASSERT_TRUE(dmtest::WriteFile(dir + "/values.txt", "old"));
  // Both files exist beforehand; afterwards the target holds the new text and the source name is
  // gone.
  EXPECT_TRUE(MoveFileExA(Backslashes(dir + "/new.tmp").c_str(), Backslashes(dir + "/values.txt").c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(dmtest::ReadFile(dir + "/values.txt"), "new");
  EXPECT_EQ(GetFileAttributesA((dir + "/new.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  // Without the replace flag an existing target stays, write-through or not.
  ASSERT_TRUE(dmtest::WriteFile(dir + "/other.tmp", "other"));
  EXPECT_FALSE(
      MoveFileExA((dir + "/other.tmp").c_str(), (dir + "/values.txt").c_str(), MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The refused move must leave the content from the first move in place.
  EXPECT_EQ(dmtest::ReadFile(dir + "/values.txt"), "new");
}

}  // namespace
