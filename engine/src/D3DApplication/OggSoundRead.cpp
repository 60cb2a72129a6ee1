// COggSoundRead: Ogg Vorbis decoded to 16-bit PCM by vorbisfile, from a resource in memory or a file.
#include <Engine/D3DApplication/SoundRead.h>
#include <Engine/Utils/Log.h>
#include <mscrtio.h>

#include <cstring>

using Source = COggSoundRead::MemorySource;

// Feeds Vorbis data to vorbisfile and hands out 16-bit PCM. Open tries a sound resource first,
// read through the four Memory callbacks over m_Source, and otherwise a file that vorbisfile reads
// itself; it then fills m_Format and m_dwSize from the stream. Read, Reset and the position
// queries depend on m_bDecoderOpen, which Open sets once the decoder has accepted the data and
// Close clears. MemoryRead follows fread: it copies whole elements and returns their count, so
// with size 4, count 10 and 10 bytes left it copies 8 and returns 2.
size_t COggSoundRead::MemoryRead(void* ptr, size_t size, size_t count, void* datasource) {
  auto* s = static_cast<Source*>(datasource);
  if (size == 0) return 0;
  size_t left = s->size - s->position;
  size_t bytes = size * count < left ? size * count : left;
  bytes -= bytes % size;
  std::memcpy(ptr, s->data + s->position, bytes);
  s->position += static_cast<DWORD>(bytes);
  return bytes / size;
}

// The target is clamped to 0..size, so the subtraction in MemoryRead can't wrap below zero. With
// 1000 bytes, SEEK_END and -100 give 900, while SEEK_END and +50 give 1000, where the next read
// returns 0.
int COggSoundRead::MemorySeek(void* datasource, ogg_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(datasource);
  ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_END ? s->size : s->position;
  ogg_int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > s->size) target = s->size;
  s->position = static_cast<DWORD>(target);
  return 0;
}

// Nothing to do here: the resource handle belongs to the object, and Close frees it after the
// decoder is cleared.
int COggSoundRead::MemoryClose(void*) {
  return 0;
}

long COggSoundRead::MemoryTell(void* datasource) {
  return static_cast<long>(static_cast<Source*>(datasource)->position);
}

COggSoundRead::COggSoundRead()
    : m_Source{nullptr, 0, 0}, m_dwSize(0), m_hResource(NULL), m_pFile(nullptr), m_bDecoderOpen(false) {
  std::memset(&m_Decoder, 0, sizeof(m_Decoder));
  m_Callbacks.read_func = MemoryRead;
  m_Callbacks.seek_func = MemorySeek;
  m_Callbacks.close_func = MemoryClose;
  m_Callbacks.tell_func = MemoryTell;
  std::memset(&m_Format, 0, sizeof(m_Format));
}

COggSoundRead::~COggSoundRead() {
  Close();
}

