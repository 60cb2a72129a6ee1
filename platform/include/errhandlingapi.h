// The calling thread's last-error code.
#pragma once

#include <windef.h>

extern "C" DWORD GetLastError();
extern "C" void SetLastError(DWORD code);
