// The X server's DPMS extension, included so that its BOOL does not meet the Windows one.
#pragma once

#include <X11/Xlib.h>
#define BOOL XMD_BOOL
#include <X11/extensions/dpms.h>
#undef BOOL
