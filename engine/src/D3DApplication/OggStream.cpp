// COggStream and DirectSoundStream: Ogg Vorbis music decoded on a thread into a DirectSound ring buffer.
#include <Engine/D3DApplication/OggStream.h>
#include <Engine/D3DApplication/SoundObject.h>
#include <Engine/Utils/Log.h>

#include <cstring>
#include <memory>

namespace {

// Streams decoded music through a looping DirectSound buffer with two threads. COggStream decodes
// chunks from its reader into m_pTransfer and Refill appends them to the ring of
// DirectSoundStream, whose own thread stops the ring when the written data is nearly played out.
// Init must come before Open, and Open before Play; Play rewinds, queues two chunks and starts
// both threads. At the end of a single play Refill adds silence and sets state 3, the watchdog
// stops the ring, and COggStream::Run then returns to state 1. Each class has its own lock, and
// COggStream takes its own before the stream's.
const DWORD kWatchPeriodMs = 10;

// Holds a critical section for a scope and leaves it on each return path. The same thread may
// enter a critical section again, which AddSoundData needs when it calls GetAvailableSize, and the
// watchdog when it calls Stop.
struct Guard {
  explicit Guard(CRITICAL_SECTION* section) : cs(section) { EnterCriticalSection(cs); }
  ~Guard() { LeaveCriticalSection(cs); }
  CRITICAL_SECTION* cs;
};

}  // namespace

// ---- DirectSoundStream

DirectSoundStream::DirectSoundStream()
    : m_pSoundBuffer(nullptr),
      m_dwWriteOffset(0),
      m_iVolume(100),
      m_bMuted(false),
      m_bDrained(false),
      m_dwBytesWritten(0),
      m_dwPlayStart(0),
      m_iState(0) {
  std::memset(&m_dsbCaps, 0, sizeof(m_dsbCaps));
  std::memset(&m_dsbDesc, 0, sizeof(m_dsbDesc));
  std::memset(&m_wfx, 0, sizeof(m_wfx));
  InitializeCriticalSection(&m_Lock);
}

DirectSoundStream::~DirectSoundStream() {
  Release();
  DeleteCriticalSection(&m_Lock);
}

// After a failed GetCaps the buffer stays in m_pSoundBuffer until Release; m_iState becomes 1 only
// when both calls succeed.
bool DirectSoundStream::Create(IDirectSound8* device, const WAVEFORMATEX& format) {
  m_wfx = format;
  m_dsbDesc.dwSize = sizeof(DSBUFFERDESC);
  m_dsbDesc.dwFlags =
      DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
  // The ring holds three seconds: 3 * 176400 = 529200 bytes for 44100 Hz 16-bit stereo.
  m_dsbDesc.dwBufferBytes = 3 * format.nAvgBytesPerSec;
  m_dsbDesc.lpwfxFormat = &m_wfx;
  HRESULT hr = device->CreateSoundBuffer(&m_dsbDesc, &m_pSoundBuffer, NULL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "pDirectSound->CreateSoundBuffer FAILED: %x\n", static_cast<unsigned>(hr));
    m_pSoundBuffer = nullptr;
    return false;
  }
  m_dsbCaps.dwSize = sizeof(DSBCAPS);
  // The size reported here, not the one requested, is what the offset arithmetic wraps on.
  hr = m_pSoundBuffer->GetCaps(&m_dsbCaps);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->GetCaps FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_iState = 1;
  return true;
}

void DirectSoundStream::Release() {
  // The thread must end first, since Run uses the sound buffer that is released next.
  EndThread();
  if (m_pSoundBuffer) {
    m_pSoundBuffer->Stop();
    m_pSoundBuffer->Release();
    m_pSoundBuffer = nullptr;
  }
  m_iState = 0;
}

// Gives the bytes that can be written before the write offset catches up with the play cursor; 0
// without a buffer or on failure.
DWORD DirectSoundStream::GetAvailableSize() {
  if (!m_pSoundBuffer) return 0;
  Guard guard(&m_Lock);
  DWORD play = 0;
  HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, NULL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  DWORD n = m_dsbCaps.dwBufferBytes, w = m_dwWriteOffset;
  // With a ring of 1000, play at 200 and write at 700, the free part is 1000 + 200 - 700 = 500.
  // With the two swapped it is 700 - 200 = 500. Equal offsets count as an empty ring.
  if (play < w) return n + play - w;
  if (w < play) return play - w;
  return n;
}

