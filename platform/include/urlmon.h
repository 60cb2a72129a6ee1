// The system's HTTP user-agent text.
#pragma once

#include <windows.h>

extern "C" {
// "Mozilla/5.0 (Windows NT major.minor; Win64; x64)" with the version GetVersionExA answers. *cbSize is the
// buffer size in, the text's size with its zero out; E_OUTOFMEMORY when the buffer is too small.
HRESULT ObtainUserAgentString(DWORD dwOption, LPSTR pszUAOut, DWORD* cbSize);
}
