// Ogg music streaming: COggStream decodes on its own thread into DirectSoundStream, a looping three-second
// DirectSound buffer used as a ring, whose watchdog thread stops it once everything written has played.
#pragma once

#include <dsound.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "Engine/D3DApplication/SoundRead.h"
#include "Engine/D3DApplication/Thread.h"

class DirectSoundStream : public CThreadImpl<DirectSoundStream, CThreadT<1>> {
 public:
  DirectSoundStream();
  ~DirectSoundStream() override;

  // Makes the ring: three seconds of `format`. Logs and returns false on failure.
  bool Create(IDirectSound8* device, const WAVEFORMATEX& format);
  // Ends the watchdog and releases the ring.
  void Release();

  // Free bytes of the ring. The write offset never catches up with the play cursor (a write must leave at
  // least one byte free), so equal offsets always mean an empty ring.
  DWORD GetAvailableSize();
  bool AddSoundData(const BYTE* data, DWORD size);
  bool Play();
  bool Stop();
  bool SetVolume(int percent);
  int GetVolume();
  // Mutes to silence remembering the volume, or unmutes back to it.
  void ToggleMute();

  bool IsPlaying() const { return m_iState == 2; }
  bool IsDrained() const { return m_bDrained; }
  bool IsMuted() const { return m_bMuted; }
  int GetState() const { return m_iState; }
  DWORD GetRingSize() const { return m_dsbCaps.dwBufferBytes; }
  DWORD GetWriteOffset() const { return m_dwWriteOffset; }
  DWORD GetBytesWritten() const { return m_dwBytesWritten; }
  IDirectSoundBuffer* GetBuffer() { return m_pSoundBuffer; }
  const WAVEFORMATEX& GetFormat() const { return m_wfx; }

  DWORD Run();

 private:
  IDirectSoundBuffer* m_pSoundBuffer;
  DSBCAPS m_dsbCaps;
  DSBUFFERDESC m_dsbDesc;
  WAVEFORMATEX m_wfx;
  DWORD m_dwWriteOffset;
  int m_iVolume;
  bool m_bMuted;
  std::atomic<bool> m_bDrained;
  std::atomic<DWORD> m_dwBytesWritten;
  std::atomic<DWORD> m_dwPlayStart;
  std::atomic<int> m_iState;
  // Serialises the ring's offsets between the refills, Stop and the watchdog.
  CRITICAL_SECTION m_Lock;
};

class COggStream : public CThreadImpl<COggStream, CThreadT<1>> {
 public:
  static const DWORD kChunk = 40960;
  static const DWORD kRefillThreshold = 81920;

  COggStream();
  ~COggStream() override;

  bool Init();
  bool Open(int resourceId, std::string name);
  void Play(bool loop);
  void Stop();
  void Close();
  bool Refill();
  DWORD Run();

  int GetState() const { return m_iState; }
  bool IsPlaying() const { return m_iState == 2 || m_iState == 3 || m_iState == 4; }
  COggSoundRead* GetReader() { return m_pReader; }
  DirectSoundStream* GetStreamBuffer() { return m_pStream; }

 private:
  void ResetReader();

  COggSoundRead* m_pReader;
  DirectSoundStream* m_pStream;
  BYTE* m_pTransfer;
  HLOCAL m_hTransfer;
  CRITICAL_SECTION m_Lock;
  bool m_bLockMade;
  std::atomic<int> m_iState;
};
