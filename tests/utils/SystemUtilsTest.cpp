/*
 * Checks the helpers that read string lists, file lists, registry strings, the log path and the
 * processor clock. Most of them share one convention: a failure is reported by the result or in
 * the log, and the caller's output keeps its old value. The registry tests write real values under
 * HKEY_LOCAL_MACHINE, so they need the rights to do so. The log tests set their options through
 * the same registry functions and then write a file to confirm that the path works.
 */
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

typedef std::vector<std::string> Lines;

// Each carriage return and each line feed ends an item, so a Windows line end yields an extra
// empty one: "a\r\nb" becomes "a", "", "b". A text that ends with a separator gets a final empty
// item. Callers have to expect these empty strings.
TEST(StringsFileTest, SplitsAtEveryLineFeedAndCarriageReturn) {
  struct Case {
    std::string text;
    Lines expected;
  };
  const Case cases[] = {
      {"a\r\nb\r\nc", {"a", "", "b", "", "c"}},
      {"a\nb\n", {"a", "b", ""}},
      {"a\rb", {"a", "b"}},
      {"single", {"single"}},
      {"\n", {"", ""}},
      {"x\n\ny", {"x", "", "y"}},
  };
  for (const Case& c : cases) {
    // The old entry must vanish, because the split replaces the list rather than adding to it.
    Lines lines{"old"};
    SplitStringsFileText(c.text.data(), c.text.size(), &lines);
    EXPECT_EQ(lines, c.expected) << c.text;
  }
}

TEST(StringsFileTest, LoadsThroughTheMainStorage) {
  Lines lines{"old"};
  LoadStringsFile("crlf.txt", &lines);
  EXPECT_EQ(lines, (Lines{"line a", "", "line b", "", "line c"}));
  // The name is found by its text and extension in the main storage, and its earlier content in
  // the list is replaced.
  LoadStringsFile("LF.TXT", &lines);
  EXPECT_EQ(lines, (Lines{"a", "b", ""}));
}

// An empty file is treated like a missing one: the list stays as it was and one line goes to the
// log.
TEST(StringsFileTest, MissingOrEmptyFileIsLoggedAndKeepsTheList) {
  for (const char* name : {"missing.txt", "EMPTY.TXT"}) {
    Lines lines{"kept"};
    LoadStringsFile(name, &lines);
    EXPECT_EQ(lines, Lines{"kept"});
    std::string expected = std::string("Error: Failed to open strings file name \"") + name + "\".\n";
    std::string text = g_Log.GetText();
    // Only the end of the log is compared, because g_Log is shared by the whole process and still
    // holds earlier lines.
    EXPECT_EQ(text.compare(text.size() - expected.size(), expected.size(), expected), 0) << text;
  }
}

// Lines that are empty or start with '#' are skipped, which also removes the empty items left by
// Windows line ends. A relative name gets the folder in front, "song.ogg" becoming dir +
// "/song.ogg", while an absolute one stays as it is. Names without an existing file are dropped.
TEST(FileListTest, KeepsExistingFilesInOrder) {
  std::string dir = dmtest::MakeTempDir("filelist");
  std::string other = dmtest::MakeTempDir("filelist-other");
  dmtest::WriteFile(dir + "/song.ogg", "x");
  dmtest::WriteFile(dir + "/dos.ogg", "x");
  dmtest::WriteFile(other + "/absolute.ogg", "x");
  struct Case {
    std::string text;
    Lines expected;
  };
  const Case cases[] = {
      {"# comment\n\nsong.ogg\n" + other + "/absolute.ogg\n", {dir + "/song.ogg", other + "/absolute.ogg"}},
      {"song.ogg\r\ndos.ogg\r\n", {dir + "/song.ogg", dir + "/dos.ogg"}},
      {"missing.ogg\n\n\n#song.ogg", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    CFileList list;
    // Parse returns true only if at least one file was kept.
    EXPECT_EQ(list.Parse(dir + "/", c.text), !c.expected.empty()) << c.text;
    EXPECT_EQ(list.GetItems(), c.expected) << c.text;
  }
  CFileList list;
  list.AddItem("one");
  EXPECT_EQ(list.GetItem(0), "one");
  // An index past the end or below zero gives an empty string, so callers need no range check of
  // their own.
  EXPECT_EQ(list.GetItem(1), "");
  EXPECT_EQ(list.GetItem(-1), "");
  EXPECT_EQ(list.GetCount(), 1);
}

class RegistryStringTest : public testing::Test {
 protected:
  const std::string m_Key = "Software\\RegistryStringTest";
};

TEST_F(RegistryStringTest, WriteThenRead) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, m_Key, "Name", "value text", true), S_OK);
  std::string out = "unchanged";
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, m_Key, "Name", &out, true), S_OK);
  EXPECT_EQ(out, "value text");
  // The value written with true as the last argument is found with false as well.
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, m_Key, "Name", &out, false), S_OK);
}

// An empty string is stored as its terminating zero, which makes it one byte long and distinct
// from a value with no data. Reading the first succeeds and empties the output; reading the second
// succeeds too but leaves the output alone.
TEST_F(RegistryStringTest, EmptyTextIsOneZeroByte) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, m_Key, "Empty", "", true), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_Key.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Empty", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 1u);
  std::string out = "unchanged";
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, m_Key, "Empty", &out, true), S_OK);
  EXPECT_EQ(out, "");
  // A value without any byte leaves the output as it was.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_Key.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "NoBytes", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  RegCloseKey(key);
  out = "unchanged";
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, m_Key, "NoBytes", &out, true), S_OK);
  EXPECT_EQ(out, "unchanged");
}

