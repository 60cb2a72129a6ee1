/*
 * Exercises the storage classes on a fresh temporary folder and on the resources built into the
 * test program. Several names exist in both places with different text, so the text that comes
 * back tells which storage answered. The tests go from single storages to chains of them, where a
 * lookup asks the children in order and a file returns to the child that opened it. The last tests
 * pin the file objects themselves, whose disk and resource forms report reads differently, and the
 * shared main storage.
 */
#include <Engine/Utils/Storage.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using Storage::CDiskStorage;
using Storage::CMetaStorage;
using Storage::CResourceStorage;
using Storage::IStorageFile;

// Opens, reads and closes through the same storage, so that a chain can find the child that owns
// the file. A name that does not open gives the text "<missing>", which lets the tests compare
// found and missing files as plain strings.
std::string ReadAll(Storage::IStorage& storage, const char* name) {
  IStorageFile* file = storage.Open(name);
  if (!file) return "<missing>";
  std::string data(static_cast<size_t>(file->GetSize()), '\0');
  file->Read(&data[0], file->GetSize());
  storage.Close(file);
  return data;
}

class StorageTest : public testing::Test {
 protected:
  // RAVEN.SSS and water.xml share their names with resources, while extra.xml and notes.txt exist
  // only in the folder. The ten digits of notes.txt equal their own offsets, which makes the seek
  // and read results easy to check.
  void SetUp() override {
    m_Dir = dmtest::MakeTempDir("storage");
    dmtest::WriteFile(m_Dir + "/RAVEN.SSS", "folder raven");
    dmtest::WriteFile(m_Dir + "/water.xml", "folder water");
    dmtest::WriteFile(m_Dir + "/extra.xml", "folder extra");
    dmtest::WriteFile(m_Dir + "/notes.txt", "0123456789");
    m_Folder.SetPath(m_Dir.c_str());
  }
  std::string m_Dir;
  CDiskStorage m_Folder;
  CResourceStorage m_Resources;
};

TEST_F(StorageTest, ResourceNamesMatchWithoutCase) {
  for (const char* name : {"RAVEN.SSS", "raven.sss", "Raven.Sss", "basic.xml", "BASIC.XML"})
    EXPECT_NE(ReadAll(m_Resources, name), "<missing>") << name;
  EXPECT_EQ(ReadAll(m_Resources, "raven.sss"), "resource raven");
  // The extension is part of the name, so "raven" alone does not find RAVEN.SSS.
  EXPECT_EQ(ReadAll(m_Resources, "raven"), "<missing>");
  EXPECT_EQ(m_Resources.Open(nullptr), nullptr);
}

// The second argument of AddStorage decides the place: true puts the child before those already
// there, false behind them. RAVEN.SSS exists in both, so it changes with the flag. notes.txt and
// basic.xml are reached in the second child after the first has failed.
TEST_F(StorageTest, ChainOrderDecidesWhichCopyOpens) {
  struct Case {
    bool folderAtFront;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {false, "RAVEN.SSS", "resource raven"}, {true, "RAVEN.SSS", "folder raven"},
      {false, "notes.txt", "0123456789"},     {true, "basic.xml", "<effect name=\"basic\"/>"},
      {false, "nothing.bin", "<missing>"},
  };
  for (const Case& c : cases) {
    // A new chain per case keeps the children of the case before out of the order under test.
    CMetaStorage chain;
    chain.AddStorage(&m_Resources, false);
    chain.AddStorage(&m_Folder, c.folderAtFront);
    EXPECT_EQ(ReadAll(chain, c.name), c.expected) << c.name << " front=" << c.folderAtFront;
  }
}

TEST_F(StorageTest, FindListsResourcesFirstThenFolders) {
  CMetaStorage chain;
  chain.AddStorage(&m_Resources, false);
  chain.AddStorage(&m_Folder, false);
  std::vector<std::string> names;
  EXPECT_TRUE(chain.Find(".*\\.xml", &names));
  // The names come child by child in chain order, not sorted over the whole chain. WATER.XML and
  // water.xml are both kept, although either name would open the same file.
  EXPECT_EQ(names, (std::vector<std::string>{"BASIC.XML", "WATER.XML", "extra.xml", "water.xml"}));
}

