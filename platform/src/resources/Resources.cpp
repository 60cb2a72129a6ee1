// The program's resource directory, merged from the tables the build generated (one per resource list),
// and the FindResource/LoadResource/... family over it. The data is never copied: LockResource points into
// the program image.
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <platform/ResourceTable.h>
#include <winerror.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "strings/Text.h"
#include "resources/Modules.h"

namespace dmplat {
namespace {

// A type or a name: a numeric id, or an upper-case UTF-8 name.
struct ResKey {
  // Selects which of the other two fields counts: id when true, name when false. The comparisons
  // ignore the one not in use.
  bool numeric = false;
  unsigned id = 0;
  std::string name;
};

bool KeyLess(const ResKey& a, const ResKey& b) {
  if (a.numeric != b.numeric) return !a.numeric;  // names first, then ids
  // Names compare by bytes and ids by value, so a sorted list runs "ICON", "MAIN", 1, 20.
  return a.numeric ? a.id < b.id : a.name < b.name;
}
bool KeyEqual(const ResKey& a, const ResKey& b) {
  return a.numeric == b.numeric && (a.numeric ? a.id == b.id : a.name == b.name);
}

// Leaves bytes outside a to z alone, so multi-byte UTF-8 characters survive. Both the table's
// names and the caller's pass through here, which makes lookups ignore ASCII case.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

struct Named {
  ResKey key;
  // Points into Directory::pool or is the id itself, so copies of a Named share it and own
  // nothing.
  LPSTR arg;  // what a listing callback gets: MAKEINTRESOURCE(id), or the name in code page 1252
};

struct TypeIndex {
  Named type;
  // Not empty once Build is done: a type is added only together with its first entry.
  std::vector<std::pair<Named, const ResourceEntry*>> names;
};

struct Directory {
  // Guards all the fields below. MakeNamed, Build and FindType do not lock, so their callers must
  // hold it.
  std::mutex mutex;
  std::vector<std::pair<const ResourceEntry*, std::size_t>> tables;
  // False until the first lookup and again after each registration; Build does nothing while it is
  // true.
  bool built = false;
  std::vector<TypeIndex> types;
  std::unordered_set<const ResourceEntry*> known;
  std::deque<std::string> pool;  // listing names; append-only so their pointers stay valid

  Named MakeNamed(const char* text, unsigned id) {
    Named n;
    if (text) {
      n.key.name = UpperAscii(text);
      // The parameter named text does not hide the namespace here, because a name before "::" is
      // looked up among namespaces and types only.
      pool.push_back(text::Utf16ToCp1252(text::Utf8ToUtf16(n.key.name)));
      n.arg = pool.back().data();
    } else {
      n.key.numeric = true;
      n.key.id = id;
      n.arg = MAKEINTRESOURCEA(id);
    }
    return n;
  }

  void Build() {
    if (built) return;
    // The pool is not cleared with these: callers may still hold pointers into it from an earlier
    // listing, so a rebuild adds fresh copies.
    types.clear();
    known.clear();
    for (const auto& [entries, count] : tables) {
      for (std::size_t i = 0; i < count; ++i) {
        const ResourceEntry* e = &entries[i];
        Named type = MakeNamed(e->typeName, e->typeId);
        Named name = MakeNamed(e->name, e->nameId);
        auto t = std::find_if(types.begin(), types.end(),
                              [&](const TypeIndex& x) { return KeyEqual(x.type.key, type.key); });
        if (t == types.end()) {
          types.push_back(TypeIndex{type, {}});
          // push_back may have moved the elements, so the iterator is taken anew.
          t = types.end() - 1;
        }
        auto dup = std::find_if(t->names.begin(), t->names.end(),
                                [&](const auto& x) { return KeyEqual(x.first.key, name.key); });
        if (dup != t->names.end()) {
          std::fprintf(stderr, "resources: resource %s of type %s is listed twice; the first one is used\n",
                       e->name ? e->name : std::to_string(e->nameId).c_str(),
                       e->typeName ? e->typeName : std::to_string(e->typeId).c_str());
          // Skips both inserts, so the later entry is neither found by name nor accepted as a
          // handle by Entry.
          continue;
        }
        t->names.emplace_back(name, e);
        known.insert(e);
      }
    }
    // This order is what the listing functions present. The searches scan from the start and do
    // not depend on it.
    std::sort(types.begin(), types.end(),
              [](const TypeIndex& a, const TypeIndex& b) { return KeyLess(a.type.key, b.type.key); });
    for (auto& t : types)
      std::sort(t.names.begin(), t.names.end(),
                [](const auto& a, const auto& b) { return KeyLess(a.first.key, b.first.key); });
    built = true;
  }