// Three ways to fail give the same E_FAIL: a value of another type, a missing value and a missing
// key. The output keeps its text, so a caller can fill in a default before reading.
TEST_F(RegistryStringTest, FailuresLeaveTheOutputAlone) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_Key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD number = 7;
  RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  RegCloseKey(key);
  struct Case {
    std::string key, value;
  };
  const Case cases[] = {{m_Key, "Number"}, {m_Key, "Missing"}, {m_Key + "\\Missing", "Name"}};
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, c.key, c.value, &out, true), E_FAIL) << c.value;
    EXPECT_EQ(out, "unchanged");
  }
}

// Deletion is not idempotent: the second call finds no value and returns E_FAIL, as does a call on
// a missing key.
TEST_F(RegistryStringTest, DeleteValue) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, m_Key, "Gone", "x", false), S_OK);
  EXPECT_EQ(DeleteRegistryValue(m_Key, "Gone"), S_OK);
  std::string out;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, m_Key, "Gone", &out, false), E_FAIL);
  EXPECT_EQ(DeleteRegistryValue(m_Key, "Gone"), E_FAIL);
  EXPECT_EQ(DeleteRegistryValue(m_Key + "\\Missing", "Gone"), E_FAIL);
}

// GetLogFilePath takes its options from this registry key, which outlives the test. TearDown
// therefore deletes both values, or a folder or a disabled log set here would reach the next test.
class LogPathTest : public testing::Test {
 protected:
  // The assertion returns only from this helper, so a failed write marks the test as failed but
  // does not stop it.
  void Set(const char* name, const char* value) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, value, true), S_OK);
  }
  void TearDown() override {
    DeleteRegistryValue(kMakerRegistryKey, "LogsRootDir");
    DeleteRegistryValue(kMakerRegistryKey, "DisableLogging");
  }
};

TEST_F(LogPathTest, SystemDirectoryByDefault) {
  char system[2048] = {};
  ASSERT_GT(GetSystemDirectoryA(system, sizeof(system)), 0u);
  std::string path = GetLogFilePath("Duskmire 3D Screensaver");
  EXPECT_EQ(path, std::string(system) + "\\Duskmire 3D Screensaver.log");
  CLogFile log;
  EXPECT_TRUE(log.Open(path.c_str()));
  CLog::Printf(&log, "started\n");
  // The log is still open here, so the text must have reached the file as soon as Printf returns.
  EXPECT_NE(dmtest::ReadFile(std::string(system) + "/Duskmire 3D Screensaver.log").find("started"),
            std::string::npos);
}

// The folder is a Windows path from the registry: with or without its final separator, and with a drive
// letter, the log lands in the same file of that folder.
TEST_F(LogPathTest, LogsRootDirWithOrWithoutSeparator) {
  std::string dir = dmtest::MakeTempDir("logs");
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);  // makes the drive's folder
  // The folder remains from an earlier run, so finding it already there counts as success.
  ASSERT_TRUE(CreateDirectoryA("C:\\Logs", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  char driveLogs[MAX_PATH] = {};
  // The file is read back through the resolved form of the drive path.
  ASSERT_GT(GetFullPathNameA("C:\\Logs", MAX_PATH, driveLogs, nullptr), 0u);
  struct Case {
    std::string root;
    std::string path;    // what GetLogFilePath gives
    std::string folder;  // where the file is then
  };
  // A backslash is added only if the folder does not already end with a separator, and a final
  // forward slash stays: dir + "/" gives dir + "/App.log".
  const Case cases[] = {
      {dir, dir + "\\App.log", dir},
      {dir + "/", dir + "/App.log", dir},
      {dir + "\\", dir + "\\App.log", dir},
      {"C:\\Logs", "C:\\Logs\\App.log", driveLogs},
      {"C:\\Logs\\", "C:\\Logs\\App.log", driveLogs},
  };
  int n = 0;
  for (const Case& c : cases) {
    Set("LogsRootDir", c.root.c_str());
    const std::string path = GetLogFilePath("App");
    EXPECT_EQ(path, c.path) << c.root;
    CLogFile log;
    ASSERT_TRUE(log.Open(path.c_str())) << c.root;
    // Several cases write to the same file, so each line carries its own number and an older line
    // cannot satisfy the search.
    const std::string line = "line " + std::to_string(++n) + "\n";
    CLog::Printf(&log, "%s", line.c_str());
    log.Close();
    EXPECT_NE(dmtest::ReadFile(c.folder + "/App.log").find(line), std::string::npos) << c.root;
  }
}

// An empty path is how GetLogFilePath says that logging is off. The value is compared as text and
// must be exactly "1", so "1 " with a blank and "true" leave logging on.
TEST_F(LogPathTest, OnlyExactlyOneDisablesLogging) {
  struct Case {
    const char* value;
    bool disabled;
  };
  const Case cases[] = {{"1", true}, {"1 ", false}, {"true", false}, {"0", false}, {"", false}};
  for (const Case& c : cases) {
    Set("DisableLogging", c.value);
    EXPECT_EQ(GetLogFilePath("App").empty(), c.disabled) << '"' << c.value << '"';
  }
}

TEST(SystemQueryTest, ProcessorClockIsMeasured) {
  CProcessorClock clock;
  // -1 marks a clock that has not been measured; measuring both stores and returns the speed.
  EXPECT_EQ(clock.m_iMHz, -1);
  int mhz = clock.MeasureCpuSpeed();
  EXPECT_EQ(mhz, clock.m_iMHz);
  EXPECT_GT(mhz, 10);
  // The answer depends on the machine, so only the call itself is exercised.
  Is64BitWindows();
}

}  // namespace
