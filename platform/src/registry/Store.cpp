/*
 * Turns the registry tree into the bytes of a store file and back, and finds, adds and removes
 * keys in memory. Serialize walks each hive depth first through PutKey and ends with a checksum;
 * Parse checks that frame and then lets ReadKey rebuild the same order from a bounded Reader, with
 * one ParseState shared by the whole recursion. Lookups depend on two things that AddSubkey and
 * ReadKey both establish: upper is the folded name, and subkeys are sorted by it. Nothing here
 * takes a lock, so callers must serialize access to a shared tree.
 */
#include "registry/Store.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "strings/Text.h"

namespace dmplat::registry {

namespace {

const char kMagic[8] = {'D', 'M', 'R', 'E', 'G', '\r', '\n', '\x1a'};
constexpr std::uint32_t kVersion = 1;

// Compares an element with a bare name, the argument order std::lower_bound uses, so a search
// needs no temporary Key.
bool LessUpper(const std::unique_ptr<Key>& a, const std::u16string& b) {
  return a->upper < b;
}

// Shifts rather than a memory copy fix the byte order whatever the host's: 0x1234 becomes 34 12.
void Put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutName(std::string& out, const std::u16string& name) {
  // The length field holds 16 bits and counts UTF-16 units, not bytes, so a name must fit in it;
  // the limits Parse enforces are well below that.
  Put16(out, static_cast<std::uint16_t>(name.size()));
  for (char16_t c : name) Put16(out, c);
}

// Writes a key before its subkeys, the order ReadKey expects; any change here needs its twin
// there. The upper-case name is left out because ReadKey derives it again.
void PutKey(std::string& out, const Key& key) {
  Put64(out, key.id);
  Put64(out, key.lastWrite);
  PutName(out, key.name);
  Put32(out, static_cast<std::uint32_t>(key.values.size()));
  for (const Value& v : key.values) {
    PutName(out, v.name);
    Put32(out, v.type);
    Put32(out, static_cast<std::uint32_t>(v.data.size()));
    out += v.data;
  }
  Put32(out, static_cast<std::uint32_t>(key.subkeys.size()));
  for (const auto& sub : key.subkeys) PutKey(out, *sub);
}

class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : p_(data), left_(size) {}

