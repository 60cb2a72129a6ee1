// The program's resource directory: lookup, contents, listing order, errors.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Checks the resource calls against the resources linked into the test program, with fixture files
// as the expected contents. Find calls give a handle, which Contents turns into bytes through
// LoadResource, LockResource and SizeofResource, while the listing tests collect names through
// callbacks. Names and types may be strings or small numbers packed into a pointer, so Text makes
// either kind printable and comparable. Expected lists and error codes depend on exactly which
// resources the program links, so adding one can change several tests.
std::string Fixture(const std::string& name) {
  return dmtest::ReadFile(std::string(DM_FIXTURE_DIR "/") + name);
}

// A numeric id is a pointer value below 65536 and must never be read as a string, so it becomes
// text such as "#10". A null pointer counts as a number too and would give "#0".
std::string Text(LPCSTR s) {
  return IS_INTRESOURCE(s) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(s)) : s;
}

std::string Contents(HRSRC res) {
  HGLOBAL data = LoadResource(nullptr, res);
  const void* p = LockResource(data);
  DWORD size = SizeofResource(nullptr, res);
  // The size decides where the data ends, since resource bytes may contain nulls and need no
  // terminator. The marker keeps a failed lock apart from a resource that is merely empty.
  return p ? std::string(static_cast<const char*>(p), size) : std::string("<null>");
}

// name and type each hold either a string or a packed id; anything that prints them has to go
// through Text.
struct Lookup {
  LPCSTR name;
  LPCSTR type;
  const char* file;
};

TEST(Resources, FindsByNameOrIdWithoutRegardToCase) {
  const Lookup cases[] = {
      {"RAVEN.SSS", RT_RCDATA, "raven.sss"},
      {"raven.sss", RT_RCDATA, "raven.sss"},
      {"Raven.Sss", "#10", "raven.sss"},
      {"aLpHa", RT_RCDATA, "alpha.txt"},
      {MAKEINTRESOURCE(111), RT_RCDATA, "languages.xml"},
      {"#111", RT_RCDATA, "languages.xml"},
      {MAKEINTRESOURCE(123), RT_RCDATA, "allbytes.bin"},  // listed as 0123: decimal, not octal
      {"#123", RT_RCDATA, "allbytes.bin"},
      {MAKEINTRESOURCE(108), "CONTROLFILE", "control.txt"},
      {MAKEINTRESOURCE(108), "controlfile", "control.txt"},
      {"second", "ControlFile", "zulu.txt"},  // from the second list of the program
      {"ZULU", RT_RCDATA, "zulu.txt"},
      {MAKEINTRESOURCE(200), RT_RCDATA, "twohundred.txt"},
      {"thing", MAKEINTRESOURCE(300), "custom.bin"},
      {MAKEINTRESOURCE(5), RT_BITMAP, "picture.bmp"},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(Text(c.name) + " / " + Text(c.type));
    HRSRC res = FindResourceA(nullptr, c.name, c.type);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(Contents(res), Fixture(c.file));
  }
}