bool DirectSoundStream::AddSoundData(const BYTE* data, DWORD size) {
  if (!m_pSoundBuffer || !data || size == 0) return false;
  Guard guard(&m_Lock);
  // A block that would exactly fill the free space is refused too: the write offset would land on
  // the play cursor and the full ring would read as empty.
  if (GetAvailableSize() <= size) {
    CLog::Printf(&g_Log, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  // Lock splits the range where it passes the end of the ring. For a ring of 1000, offset 900 and
  // size 300, b1 is 100, b2 is 200 and the write offset becomes 200.
  HRESULT hr = m_pSoundBuffer->Lock(m_dwWriteOffset, size, &p1, &b1, &p2, &b2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_pSoundBuffer->Restore();
    hr = m_pSoundBuffer->Lock(0, size, &p1, &b1, &p2, &b2, DSBLOCK_FROMWRITECURSOR);
  }
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->Lock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  std::memcpy(p1, data, b1);
  if (p2) std::memcpy(p2, data + b1, b2);
  hr = m_pSoundBuffer->Unlock(p1, b1, p2, b2);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->Unlock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_dwBytesWritten += size;
  m_dwWriteOffset = (m_dwWriteOffset + size) % m_dsbCaps.dwBufferBytes;
  return true;
}

bool DirectSoundStream::Play() {
  if (!m_pSoundBuffer) {
    CLog::Printf(&g_Log, "DirectSoundStream == Can't play!\n");
    return false;
  }
  {
    // The watchdog must see the new start time and the cleared drain together with the playing state.
    Guard guard(&m_Lock);
    HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, "m_pSoundBuffer->Play FAILED: %x\n", static_cast<unsigned>(hr));
      return false;
    }
    m_bDrained = false;
    m_dwPlayStart = timeGetTime();
    m_iState = 2;
  }
  // The thread is started after the guard's scope has closed, as Run takes the same lock.
  StartThread();
  return true;
}

// Works only in state 2 and returns false otherwise. It doesn't touch m_bDrained, so a stop by a
// caller can be told from one by the watchdog.
bool DirectSoundStream::Stop() {
  if (!m_pSoundBuffer) return false;
  Guard guard(&m_Lock);
  if (m_iState != 2) return false;
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  hr = m_pSoundBuffer->SetCurrentPosition(0);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  // The write offset must go back to 0 together with the play cursor, so that the ring counts as
  // empty; the byte count restarts because the watchdog measures it from the next Play.
  m_dwWriteOffset = 0;
  m_dwBytesWritten = 0;
  m_iState = 1;
  return true;
}

bool DirectSoundStream::SetVolume(int percent) {
  if (!m_pSoundBuffer) return false;
  // While muted the level is just remembered; ToggleMute applies it later.
  if (m_bMuted) {
    m_iVolume = percent;
    return true;
  }
  HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDSVolume(percent));
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

int DirectSoundStream::GetVolume() {
  if (!m_pSoundBuffer) return 0;
  LONG volume = 0;
  HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pSoundBuffer->GetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  return DSVolumeToPercent(volume);
}

