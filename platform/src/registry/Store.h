// The registry tree and its file format.
//
// File (little endian): magic "DMREG\r\n\x1a", u32 version (1), u32 hive count (4), u64 next key id, then
// each hive's root key, then a CRC-32 of everything before it.
//   key:   u64 id, u64 last write (FILETIME ticks), u16 name length + UTF-16 units, u32 value count + values,
//          u32 subkey count + subkeys
//   value: u16 name length + UTF-16 units, u32 type, u32 data length + bytes
// Names are case-insensitive: a key's subkeys are kept sorted by upper-case name, its values in the order
// they were created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dmplat::registry {

constexpr std::size_t kHiveCount = 4;  // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr int kMaxDepth = 512;

struct Value {
  std::u16string name;
  std::uint32_t type = 0;
  std::string data;
};

struct Key {
  std::u16string name;
  std::u16string upper;  // name in upper case, the sort and lookup key
  std::uint64_t id = 0;
  std::uint64_t lastWrite = 0;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;

  Key* FindSubkey(const std::u16string& upperName) const;
  // Inserts a new subkey in sorted place; the name must not exist yet.
  Key* AddSubkey(const std::u16string& name, std::uint64_t id, std::uint64_t time);
  bool RemoveSubkey(const std::u16string& upperName);
  Value* FindValue(const std::u16string& name);
};

struct Store {
  std::uint64_t nextId = kHiveCount + 1;
  Key hives[kHiveCount];

  Store();
  void Clear();
};

std::string Serialize(const Store& store);
// Reads a whole store file; on failure returns false with a short reason and leaves store unspecified.
// verifyChecksum false lets a fuzzer reach the structure behind the checksum.
bool Parse(const unsigned char* data, std::size_t size, Store* store, std::string* reason,
           bool verifyChecksum = true);

std::uint64_t NowFileTime();

}  // namespace dmplat::registry
