// Random GUIDs (RFC 4122 version 4).
#include <combaseapi.h>
#include <sys/random.h>

#include <cstring>

extern "C" HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n <= 0) return E_FAIL;
    got += static_cast<std::size_t>(n);
  }
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);  // version 4 in Data3's high nibble
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::memcpy(pguid, bytes, sizeof(bytes));
  return S_OK;
}
