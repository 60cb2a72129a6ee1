// The Reg* functions: key handles, names and data in the A (code page 1252) and W (UTF-16) forms, over the
// cached tree of the store file (StoreFile.h) and its change notifications (Notify.h).
#include <winbase.h>
#include <winerror.h>
#include <winreg.h>

#include <algorithm>
#include <cstring>

#include "registry/Notify.h"
#include "registry/State.h"
#include "registry/StoreFile.h"
#include "strings/Text.h"

namespace dmplat::registry {
namespace {

// Accepts a predefined key both sign-extended and zero-extended to pointer width: for i = 2 on a
// 64-bit host, 0xFFFFFFFF80000002 and 0x80000002 both give 2. Anything else gives -1 and is
// treated as an ordinary handle.
int HiveIndex(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  for (std::uint32_t i = 0; i < kHiveCount; ++i) {
    std::uint32_t base = 0x80000000u + i;
    if (v == static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int32_t>(base))) ||
        v == base)
      return static_cast<int>(i);
  }
  return -1;
}

// A key found for one operation. The pointer leads into the cached tree, so it is good only while
// the mutex is held and the tree is not reloaded; path holds the upper-case names from the hive
// down.
struct Target {
  Key* key = nullptr;
  std::size_t hive = 0;
  std::vector<std::u16string> path;
};

// Turns a handle into a key of the current tree. Handles store a path and an id rather than a
// pointer, so they survive a reload, at the price of a walk on every call. Called with the mutex
// held and, for reads, after Refresh.
LSTATUS Resolve(HKEY h, REGSAM need, Target* t) {
  // Predefined keys have no handle record, so no access check applies to them.
  if (int hive = HiveIndex(h); hive >= 0) {
    t->hive = static_cast<std::size_t>(hive);
    t->key = &State().cache.store.hives[hive];
    t->path.clear();
    return ERROR_SUCCESS;
  }
  const auto& handles = State().handles;
  auto it = handles.find(reinterpret_cast<std::uintptr_t>(h));
  if (h == nullptr || it == handles.end()) return ERROR_INVALID_HANDLE;
  const HandleRec& rec = it->second;
  // Every bit of need must have been granted at opening; a need of 0 accepts any live handle.
  if ((rec.access & need) != need) return ERROR_ACCESS_DENIED;
  Key* key = &State().cache.store.hives[rec.hive];
  for (const auto& name : rec.path) {
    key = key->FindSubkey(name);
    if (!key) return ERROR_KEY_DELETED;
  }
  // The path may exist again after a delete and a new create. The id shows that it is not the key
  // this handle was opened on.
  if (key->id != rec.id) return ERROR_KEY_DELETED;
  t->hive = rec.hive;
  t->key = key;
  t->path = rec.path;
  return ERROR_SUCCESS;
}

// Records where the key is, not the key itself. The number comes from a counter that only moves up
// here, so a stale handle does not come to mean a newer key. Called with the mutex held.
HKEY NewHandle(const Target& t, REGSAM access) {
  HandleRec rec;
  rec.hive = t.hive;
  rec.path = t.path;
  rec.id = t.key->id;
  rec.access = access;
  RegistryState& state = State();
  std::uintptr_t value = state.nextHandle;
  state.nextHandle += 4;
  state.handles.emplace(value, std::move(rec));
  return reinterpret_cast<HKEY>(value);
}

// Drops the 32/64-bit view bits, so both views reach the same keys, and adds the specific rights
// behind each generic one. The generic bits themselves stay set, which does no harm, as Resolve
// tests only specific rights.
REGSAM NormalizeAccess(REGSAM sam) {
  REGSAM r = sam & ~static_cast<REGSAM>(KEY_WOW64_RES);
  if (sam & 0x80000000u) r |= KEY_READ;                        // GENERIC_READ
  if (sam & 0x40000000u) r |= KEY_WRITE;                       // GENERIC_WRITE
  if (sam & 0x20000000u) r |= KEY_EXECUTE;                     // GENERIC_EXECUTE
  if (sam & (0x10000000u | 0x02000000u)) r |= KEY_ALL_ACCESS;  // GENERIC_ALL, MAXIMUM_ALLOWED
  return r;
}

