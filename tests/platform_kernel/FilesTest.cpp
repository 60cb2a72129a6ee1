// Files and folders: listing, attributes, moving, copying, special folders, path forms.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <platform/Prefix.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Checks Win32 file calls on a temporary folder that SetUp asks for before each test of the
// fixture. Test data is mostly laid down and read back through the dmtest helpers with forward
// slashes, while the calls under test mostly get backslashes, so both spellings must reach the
// same file. A failing call is followed at once by GetLastError where its code matters, because a
// later call may overwrite it. The Folders test needs no such folder and compares the system
// folders with the prefix directory instead.
class Files : public testing::Test {
 protected:
  void SetUp() override {
    // Test names are unique within a suite, so tests of this fixture ask for different folders.
    dir_ = dmtest::MakeTempDir(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Besides naming files for the helpers, this is the form expected back from GetFullPathNameA,
  // which must turn backslashes into forward slashes.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The same file written the way the engine writes it.
  std::string WinPath(const std::string& name) const {
    std::string p = dir_ + "\\" + name;
    return p;
  }
  std::string dir_;
};

// Returns the names in the order the search yields them, so callers can check sorting. When
// attributes is given, values are appended in step with the names: on an empty vector,
// attributes[i] belongs to names[i]. A search that cannot start gives an empty list and leaves its
// error code unchecked.
std::vector<std::string> List(const std::string& pattern, std::vector<DWORD>* attributes = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(data.cFileName);
    if (attributes) attributes->push_back(data.dwFileAttributes);
  } while (FindNextFileA(h, &data));
  // The loop ends on any FALSE, and this code tells a finished listing from a broken one. It is
  // read before FindClose, which could replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  return names;
}

}  // namespace

