// CWaveSoundRead: RIFF WAVE sound through the multimedia file functions, from a resource or a file.
#include <Engine/D3DApplication/SoundRead.h>
#include <Engine/Utils/Log.h>

#include <cstring>

// Streams WAVE sound data out of a RIFF container that lies either in an RCDATA resource or in a
// file on disk. Open picks the source, a nonzero resource id winning over the name, lets ReadMMIO
// check the header and copy the format, and ends with Reset, which stands at the data chunk. Read
// then hands out the bytes and counts m_ckIn.cksize down, so Reset has to come before a second
// pass. A null m_hmmioIn means nothing is open, and both Reset and Read fail on it.
HRSRC FindSoundResource(int resourceId, const char* name) {
  if (resourceId == 0 && (!name || !*name)) return NULL;
  return FindResourceA(NULL, resourceId != 0 ? MAKEINTRESOURCEA(resourceId) : name, RT_RCDATA);
}

CWaveSoundRead::CWaveSoundRead() : m_pwfx(nullptr), m_hmmioIn(NULL) {
  std::memset(&m_ckIn, 0, sizeof(m_ckIn));
  std::memset(&m_ckInRiff, 0, sizeof(m_ckInRiff));
}

CWaveSoundRead::~CWaveSoundRead() {
  Close();
  delete[] reinterpret_cast<BYTE*>(m_pwfx);
}

