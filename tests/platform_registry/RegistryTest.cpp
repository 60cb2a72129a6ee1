// Registry semantics as callers see them: names, value types and sizes, enumeration, deletion, access.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Checks the registry functions through real calls on a store that is reset before each test. Keys
// made or opened through the fixture's helpers go into a shared list, which is closed at the end;
// a test that closes such a handle itself must take it off the list first. Values are mostly read
// back through two query helpers that return the raw stored bytes, so the comparisons cover
// terminators and exact sizes as well as text.
class Registry : public testing::Test {
 protected:
  void SetUp() override { dmtest::ResetPrefix(); }
  void TearDown() override {
    for (HKEY k : open_) RegCloseKey(k);
  }
  // Creates the missing parents in the path too. EXPECT is used because ASSERT cannot return from
  // a function with a result; on failure the caller gets a null key and the test goes on.
  HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(
        RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    open_.push_back(key);
    return key;
  }
  HKEY Open(HKEY root, const char* path, REGSAM access) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(root, path, 0, access, &key), ERROR_SUCCESS) << path;
    open_.push_back(key);
    return key;
  }
  std::vector<HKEY> open_;
};

// Takes the length explicitly, so zero bytes inside the data are kept.
std::string Bytes(const void* p, std::size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

// Asks for the size with a null buffer, then reads into a buffer of that size. The result keeps a
// stored terminator, so "2" written with its zero comes back as two bytes. Any error of the first
// call, a denied read included, gives "<missing>".
std::string QueryA(HKEY key, const char* name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string data(size, '\0');
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
            ERROR_SUCCESS);
  return data.substr(0, size);
}

// Works like QueryA, but the bytes returned are UTF-16 text for string types. The size counts
// bytes, not characters.
std::string QueryW(HKEY key, const WCHAR* name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
  std::string data(size, '\0');
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size),
            ERROR_SUCCESS);
  return data.substr(0, size);
}

// Low byte first: U+20AC becomes AC 20.
std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