  // Either delivers all n bytes or fails without consuming anything, so p_ and left_ stay in step.
  bool Bytes(void* out, std::size_t n) {
    if (n > left_) return false;
    if (n) std::memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool U16(std::uint16_t* v) {
    unsigned char b[2];
    if (!Bytes(b, 2)) return false;
    *v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(std::uint32_t* v) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    *v = 0;
    // Starts at the last byte because the file is little endian: 01 02 00 00 gives 0x0201, or 513.
    for (int i = 3; i >= 0; --i) *v = (*v << 8) | b[i];
    return true;
  }
  bool U64(std::uint64_t* v) {
    unsigned char b[8];
    if (!Bytes(b, 8)) return false;
    *v = 0;
    for (int i = 7; i >= 0; --i) *v = (*v << 8) | b[i];
    return true;
  }
  bool Name(std::u16string* name, std::size_t maxLen) {
    std::uint16_t n = 0;
    // The length is checked against the limit and the remaining bytes before anything is
    // allocated, which is also why the U16 calls in the loop cannot fail.
    if (!U16(&n) || n > maxLen || std::size_t(n) * 2 > left_) return false;
    name->resize(n);
    for (std::uint16_t i = 0; i < n; ++i) {
      std::uint16_t c = 0;
      U16(&c);
      (*name)[i] = static_cast<char16_t>(c);
    }
    return true;
  }
  std::size_t Left() const { return left_; }

 private:
  const unsigned char* p_;
  std::size_t left_;
};

// Carried through the whole recursion: the id limit from the header, the ids seen so far in all
// hives, and the reason for a failure.
struct ParseState {
  std::uint64_t nextId = 0;
  std::vector<std::uint64_t> ids;
  std::string reason;
};

bool Fail(ParseState& st, const char* why) {
  // The first reason is kept, as it lies closest to the damage.
  if (st.reason.empty()) st.reason = why;
  return false;
}

// Fills key from the reader and calls itself for each subkey. A hive root has depth 0, so 512
// levels below it are accepted and the limit bounds stack use on a hostile or damaged file. On
// failure key stays partly filled.
bool ReadKey(Reader& in, Key* key, bool root, int depth, ParseState& st) {
  if (depth > kMaxDepth) return Fail(st, "keys nested too deeply");
  if (!in.U64(&key->id) || !in.U64(&key->lastWrite)) return Fail(st, "truncated key");
  // Ids run from 1 to nextId - 1: with a counter of 5, ids 1 to 4 pass and 5 is refused, since the
  // counter still has to hand it out.
  if (key->id == 0 || key->id >= st.nextId) return Fail(st, "bad key id");
  st.ids.push_back(key->id);
  if (!in.Name(&key->name, kMaxKeyName)) return Fail(st, "bad key name");
  // True in both bad cases: a root that has a name, and a subkey that has none.
  if (root != key->name.empty()) return Fail(st, "bad key name");
  // A backslash separates names in a registry path and a zero ends a C string, so a name holding
  // either could not be reached by path.
  if (key->name.find(u'\\') != std::u16string::npos || key->name.find(u'\0') != std::u16string::npos)
    return Fail(st, "bad key name");
  key->upper = text::FoldUpper(key->name);

  std::uint32_t valueCount = 0;
  if (!in.U32(&valueCount)) return Fail(st, "truncated value count");
  // Every value takes at least 10 bytes, so a count beyond what is left is damage, not a huge allocation.
  if (valueCount > in.Left() / 10) return Fail(st, "bad value count");
  key->values.resize(valueCount);
  std::vector<std::u16string> upperNames;
  upperNames.reserve(valueCount);
  for (Value& v : key->values) {
    std::uint32_t len = 0;
    if (!in.Name(&v.name, kMaxValueName)) return Fail(st, "bad value name");
    if (!in.U32(&v.type) || !in.U32(&len)) return Fail(st, "truncated value");
    // Checked before the resize, so a damaged length cannot cause a huge allocation and the Bytes
    // call below cannot fail.
    if (len > in.Left()) return Fail(st, "value data past the end");
    v.data.resize(len);
    in.Bytes(v.data.data(), len);
    upperNames.push_back(text::FoldUpper(v.name));
  }
  // Sorts only the folded copies, so the values keep their file order. Names such as "Run" and
  // "RUN" become equal neighbours and are refused.
  std::sort(upperNames.begin(), upperNames.end());
  if (std::adjacent_find(upperNames.begin(), upperNames.end()) != upperNames.end())
    return Fail(st, "duplicate value name");

  std::uint32_t subCount = 0;
  if (!in.U32(&subCount)) return Fail(st, "truncated subkey count");
  // The smallest key takes 26 bytes: 8 for the id, 8 for the time, 2 for the name length and 4 for
  // each count. With 100 bytes left, at most 3 subkeys are believable.
  if (subCount > in.Left() / 26) return Fail(st, "bad subkey count");
  key->subkeys.reserve(subCount);
  for (std::uint32_t i = 0; i < subCount; ++i) {
    auto sub = std::make_unique<Key>();
    if (!ReadKey(in, sub.get(), false, depth + 1, st)) return false;
    key->subkeys.push_back(std::move(sub));
  }
  // The file's order is not relied on: the binary search in FindSubkey needs this one, and sorting
  // puts duplicates side by side for the check below.
  std::sort(key->subkeys.begin(), key->subkeys.end(),
            [](const std::unique_ptr<Key>& a, const std::unique_ptr<Key>& b) { return a->upper < b->upper; });
  for (std::size_t i = 1; i < key->subkeys.size(); ++i)
    if (key->subkeys[i - 1]->upper == key->subkeys[i]->upper) return Fail(st, "duplicate key name");
  return true;
}

}  // namespace

// The name must already be folded. The result belongs to this key and stays valid when siblings
// are added, because the vector holds pointers, but not once the subkey is removed.
Key* Key::FindSubkey(const std::u16string& upperName) const {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), upperName, LessUpper);
  return it != subkeys.end() && (*it)->upper == upperName ? it->get() : nullptr;
}