void DirectSoundStream::ToggleMute() {
  if (!m_pSoundBuffer) return;
  if (m_bMuted) {
    // The flag is cleared before the call, or SetVolume would store the level without applying it.
    m_bMuted = false;
    SetVolume(m_iVolume);
    return;
  }
  // The level is read back before the buffer goes to its minimum, as an unmuted SetVolume doesn't
  // record it in m_iVolume.
  m_iVolume = GetVolume();
  HRESULT hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
  if (FAILED(hr)) CLog::Printf(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
  m_bMuted = true;
}

// The watchdog: estimates from the clock how much of what was written has played, and stops the ring once
// all but the last 50 ms of it has, so stale ring contents are never heard: the stop lands inside the 0.1 s
// of silence behind a stream's end, whatever the watchdog's own lateness (it looks every 10 ms) and the
// output's delay.
DWORD DirectSoundStream::Run() {
  if (!m_pSoundBuffer) return 1;
  while (!QuitRequested()) {
    if (m_iState == 2) {
      Guard guard(&m_Lock);
      // Unsigned subtraction stays right when timeGetTime wraps past zero.
      DWORD elapsed = timeGetTime() - m_dwPlayStart;
      DWORD played = static_cast<DWORD>(static_cast<double>(m_wfx.nAvgBytesPerSec) * elapsed * 0.001);
      DWORD margin = m_wfx.nAvgBytesPerSec / 20;
      // The state is tested again because the first test ran without the lock. At 176400 bytes a
      // second the margin is 8820, so with 352800 bytes written the stop comes once 343980 have
      // played, after 1950 ms.
      if (m_iState == 2 && !m_bDrained && played + margin >= m_dwBytesWritten) {
        // Tells COggStream::Run that the ring ran dry, which it treats differently from a
        // requested stop.
        m_bDrained = true;
        Stop();
      }
    } else if (!Park([this] { return m_iState == 2; })) {
      break;
    }
    if (!Nap(kWatchPeriodMs)) break;
  }
  return 0;
}

// ---- COggStream

COggStream::COggStream()
    : m_pReader(nullptr),
      m_pStream(nullptr),
      m_pTransfer(nullptr),
      m_hTransfer(NULL),
      m_bLockMade(false),
      m_iState(0) {}

COggStream::~COggStream() {
  Close();
}

// Does nothing when the transfer buffer already exists. After Close it has to be called again,
// since Close frees the buffer and deletes the lock.
bool COggStream::Init() {
  if (m_pTransfer) return true;
  m_hTransfer = LocalAlloc(LMEM_FIXED, kChunk);
  if (!m_hTransfer) {
    CLog::Printf(&g_Log, "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
    return false;
  }
  m_pTransfer = static_cast<BYTE*>(LocalLock(m_hTransfer));
  if (!m_pTransfer) {
    CLog::Printf(&g_Log, "m_pOggStream->Init FAILED, LocalLock returned NULL\n");
    LocalFree(m_hTransfer);
    m_hTransfer = NULL;
    return false;
  }
  if (!m_bLockMade) {
    InitializeCriticalSection(&m_Lock);
    m_bLockMade = true;
  }
  m_iState = 1;
  return true;
}

// Fails without Init. If the device is missing or Create fails, the reader and the stream object
// remain until Close.
bool COggStream::Open(int resourceId, std::string name) {
  if (!m_bLockMade) return false;
  m_pReader = new COggSoundRead();
  HRESULT hr = m_pReader->Open(resourceId, name.c_str());
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pOggStream->Open %u %s FAILED: %x\n", static_cast<unsigned>(resourceId),
                 name.c_str(), static_cast<unsigned>(hr));
    delete m_pReader;
    m_pReader = nullptr;
    return false;
  }
  m_pStream = new DirectSoundStream();
  if (!g_pDS) return false;
  return m_pStream->Create(g_pDS, m_pReader->GetFormat());
}