TEST_F(Registry, MissingKeysAndValues) {
  // Starts as a non-null value, so the check for null proves that the failed open cleared it.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nowhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Brindlecove");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "Absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(k, "Absent"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(k, "Absent"), ERROR_FILE_NOT_FOUND);
  // A leading backslash is a malformed path and is reported as such, although the key Software
  // exists by now.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  // The hives are separate trees.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brindlecove", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NamesIgnoreCaseButKeepIt) {
  HKEY created = Create(HKEY_LOCAL_MACHINE, "Software\\Brindlecove\\Duskmire 3D Screensaver");
  DWORD disposition = 0;
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\brindlecove\\DUSKMIRE 3d screensaver", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  // This handle did not come from Create, so it is added by hand to be closed in TearDown.
  open_.push_back(again);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  const char one[] = "1";
  ASSERT_EQ(RegSetValueExA(created, "ShowFPS", 0, REG_SZ, reinterpret_cast<const BYTE*>(one), 2),
            ERROR_SUCCESS);
  const char two[] = "2";
  ASSERT_EQ(RegSetValueExA(again, "SHOWFPS", 0, REG_SZ, reinterpret_cast<const BYTE*>(two), 2),
            ERROR_SUCCESS);
  // Both handles and all three spellings reach one value, so the later write wins. The length 2
  // takes in the stored zero.
  EXPECT_EQ(QueryA(created, "showfps"), std::string("2", 2));

  HKEY parent = Open(HKEY_LOCAL_MACHINE, "software\\BRINDLECOVE", KEY_READ);
  char name[64];
  ASSERT_EQ(RegEnumKeyA(parent, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Duskmire 3D Screensaver");
  DWORD len = sizeof name;
  ASSERT_EQ(RegEnumValueA(created, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "ShowFPS");  // the first spelling stays
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(created, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 1u);
}

struct TypedCase {
  const char* label;
  DWORD type;
  std::string data;
};

TEST_F(Registry, ValueTypesAndSizesRoundTrip) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Types");
  DWORD dword = 0x12345678;
  ULONGLONG qword = 0x0102030405060708ULL;
  // The explicit lengths keep embedded zeros, at which a string built from a bare literal would
  // stop: "a", "bc" and their zeros plus the closing one make 6 bytes. Text stored without a
  // terminator must come back without one, so "abc" stays 3 bytes.
  const TypedCase cases[] = {
      {"sz", REG_SZ, std::string("Duskmire\0", 9)},
      {"empty sz", REG_SZ, std::string("\0", 1)},
      {"sz without terminator", REG_SZ, "abc"},
      {"expand", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"dword", REG_DWORD, Bytes(&dword, 4)},
      {"qword", REG_QWORD, Bytes(&qword, 8)},
      {"binary", REG_BINARY, std::string("\x00\xff\x10\x80", 4)},
      {"none", REG_NONE, ""},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(RegSetValueExA(k, c.label, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    DWORD type = 99, size = 0;
    ASSERT_EQ(RegQueryValueExA(k, c.label, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    EXPECT_EQ(QueryA(k, c.label), c.data);
    // With no data, size() - 1 would wrap round to a huge length.
    if (!c.data.empty()) {
      // A buffer one byte short must fail and still report the full size: for "sz" 8 goes in and 9
      // comes out.
      std::string buf(c.data.size() - 1, '\0');
      DWORD small = static_cast<DWORD>(buf.size());
      EXPECT_EQ(RegQueryValueExA(k, c.label, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &small),
                ERROR_MORE_DATA);
      EXPECT_EQ(small, c.data.size());
    }
  }
  // Text through the W functions is UTF-16; binary data is the same bytes.
  EXPECT_EQ(QueryW(k, u"sz"), Utf16Bytes(std::u16string(u"Duskmire\0", 9)));
  EXPECT_EQ(QueryW(k, u"multi"), Utf16Bytes(std::u16string(u"a\0bc\0\0", 6)));
  EXPECT_EQ(QueryW(k, u"dword"), Bytes(&dword, 4));
}

TEST_F(Registry, AccentedTextThroughAnsiAndWide) {
  HKEY k = Create(HKEY_CURRENT_USER, "Software\\Caf\xe9");  // "Café" in code page 1252
  const char ansi[] = "No\xebl \x80 \x96 ok";               // "Noël € – ok"
  ASSERT_EQ(RegSetValueExA(k, "Cr\xe8me", 0, REG_SZ, reinterpret_cast<const BYTE*>(ansi), sizeof ansi),
            ERROR_SUCCESS);
  const std::u16string wide = u"No\u00ebl \u20ac \u2013 ok";
  // The case folding has to cover accented letters, not just ASCII. The wide text gets a zero
  // added because sizeof counted the terminator of the ANSI text.
  EXPECT_EQ(QueryW(k, u"CR\u00c8ME"), Utf16Bytes(wide + u'\0'));  // the name matches in upper case too
  EXPECT_EQ(QueryA(k, "cr\xe8me"), std::string(ansi, sizeof ansi));

  HKEY viaWide = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\CAF\u00c9", 0, KEY_ALL_ACCESS, &viaWide),
            ERROR_SUCCESS);
  open_.push_back(viaWide);
  const std::u16string text = u"\u00c7a va \u2014 \u0416";  // the Cyrillic letter has no 1252 form
  // The size is in bytes: nine characters and the zero make 20.
  ASSERT_EQ(RegSetValueExW(viaWide, u"W", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  DWORD type = 0;
  // The literal is split because the "a" after \xc7 would be read as another hex digit. The 20
  // bytes of UTF-16 become 10 in code page 1252, with "?" for the letter it lacks.
  EXPECT_EQ(QueryA(k, "w", &type), std::string("\xc7"
                                               "a va \x97 ?\0",
                                               10));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  char name[16];
  ASSERT_EQ(RegEnumKeyA(HKEY_CURRENT_USER, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Software");
  HKEY software = Open(HKEY_CURRENT_USER, "Software", KEY_READ);
  ASSERT_EQ(RegEnumKeyA(software, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Caf\xe9");
}

TEST_F(Registry, DefaultValueHasTheEmptyName) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Default");
  const char text[] = "default";
  ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  EXPECT_EQ(QueryA(k, ""), std::string(text, sizeof text));
  // A null name and an empty one mean the same value, for writing as for reading.
  EXPECT_EQ(QueryA(k, nullptr), std::string(text, sizeof text));
  // Filled beforehand, so the empty string seen later must have been written by the call.
  char name[8] = "x";
  DWORD len = sizeof name;
  ASSERT_EQ(RegEnumValueA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(len, 0u);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(RegDeleteValueA(k, ""), ERROR_SUCCESS);
  EXPECT_EQ(QueryA(k, nullptr), "<missing>");
}

TEST_F(Registry, EnumerationOrderAndEnd) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Order");
  // Each handle is closed here and so taken off the list at once, or TearDown would close it a
  // second time.
  for (const char* sub : {"beta", "Alpha", "gamma", "_under", "Delta"})
    RegCloseKey(Create(k, sub)), open_.pop_back();
  for (const char* value : {"zeta", "Eta", "theta", "alpha"}) {
    DWORD v = 1;
    ASSERT_EQ(RegSetValueExA(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  }
  std::vector<std::string> keys;
  char name[64];
  DWORD i = 0;
  LSTATUS rc;
  while ((rc = RegEnumKeyA(k, i++, name, sizeof name)) == ERROR_SUCCESS) keys.push_back(name);
  EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
  // By upper-case name: '_' (0x5F) sorts after the letters.
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma", "_under"}));

  std::vector<std::string> values;
  for (i = 0;; ++i) {
    // The lengths are both input and output, so they are set afresh for each value; a length left
    // from a short name would make a longer one fail.
    DWORD len = sizeof name, type = 0, data = 0, size = 4;
    rc = RegEnumValueA(k, i, name, &len, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (rc != ERROR_SUCCESS) break;
    EXPECT_EQ(len, std::strlen(name));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(data, 1u);
    values.push_back(name);
  }
  EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(values, (std::vector<std::string>{"zeta", "Eta", "theta", "alpha"}));  // in creation order

  DWORD subKeys = 0, maxSub = 0, count = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &count, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 5u);
  // The longest subkey name is "_under" with 6 characters and the longest value name "theta" with
  // 5; terminators are not counted.
  EXPECT_EQ(maxSub, 6u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxData, 4u);

  // Too small for "gamma" and its zero: ERROR_MORE_DATA; RegEnumKeyEx reports the length without the zero.
  EXPECT_EQ(RegEnumKeyA(k, 3, name, 5), ERROR_MORE_DATA);
  // Six bytes just hold "gamma" and its zero. Below, "zeta" would need five, so a length of 4
  // fails.
  DWORD len = 6;
  EXPECT_EQ(RegEnumKeyExA(k, 3, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(len, 5u);
  len = 4;
  EXPECT_EQ(RegEnumValueA(k, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

TEST_F(Registry, DeleteKeyRefusesKeysWithSubkeys) {
  // Makes Tree, Branch and Leaf in one call; the returned handle is that of Leaf.
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch\\Leaf");
  HKEY tree = Open(HKEY_LOCAL_MACHINE, "Software\\Tree", KEY_ALL_ACCESS);
  EXPECT_EQ(RegDeleteKeyA(tree, "Branch"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Tree"), ERROR_ACCESS_DENIED);
  // A path below the handle works for deletion too, in any case. The same deletion then fails,
  // which shows that the key is gone.
  EXPECT_EQ(RegDeleteKeyA(tree, "BRANCH\\leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(tree, "Branch\\Leaf"), ERROR_FILE_NOT_FOUND);
  // A handle of a deleted key stays dead, even when a key of the same name is made again.
  DWORD v = 0;
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
  Create(HKEY_LOCAL_MACHINE, "Software\\Tree\\Branch\\Leaf");
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_KEY_DELETED);
  // The order matters: Branch can be deleted only once the new Leaf is gone.
  EXPECT_EQ(RegDeleteKeyA(tree, "Branch\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(tree, "Branch"), ERROR_SUCCESS);
  DWORD subKeys = 9;
  ASSERT_EQ(RegQueryInfoKeyA(tree, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  // An empty path names the hive itself, which cannot be deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, AccessRightsOfTheHandle) {
  Create(HKEY_LOCAL_MACHINE, "Software\\Rights");
  // The view flag is accepted beside the access rights and still finds the key that was created
  // without it.
  HKEY readOnly = Open(HKEY_LOCAL_MACHINE, "Software\\Rights", KEY_READ | KEY_WOW64_64KEY);
  HKEY writeOnly = Open(HKEY_LOCAL_MACHINE, "Software\\Rights", KEY_SET_VALUE | KEY_WOW64_64KEY);
  DWORD v = 7, size = 4;
  EXPECT_EQ(RegSetValueExA(readOnly, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegSetValueExA(writeOnly, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
            ERROR_SUCCESS);
  // The refused read must leave v at 7, because v is compared with the stored value further down.
  EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(readOnly, "v"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(readOnly, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(sub, nullptr);
  EXPECT_EQ(QueryA(readOnly, "v"), Bytes(&v, 4));
  // Flushing needs no write access.
  EXPECT_EQ(RegFlushKey(readOnly), ERROR_SUCCESS);

  char name[8];
  // Reading values and listing subkeys are separate rights; this handle has just the first.
  HKEY queryOnly = Open(HKEY_LOCAL_MACHINE, "Software", KEY_QUERY_VALUE);
  EXPECT_EQ(RegEnumKeyA(queryOnly, 0, name, sizeof name), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, InvalidAndClosedHandles) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Handles");
  // The test closes k itself, so the list is emptied to keep TearDown from closing it again.
  open_.clear();
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(k, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegFlushKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // the hives stay usable
  HKEY again = nullptr;
  // Closing the last handle does not remove the key.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Handles", 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  // A data buffer without a size is refused before the name is looked up: "x" does not exist, yet
  // the error is not ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(
      RegQueryValueExA(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&size), nullptr),
      ERROR_INVALID_PARAMETER);
}

}  // namespace