Key* Key::AddSubkey(const std::u16string& name, std::uint64_t newId, std::uint64_t time) {
  auto sub = std::make_unique<Key>();
  sub->name = name;
  sub->upper = text::FoldUpper(name);
  sub->id = newId;
  sub->lastWrite = time;
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), sub->upper, LessUpper);
  return subkeys.insert(it, std::move(sub))->get();
}

// Erasing the entry destroys the whole subtree, so pointers into it must not be used afterwards.
bool Key::RemoveSubkey(const std::u16string& upperName) {
  auto it = std::lower_bound(subkeys.begin(), subkeys.end(), upperName, LessUpper);
  if (it == subkeys.end() || (*it)->upper != upperName) return false;
  subkeys.erase(it);
  return true;
}

// Takes the name in any case, unlike FindSubkey, and scans because values are unsorted. Folding
// keeps the length, so the size test spares most folds. Growing the values vector invalidates the
// result.
Value* Key::FindValue(const std::u16string& name) {
  std::u16string upperName = text::FoldUpper(name);
  for (Value& v : values)
    if (v.name.size() == name.size() && text::FoldUpper(v.name) == upperName) return &v;
  return nullptr;
}

Store::Store() {
  Clear();
}

void Store::Clear() {
  // The hive roots take ids 1 to 4, so the first new key gets 5.
  nextId = kHiveCount + 1;
  for (std::size_t i = 0; i < kHiveCount; ++i) {
    hives[i] = Key();
    hives[i].id = i + 1;
  }
}

std::string Serialize(const Store& store) {
  std::string out(kMagic, sizeof kMagic);
  Put32(out, kVersion);
  Put32(out, static_cast<std::uint32_t>(kHiveCount));
  Put64(out, store.nextId);
  for (const Key& hive : store.hives) PutKey(out, hive);
  // Covers everything written so far, magic included; the four checksum bytes that follow are not
  // part of it.
  uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(out.data()), out.size());
  Put32(out, static_cast<std::uint32_t>(crc));
  return out;
}

bool Parse(const unsigned char* data, std::size_t size, Store* store, std::string* reason,
           bool verifyChecksum) {
  ParseState st;
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  // The fixed parts add up to 28 bytes. This check keeps size - 4 from wrapping and guarantees
  // that the header reads below succeed.
  if (size < sizeof kMagic + 4 + 4 + 8 + 4) return fail("file too short");
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return fail("not a registry store");
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | data[size - 4 + i];
  uLong crc = crc32_z(0L, data, size - 4);
  Reader in(data + sizeof kMagic, size - 4 - sizeof kMagic);
  std::uint32_t version = 0;
  std::uint32_t hiveCount = 0;
  in.U32(&version);
  in.U32(&hiveCount);
  // Tested before the checksum, so a file of another version is reported as such.
  if (version != kVersion) return fail("unknown store version");
  if (verifyChecksum && static_cast<std::uint32_t>(crc) != stored) return fail("checksum mismatch");
  if (hiveCount != kHiveCount) return fail("bad hive count");
  in.U64(&st.nextId);
  if (st.nextId <= kHiveCount) return fail("bad key id counter");
  for (std::size_t i = 0; i < kHiveCount; ++i) {
    store->hives[i] = Key();
    if (!ReadKey(in, &store->hives[i], true, 0, st)) return fail(st.reason.c_str());
  }
  if (in.Left() != 0) return fail("data after the last key");
  // Runs after all hives are read, because ids must be unique across the whole store, not just
  // within one hive.
  std::sort(st.ids.begin(), st.ids.end());
  if (std::adjacent_find(st.ids.begin(), st.ids.end()) != st.ids.end()) return fail("duplicate key id");
  store->nextId = st.nextId;
  return true;
}

std::uint64_t NowFileTime() {
  using namespace std::chrono;
  // FILETIME counts 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return static_cast<std::uint64_t>(ticks) + 116444736000000000ULL;
}

}  // namespace dmplat::registry