void COggStream::ResetReader() {
  HRESULT hr = m_pReader->Reset();
  if (FAILED(hr)) CLog::Printf(&g_Log, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
}

// Starts from the beginning each time, also when the stream is already playing. State 4 plays in a
// loop, state 2 once.
void COggStream::Play(bool loop) {
  if (!m_bLockMade) return;
  Guard guard(&m_Lock);
  if (!m_pReader || !m_pStream) return;
  if (IsPlaying()) {
    m_pStream->Stop();
    ResetReader();
    m_iState = 1;
  }
  ResetReader();
  // The state comes first, so that a short looping stream loops within the first refills and a short
  // single-play stream that ends there stays draining.
  m_iState = loop ? 4 : 2;
  // Two chunks are queued before the ring starts, so it has sound to play before the refill thread
  // first runs.
  Refill();
  Refill();
  m_pStream->Play();
  StartThread();
}

void COggStream::Stop() {
  if (!m_bLockMade) return;
  Guard guard(&m_Lock);
  if (m_pStream) m_pStream->Stop();
  if (m_pReader) ResetReader();
  m_iState = 1;
}

void COggStream::Close() {
  if (m_bLockMade) {
    {
      Guard guard(&m_Lock);
      m_iState = 0;
      if (m_pStream) m_pStream->Stop();
      if (m_pReader) ResetReader();
      m_iState = 1;
    }
    m_iState = 0;
  }
  // Called with the lock released, because Run may need the lock on its way out. The reader, the
  // stream and the transfer buffer go only after this, as Run uses them.
  EndThread();
  if (m_pReader) {
    m_pReader->Close();
    delete m_pReader;
    m_pReader = nullptr;
  }
  if (m_pStream) {
    m_pStream->Release();
    delete m_pStream;
    m_pStream = nullptr;
  }
  if (m_hTransfer) {
    LocalUnlock(m_hTransfer);
    LocalFree(m_hTransfer);
    m_hTransfer = NULL;
    m_pTransfer = nullptr;
  }
  if (m_bLockMade) {
    // From here Play, Stop, Open and Refill return early on m_bLockMade until Init makes a new
    // lock.
    DeleteCriticalSection(&m_Lock);
    m_bLockMade = false;
  }
}

// Queues one chunk, or the closing silence. False means that nothing was queued: no room, no data
// or a failed read or write.
bool COggStream::Refill() {
  if (!m_bLockMade || !m_pReader || !m_pStream || !m_pTransfer) return false;
  Guard guard(&m_Lock);
  // AddSoundData needs strictly more room than the block's size, so room for exactly one chunk
  // isn't enough.
  if (m_pStream->GetAvailableSize() <= kChunk) return false;
  if (m_pReader->GetRemainingSamples() == 0) {
    // A looping stream rewinds and goes straight on to read, so its start follows its end in the
    // ring without a gap.
    if (m_iState == 4) {
      ResetReader();
    } else {
      // 0.1 s of silence covers the watchdog's period while it notices the end.
      DWORD bytes = static_cast<DWORD>(0.1 * m_pReader->GetFormat().nAvgBytesPerSec);
      // Rounded down to whole frames to keep later samples aligned: 11025 Hz 16-bit mono gives
      // 2205 bytes, cut to 2204.
      bytes -= bytes % (m_pReader->GetFormat().nBlockAlign ? m_pReader->GetFormat().nBlockAlign : 1);
      // The trailing parentheses zero the array, and zero is silence in signed 16-bit PCM.
      std::unique_ptr<BYTE[]> silence(new (std::nothrow) BYTE[bytes ? bytes : 1]());
      if (!silence) {
        CLog::Printf(&g_Log, "AddSilence::malloc FAILED\n");
        return false;
      }
      m_pStream->AddSoundData(silence.get(), bytes);
      m_iState = 3;
      return true;
    }
  }
  unsigned got = 0;
  HRESULT hr = m_pReader->Read(kChunk, m_pTransfer, &got);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pOggStream->Read FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  if (got == 0) return false;
  return m_pStream->AddSoundData(m_pTransfer, got);
}

// Keeps the ring topped up while playing and parks in states 0 and 1. It also detects the end of
// playback and restarts a ring that ran dry too early.
DWORD COggStream::Run() {
  if (!m_pTransfer && !Init()) return 1;
  // Counts failed refills over the whole run; a successful one doesn't reset it.
  int fails = 0;
  while (fails < 10 && !QuitRequested()) {
    int state = m_iState;
    if (state == 0 || state == 1) {
      if (!Park([this] {
            int s = m_iState;
            return s != 0 && s != 1;
          }))
        break;
      continue;
    }
    // The stream's data and silence are queued already, so there is nothing to add: just wait for
    // the watchdog to stop the ring.
    if (state == 3) {
      if (!Nap(10)) break;
    } else if (m_pStream->GetAvailableSize() > kRefillThreshold) {
      while (m_pStream->GetAvailableSize() > kRefillThreshold && fails < 10 && !QuitRequested()) {
        if (!Refill()) ++fails;
        // Refill has just queued the closing silence; another call would add more of it.
        if (m_iState == 3) break;
        Guard guard(&m_Lock);
        DWORD queued = m_pStream->GetRingSize() - m_pStream->GetAvailableSize();
        // The watchdog stopped the ring although the stream still had data, so playback resumes
        // once more than kRefillThreshold bytes are queued again. The lock keeps a Stop from
        // coming between the test and the Play.
        if (m_pStream->IsDrained() && !m_pStream->IsPlaying() && queued > kRefillThreshold) m_pStream->Play();
      }
    } else if (!Nap(10)) {
      break;
    }
    Guard guard(&m_Lock);
    int now = m_iState;
    if ((now == 2 || now == 3 || now == 4) && !m_pStream->IsPlaying()) {
      // A silent ring means the end if no samples are left, or if it was stopped by a call and not
      // by the watchdog. A drained ring with samples left keeps its state, so that the refill loop
      // can restart it.
      if (m_pReader->GetRemainingSamples() == 0 || !m_pStream->IsDrained()) m_iState = 1;
    }
  }
  if (fails >= 10) {
    CLog::Printf(&g_Log, "OggStream::Run NumFails >= 10\n");
    Guard guard(&m_Lock);
    m_pStream->Stop();
    ResetReader();
    m_iState = 1;
  }
  return 0;
}
