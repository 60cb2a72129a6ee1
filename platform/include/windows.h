// The Windows interfaces this system uses, as our own platform layer provides them.
#pragma once

#include <windef.h>
#include <winerror.h>
#include <errhandlingapi.h>
#include <winbase.h>
#include <winreg.h>
#include <libloaderapi.h>
