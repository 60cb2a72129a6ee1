// Test controls of the DirectSound layer: buffer loss and failing restores.
#pragma once

#include <dsound.h>

namespace dmplat {

// Marks the buffer lost, as when another program takes the device: it stops, Lock and Play give
// DSERR_BUFFERLOST, GetStatus reports DSBSTATUS_BUFFERLOST until Restore succeeds.
void DSoundLoseBuffer(IDirectSoundBuffer* buffer);
// The next `count` Restore calls of any buffer fail with `error` (0 clears it).
void DSoundFailRestore(HRESULT error, int count);
// Restore calls made so far (all buffers).
int DSoundRestoreCalls();
// The next `count` DirectSoundCreate8 calls fail with `error` (0 clears it).
void DSoundFailCreate(HRESULT error, int count);

}  // namespace dmplat