// The mask is a regular expression that must cover the whole name and ignores case. So "xml" finds
// nothing although WATER.XML contains it, and "raven\.sss" finds RAVEN.SSS.
TEST_F(StorageTest, FindMatchesWholeNamesOnly) {
  struct Case {
    const char* mask;
    std::vector<std::string> resources;
    std::vector<std::string> folder;
  };
  const Case cases[] = {
      {"xml", {}, {}},
      {"WATER\\.XML", {"WATER.XML"}, {"water.xml"}},
      {"raven\\.sss", {"RAVEN.SSS"}, {"RAVEN.SSS"}},
      {"[0-9]+", {"108", "111"}, {}},
      {"notes\\..*", {}, {"notes.txt"}},
      // The folder listing holds its "." and ".." entries as well.
      {"\\.\\.?", {}, {".", ".."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> resources, folder;
    m_Resources.Find(c.mask, &resources);
    m_Folder.Find(c.mask, &folder);
    EXPECT_EQ(resources, c.resources) << c.mask;
    EXPECT_EQ(folder, c.folder) << c.mask;
  }
}

// The result of Find means different things here. Resources return whether a name matched, while a
// folder returns whether it could be searched, so "nothing" gives false for the first and true
// with an empty list for the second. The list may be null when only the result matters.
TEST_F(StorageTest, FindWithoutListAndBadMasks) {
  EXPECT_TRUE(m_Resources.Find(".*\\.sss", nullptr));
  EXPECT_FALSE(m_Resources.Find("nothing", nullptr));
  std::vector<std::string> names;
  EXPECT_FALSE(m_Resources.Find("nothing", &names));
  EXPECT_TRUE(m_Folder.Find("nothing", nullptr));
  EXPECT_TRUE(m_Folder.Find("nothing", &names));
  EXPECT_TRUE(names.empty());
  CDiskStorage missing;
  missing.SetPath((m_Dir + "/no-such-folder").c_str());
  EXPECT_FALSE(missing.Find(".*", &names));
  EXPECT_TRUE(names.empty());
  // An unclosed group is no valid regular expression; both storages answer false instead of
  // letting an error out.
  EXPECT_FALSE(m_Folder.Find("([unclosed", &names));
  EXPECT_FALSE(m_Resources.Find("([unclosed", &names));
}

// A missing separator is added, a forward slash is kept and a final backslash becomes a slash, so
// "data", "data/" and "data\" end as the same "data/".
TEST_F(StorageTest, SetPathEndsWithOneSeparator) {
  const char* inputs[] = {"data", "data/", "data\\"};
  for (const char* input : inputs) {
    CDiskStorage storage;
    storage.SetPath(input);
    EXPECT_EQ(storage.GetPath(), "data/") << input;
  }
  CDiskStorage withSlash;
  withSlash.SetPath((m_Dir + "/").c_str());
  EXPECT_EQ(ReadAll(withSlash, "notes.txt"), "0123456789");
}

TEST_F(StorageTest, CloseIgnoresFilesTheChainDidNotOpen) {
  CMetaStorage chain;
  chain.AddStorage(&m_Folder, false);
  IStorageFile* foreign = m_Folder.Open("notes.txt");
  ASSERT_NE(foreign, nullptr);
  // The chain did not hand this file out, so it must leave it alone; the folder that opened it
  // still closes it below.
  chain.Close(foreign);
  chain.Close(nullptr);
  EXPECT_EQ(foreign->GetSize(), 10);  // still open
  m_Folder.Close(foreign);
}

// The folder stood in front and hid the resource. After its removal RAVEN.SSS comes from the
// resources again, and notes.txt, which only the folder had, is gone.
TEST_F(StorageTest, RemovedStorageIsNoLongerAsked) {
  CMetaStorage chain;
  chain.AddStorage(&m_Resources, false);
  chain.AddStorage(&m_Folder, true);
  chain.RemoveStorage(&m_Folder);
  EXPECT_EQ(ReadAll(chain, "RAVEN.SSS"), "resource raven");
  EXPECT_EQ(ReadAll(chain, "notes.txt"), "<missing>");
}

// Counts the files handed back to it; the folder below does the work.
class CountingStorage : public CDiskStorage {
 public:
  void Close(IStorageFile* file) override {
    ++closed;
    CDiskStorage::Close(file);
  }
  int closed = 0;
};

// A file opened before its storage left the chain still goes back to that storage when the chain closes it.
TEST_F(StorageTest, FilesOfARemovedStorageStillClose) {
  // Declared before the chain, so it is destroyed after it and the chain's pointer to it stays
  // valid.
  CountingStorage folder;
  folder.SetPath(m_Dir.c_str());
  CMetaStorage chain;
  chain.AddStorage(&folder, false);
  IStorageFile* file = chain.Open("notes.txt");
  ASSERT_NE(file, nullptr);
  chain.RemoveStorage(&folder);
  // New lookups no longer reach the folder, yet the chain must still know which storage owns the
  // file opened earlier.
  EXPECT_EQ(chain.Open("notes.txt"), nullptr);
  chain.Close(file);
  EXPECT_EQ(folder.closed, 1);
}

// A folder is no file: a subfolder of the name neither opens nor hides the file of a later child, and the
// folder is given in Windows form as well.
TEST_F(StorageTest, SubfolderDoesNotShadowAFile) {
  const std::string front = dmtest::MakeTempDir("storage-front");
  // A directory with the file's name, placed in the storage that is asked first.
  ASSERT_TRUE(CreateDirectoryA((front + "/notes.txt").c_str(), nullptr));
  CDiskStorage shadow;
  shadow.SetPath(front.c_str());
  EXPECT_EQ(shadow.Open("notes.txt"), nullptr);
  CMetaStorage chain;
  chain.AddStorage(&m_Folder, false);
  chain.AddStorage(&shadow, true);
  EXPECT_EQ(ReadAll(chain, "notes.txt"), "0123456789");

  std::string windowsPath = m_Dir;
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  CDiskStorage backslashes;
  backslashes.SetPath(windowsPath.c_str());
  EXPECT_EQ(ReadAll(backslashes, "notes.txt"), "0123456789");
}

// Read on a disk file returns 1 for a full read and 0 for a short one, not a byte count. GetData
// returns bytes from the current position without moving it, and its block lasts only until the
// next GetData or FreeData.
TEST_F(StorageTest, DiskFileReadsAndGetData) {
  IStorageFile* file = m_Folder.Open("notes.txt");
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  file->Seek(4);
  EXPECT_EQ(file->GetSize(), 10);
  EXPECT_EQ(file->Tell(), 4);
  const char* data = static_cast<const char*>(file->GetData(3));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 3), "456");
  EXPECT_EQ(file->Tell(), 4);
  data = static_cast<const char*>(file->GetData(2));  // frees the first block
  EXPECT_EQ(std::string(data, 2), "45");
  file->FreeData();
  // The position is still 4 after both GetData calls, so this reads "4567" and leaves the position
  // at 8.
  EXPECT_EQ(file->Read(buffer, 4), 1);
  EXPECT_EQ(std::string(buffer, 4), "4567");
  EXPECT_EQ(file->Read(buffer, 5), 0);  // only two bytes were left
  EXPECT_EQ(std::string(buffer, 2), "89");
  m_Folder.Close(file);
}

