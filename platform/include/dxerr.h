// Names of HRESULT codes (Direct3D, D3DX, DirectSound, COM and Win32), for log lines.
#pragma once

#include <windef.h>

// The code's symbolic name, e.g. "D3DERR_DEVICELOST"; "Unknown" when it has none. The text is static.
const CHAR* WINAPI DXGetErrorStringA(HRESULT hr);
const WCHAR* WINAPI DXGetErrorStringW(HRESULT hr);

#define DXGetErrorString DXGetErrorStringA