TEST_F(Files, FindListsDotsFirstThenNamesWithoutRegardToCase) {
  // Five bytes, checked below as nFileSizeLow. The files are also created out of order, so the
  // expected order has to come from sorting.
  ASSERT_TRUE(dmtest::WriteFile(Path("b.xml"), "12345"));
  ASSERT_TRUE(dmtest::WriteFile(Path("A.xml"), ""));
  ASSERT_TRUE(dmtest::WriteFile(Path("c.txt"), ""));
  ASSERT_TRUE(CreateDirectoryA(WinPath("Sub").c_str(), nullptr));
  std::vector<DWORD> attributes;
  // "Sub" shows that case is ignored: sorting by byte value would put the capital S before
  // "b.xml", while here it follows "c.txt".
  EXPECT_EQ(List(WinPath("*"), &attributes),
            (std::vector<std::string>{".", "..", "A.xml", "b.xml", "c.txt", "Sub"}));
  // Indexes follow the list above: 0 is ".", 2 is "A.xml" and 5 is "Sub".
  EXPECT_EQ(attributes[0], static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(attributes[2], static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(attributes[5], static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(List(WinPath("*.XML")), (std::vector<std::string>{"A.xml", "b.xml"}));
  EXPECT_EQ(List(Path("?.txt")), (std::vector<std::string>{"c.txt"}));
  // "*.*" also matches names without a dot, such as "Sub": three files, one folder and the two dot
  // entries make 6.
  EXPECT_EQ(List(WinPath("*.*")).size(), 6u);

  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(WinPath("B.XML").c_str(), &data);  // an exact name, any case
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "b.xml");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  // The high half of a FILETIME grows by one about every seven minutes since 1601, so a
  // present-day time cannot leave it zero.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);

  // Two kinds of nothing: here the folder exists but no name matches, which is "file not found";
  // below, the folder itself is missing, which is "path not found".
  EXPECT_EQ(FindFirstFileA(WinPath("none*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA(WinPath("missing\\*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, MoveFailsWhenTheTargetExists) {
  ASSERT_TRUE(dmtest::WriteFile(Path("values.txt.bak1"), "one"));
  ASSERT_TRUE(dmtest::WriteFile(Path("values.txt.bak2"), "two"));
  // A plain move must not overwrite. Both files are read afterwards to show that the refused call
  // changed neither.
  EXPECT_FALSE(MoveFileA(WinPath("values.txt.bak1").c_str(), WinPath("values.txt.bak2").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(dmtest::ReadFile(Path("values.txt.bak1")), "one");
  EXPECT_EQ(dmtest::ReadFile(Path("values.txt.bak2")), "two");

  // With the target gone the same move succeeds, so the existing target was what stopped it.
  ASSERT_TRUE(DeleteFileA(WinPath("values.txt.bak2").c_str()));
  EXPECT_TRUE(MoveFileA(WinPath("values.txt.bak1").c_str(), WinPath("values.txt.bak2").c_str()));
  EXPECT_EQ(dmtest::ReadFile(Path("values.txt.bak2")), "one");
  EXPECT_EQ(GetFileAttributesA(Path("values.txt.bak1").c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_FALSE(MoveFileA(WinPath("gone").c_str(), WinPath("x").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA(WinPath("gone").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // "other" does not exist yet, so the replace flag must also be accepted when there is nothing to
  // replace.
  EXPECT_TRUE(
      MoveFileExA(WinPath("values.txt.bak2").c_str(), WinPath("other").c_str(), MOVEFILE_REPLACE_EXISTING));
}

TEST_F(Files, CopyAttributesAndFolders) {
  ASSERT_TRUE(dmtest::WriteFile(Path("a"), "data"));
  // The last argument TRUE means fail if the target exists. The first copy creates "b", so the
  // identical second one is refused, with ERROR_FILE_EXISTS where a move gives
  // ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(CopyFileA(WinPath("a").c_str(), WinPath("b").c_str(), TRUE));
  EXPECT_EQ(dmtest::ReadFile(Path("b")), "data");
  EXPECT_FALSE(CopyFileA(WinPath("a").c_str(), WinPath("b").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // Overwriting is allowed here, so the refusal must come from source and target being one file.
  // The two spellings differ in their slash, so comparing the raw strings would not reveal it.
  EXPECT_FALSE(CopyFileA(WinPath("a").c_str(), Path("a").c_str(), FALSE));  // onto itself keeps the data
  EXPECT_EQ(dmtest::ReadFile(Path("a")), "data");

  EXPECT_EQ(GetFileAttributesA(WinPath("a").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(dir_.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA(WinPath("nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The missing part decides the code: a missing last name is "file not found", a missing folder
  // before it is "path not found".
  EXPECT_EQ(GetFileAttributesA(WinPath("no\\nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);

  EXPECT_FALSE(CreateDirectoryA(dir_.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // CreateDirectoryA makes one level and does not create the missing parent "x".
  EXPECT_FALSE(CreateDirectoryA(WinPath("x\\y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The folder exists, so deleting it as a file is denied, not reported as missing.
  EXPECT_FALSE(DeleteFileA(dir_.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  struct _stat st;
  ASSERT_EQ(_stat(WinPath("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  // The exact time is unknown, so a lower bound in Unix seconds is used; a zero or unset time
  // fails it.
  EXPECT_GT(st.st_mtime, 1600000000);
  EXPECT_TRUE(st.st_mode & _S_IFREG);
  EXPECT_EQ(_stat(WinPath("nothing").c_str(), &st), -1);
}

TEST_F(Files, TooLongPathsGiveACleanError) {
  // 300 characters in one name exceed both MAX_PATH (260) and the usual 255-byte limit for a Linux
  // file name.
  std::string longName = WinPath(std::string(300, 'n'));
  WIN32_FIND_DATAA data;
  EXPECT_EQ(GetFileAttributesA(longName.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(FindFirstFileA(longName.c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(CreateDirectoryA(longName.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // "a" is never created in this test, so the move has two reasons to fail. The length error of
  // the target must win over the missing source.
  EXPECT_FALSE(MoveFileA(WinPath("a").c_str(), longName.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(CreateFileA(longName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(Files, FullPathsAndTheCurrentFolder) {
  char buffer[MAX_PATH];
  char* part = nullptr;
  // "sub" does not exist, so "..", like ".", has to be resolved in the text without looking at the
  // disk.
  std::string name = WinPath("sub\\..\\.\\log.txt");
  DWORD n = GetFullPathNameA(name.c_str(), MAX_PATH, buffer, &part);
  EXPECT_EQ(std::string(buffer), Path("log.txt"));
  // On success the length excludes the terminating zero; when the buffer is too small, the
  // returned size includes it. With a 20-character folder, "/log.txt" gives 28 here and 29 in the
  // call with size 4.
  EXPECT_EQ(n, Path("log.txt").size());
  ASSERT_NE(part, nullptr);
  // part points into buffer, so it is compared before buffer is used again.
  EXPECT_STREQ(part, "log.txt");
  EXPECT_EQ(GetFullPathNameA(name.c_str(), 4, buffer, nullptr), Path("log.txt").size() + 1);  // too small

  // The current folder belongs to the whole process, so it is saved here and put back further down
  // for the tests that follow.
  char old[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, old), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  EXPECT_EQ(GetCurrentDirectoryA(MAX_PATH, buffer), dir_.size());
  EXPECT_EQ(std::string(buffer), dir_);
  EXPECT_EQ(GetCurrentDirectoryA(2, buffer), dir_.size() + 1);
  // A relative name is completed from the current folder even though "Tangents" does not exist.
  GetFullPathNameA("Tangents\\x.tbn", MAX_PATH, buffer, nullptr);
  EXPECT_EQ(std::string(buffer), Path("Tangents/x.tbn"));
  ASSERT_TRUE(dmtest::WriteFile(Path("here.txt"), "x"));
  EXPECT_EQ(GetFileAttributesA("here.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(SetCurrentDirectoryA(old));
  EXPECT_FALSE(SetCurrentDirectoryA(Path("nothing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Folders, WindowsFoldersLiveBelowThePrefix) {
  const std::string prefix = dmtest::PrefixDir();
  char buffer[MAX_PATH];
  UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
  EXPECT_EQ(std::string(buffer), prefix + "/drive_c/Windows/System32");
  EXPECT_EQ(n, std::string(buffer).size());
  // Too small a buffer gives the size needed, terminator included. The attribute check that
  // follows reuses buffer, so it passes only if the refused call left a usable path there.
  EXPECT_EQ(GetSystemDirectoryA(buffer, 3), n + 1);
  EXPECT_EQ(GetFileAttributesA(buffer), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  GetWindowsDirectoryA(buffer, MAX_PATH);
  EXPECT_EQ(std::string(buffer), prefix + "/drive_c/Windows");
  GetTempPathA(MAX_PATH, buffer);
  // The temporary folder ends with a slash, unlike the system and Windows folders above.
  EXPECT_EQ(std::string(buffer), prefix + "/drive_c/Temp/");
  // The Windows form of the same folder reaches the same place.
  EXPECT_EQ(GetFileAttributesA("C:\\Windows\\System32"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // The drive letter may have either case. A drive path moves below the prefix, while a relative
  // one just has its slashes turned.
  EXPECT_EQ(dmplat::HostPath("c:\\Temp\\minidump.dmp"), prefix + "/drive_c/Temp/minidump.dmp");
  EXPECT_EQ(dmplat::HostPath("C:\\"), prefix + "/drive_c/");
  EXPECT_EQ(dmplat::HostPath("folder\\name"), "folder/name");

  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_MYPICTURES, FALSE));
  EXPECT_EQ(std::string(buffer), prefix + "/drive_c/Users/User/Pictures");
  EXPECT_EQ(GetFileAttributesA(buffer), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // The create flag is mixed into the folder id and must be separated before the lookup. This call
  // returns an HRESULT, where success is zero, hence the comparison with S_OK instead of a truth
  // test.
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer), S_OK);
  EXPECT_EQ(std::string(buffer), prefix + "/drive_c/Users/User/AppData/Roaming");
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_EQ(std::string(buffer), prefix + "/drive_c/Program Files");
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7f, nullptr, 0, buffer), E_INVALIDARG);

  char fs[32];
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
  EXPECT_STREQ(fs, "NTFS");
  // The call takes the root of a volume; a folder on that volume is refused.
  EXPECT_FALSE(GetVolumeInformationA("C:\\Windows\\", nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs));
}

TEST_F(Files, FileHandlesReadAndWrite) {
  HANDLE h = CreateFileA(WinPath("minidump.dmp").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "MDMP", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  CloseHandle(h);
  h = CreateFileA(WinPath("minidump.dmp").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  // Skipping two of the four bytes leaves "MP". Asking for eight is then a short read that still
  // succeeds, with the count in read.
  EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  // The zero fill ends the text, since ReadFile adds no terminator.
  char buffer[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 2u);
  EXPECT_STREQ(buffer, "MP");
  CloseHandle(h);
  // CREATE_NEW must refuse the file written above. The failure value is INVALID_HANDLE_VALUE, not
  // null.
  EXPECT_EQ(CreateFileA(WinPath("minidump.dmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}
