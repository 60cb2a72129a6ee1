// The window manager's header. So far it holds only the text formatting functions that Windows declares
// here; the window functions come with the window manager.
#pragma once

#include <windef.h>

#include <cstdarg>

extern "C" {

// Formats into a buffer of at most 1024 characters (the longest text Windows writes), always terminated;
// returns the characters written without the zero. Types: c C d i u x X s S p with the flags '-', '0'
// and '#', width, precision and the sizes h, l, I64; %S and %C are UTF-16 text (written in code page
// 1252). There are no floating-point types; an unknown type is written as its character.
int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
int wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);

}  // extern "C"
