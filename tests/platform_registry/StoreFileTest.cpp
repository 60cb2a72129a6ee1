// The store file: persistence across processes, concurrent writers, crash leftovers, damaged files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "registry/Store.h"

namespace fs = std::filesystem;

namespace {

// Drives the registry calls against the one file that backs them, with forked children standing in
// for other processes. Spawn runs a body in a child and Wait turns its end into a number, where 0
// means every check held; the children write and read with the same SetDword and GetDword as the
// parent. The fixture resets the prefix before each test, because the tests look at the store file
// itself and at the names beside it. The later tests put broken bytes in the store's place or call
// Serialize and Parse directly.
const char kKey[] = "Software\\Brindlecove\\Duskmire 3D Screensaver";

std::string StorePath() {
  return dmtest::PrefixDir() + "/Registry/registry.dat";
}

// Runs body in a child process; its exit code says whether every check there held. With a gate (a pipe),
// the child starts once the parent closes the gate's write end.
pid_t Spawn(const std::function<bool()>& body, const int* gate = nullptr) {
  // The child starts as a copy of this process, including any store state already held in memory.
  // Its body returns a bool because a gtest failure recorded in the child would never reach the
  // parent's results.
  pid_t pid = fork();
  if (pid == 0) {
    if (gate) {
      // The child inherited its own copy of the write end. While that copy stayed open, the read
      // below could never see the end of the pipe and the child would wait for itself forever.
      close(gate[1]);
      char c;
      // Nothing is ever written to the gate: read returns 0 once the last write end is closed,
      // which ends the loop. Only a failed read, such as one interrupted by a signal, is tried
      // again.
      while (read(gate[0], &c, 1) < 0) {
      }
    }
    // _exit skips the exit handlers and the stdio buffers copied from the parent, so the child
    // can't run gtest's shutdown or print buffered output twice.
    _exit(body() ? 0 : 1);
  }
  return pid;
}

// Gives the child's exit code, 128 if a signal ended it and -1 if waiting failed, so a crash can't
// pass for the 0 that the tests expect.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool SetDword(HKEY root, const std::string& path, const std::string& name, DWORD value) {
  HKEY key = nullptr;
  // Creates the key when it is missing and opens it otherwise, so a test needs no setup step
  // before its first write.
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LSTATUS rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// Returns the error of whichever step failed. ERROR_FILE_NOT_FOUND can therefore mean a missing
// key as well as a missing value, and when the key can't be opened *value keeps what the caller
// put there.
LSTATUS GetDword(HKEY root, const std::string& path, const std::string& name, DWORD* value) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD size = 4;
  rc = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return rc;
}

class StoreFile : public testing::Test {
 protected:
  void SetUp() override { dmtest::ResetPrefix(); }
};

TEST_F(StoreFile, ChangesPersistAndReachOtherProcesses) {
  ASSERT_TRUE(SetDword(HKEY_LOCAL_MACHINE, kKey, "Parent", 1));
  DWORD v = 0;
  ASSERT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Parent", &v), ERROR_SUCCESS);  // cached here now

  // The child must read the parent's 1, then add a value and overwrite the existing one. The
  // parent has to see both changes, although it has already read Parent as 1.
  pid_t child = Spawn([] {
    DWORD seen = 0;
    return GetDword(HKEY_LOCAL_MACHINE, kKey, "Parent", &seen) == ERROR_SUCCESS && seen == 1 &&
           SetDword(HKEY_LOCAL_MACHINE, kKey, "Child", 2) && SetDword(HKEY_LOCAL_MACHINE, kKey, "Parent", 3);
  });
  ASSERT_EQ(Wait(child), 0);
  ASSERT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Child", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2u);
  ASSERT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Parent", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 3u);

  // A handle opened before the other process wrote sees the new state too.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  child = Spawn([] { return SetDword(HKEY_LOCAL_MACHINE, kKey, "Late", 4); });
  ASSERT_EQ(Wait(child), 0);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "Late", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 4u);
  RegCloseKey(key);

  // A deletion by another process is seen as well.
  child = Spawn([] {
    HKEY k = nullptr;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS &&
           RegDeleteValueA(k, "Child") == ERROR_SUCCESS && RegCloseKey(k) == ERROR_SUCCESS;
  });
  ASSERT_EQ(Wait(child), 0);
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Child", &v), ERROR_FILE_NOT_FOUND);
}

