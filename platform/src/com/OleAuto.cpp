// Counted strings and variants.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

// The returned pointer lies past the byte count, so the text is usable as a plain zero-terminated
// string. "AB" takes 4 + 4 + 2 = 10 bytes: the count 4, two 16-bit units and the zero.
extern "C" BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  std::size_t n = 0;
  while (psz[n]) ++n;
  const std::size_t bytes = n * sizeof(OLECHAR);
  if (bytes > 0x7FFFFFF0u) return nullptr;
  // The 32-bit byte count, then the text and its terminating 0.
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const DWORD length = static_cast<DWORD>(bytes);
  std::memcpy(block, &length, sizeof length);
  BSTR text = reinterpret_cast<BSTR>(block + sizeof(DWORD));
  std::memcpy(text, psz, bytes);
  text[n] = 0;
  return text;
}

extern "C" void SysFreeString(BSTR bstrString) {
  // The pointer malloc gave is four bytes before the text, so free must get that one.
  if (bstrString) std::free(reinterpret_cast<unsigned char*>(bstrString) - sizeof(DWORD));
}

extern "C" UINT SysStringLen(BSTR pbstr) {
  if (!pbstr) return 0;
  DWORD length = 0;
  std::memcpy(&length, reinterpret_cast<unsigned char*>(pbstr) - sizeof(DWORD), sizeof length);
  // The stored count is in bytes without the terminator: 4 gives length 2.
  return length / sizeof(OLECHAR);
}

extern "C" void VariantInit(VARIANT* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

extern "C" HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  // The string must go before VariantInit zeroes the pointer to it.
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  VariantInit(pvarg);
  return S_OK;
}
