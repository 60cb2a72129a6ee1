// The Windows interfaces this system uses, as our own platform layer provides them.
#pragma once

#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <mmsystem.h>
#include <mscrt.h>
#include <winbase.h>
#include <windef.h>
#include <winerror.h>
#include <winreg.h>
#include <winuser.h>
#include <winver.h>
