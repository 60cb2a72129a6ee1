// Readers of 16-bit PCM sound from a program resource (RT_RCDATA) or, when there is none, a file: RIFF
// WAVE through the multimedia file functions, Ogg Vorbis through vorbisfile.
#pragma once

#include <vorbis/vorbisfile.h>
#include <windows.h>

#include <cstdio>

class CSoundRead {
 public:
  virtual ~CSoundRead() {}
  // Opens the source and reads its header; the reader then stands at the first byte of sound data.
  virtual HRESULT Open(int resourceId, const char* name) = 0;
  // Back to the first byte of sound data.
  virtual HRESULT Reset() = 0;
  // Up to `size` bytes of PCM; *read is the number copied (0 at the end).
  virtual HRESULT Read(unsigned size, BYTE* buffer, unsigned* read) = 0;
  // Closes the source; closing again, or a reader never opened, is harmless.
  virtual HRESULT Close() = 0;
  virtual DWORD GetSize() = 0;
  virtual WAVEFORMATEX GetFormat() = 0;
  virtual int GetRemainingSamples() = 0;
};

// The resource of that id (or, with id 0, that name) among the program's RT_RCDATA resources; null when none.
HRSRC FindSoundResource(int resourceId, const char* name);

class CWaveSoundRead : public CSoundRead {
 public:
  CWaveSoundRead();
  ~CWaveSoundRead() override;
  HRESULT Open(int resourceId, const char* name) override;
  HRESULT Reset() override;
  HRESULT Read(unsigned size, BYTE* buffer, unsigned* read) override;
  HRESULT Close() override;
  DWORD GetSize() override;
  WAVEFORMATEX GetFormat() override;
  int GetRemainingSamples() override { return 0; }

  // The whole format record (18 bytes plus cbSize extra bytes); null when none.
  const WAVEFORMATEX* GetFormatRecord() const { return m_pwfx; }

 private:
  WAVEFORMATEX* m_pwfx;
  HMMIO m_hmmioIn;
  MMCKINFO m_ckIn;
  MMCKINFO m_ckInRiff;
};

// Parses the RIFF WAVE header: the RIFF chunk into *riff and a new format record (free with delete[] of
// BYTE) into *format.
HRESULT ReadMMIO(HMMIO hmmio, MMCKINFO* riff, WAVEFORMATEX** format);

class COggSoundRead : public CSoundRead {
 public:
  COggSoundRead();
  ~COggSoundRead() override;
  HRESULT Open(int resourceId, const char* name) override;
  HRESULT Reset() override;
  HRESULT Read(unsigned size, BYTE* buffer, unsigned* read) override;
  HRESULT Close() override;
  DWORD GetSize() override { return m_dwSize; }
  WAVEFORMATEX GetFormat() override { return m_Format; }
  int GetRemainingSamples() override;

  // Seconds decoded so far and the length of the stream; 0 when not open.
  double GetTimePosition();
  double GetTimeLength();

  // The memory source of a resource, and vorbisfile's callbacks over it. Seeks land inside the data.
  struct MemorySource {
    const BYTE* data;
    DWORD size;
    DWORD position;
  };
  static size_t MemoryRead(void* ptr, size_t size, size_t count, void* source);
  static int MemorySeek(void* source, ogg_int64_t offset, int whence);
  static int MemoryClose(void* source);
  static long MemoryTell(void* source);

 private:
  OggVorbis_File m_Decoder;
  ov_callbacks m_Callbacks;
  MemorySource m_Source;
  DWORD m_dwSize;
  WAVEFORMATEX m_Format;
  HGLOBAL m_hResource;
  FILE* m_pFile;
  bool m_bDecoderOpen;
};
