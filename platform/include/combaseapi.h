// Globally unique identifiers.
#pragma once

#include <windef.h>

extern "C" {
// A random (version 4) GUID from the system's random source.
HRESULT CoCreateGuid(GUID* pguid);
}