// Unlike a disk file, a resource file returns the number of bytes read, cut at its end. The text
// "resource raven" has 14 bytes, so from offset 10 a request for 32 gives the 4 bytes "aven".
TEST_F(StorageTest, ResourceFileStaysInsideTheResource) {
  IStorageFile* file = m_Resources.Open("RAVEN.SSS");
  ASSERT_NE(file, nullptr);
  const int size = file->GetSize();
  ASSERT_EQ(size, 14);
  char buffer[64] = {};
  file->Seek(10);
  EXPECT_EQ(file->Read(buffer, 32), 4);
  EXPECT_EQ(std::string(buffer, 4), "aven");
  EXPECT_EQ(file->Tell(), size);
  EXPECT_EQ(file->Read(buffer, 1), 0);
  // Seek clamps to the range 0 to 14: 1000 ends at 14 and -5 at 0.
  file->Seek(1000);
  EXPECT_EQ(file->Tell(), size);
  file->Seek(-5);
  EXPECT_EQ(file->Tell(), 0);
  // From position 0 exactly 14 bytes are there; one more gives null rather than a shorter block.
  EXPECT_NE(file->GetData(size), nullptr);
  EXPECT_EQ(file->GetData(size + 1), nullptr);
  file->Seek(9);
  const char* data = static_cast<const char*>(file->GetData(5));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 5), "raven");
  EXPECT_EQ(file->Tell(), 9);
  // A null buffer or a negative count reads nothing and returns 0.
  EXPECT_EQ(file->Read(nullptr, 3), 0);
  EXPECT_EQ(file->Read(buffer, -3), 0);
  m_Resources.Close(file);
}

// Resources have no time and report 0, as does a name the chain cannot find. The chain therefore
// gives the folder's time for notes.txt although the resources stand first.
TEST_F(StorageTest, FileTimes) {
  CMetaStorage chain;
  chain.AddStorage(&m_Resources, false);
  chain.AddStorage(&m_Folder, false);
  EXPECT_EQ(m_Resources.GetFileTime("RAVEN.SSS"), 0);
  EXPECT_GT(m_Folder.GetFileTime("notes.txt"), 1000000000);
  EXPECT_EQ(chain.GetFileTime("notes.txt"), m_Folder.GetFileTime("notes.txt"));
  EXPECT_EQ(chain.GetFileTime("missing.txt"), 0);
}

TEST(MainStorageTest, StartsWithTheProgramResources) {
  Storage::CMainStorage* main = Storage::GetMainStorage();
  // Repeated calls must return the same object, since its users share one set of children.
  ASSERT_EQ(main, Storage::GetMainStorage());
  EXPECT_EQ(ReadAll(*main, "raven.sss"), "resource raven");
  std::vector<std::string> names;
  // Resources with a number for a name are listed under that number as text.
  EXPECT_TRUE(main->Find("111", &names));
  EXPECT_EQ(names, std::vector<std::string>{"111"});
}

}  // namespace