TEST(Resources, MissingNameOrTypeGivesNullAndItsError) {
  // The error tells which half of the lookup failed. Id 108 exists, but under CONTROLFILE, so
  // asking for it as RT_RCDATA is a missing name; RAVEN.SSS as RT_ICON is a missing type, because
  // the program has no icons. "#99999" does not fit a 16-bit id and matches no type.
  struct Case {
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  } cases[] = {
      {"NOSUCH", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCE(124), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"#0124", RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"RAVEN.SSS", RT_ICON, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"RAVEN.SSS", "RCDATA", ERROR_RESOURCE_TYPE_NOT_FOUND},  // the name "RCDATA" is not the type 10
      {"RAVEN.SSS", "#99999", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCE(108), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Null is named here because Text would show it as the id 0.
    SCOPED_TRACE((c.name ? Text(c.name) : "null") + " / " + Text(c.type));
    SetLastError(0);
    EXPECT_EQ(FindResourceA(nullptr, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Resources, DataIsExactAndPointsIntoTheProgramImage) {
  HRSRC res = FindResourceA(nullptr, "#123", RT_RCDATA);
  ASSERT_NE(res, nullptr);
  ASSERT_EQ(SizeofResource(nullptr, res), 256u);
  HGLOBAL data = LoadResource(nullptr, res);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(data));
  ASSERT_NE(bytes, nullptr);
  // The fixture holds each byte value once, in order, so a null, a line end or a high byte that
  // was altered or dropped would show at its own position.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], i);
  EXPECT_EQ(LockResource(LoadResource(nullptr, res)), bytes);  // the same bytes each time, never a copy
  Dl_info info{};
  ASSERT_NE(dladdr(bytes, &info), 0);
  // dladdr reports the load address of the object containing the bytes. Its equality with the
  // module handle ties the data to the program itself and not to a heap buffer.
  EXPECT_EQ(info.dli_fbase, static_cast<void*>(GetModuleHandleA(nullptr)));
  // FALSE is the success result of FreeResource.
  EXPECT_FALSE(FreeResource(data));

  HRSRC empty = FindResourceA(GetModuleHandleA(nullptr), "EMPTY", RT_RCDATA);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
  // An empty resource still locks to a real pointer, so callers can tell it from a missing one,
  // for which the find call gives null.
  EXPECT_NE(LockResource(LoadResource(nullptr, empty)), nullptr);
}

TEST(Resources, WideLookup) {
  HRSRC res = FindResourceW(nullptr, u"Raven.SSS", MAKEINTRESOURCEW(10));
  ASSERT_NE(res, nullptr);
  // The narrow and wide calls must return the very same handle, not just equal contents.
  EXPECT_EQ(res, FindResourceA(nullptr, "RAVEN.SSS", RT_RCDATA));
  EXPECT_EQ(FindResourceW(nullptr, u"#108", u"controlFILE"), FindResourceA(nullptr, "#108", "CONTROLFILE"));
  // An accented letter is not folded to its plain form, so this name finds nothing.
  EXPECT_EQ(FindResourceW(nullptr, u"r\u00e4ven.sss", MAKEINTRESOURCEW(10)), nullptr);
}

TEST(Resources, BadHandlesAreRefused) {
  int local = 0;
  // A non-null address that is no resource entry, so a check for null alone would not refuse it.
  auto bogus = reinterpret_cast<HRSRC>(&local);
  SetLastError(0);
  EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(FindResourceA(reinterpret_cast<HMODULE>(&local), "RAVEN.SSS", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Both lists merged: named entries by upper-case name first, then numeric ids ascending.
TEST(Resources, ListsInWindowsOrder) {
  std::vector<std::string> types;
  // The lambdas capture nothing, as they must to become plain callback pointers; the vector
  // travels through the LONG_PTR argument instead.
  ASSERT_TRUE(EnumResourceTypesA(
      nullptr,
      [](HMODULE, LPSTR type, LONG_PTR param) -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(Text(type));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&types)));
  // Ids sort by value: sorted as text, "#10" would come before "#2".
  EXPECT_EQ(types, (std::vector<std::string>{"CONTROLFILE", "#2", "#10", "#300"}));

  struct Case {
    LPCSTR type;
    std::vector<std::string> names;
  } cases[] = {
      {RT_RCDATA, {"ALPHA", "EMPTY", "RAVEN.SSS", "ZULU", "#111", "#123", "#200"}},
      {"ControlFile", {"SECOND", "#108"}},
      {MAKEINTRESOURCE(300), {"THING"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.type));
    std::vector<std::string> names;
    ASSERT_TRUE(EnumResourceNamesA(
        nullptr, c.type,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR param) -> BOOL {
          reinterpret_cast<std::vector<std::string>*>(param)->push_back(Text(name));
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(names, c.names);
  }
}

TEST(Resources, ListingStopsWhenTheCallbackSaysSo) {
  int calls = 0;
  SetLastError(0);
  EXPECT_FALSE(EnumResourceNamesA(
      nullptr, RT_RCDATA,
      [](HMODULE, LPCSTR, LPSTR, LONG_PTR param) -> BOOL { return ++*reinterpret_cast<int*>(param) < 2; },
      reinterpret_cast<LONG_PTR>(&calls)));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));

  calls = 0;
  EXPECT_FALSE(EnumResourceTypesA(
      nullptr, [](HMODULE, LPSTR, LONG_PTR param) -> BOOL { return ++*reinterpret_cast<int*>(param) < 1; },
      reinterpret_cast<LONG_PTR>(&calls)));
  EXPECT_EQ(calls, 1);

  SetLastError(0);
  // The callback would always continue, so the FALSE comes from the missing type, and the error
  // differs from that of a stopped listing.
  EXPECT_FALSE(EnumResourceNamesA(
      nullptr, RT_ICON, [](HMODULE, LPCSTR, LPSTR, LONG_PTR) -> BOOL { return TRUE; }, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// A callback may look resources up while the listing runs.
TEST(Resources, CallbackMayFindResources) {
  std::vector<std::string> contents;
  ASSERT_TRUE(EnumResourceNamesA(
      nullptr, MAKEINTRESOURCE(300),
      [](HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param) -> BOOL {
        // The callback's own arguments are passed straight to the lookup, so the module, type and
        // name it receives must be usable there, even when the type is a number.
        HRSRC res = FindResourceA(module, name, type);
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(res ? Contents(res) : "<missing>");
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&contents)));
  EXPECT_EQ(contents, std::vector<std::string>{Fixture("custom.bin")});
}

}  // namespace