// On success the caller owns the array in *format, and riff keeps the outer chunk's offset that
// Reset seeks by. On failure *format stays null.
HRESULT ReadMMIO(HMMIO hmmio, MMCKINFO* riff, WAVEFORMATEX** format) {
  *format = nullptr;
  MMRESULT mr = mmioDescend(hmmio, riff, NULL, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Printf(&g_Log, "  ReadMMIO error: mmioDescend returned %x\n", mr);
    return E_FAIL;
  }
  if (riff->ckid != FOURCC_RIFF || riff->fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
    CLog::Printf(&g_Log, "  ReadMMIO error: not RIFF/WAVE format\n");
    return E_FAIL;
  }
  MMCKINFO ck;
  std::memset(&ck, 0, sizeof(ck));
  ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
  mr = mmioDescend(hmmio, &ck, riff, MMIO_FINDCHUNK);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Printf(&g_Log, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", mr);
    return E_FAIL;
  }
  if (ck.cksize < sizeof(PCMWAVEFORMAT)) {
    CLog::Printf(&g_Log, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  PCMWAVEFORMAT pcm;
  if (mmioRead(hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != static_cast<LONG>(sizeof(pcm))) {
    CLog::Printf(&g_Log, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  WAVEFORMATEX* made = nullptr;
  if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
    // A PCM header has 16 bytes and no cbSize, while WAVEFORMATEX has 18, so the missing count is
    // filled in as 0.
    made = reinterpret_cast<WAVEFORMATEX*>(new BYTE[sizeof(WAVEFORMATEX)]);
    std::memcpy(made, &pcm, sizeof(pcm));
    made->cbSize = 0;
  } else {
    WORD extra = 0;
    // The count, like the extra bytes, must lie inside the chunk.
    if (ck.cksize < sizeof(WAVEFORMATEX) ||
        mmioRead(hmmio, reinterpret_cast<HPSTR>(&extra), sizeof(extra)) != static_cast<LONG>(sizeof(extra))) {
      CLog::Printf(&g_Log, "  ReadMMIO error: mmioRead returned != size of WORD\n");
      return E_FAIL;
    }
    // With an extra count of 22 this allocates 18 + 22 = 40 bytes, and the chunk must be at least
    // 40 bytes long to pass the check below.
    made = reinterpret_cast<WAVEFORMATEX*>(new BYTE[sizeof(WAVEFORMATEX) + extra]);
    std::memcpy(made, &pcm, sizeof(pcm));
    made->cbSize = extra;
    // The extra bytes must lie inside the chunk, whatever the file says about them.
    bool inside = sizeof(WAVEFORMATEX) + static_cast<DWORD>(extra) <= ck.cksize;
    if (!inside || mmioRead(hmmio, reinterpret_cast<HPSTR>(made) + sizeof(WAVEFORMATEX), extra) != extra) {
      CLog::Printf(&g_Log, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
      delete[] reinterpret_cast<BYTE*>(made);
      return E_FAIL;
    }
  }
  mr = mmioAscend(hmmio, &ck, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Printf(&g_Log, "  ReadMMIO error: mmioAscend returned %x\n", mr);
    delete[] reinterpret_cast<BYTE*>(made);
    return E_FAIL;
  }
  *format = made;
  return S_OK;
}

HRESULT CWaveSoundRead::Open(int resourceId, const char* name) {
  Close();
  delete[] reinterpret_cast<BYTE*>(m_pwfx);
  m_pwfx = nullptr;
  std::memset(&m_ckIn, 0, sizeof(m_ckIn));
  HMMIO hmmio = NULL;
  HRSRC resource = FindSoundResource(resourceId, name);
  if (resource) {
    HGLOBAL data = LoadResource(NULL, resource);
    void* bytes = LockResource(data);
    if (bytes) {
      MMIOINFO info;
      std::memset(&info, 0, sizeof(info));
      // FOURCC_MEM makes the multimedia functions read the locked resource bytes in place, with no
      // file behind the handle.
      info.fccIOProc = FOURCC_MEM;
      info.cchBuffer = static_cast<LONG>(SizeofResource(NULL, resource));
      info.pchBuffer = static_cast<HPSTR>(bytes);
      hmmio = mmioOpenA(NULL, &info, MMIO_READWRITE);
    }
  } else if (name && *name) {
    hmmio = mmioOpenA(const_cast<LPSTR>(name), NULL, MMIO_ALLOCBUF);
  }
  if (!hmmio) {
    CLog::Printf(&g_Log, "  WaveOpenFile error: mmioOpen returned NULL\n");
    return E_FAIL;
  }
  HRESULT hr = ReadMMIO(hmmio, &m_ckInRiff, &m_pwfx);
  if (FAILED(hr)) {
    mmioClose(hmmio, 0);
    return hr;
  }
  m_hmmioIn = hmmio;
  hr = Reset();
  if (FAILED(hr)) Close();
  return hr;
}

HRESULT CWaveSoundRead::Reset() {
  if (!m_hmmioIn) return E_FAIL;
  // dwDataOffset points at the WAVE form type. For a RIFF header at offset 0 it is 8, and skipping
  // the 4-byte type gives 12, the first inner chunk.
  if (mmioSeek(m_hmmioIn, static_cast<LONG>(m_ckInRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
    CLog::Printf(&g_Log, "  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  m_ckIn.ckid = mmioFOURCC('d', 'a', 't', 'a');
  MMRESULT mr = mmioDescend(m_hmmioIn, &m_ckIn, &m_ckInRiff, MMIO_FINDCHUNK);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Printf(&g_Log, "  WaveStartDataRead error: mmioDescend returned %x\n", mr);
    m_ckIn.cksize = 0;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CWaveSoundRead::Read(unsigned size, BYTE* buffer, unsigned* read) {
  *read = 0;
  if (!m_hmmioIn) return E_FAIL;
  MMIOINFO info;
  MMRESULT mr = mmioGetInfo(m_hmmioIn, &info, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Printf(&g_Log, "  WaveReadFile error: mmioGetInfo returned %x\n", mr);
    return E_FAIL;
  }
  // With 1000 bytes left and 4096 asked for, n is 1000. The next call gets n = 0 and returns S_OK
  // with *read at 0, which is how the end of the sound shows.
  unsigned n = size < m_ckIn.cksize ? size : m_ckIn.cksize;
  m_ckIn.cksize -= n;
  unsigned done = 0;
  while (done < n) {
    if (info.pchNext == info.pchEndRead) {
      mr = mmioAdvance(m_hmmioIn, &info, MMIO_READ);
      if (mr != MMSYSERR_NOERROR) {
        CLog::Printf(&g_Log, "  WaveReadFile error: mmioAdvance returned %x\n", mr);
        return E_FAIL;
      }
      // Nothing new after an advance means the file ends before its data chunk does; without this
      // test the loop would never finish.
      if (info.pchNext == info.pchEndRead) {
        CLog::Printf(&g_Log, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
        return E_FAIL;
      }
    }
    unsigned here = static_cast<unsigned>(info.pchEndRead - info.pchNext);
    if (here > n - done) here = n - done;
    std::memcpy(buffer + done, info.pchNext, here);
    info.pchNext += here;
    done += here;
  }
  // The loop moved pchNext only in the local copy; handing it back lets the next Read go on from
  // there.
  mr = mmioSetInfo(m_hmmioIn, &info, 0);
  if (mr != MMSYSERR_NOERROR) {
    CLog::Printf(&g_Log, "  WaveReadFile error: mmioSetInfo returned %x\n", mr);
    return E_FAIL;
  }
  *read = n;
  return S_OK;
}

HRESULT CWaveSoundRead::Close() {
  if (m_hmmioIn) {
    mmioClose(m_hmmioIn, 0);
    m_hmmioIn = NULL;
  }
  return S_OK;
}

// Gives the bytes still unread: the whole data size after a successful Open or Reset, less as Read
// proceeds.
DWORD CWaveSoundRead::GetSize() {
  return m_ckIn.cksize;
}

// Copies just the fixed 18 bytes, so cbSize may count extra bytes that the copy does not hold.
// Without a loaded format the result is all zeros.
WAVEFORMATEX CWaveSoundRead::GetFormat() {
  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof(format));
  if (m_pwfx) std::memcpy(&format, m_pwfx, sizeof(format));
  return format;
}