TEST_F(StoreFile, TwoWritersAtOnceLoseNothing) {
  constexpr int kValues = 60;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  auto writer = [](const char* prefix, HKEY root) {
    // The inner lambda copies prefix and root, because the outer call has returned by the time
    // Spawn runs it.
    return [prefix, root] {
      for (int i = 0; i < kValues; ++i) {
        // The remainder spreads the writes over three subkeys, so each is overwritten 20 times: b2
        // receives 2, 5, and so on up to 59.
        std::string sub = std::string(kKey) + "\\" + prefix + std::to_string(i % 3);
        if (!SetDword(HKEY_LOCAL_MACHINE, kKey, prefix + std::to_string(i), static_cast<DWORD>(i)) ||
            !SetDword(root, sub, "n", static_cast<DWORD>(i)))
          return false;
      }
      return true;
    };
  };
  pid_t a = Spawn(writer("a", HKEY_LOCAL_MACHINE), gate);
  pid_t b = Spawn(writer("b", HKEY_CURRENT_USER), gate);
  close(gate[0]);
  // The gate opens only when no process holds a write end. The children close theirs before
  // reading, so this close is the last one needed.
  close(gate[1]);  // both start now
  ASSERT_EQ(Wait(a), 0);
  ASSERT_EQ(Wait(b), 0);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0, subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Both writers put their numbered values into the same key: a0 to a59 and b0 to b59 make 120. If
  // one writer saved a tree read before the other's change, values would be missing here.
  EXPECT_EQ(values, 2u * kValues);
  // Only writer a has its subkeys under this root; those of writer b go to HKEY_CURRENT_USER.
  EXPECT_EQ(subKeys, 3u);
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < kValues; ++i) {
      // 999 lies outside the written range of 0 to 59, so a read that stored nothing can't match.
      DWORD v = 999;
      ASSERT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, prefix + std::to_string(i), &v), ERROR_SUCCESS);
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  DWORD v = 0;
  EXPECT_EQ(GetDword(HKEY_CURRENT_USER, std::string(kKey) + "\\b2", "n", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, static_cast<DWORD>(kValues - 1));
}

// A writer that died between writing its temporary file and the rename leaves only that file behind.
TEST_F(StoreFile, LeftoverTemporaryFileIsIgnoredAndCleared) {
  ASSERT_TRUE(SetDword(HKEY_LOCAL_MACHINE, kKey, "Kept", 1));
  const std::string before = dmtest::ReadFile(StorePath());

  // The dead writer's file holds a complete, different tree; it was never renamed, so it never counts.
  dmplat::registry::Store other;
  other.hives[2].AddSubkey(u"Phantom", other.nextId++, 0);
  const std::string leftover = StorePath() + ".tmp.999999";
  ASSERT_TRUE(dmtest::WriteFile(leftover, dmplat::registry::Serialize(other)));
  ASSERT_TRUE(dmtest::WriteFile(StorePath() + ".tmp.1", "half a fi"));

  pid_t child = Spawn([] {
    HKEY k = nullptr;
    DWORD v = 0;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Phantom", 0, KEY_READ, &k) == ERROR_FILE_NOT_FOUND &&
           GetDword(HKEY_LOCAL_MACHINE, kKey, "Kept", &v) == ERROR_SUCCESS && v == 1;
  });
  ASSERT_EQ(Wait(child), 0);
  // Reading must leave the store byte for byte as it was, leftovers or not.
  EXPECT_EQ(dmtest::ReadFile(StorePath()), before);

  // The next write is what has to clear the leftovers, both the complete one and the fragment.
  ASSERT_TRUE(SetDword(HKEY_LOCAL_MACHINE, kKey, "Next", 2));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(StorePath() + ".tmp.1"));
  DWORD v = 0;
  EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Kept", &v), ERROR_SUCCESS);
  // Looks at the whole folder, so a temporary file left by this write itself would be caught too.
  for (const auto& entry : fs::directory_iterator(dmtest::PrefixDir() + "/Registry"))
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

struct Damage {
  const char* label;
  std::function<std::string(const std::string&)> apply;
};

