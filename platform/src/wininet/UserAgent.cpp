// The user-agent text of the system's HTTP stack.
#include <urlmon.h>

#include <cstdio>
#include <cstring>

// Builds a browser-style user-agent text from the Windows version that GetVersionExA reports. When
// the buffer is too small it stores the needed size and fails, so the caller can retry.
extern "C" HRESULT ObtainUserAgentString(DWORD, LPSTR pszUAOut, DWORD* cbSize) {
  if (!pszUAOut || !cbSize) return E_INVALIDARG;
  OSVERSIONINFOA vi;
  std::memset(&vi, 0, sizeof(vi));
  vi.dwOSVersionInfoSize = sizeof(vi);
  if (!GetVersionExA(&vi)) return E_FAIL;
  char text[128];
  int n = std::snprintf(text, sizeof(text), "Mozilla/5.0 (Windows NT %lu.%lu; Win64; x64)",
                        static_cast<unsigned long>(vi.dwMajorVersion),
                        static_cast<unsigned long>(vi.dwMinorVersion));
  // Includes the terminator: version 10.0 gives 41 characters, so 42 bytes.
  auto need = static_cast<DWORD>(n + 1);
  if (*cbSize < need) {
    *cbSize = need;
    return E_OUTOFMEMORY;
  }
  std::memcpy(pszUAOut, text, need);
  *cbSize = need;
  return S_OK;
}
