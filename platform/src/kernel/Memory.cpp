// Local and global memory blocks. A block never moves, so its handle is its address.
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace {

constexpr std::size_t kHeader = 16;  // keeps the block aligned like malloc's

void* Allocate(UINT flags, SIZE_T bytes, UINT zeroFlag) {
  void* raw = (flags & zeroFlag) ? std::calloc(1, bytes + kHeader) : std::malloc(bytes + kHeader);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *static_cast<SIZE_T*>(raw) = bytes;
  return static_cast<char*>(raw) + kHeader;
}

void Release(void* block) {
  if (block) std::free(static_cast<char*>(block) - kHeader);
}

}  // namespace

extern "C" HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  return Allocate(uFlags, uBytes, LMEM_ZEROINIT);
}
extern "C" LPVOID LocalLock(HLOCAL hMem) {
  return hMem;
}
extern "C" BOOL LocalUnlock(HLOCAL) {
  return FALSE;
}  // Windows: FALSE once the block is unlocked
extern "C" HLOCAL LocalFree(HLOCAL hMem) {
  Release(hMem);
  return nullptr;
}
extern "C" HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  return Allocate(uFlags, dwBytes, GMEM_ZEROINIT);
}
extern "C" LPVOID GlobalLock(HGLOBAL hMem) {
  return hMem;
}
extern "C" BOOL GlobalUnlock(HGLOBAL) {
  return FALSE;
}
extern "C" SIZE_T GlobalSize(HGLOBAL hMem) {
  return hMem ? *reinterpret_cast<SIZE_T*>(static_cast<char*>(hMem) - kHeader) : 0;
}
extern "C" HGLOBAL GlobalFree(HGLOBAL hMem) {
  Release(hMem);
  return nullptr;
}
