// File streams of the Windows C runtime: opened by Windows path ('\' separators, drive letters), made
// durable with _commit. The share flags of _fsopen are checked and otherwise have no effect: Linux has no
// share modes.
#pragma once

#include <cstdio>

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

extern "C" {

// A stream on a Windows path, or null with errno set: EINVAL for a null argument or an unknown share
// flag, EACCES for a folder (Windows opens no folder as a stream), else the host's error. The text-mode
// letter 't' is accepted and has no effect.
std::FILE* _fsopen(const char* fileName, const char* mode, int shareFlag);

// The descriptor of a stream; -1 with errno EINVAL for null.
int _fileno(std::FILE* stream);

// Writes what the system holds of the descriptor's file to the disk: 0, or -1 with errno.
int _commit(int fd);

}  // extern "C"