// A failed Open leaves the object closed. The name serves twice, as a resource name and then as a
// file path when no resource is found.
HRESULT COggSoundRead::Open(int resourceId, const char* name) {
  Close();
  HRSRC resource = FindSoundResource(resourceId, name);
  if (resource) {
    m_hResource = LoadResource(NULL, resource);
    const void* bytes = LockResource(m_hResource);
    if (!bytes) {
      CLog::Printf(&g_Log, "  CCOggSoundRead::LockResource error: returned NULL\n");
      Close();
      return E_FAIL;
    }
    m_Source = {static_cast<const BYTE*>(bytes), SizeofResource(NULL, resource), 0};
    // The decoder keeps the address of m_Source as its datasource, so the object must stay in
    // place while the decoder is open.
    int result = ov_open_callbacks(&m_Source, &m_Decoder, NULL, 0, m_Callbacks);
    // m_bDecoderOpen is still false here, so Close skips ov_clear and just gives back the
    // resource.
    if (result < 0) {
      CLog::Printf(&g_Log, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", result);
      Close();
      return E_FAIL;
    }
  } else {
    if (name && *name) m_pFile = _fsopen(name, "rb", _SH_DENYWR);  // through the layer: Windows paths
    if (!m_pFile) {
      CLog::Printf(&g_Log, "  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    int result = ov_open(m_pFile, &m_Decoder, NULL, 0);
    if (result < 0) {
      CLog::Printf(&g_Log, "  CCOggSoundRead::Open error: ov_open returned %i\n", result);
      Close();
      return E_FAIL;
    }
  }
  // Set before the stream is checked, so that the Close in the next error path goes through
  // ov_clear.
  m_bDecoderOpen = true;
  vorbis_info* info = ov_info(&m_Decoder, -1);
  ogg_int64_t frames = ov_pcm_total(&m_Decoder, -1);
  // The bounds keep the later casts exact: nBlockAlign fits a WORD and the PCM size fits 31 bits.
  // A stereo stream, at 4 bytes a frame, may have up to 536870911 frames.
  if (!info || info->channels < 1 || info->channels > 255 || info->rate <= 0 || frames < 0 ||
      frames * 2 * info->channels > 0x7FFFFFFF) {
    CLog::Printf(&g_Log, "  CCOggSoundRead::Open error: unusable stream (%lld sample frames)\n",
                 static_cast<long long>(frames));
    Close();
    return E_FAIL;
  }
  m_Format.wFormatTag = WAVE_FORMAT_PCM;
  m_Format.nChannels = static_cast<WORD>(info->channels);
  m_Format.nSamplesPerSec = static_cast<DWORD>(info->rate);
  m_Format.nBlockAlign = static_cast<WORD>(2 * info->channels);
  // For 44100 Hz stereo this is 4 * 44100 = 176400 bytes a second.
  m_Format.nAvgBytesPerSec = m_Format.nBlockAlign * m_Format.nSamplesPerSec;
  m_Format.wBitsPerSample = 16;
  m_Format.cbSize = 0;
  m_dwSize = static_cast<DWORD>(frames) * m_Format.nBlockAlign;
  return S_OK;
}

HRESULT COggSoundRead::Reset() {
  if (!m_bDecoderOpen) return E_FAIL;
  if (m_hResource)
    m_Source.position = 0;
  else if (m_pFile)
    std::fseek(m_pFile, 0, SEEK_SET);
  return ov_pcm_seek(&m_Decoder, 0) == 0 ? S_OK : E_FAIL;
}

// Reaching the end of the stream is a success with *read below size, or 0 if nothing was left. On
// a stream error *read still counts the bytes decoded before it.
HRESULT COggSoundRead::Read(unsigned size, BYTE* buffer, unsigned* read) {
  *read = 0;
  if (!m_bDecoderOpen) return E_FAIL;
  // ov_read may return less than it was asked for, hence the loop until the buffer is full or the
  // stream ends.
  while (*read < size) {
    unsigned want = size - *read < 4096 ? size - *read : 4096;
    int section = 0;
    // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, which matches the
    // format that Open reports.
    long got = ov_read(&m_Decoder, reinterpret_cast<char*>(buffer + *read), static_cast<int>(want), 0, 2, 1,
                       &section);
    if (got == 0) break;
    if (got < 0) {
      CLog::Printf(&g_Log, "  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    *read += static_cast<unsigned>(got);
  }
  return S_OK;
}

// The decoder closes a file that ov_open took; a file it refused is closed here. Closing twice is harmless.
HRESULT COggSoundRead::Close() {
  if (m_bDecoderOpen) {
    // ov_clear also closes the file, so the pointer is dropped below without an fclose.
    ov_clear(&m_Decoder);
    m_bDecoderOpen = false;
    if (m_pFile) m_pFile = nullptr;
  } else if (m_pFile) {
    std::fclose(m_pFile);
    m_pFile = nullptr;
  }
  if (m_hResource) {
    FreeResource(m_hResource);
    m_hResource = NULL;
  }
  m_Source = {nullptr, 0, 0};
  std::memset(&m_Decoder, 0, sizeof(m_Decoder));
  return S_OK;
}

// Counts sample frames, not bytes: one stereo frame is 4 bytes. The total was bounded in Open, so
// the cast to int fits.
int COggSoundRead::GetRemainingSamples() {
  if (!m_bDecoderOpen) return 0;
  ogg_int64_t left = ov_pcm_total(&m_Decoder, -1) - ov_pcm_tell(&m_Decoder);
  return left > 0 ? static_cast<int>(left) : 0;
}

double COggSoundRead::GetTimePosition() {
  return m_bDecoderOpen ? ov_time_tell(&m_Decoder) : 0.0;
}

double COggSoundRead::GetTimeLength() {
  return m_bDecoderOpen ? ov_time_total(&m_Decoder, -1) : 0.0;
}