TEST_F(StoreFile, DamagedStoreIsReportedAndSetAside) {
  const Damage cases[] = {
      {"truncated", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
      {"one byte changed",
       [](const std::string& s) {
         std::string d = s;
         // Flips a single bit and keeps the length, so a check of sizes alone could not notice the
         // damage.
         d[d.size() / 2] ^= 0x20;
         return d;
       }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"foreign", [](const std::string&) { return std::string("REGEDIT4\r\n[HKEY_LOCAL_MACHINE]\r\n"); }},
      {"trailing bytes", [](const std::string& s) { return s + "x"; }},
  };
  int round = 0;
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.label);
    // Each round needs a new prefix: the round before leaves a .damaged file, and with that name
    // taken the next damaged store would get a different one.
    dmtest::ResetPrefix();
    ASSERT_TRUE(SetDword(HKEY_LOCAL_MACHINE, kKey, "Value", 5));
    const std::string damaged = c.apply(dmtest::ReadFile(StorePath()));
    // Another process damages the file, so this one's cached tree is stale and must not stand in for it.
    pid_t child = Spawn([&] {
      // The bytes are written under another name and renamed over the store, so the file is
      // replaced in one step.
      return dmtest::WriteFile(StorePath() + ".new", damaged) &&
             rename((StorePath() + ".new").c_str(), StorePath().c_str()) == 0;
    });
    ASSERT_EQ(Wait(child), 0);

    testing::internal::CaptureStderr();
    DWORD v = 0;
    // Only the first read reports the corruption. By then the file has been moved aside, so the
    // second read below finds an empty registry and writing works again.
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Value", &v), ERROR_REGISTRY_CORRUPT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("registry.dat is damaged"), std::string::npos) << err;
    EXPECT_NE(err.find("registry.dat.damaged"), std::string::npos) << err;

    EXPECT_FALSE(fs::exists(StorePath()));
    EXPECT_EQ(dmtest::ReadFile(StorePath() + ".damaged"), damaged);  // kept as it was
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Value", &v), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(SetDword(HKEY_LOCAL_MACHINE, kKey, "Fresh", 6));
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, kKey, "Fresh", &v), ERROR_SUCCESS);
    ++round;
  }
  EXPECT_EQ(round, 5);
}

TEST_F(StoreFile, SecondDamagedFileDoesNotReplaceTheFirst) {
  // No registry write comes first in this test, so it makes the folder itself.
  fs::create_directories(dmtest::PrefixDir() + "/Registry");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dmtest::WriteFile(StorePath(), "broken " + std::to_string(i)));
    testing::internal::CaptureStderr();
    DWORD v = 0;
    // Each pass must fail anew: the first moves "broken 0" away, which frees the store's name for
    // "broken 1".
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, "Software", "x", &v), ERROR_REGISTRY_CORRUPT);
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(dmtest::ReadFile(StorePath() + ".damaged"), "broken 0");
  EXPECT_EQ(dmtest::ReadFile(StorePath() + ".2.damaged"), "broken 1");
}

TEST_F(StoreFile, ParserRoundTripsAndChecksLengths) {
  dmplat::registry::Store store;
  dmplat::registry::Key* k = store.hives[1].AddSubkey(u"Caf\u00e9", store.nextId++, 1234);
  // The explicit length keeps the null bytes, which a plain C string would cut off. The empty
  // name, the accented key name and the 300 bytes, more than a one-byte length can hold, cover the
  // awkward cases of the format.
  k->values.push_back({u"", REG_SZ, std::string("x\0\0\0", 4)});
  k->values.push_back({u"Bin", REG_BINARY, std::string(300, '\xab')});
  k->AddSubkey(u"Deeper", store.nextId++, 5);
  const std::string bytes = dmplat::registry::Serialize(store);

  dmplat::registry::Store back;
  std::string reason;
  ASSERT_TRUE(dmplat::registry::Parse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                      &back, &reason))
      << reason;
  // Comparing the serialized bytes covers every stored field without listing them, and needs
  // Serialize to give the same bytes for the same tree.
  EXPECT_EQ(dmplat::registry::Serialize(back), bytes);
  // Every shorter prefix of a good file is refused.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // Each cut gets a fresh store, so nothing parsed from a shorter prefix carries over. The first
    // cut, n = 0, is empty input.
    dmplat::registry::Store s;
    EXPECT_FALSE(
        dmplat::registry::Parse(reinterpret_cast<const unsigned char*>(bytes.data()), n, &s, &reason))
        << n;
  }
}

}  // namespace