// Splits at backslashes, keeping the case as given. "Software\App" gives two parts, and an empty
// string gives none, meaning the key itself. One trailing backslash is accepted, because the loop
// ends when start reaches the size; a leading or doubled one is a bad path.
LSTATUS SplitPath(const std::u16string& sub, std::vector<std::u16string>* parts) {
  parts->clear();
  if (!sub.empty() && sub[0] == u'\\') return ERROR_BAD_PATHNAME;
  std::size_t start = 0;
  while (start < sub.size()) {
    std::size_t end = sub.find(u'\\', start);
    if (end == std::u16string::npos) end = sub.size();
    if (end == start) return ERROR_BAD_PATHNAME;
    // Counted in UTF-16 units and per part, not over the whole path.
    if (end - start > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    parts->push_back(sub.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// The types whose data the A functions convert; data of other types passes through byte for byte.
bool IsText(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Writes the low byte first whatever the host's byte order: the euro sign U+20AC becomes AC 20.
std::string Utf16Bytes(const std::u16string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Reverses Utf16Bytes. An odd last byte is dropped: 5 bytes give 2 characters. The casts to
// unsigned char stop bytes of 0x80 and above from being sign-extended into the other half.
std::u16string Utf16FromBytes(const std::string& b) {
  std::u16string out(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                   (static_cast<unsigned char>(b[2 * i + 1]) << 8));
  return out;
}

// Value data as the A functions see it: text types in code page 1252.
std::string DataForA(const Value& v) {
  return IsText(v.type) ? text::Utf16ToCp1252(Utf16FromBytes(v.data)) : v.data;
}

std::u16string NameArg(LPCSTR s) {
  // A null name becomes the empty one: the unnamed value for value calls, the key itself for
  // RegOpenKeyEx. Callers that must tell null from empty check the pointer themselves.
  return s ? text::Cp1252ToUtf16(s) : std::u16string();
}
std::u16string NameArg(LPCWSTR s) {
  return s ? text::Utf16FromZ(s) : std::u16string();
}

// Copies a name with its terminating zero into a buffer of cap characters.
LSTATUS PutName(const std::u16string& name, LPSTR buf, DWORD cap, DWORD* len) {
  // Converted first, because the capacity and the reported length both count code page 1252 bytes.
  std::string s = text::Utf16ToCp1252(name);
  // The terminating zero needs room but is not counted in len: a 5-character name needs cap 6 and
  // reports 5. When it does not fit, neither buf nor len is changed.
  if (s.size() + 1 > cap) return ERROR_MORE_DATA;
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  if (len) *len = static_cast<DWORD>(s.size());
  return ERROR_SUCCESS;
}
LSTATUS PutName(const std::u16string& name, LPWSTR buf, DWORD cap, DWORD* len) {
  if (name.size() + 1 > cap) return ERROR_MORE_DATA;
  std::memcpy(buf, name.data(), name.size() * sizeof(char16_t));
  buf[name.size()] = u'\0';
  if (len) *len = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Length without the terminating zero, in the characters of the calling form, so it matches what
// PutName reports.
DWORD NameLength(const std::u16string& name, bool wide) {
  return static_cast<DWORD>(wide ? name.size() : text::Utf16ToCp1252(name).size());
}

// Hands out value data under the size protocol of the Reg calls. Without lpData it only reports
// the size and succeeds. With a buffer that is too small it copies nothing: 10 bytes into a buffer
// of 4 sets the size to 10 and returns ERROR_MORE_DATA.
LSTATUS PutData(const std::string& bytes, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  // Written before the size check, so the caller learns the type even when the data does not fit.
  if (lpType) *lpType = type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (lpData) {
    if (*lpcbData < need) {
      *lpcbData = need;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(lpData, bytes.data(), need);
  }
  *lpcbData = need;
  return ERROR_SUCCESS;
}

// Splits the 64-bit time into the two halves of a FILETIME; a null target means the caller did not
// ask for it.
void SetFileTime(PFILETIME ft, std::uint64_t t) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

// ---- the operations, shared by the A and W entry points ----

LSTATUS OpenKey(HKEY h, const std::u16string& sub, REGSAM sam, PHKEY out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::vector<std::u16string> parts;
  // The path is checked before taking the lock, as this needs no shared state.
  if (LSTATUS e = SplitPath(sub, &parts)) return e;
  std::lock_guard<std::mutex> guard(State().mutex);
  // Must come before Resolve: a refresh can bring in a new tree, and pointers taken earlier would
  // lead into the old one.
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  // No right on the starting handle is asked for; the rights requested in sam are recorded on the
  // new handle and tested when it is used.
  if (LSTATUS e = Resolve(h, 0, &t)) return e;
  for (const auto& part : parts) {
    std::u16string upper = text::FoldUpper(part);
    t.key = t.key->FindSubkey(upper);
    // A missing key at any level gives the same error, whether it is the last part or one on the
    // way.
    if (!t.key) return ERROR_FILE_NOT_FOUND;
    t.path.push_back(upper);
  }
  *out = NewHandle(t, NormalizeAccess(sam));
  return ERROR_SUCCESS;
}

// Works in two passes. The first only reads and returns if the whole path exists; otherwise the
// second repeats the walk inside Modify and adds what is missing. The tree may differ between the
// two, so nothing found in the first is relied on in the second.
LSTATUS CreateKey(HKEY h, const std::u16string& sub, REGSAM sam, PHKEY out, LPDWORD disposition) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(sub, &parts)) return e;
  std::lock_guard<std::mutex> guard(State().mutex);
  // Opening an existing key needs no write.
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, 0, &t)) return e;
  bool exists = true;
  for (const auto& part : parts) {
    std::u16string upper = text::FoldUpper(part);
    t.key = t.key->FindSubkey(upper);
    if (!t.key) {
      exists = false;
      break;
    }
    t.path.push_back(upper);
  }
  if (exists) {
    *out = NewHandle(t, NormalizeAccess(sam));
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  bool created = false;
  LSTATUS e = Modify([&](Store& store, bool& changed) -> LSTATUS {
    // Starts over from the handle, which also resets the null key and the partial path that the
    // first pass left in t.
    if (LSTATUS r = Resolve(h, 0, &t)) return r;
    // Hives are let through without this check. For other handles, Resolve has just found the
    // record, so the [] lookup does not insert an empty one.
    if (HiveIndex(h) < 0 &&
        !(State().handles[reinterpret_cast<std::uintptr_t>(h)].access & KEY_CREATE_SUB_KEY)) {
      // Somebody may have made the key meanwhile; only a key still missing needs the right.
      Key* k = t.key;
      for (const auto& part : parts)
        if (k) k = k->FindSubkey(text::FoldUpper(part));
      if (!k) return ERROR_ACCESS_DENIED;
    }
    // One time for the whole call, so all keys made by it and their parents carry the same stamp.
    std::uint64_t now = NowFileTime();
    for (const auto& part : parts) {
      std::u16string upper = text::FoldUpper(part);
      Key* next = t.key->FindSubkey(upper);
      if (!next) {
        // The key is given the name as the caller spelled it, while lookups and handle paths use
        // the upper-case form. The id comes from the store's counter, which lets handles and
        // watches tell it from an earlier key of the same name.
        next = t.key->AddSubkey(part, store.nextId++, now);
        // Gaining a subkey counts as a write to the parent. With "A\B\C" where only A exists, A is
        // stamped for B, and B for C.
        t.key->lastWrite = now;
        created = changed = true;
      }
      t.key = next;
      t.path.push_back(upper);
    }
    return ERROR_SUCCESS;
  });
  if (e != ERROR_SUCCESS) return e;
  *out = NewHandle(t, NormalizeAccess(sam));
  // If another process made the key between the two passes, created stays false and the caller is
  // told it was opened.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY h, const std::u16string& name, bool wide, LPDWORD reserved, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  // A data buffer without a size is refused, as there would be no way to know how much fits. Both
  // may be null to test only that the value exists.
  if (reserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(State().mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_QUERY_VALUE, &t)) return e;
  Value* v = t.key->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // For the A form, text is converted before it is measured, so the reported size is that of the
  // converted bytes.
  return PutData(wide ? v->data : DataForA(*v), v->type, lpType, lpData, lpcbData);
}

LSTATUS SetValue(HKEY h, const std::u16string& name, bool wide, DWORD type, const BYTE* data, DWORD size) {
  // Null data is allowed with size 0 and stores an empty value.
  if ((!data && size) || name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  // Text is stored as UTF-16 whichever form wrote it. The size is passed along so that zeros
  // inside the data, as in REG_MULTI_SZ, do not end the conversion: "Hi" with its zero is 3 bytes
  // in and 6 bytes stored.
  if (!wide && IsText(type)) bytes = Utf16Bytes(text::Cp1252ToUtf16(bytes.data(), bytes.size()));
  std::lock_guard<std::mutex> guard(State().mutex);
  // The handle is resolved inside the callback, so the change lands in the tree that Modify is
  // working on rather than in one cached before.
  return Modify([&](Store&, bool& changed) -> LSTATUS {
    Target t;
    if (LSTATUS r = Resolve(h, KEY_SET_VALUE, &t)) return r;
    // An existing value is changed in place and keeps its position and the spelling of its name; a
    // new one goes to the end, so enumeration indexes of the others do not move.
    if (Value* v = t.key->FindValue(name)) {
      v->type = type;
      v->data = std::move(bytes);
    } else {
      t.key->values.push_back(Value{name, type, std::move(bytes)});
    }
    t.key->lastWrite = NowFileTime();
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteValue(HKEY h, const std::u16string& name) {
  std::lock_guard<std::mutex> guard(State().mutex);
  return Modify([&](Store&, bool& changed) -> LSTATUS {
    Target t;
    if (LSTATUS r = Resolve(h, KEY_SET_VALUE, &t)) return r;
    Value* v = t.key->FindValue(name);
    // Leaves changed unset, so a missing value is not reported to Modify as a change.
    if (!v) return ERROR_FILE_NOT_FOUND;
    // The pointer from FindValue leads into the vector, so subtracting its start gives the index.
    // Later values move down by one, which a caller deleting while it enumerates must allow for.
    t.key->values.erase(t.key->values.begin() + (v - t.key->values.data()));
    t.key->lastWrite = NowFileTime();
    changed = true;
    return ERROR_SUCCESS;
  });
}

// Removes one key without descending into it. An empty sub means the key behind the handle; a null
// one is an error. Handles still open on the key get ERROR_KEY_DELETED from Resolve afterwards.
LSTATUS DeleteKey(HKEY h, const std::u16string* sub) {
  if (!sub) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(*sub, &parts)) return e;
  std::lock_guard<std::mutex> guard(State().mutex);
  return Modify([&](Store& store, bool& changed) -> LSTATUS {
    Target t;
    if (LSTATUS r = Resolve(h, 0, &t)) return r;
    // Removal is done through the parent, so the handle's path and the given parts are joined and
    // walked again from the hive. A handle on SOFTWARE\APP with "Logs" gives SOFTWARE, APP, LOGS,
    // and the loop stops at APP.
    std::vector<std::u16string> full = t.path;
    for (const auto& part : parts) full.push_back(text::FoldUpper(part));
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive itself
    Key* parent = &store.hives[t.hive];
    // Written as i + 1 < size to leave out the last part without subtracting from an unsigned
    // size.
    for (std::size_t i = 0; i + 1 < full.size(); ++i) {
      parent = parent->FindSubkey(full[i]);
      if (!parent) return ERROR_FILE_NOT_FOUND;
    }
    Key* victim = parent->FindSubkey(full.back());
    if (!victim) return ERROR_FILE_NOT_FOUND;
    // A key that still has subkeys is refused, so callers must delete from the bottom up.
    if (!victim->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveSubkey(full.back());
    parent->lastWrite = NowFileTime();
    changed = true;
    return ERROR_SUCCESS;
  });
}

template <class C>
LSTATUS EnumKey(HKEY h, DWORD index, C* name, LPDWORD cchName, C* cls, LPDWORD cchClass, PFILETIME time) {
  if (!name || !cchName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(State().mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_ENUMERATE_SUB_KEYS, &t)) return e;
  // The index is a position in the current list, not in a snapshot. Keys added or removed between
  // calls can shift it.
  if (index >= t.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const Key& sub = *t.key->subkeys[index];
  // cchName is the capacity going in and the length coming out. On ERROR_MORE_DATA it keeps its
  // old value and does not tell the size needed.
  if (LSTATUS e = PutName(sub.name, name, *cchName, cchName)) return e;
  if (cchClass) {
    // Keys carry no class here, so an empty one is returned; the zero is written only if the
    // buffer has room for it.
    if (cls && *cchClass) cls[0] = 0;
    *cchClass = 0;
  }
  SetFileTime(time, sub.lastWrite);
  return ERROR_SUCCESS;
}

template <class C>
LSTATUS EnumValue(HKEY h, DWORD index, C* name, LPDWORD cchName, LPDWORD reserved, LPDWORD lpType,
                  LPBYTE lpData, LPDWORD lpcbData) {
  if (!name || !cchName || reserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  // The character type selects the form: two bytes for WCHAR, one for CHAR.
  constexpr bool wide = sizeof(C) == 2;
  std::lock_guard<std::mutex> guard(State().mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_QUERY_VALUE, &t)) return e;
  if (index >= t.key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = t.key->values[index];
  // The name goes first. If it does not fit, type and data stay untouched; if only the data does
  // not fit, the name and its length have already been written.
  if (LSTATUS e = PutName(v.name, name, *cchName, cchName)) return e;
  return PutData(wide ? v.data : DataForA(v), v.type, lpType, lpData, lpcbData);
}

template <class C>
LSTATUS QueryInfo(HKEY h, C* cls, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys, LPDWORD maxSubKeyLen,
                  LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                  LPDWORD securityDescriptor, PFILETIME lastWrite) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  constexpr bool wide = sizeof(C) == 2;
  std::lock_guard<std::mutex> guard(State().mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  if (LSTATUS e = Resolve(h, KEY_QUERY_VALUE, &t)) return e;
  const Key& key = *t.key;
  if (cchClass) {
    if (cls && *cchClass) cls[0] = 0;
    *cchClass = 0;
  }
  // Name lengths leave out the terminating zero, so a caller sizing a buffer for enumeration adds
  // one. All three stay 0 for a key without subkeys or values.
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  for (const auto& sub : key.subkeys) maxSub = std::max(maxSub, NameLength(sub->name, wide));
  for (const Value& v : key.values) {
    maxName = std::max(maxName, NameLength(v.name, wide));
    // Measured in the form the caller will receive: for the A form each text value is converted
    // just to learn its size.
    maxData = std::max(maxData, static_cast<DWORD>(wide ? v.data.size() : DataForA(v).size()));
  }
  // Each output is optional, and a null pointer skips it.
  if (subKeys) *subKeys = static_cast<DWORD>(key.subkeys.size());
  if (maxSubKeyLen) *maxSubKeyLen = maxSub;
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = static_cast<DWORD>(key.values.size());
  if (maxValueNameLen) *maxValueNameLen = maxName;
  if (maxValueLen) *maxValueLen = maxData;
  if (securityDescriptor) *securityDescriptor = 0;
  SetFileTime(lastWrite, key.lastWrite);
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace dmplat::registry

using namespace dmplat::registry;

extern "C" {

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, NameArg(lpSubKey), samDesired, phkResult);
}
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, NameArg(lpSubKey), samDesired, phkResult);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        struct _SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  // Unlike opening, creating needs a path: null is refused here, before NameArg would turn it into
  // an empty string. An empty string is still accepted and opens the key itself.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return CreateKey(hKey, NameArg(lpSubKey), samDesired, phkResult, lpdwDisposition);
}
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        struct _SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return CreateKey(hKey, NameArg(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Predefined keys are never in the handle table, so closing one succeeds and does nothing.
  if (HiveIndex(hKey) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(State().mutex);
  auto value = reinterpret_cast<std::uintptr_t>(hKey);
  // erase returns how many entries went, so a second close of the same handle is reported as
  // invalid.
  if (!State().handles.erase(value)) return ERROR_INVALID_HANDLE;
  // Closing the key completes its pending notifications.
  FireWatchesOf(value);
  return ERROR_SUCCESS;
}

// Both modes arm a watch with an event. The asynchronous one uses the caller's event and returns
// at once; the synchronous one makes its own and waits on it until the key changes or the handle
// is closed.
LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
  constexpr DWORD kChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                             REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  // Refuses unknown bits and also a filter that names no kind of change, since a legal bit outside
  // kChanges does not say what to watch.
  if ((dwNotifyFilter & ~static_cast<DWORD>(REG_LEGAL_CHANGE_FILTER)) || !(dwNotifyFilter & kChanges) ||
      (fAsynchronous && !hEvent))
    return ERROR_INVALID_PARAMETER;
  HANDLE own = nullptr;
  if (!fAsynchronous) {
    own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!own) return ERROR_NOT_ENOUGH_MEMORY;
    hEvent = own;
  }
  // The lambda limits the lock to the arming. Waiting with the mutex held would keep out the
  // writers, the watcher thread and RegCloseKey, which are what can set the event.
  LSTATUS rc = [&]() -> LSTATUS {
    std::lock_guard<std::mutex> guard(State().mutex);
    if (LSTATUS e = Refresh(false)) return e;
    Target t;
    if (LSTATUS e = Resolve(hKey, KEY_NOTIFY, &t)) return e;
    // Watches on a hive belong to owner 0, as no close of a handle is to complete them.
    std::uintptr_t owner = HiveIndex(hKey) >= 0 ? 0 : reinterpret_cast<std::uintptr_t>(hKey);
    return ArmWatch(owner, t.hive, t.path, *t.key, bWatchSubtree != FALSE, dwNotifyFilter & kChanges, hEvent);
  }();
  if (own) {
    if (rc == ERROR_SUCCESS) WaitForSingleObject(own, INFINITE);
    // The watch holds its own duplicate, so this handle can be closed whether or not arming
    // succeeded.
    CloseHandle(own);
  }
  return rc;
}

// Every change is on disk when its call returns; flushing only checks the handle.
LSTATUS RegFlushKey(HKEY hKey) {
  std::lock_guard<std::mutex> guard(State().mutex);
  if (LSTATUS e = Refresh(false)) return e;
  Target t;
  // A need of 0, so any live handle passes whatever rights it was opened with.
  return Resolve(hKey, 0, &t);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return QueryValue(hKey, NameArg(lpValueName), false, lpReserved, lpType, lpData, lpcbData);
}
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return QueryValue(hKey, NameArg(lpValueName), true, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetValue(hKey, NameArg(lpValueName), false, dwType, lpData, cbData);
}
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  return SetValue(hKey, NameArg(lpValueName), true, dwType, lpData, cbData);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return DeleteValue(hKey, NameArg(lpValueName));
}
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return DeleteValue(hKey, NameArg(lpValueName));
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  std::u16string sub = NameArg(lpSubKey);
  // NameArg would make null and empty alike, so null is passed on as a null pointer: DeleteKey
  // refuses it but takes an empty string as the key itself.
  return DeleteKey(hKey, lpSubKey ? &sub : nullptr);
}
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  std::u16string sub = NameArg(lpSubKey);
  return DeleteKey(hKey, lpSubKey ? &sub : nullptr);
}

LSTATUS RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  // cchName is the function's own copy here, so the length written back is lost and the caller
  // relies on the terminating zero.
  return EnumKey<CHAR>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}
LSTATUS RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  return EnumKey<WCHAR>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  // Checked here because EnumKey has no parameter for it.
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return EnumKey<CHAR>(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return EnumKey<WCHAR>(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValue<CHAR>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return EnumValue<WCHAR>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime) {
  return QueryInfo<CHAR>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                         lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                         lpftLastWriteTime);
}
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return QueryInfo<WCHAR>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                          lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                          lpcbSecurityDescriptor, lpftLastWriteTime);
}

}  // extern "C"