  const TypeIndex* FindType(const ResKey& key) const {
    for (const auto& t : types)
      if (KeyEqual(t.type.key, key)) return &t;
    return nullptr;
  }
};

// Never destroyed, and made on first use: tables register from static initialisers in any order.
Directory& Dir() {
  static Directory* dir = new Directory;
  return *dir;
}

// "#123" is the id 123, as on Windows.
bool ParseKey(const std::string& utf8, ResKey* key) {
  if (utf8.size() > 1 && utf8[0] == '#' &&
      std::all_of(utf8.begin() + 1, utf8.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // The length limit allows five digits, so strtoul cannot overflow: "#65535" gives 65535, while
    // "#65536", "#0" and "#000001" are refused. A lone "#" or "#12a" does not get here and is
    // treated as a name.
    unsigned long v = utf8.size() <= 6 ? std::strtoul(utf8.c_str() + 1, nullptr, 10) : 0;
    if (v == 0 || v > 0xFFFF) return false;
    key->numeric = true;
    key->id = static_cast<unsigned>(v);
    return true;
  }
  if (utf8.empty()) return false;
  key->name = UpperAscii(utf8);
  return true;
}

bool KeyFromA(LPCSTR s, ResKey* key) {
  if (!s) return false;
  // An id travels as a pointer value below 0x10000, so this test must come before the string is
  // read. Null was refused above, so id 0 cannot occur.
  if (IS_INTRESOURCE(s)) {
    key->numeric = true;
    key->id = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(s));
    return true;
  }
  return ParseKey(text::Utf16ToUtf8(text::Cp1252ToUtf16(s)), key);
}

bool KeyFromW(LPCWSTR s, ResKey* key) {
  if (!s) return false;
  if (IS_INTRESOURCE(s)) {
    key->numeric = true;
    key->id = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(s));
    return true;
  }
  return ParseKey(text::Utf16ToUtf8(text::Utf16FromZ(s)), key);
}

// The module must be the program; the layer's libraries have no resources.
bool CheckModule(HMODULE module) {
  // Null stands for the program. Callers run this check before they lock the directory, so the
  // module list's mutex and the directory's are not held together here.
  if (!module || module == ProgramModule()) return true;
  // A library of the layer is a valid module without resources; another handle is no module at
  // all.
  SetLastError(IsBuiltinModule(module) ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_INVALID_HANDLE);
  return false;
}

// nameOk and typeOk carry the result of parsing the keys. A key that failed to parse is reported
// as not found, and the type is judged first, so a call with both wrong gets the type error.
HRSRC Find(HMODULE module, bool nameOk, const ResKey& name, bool typeOk, const ResKey& type) {
  if (!CheckModule(module)) return nullptr;
  Directory& dir = Dir();
  std::lock_guard<std::mutex> guard(dir.mutex);
  dir.Build();
  const TypeIndex* t = typeOk ? dir.FindType(type) : nullptr;
  if (!t) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (nameOk)
    for (const auto& [n, entry] : t->names)
      if (KeyEqual(n.key, name)) return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// Looks the pointer up in known before anyone reads through it, so a foreign handle gives null.
// Handles survive a rebuild, because they are addresses in the registered tables and new tables go
// to the end, where they cannot displace an earlier entry.
const ResourceEntry* Entry(HRSRC res) {
  Directory& dir = Dir();
  std::lock_guard<std::mutex> guard(dir.mutex);
  dir.Build();
  auto* e = reinterpret_cast<const ResourceEntry*>(res);
  return res && dir.known.count(e) ? e : nullptr;
}

}  // namespace

bool RegisterModuleResources(const ResourceEntry* entries, std::size_t count) {
  Directory& dir = Dir();
  std::lock_guard<std::mutex> guard(dir.mutex);
  if (entries && count) {
    // Only the pointer is kept, so the table must outlive its use by the directory.
    dir.tables.emplace_back(entries, count);
    // The next lookup indexes all tables again, including those registered after an earlier
    // lookup.
    dir.built = false;
  }
  return true;
}

}  // namespace dmplat

using namespace dmplat;

extern "C" {

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  ResKey name, type;
  bool nameOk = KeyFromA(lpName, &name);
  bool typeOk = KeyFromA(lpType, &type);
  return Find(hModule, nameOk, name, typeOk, type);
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  ResKey name, type;
  bool nameOk = KeyFromW(lpName, &name);
  bool typeOk = KeyFromW(lpType, &type);
  return Find(hModule, nameOk, name, typeOk, type);
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  if (!CheckModule(hModule)) return nullptr;
  const ResourceEntry* e = Entry(hResInfo);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The HGLOBAL is the address of the data itself, which is why LockResource can hand it back
  // unchanged.
  return const_cast<unsigned char*>(e->begin);
}

LPVOID LockResource(HGLOBAL hResData) {
  return hResData;
}

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  if (!CheckModule(hModule)) return 0;
  const ResourceEntry* e = Entry(hResInfo);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // end points one past the last byte, so the difference is the size.
  return static_cast<DWORD>(e->end - e->begin);
}

BOOL FreeResource(HGLOBAL) {
  // Nothing was allocated. Zero is also what Windows returns here on success.
  return FALSE;
}

BOOL EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam) {
  if (!CheckModule(hModule)) return FALSE;
  if (!lpEnumFunc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the arg values are copied; they stay valid after the lock is released because the pool
  // keeps its strings.
  std::vector<LPSTR> list;
  {
    Directory& dir = Dir();
    std::lock_guard<std::mutex> guard(dir.mutex);
    dir.Build();
    for (const auto& t : dir.types) list.push_back(t.type.arg);
  }
  if (list.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  // The callbacks run without the lock: they may look resources up.
  for (LPSTR type : list) {
    if (!lpEnumFunc(hModule, type, lParam)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam) {
  if (!CheckModule(hModule)) return FALSE;
  if (!lpEnumFunc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ResKey type;
  bool typeOk = KeyFromA(lpType, &type);
  std::vector<LPSTR> list;
  {
    Directory& dir = Dir();
    std::lock_guard<std::mutex> guard(dir.mutex);
    dir.Build();
    const TypeIndex* t = typeOk ? dir.FindType(type) : nullptr;
    if (!t) {
      // With no types at all the program has no resources, which gets a different error from a
      // type that is missing among others.
      SetLastError(dir.types.empty() ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    // Needs no test for an empty list, since a type in the index has at least one name.
    for (const auto& n : t->names) list.push_back(n.first.arg);
  }
  for (LPSTR name : list) {
    // The callback gets lpType as the caller passed it, not the upper-case form used for the
    // search.
    if (!lpEnumFunc(hModule, lpType, name, lParam)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}

}  // extern "C"
