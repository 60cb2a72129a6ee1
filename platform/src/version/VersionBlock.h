// The VS_VERSIONINFO tree of a VERSION resource. Every block is "wLength, wValueLength, wType, key (UTF-16,
// zero-terminated), padding to 4 bytes, value, padding, children"; offsets are aligned from the start of the
// resource. Every length is checked against the block that holds it.
#pragma once

#include <windef.h>

#include <cstddef>
#include <string>
#include <vector>

namespace dmplat::version {

struct Block {
  std::size_t offset = 0;  // from the start of the resource
  std::size_t end = 0;     // offset + wLength
  WORD type = 0;           // 1: text, 0: binary
  WORD valueLength = 0;    // as recorded: characters for text, bytes for binary
  std::u16string key;
  std::size_t valueOffset = 0;
  std::size_t valueBytes = 0;
  std::size_t childrenOffset = 0;
};

// Reads the block at `offset`, which must lie wholly below `limit`. False when a length reaches past it,
// the key has no terminator inside the block, or the type is neither 0 nor 1.
bool ReadBlock(const unsigned char* data, std::size_t offset, std::size_t limit, Block* block);

// Calls `visit` for each child of `parent` in order; stops at the first false. False when a child is
// damaged (then `*damaged` is set) or the visit stopped.
template <class Visit>
bool ForEachChild(const unsigned char* data, const Block& parent, bool* damaged, Visit visit);

// Checks a whole resource of `size` bytes: the root "VS_VERSION_INFO" with a fixed-information value of
// the right size and signature (or none), and every block below it. Returns the root's length (at most
// `size`), or 0 when the data is damaged.
std::size_t CheckResource(const unsigned char* data, std::size_t size);

// The buffer GetFileVersionInfoA hands out for a resource of `rootLength` bytes: the resource, padded to 4
// bytes, a mark, then as many bytes again (and 4) for the A text that VerQueryValueA converts.
std::size_t QueryBufferSize(std::size_t rootLength);
void FillQueryBuffer(const unsigned char* resource, std::size_t rootLength, unsigned char* out);

// Looks `subBlock` up in a query buffer (its root length is the first word). ERROR_SUCCESS with the value's
// address and length, else ERROR_RESOURCE_TYPE_NOT_FOUND (no such block or no value), ERROR_INVALID_DATA
// (damaged data, or text asked of a block not made by FillQueryBuffer).
DWORD Query(const unsigned char* buffer, const char* subBlock, void** value, UINT* length);

// Key comparison: without regard to case.
bool SameKey(const std::u16string& a, const std::u16string& b);

inline std::size_t Align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

inline WORD ReadWord(const unsigned char* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

template <class Visit>
bool ForEachChild(const unsigned char* data, const Block& parent, bool* damaged, Visit visit) {
  *damaged = false;
  std::size_t at = parent.childrenOffset;
  while (at < parent.end && parent.end - at >= 6) {
    Block child;
    if (!ReadBlock(data, at, parent.end, &child)) {
      *damaged = true;
      return false;
    }
    if (!visit(child)) return false;
    at = Align4(child.end);
  }
  return true;
}

}  // namespace dmplat::version
