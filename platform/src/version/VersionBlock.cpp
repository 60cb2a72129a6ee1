// Reading, checking and querying VS_VERSIONINFO trees.
#include "version/VersionBlock.h"

#include <winerror.h>
#include <winver.h>

#include <cstring>

#include "strings/Text.h"

namespace dmplat::version {
namespace {

// Marks a buffer made by FillQueryBuffer: the A text area follows it.
constexpr unsigned char kAnsiMark[4] = {'D', 'M', 'v', 'A'};
// Bounds the recursion of CheckChildren on nested data. The root's children are walked at depth 1,
// so a block 15 levels below the root is still accepted, while one at level 16 would be walked at
// depth 17 and is refused.
constexpr int kMaxDepth = 16;

// ForEachChild clears the flag when it starts and sets it for a child it cannot read; the visitor
// sets it for damage deeper down. The visitor stops the walk only on damage, so the flag alone
// gives the result.
bool CheckChildren(const unsigned char* data, const Block& parent, int depth) {
  if (depth > kMaxDepth) return false;
  bool damaged = false;
  ForEachChild(data, parent, &damaged, [&](const Block& child) {
    if (!CheckChildren(data, child, depth + 1)) damaged = true;
    return !damaged;
  });
  return !damaged;
}

DWORD FixedInfo(const unsigned char* data, const Block& root) {
  if (root.valueBytes == 0) return ERROR_SUCCESS;
  if (root.type != 0 || root.valueBytes != sizeof(VS_FIXEDFILEINFO)) return ERROR_INVALID_DATA;
  DWORD signature;
  std::memcpy(&signature, data + root.valueOffset, sizeof signature);
  return signature == VS_FFI_SIGNATURE ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace

bool SameKey(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (text::FoldUpper(a[i]) != text::FoldUpper(b[i])) return false;
  return true;
}

bool ReadBlock(const unsigned char* data, std::size_t offset, std::size_t limit, Block* block) {
  // The order matters: with offset above limit the unsigned subtraction would wrap and pass. Six
  // bytes hold the three header words.
  if (offset > limit || limit - offset < 6) return false;
  const unsigned char* p = data + offset;
  std::size_t length = ReadWord(p);
  if (length < 6 || length > limit - offset) return false;
  Block b;
  b.offset = offset;
  b.end = offset + length;
  b.valueLength = ReadWord(p + 2);
  b.type = ReadWord(p + 4);
  if (b.type > 1) return false;
  std::size_t at = offset + 6;
  for (;;) {
    if (b.end - at < 2) return false;  // no terminator inside the block
    char16_t c = ReadWord(data + at);
    at += 2;
    if (c == 0) break;
    b.key.push_back(c);
  }
  b.valueBytes = b.type == 1 ? std::size_t{b.valueLength} * 2 : b.valueLength;
  // For the root key of 15 characters, 6 header bytes and 32 key bytes end at 38, so the value
  // starts at 40; a 52-byte value then puts the children at 92.
  b.valueOffset = Align4(at);
  if (b.valueBytes == 0) {
    // In a block without a value, aligning the end of the key may step past the block, so the
    // offset is pulled back to its end.
    if (b.valueOffset > b.end) b.valueOffset = b.end;
  } else if (b.valueOffset > b.end || b.valueBytes > b.end - b.valueOffset) {
    return false;
  }
  b.childrenOffset = Align4(b.valueOffset + b.valueBytes);
  *block = std::move(b);
  return true;
}

std::size_t CheckResource(const unsigned char* data, std::size_t size) {
  Block root;
  if (!data || !ReadBlock(data, 0, size, &root)) return 0;
  if (!SameKey(root.key, u"VS_VERSION_INFO")) return 0;
  if (FixedInfo(data, root) != ERROR_SUCCESS) return 0;
  if (!CheckChildren(data, root, 1)) return 0;
  return root.end;
}

// Both halves have the same size. A root of 102 bytes pads to 104, which gives 2 * 108 = 216 bytes
// with the A text area starting at 108.
std::size_t QueryBufferSize(std::size_t rootLength) {
  return 2 * (Align4(rootLength) + 4);
}

void FillQueryBuffer(const unsigned char* resource, std::size_t rootLength, unsigned char* out) {
  std::size_t padded = Align4(rootLength);
  std::memset(out, 0, QueryBufferSize(rootLength));
  std::memcpy(out, resource, rootLength);
  std::memcpy(out + padded, kAnsiMark, sizeof kAnsiMark);
}

DWORD Query(const unsigned char* buffer, const char* subBlock, void** value, UINT* length) {
  std::size_t rootLength = ReadWord(buffer);
  Block block;
  if (!ReadBlock(buffer, 0, rootLength, &block)) return ERROR_INVALID_DATA;
  const Block root = block;
  bool atRoot = true;
  const char* p = subBlock;
  // Each pass descends one level by name. Leading, repeated and trailing backslashes are skipped,
  // so a lone backslash and an empty string both stay at the root and ask for the fixed
  // information.
  for (;;) {
    while (*p == '\\') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != '\\') ++p;
    std::u16string name = text::Cp1252ToUtf16(start, static_cast<std::size_t>(p - start));
    bool damaged = false;
    bool found = false;
    // The visitor overwrites block on a match, so the walk runs over a copy.
    Block parent = block;
    ForEachChild(buffer, parent, &damaged, [&](const Block& child) {
      if (!SameKey(child.key, name)) return true;
      block = child;
      found = true;
      return false;
    });
    if (damaged) return ERROR_INVALID_DATA;
    if (!found) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    atRoot = false;
  }
  if (atRoot) {
    if (FixedInfo(buffer, root) != ERROR_SUCCESS) return ERROR_INVALID_DATA;
    if (root.valueBytes == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  if (block.type == 0) {
    *value = const_cast<unsigned char*>(buffer + block.valueOffset);
    *length = static_cast<UINT>(block.valueBytes);
    return ERROR_SUCCESS;
  }
  // Text: converted to code page 1252 into the A area, at the same offset as the UTF-16 value.
  std::size_t padded = Align4(rootLength);
  if (std::memcmp(buffer + padded, kAnsiMark, sizeof kAnsiMark) != 0) return ERROR_INVALID_DATA;
  std::size_t units = block.valueBytes / 2;
  std::u16string wide;
  // A stored "1.0" with its terminator has 4 units; the loop keeps 3, and the reported length is 4
  // because it counts the new terminator.
  for (std::size_t i = 0; i < units; ++i) {
    char16_t c = ReadWord(buffer + block.valueOffset + 2 * i);
    if (c == 0) break;
    wide.push_back(c);
  }
  std::string narrow = text::Utf16ToCp1252(wide);
  // At most one byte per unit keeps the text inside the space reckoned below.
  if (narrow.size() > wide.size()) narrow.resize(wide.size());
  // The area holds padded + 4 bytes from its start; the value ends within rootLength <= padded, so
  // units + 1 bytes fit at the value's offset.
  unsigned char* out = const_cast<unsigned char*>(buffer + padded + sizeof kAnsiMark + block.valueOffset);
  std::memcpy(out, narrow.data(), narrow.size());
  out[narrow.size()] = 0;
  *value = out;
  *length = block.valueBytes == 0 ? 0 : static_cast<UINT>(narrow.size() + 1);
  return ERROR_SUCCESS;
}

}  // namespace dmplat::version
