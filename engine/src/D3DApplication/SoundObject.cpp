// SoundObject: one static DirectSound buffer holding a whole decoded sound, 2D or positional.
#include <Engine/D3DApplication/SoundObject.h>
#include <Engine/Utils/Log.h>
#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <memory>

namespace {

struct SoundLayerState {
  // Pointers without ownership: the constructor of SoundObject adds its object, the destructor
  // takes it out.
  std::vector<SoundObject*> sounds;
  SoundObject::CLoadingProgressHandler* progress = nullptr;
};

// The state is built on first use, which may be the constructor of a global SoundObject. As it is
// complete before that constructor ends, it is also destroyed after such an object, whose
// destructor still needs the list.
SoundLayerState& State() {
  static SoundLayerState state;
  return state;
}

// Restoring waits 10 ms between tries; a buffer still lost after this many tries is given up for now.
constexpr int kRestoreTries = 50;

}  // namespace

// One handler serves all sounds. It is not owned here, so it must outlive its use or be replaced
// by null, which FillBuffer accepts.
void SoundObject::SetLoadingProgressHandler(CLoadingProgressHandler* handler) {
  State().progress = handler;
}

// Returns the live list, not a copy. Creating or destroying a SoundObject while walking it
// invalidates the iterators.
const std::vector<SoundObject*>& SoundObject::GetSoundList() {
  return State().sounds;
}

SoundObject::SoundObject()
    : m_pDSBuffer(nullptr),
      m_pDS3DBuffer(nullptr),
      m_dwDataSize(0),
      m_fDuration(0.0f),
      m_pSoundReader(nullptr),
      m_bStarted(false),
      m_iMinVolume(0),
      m_iMaxVolume(100),
      m_iVolume(100),
      m_bMuted(false),
      m_iPlayCount(0),
      m_vPosition(0.0f, 0.0f, 0.0f),
      m_dwFrequency(0),
      m_bLoop(false),
      m_fMinDistance(0.0f),
      m_fMaxDistance(0.0f),
      m_bMutedWithAll(true),
      m_iResourceId(0) {
  std::memset(&m_ds3DParams, 0, sizeof(m_ds3DParams));
  // DirectSound checks the size field of this structure, so it must be set before the first call
  // that takes it.
  m_ds3DParams.dwSize = sizeof(DS3DBUFFER);
  State().sounds.push_back(this);
}

// Playback is stopped while the buffer still exists, then the 3D interface and the buffer are
// released. Last of all the object leaves the shared list, so that no dangling pointer stays
// behind.
SoundObject::~SoundObject() {
  Stop();
  delete m_pSoundReader;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  if (m_pDSBuffer) m_pDSBuffer->Release();
  auto& list = State().sounds;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Creates the buffer, fills it and closes the reader. The reader object itself is kept, because
// RestoreBuffers opens it again when DirectSound has lost the contents. Calling Load again
// replaces the earlier buffer.
HRESULT SoundObject::Load(int resourceId, const char* name, int format, bool is3D, bool controlFrequency) {
  if (!g_pDS) {
    CLog::Printf(&g_Log, "  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  HRESULT hr = CreateStaticBuffer(resourceId, name, format, is3D, controlFrequency);
  if (FAILED(hr)) return hr;
  // The id and the source name are what RestoreBuffers needs to open the same sound later. The
  // display name will not do for that, since an unnamed sound gets a made-up one such as "Sound id
  // 12".
  m_iResourceId = resourceId;
  m_strSource = name ? name : "";
  FillBuffer();
  DSBCAPS caps;
  caps.dwSize = sizeof(DSBCAPS);
  m_pDSBuffer->GetCaps(&caps);
  m_pSoundReader->Close();
  if (name && *name)
    m_strName = name;
  else
    m_strName = FormatString("Sound id %u", static_cast<unsigned>(resourceId));
  return S_OK;
}

// Drops whatever an earlier load left, opens the reader for the format (0 wave, 1 Ogg) and creates
// a buffer of the size the reader reports. The reader stays open on success, because FillBuffer
// reads from it next.
HRESULT SoundObject::CreateStaticBuffer(int resourceId, const char* name, int format, bool is3D,
                                        bool controlFrequency) {
  if (!g_pDS || !g_pDSListener) {
    CLog::Printf(&g_Log, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  delete m_pSoundReader;
  m_pSoundReader = nullptr;
  if (m_pDS3DBuffer) m_pDS3DBuffer->Release();
  m_pDS3DBuffer = nullptr;
  if (m_pDSBuffer) m_pDSBuffer->Release();
  m_pDSBuffer = nullptr;
  // Size and duration are cleared along with the buffer, so after a failed load SetTime and
  // GetTime do not calculate with the figures of the previous sound.
  m_dwDataSize = 0;
  m_fDuration = 0.0f;
  if (format == 0)
    m_pSoundReader = new CWaveSoundRead();
  else if (format == 1)
    m_pSoundReader = new COggSoundRead();
  else
    return E_FAIL;
  HRESULT hr = m_pSoundReader->Open(resourceId, name);
  if (FAILED(hr)) return hr;
  const char* label = name && *name ? name : "";
  WAVEFORMATEX wfx = m_pSoundReader->GetFormat();
  DSBUFFERDESC desc;
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(DSBUFFERDESC);
  // Controls must be asked for at creation: without the volume flag SetVolume and GetVolume would
  // fail. Global focus keeps the sound audible while another window is in front.
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
  if (is3D) desc.dwFlags |= DSBCAPS_CTRL3D;
  if (controlFrequency) desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
  desc.dwBufferBytes = m_pSoundReader->GetSize();
  // The description only points at wfx, so this local copy has to live until CreateSoundBuffer
  // returns.
  desc.lpwfxFormat = &wfx;
  desc.guid3DAlgorithm = GUID_NULL;
  hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, NULL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log,
                 "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
                 label, DXGetErrorString(hr));
    m_pDSBuffer = nullptr;
    return hr;
  }
  m_dwDataSize = desc.dwBufferBytes;
  // Bytes divided by bytes per second: 441000 bytes at 176400 bytes per second last 2.5 seconds. A
  // format that reports a rate of 0 gives the duration 0 instead of a division by zero.
  m_fDuration =
      wfx.nAvgBytesPerSec ? static_cast<float>(m_dwDataSize) / static_cast<float>(wfx.nAvgBytesPerSec) : 0.0f;
  m_pDSBuffer->GetFrequency(&m_dwFrequency);
  if (is3D) {
    // The variable still holds the result of CreateSoundBuffer. This value is a success code, so
    // it passed the FAILED test above and is only reported.
    if (hr == DS_NO_VIRTUALIZATION)
      CLog::Printf(
          &g_Log,
          "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    // The 3D interface carries a reference of its own and is released separately from the buffer.
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n",
                   label, DXGetErrorString(hr));
      m_pDS3DBuffer = nullptr;
      return hr;
    }
    m_ds3DParams.dwSize = sizeof(DS3DBUFFER);
    // Overwrites the stored parameters with those of the new buffer, so positions and distances
    // set before loading are lost; SetObjectProperties belongs after Load. A failure here or in
    // the write below is only logged, and the sound still counts as created.
    hr = m_pDS3DBuffer->GetAllParameters(&m_ds3DParams);
    if (FAILED(hr))
      CLog::Printf(&g_Log, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
                   label, DXGetErrorString(hr));
    m_ds3DParams.dwMode = DS3DMODE_NORMAL;
    hr = m_pDS3DBuffer->SetAllParameters(&m_ds3DParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
      CLog::Printf(&g_Log, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
                   label, DXGetErrorString(hr));
  }
  return S_OK;
}

// Decodes the whole sound, then copies it into the buffer. A source that ends early (or delivers nothing)
// ends the reading; the rest of the buffer stays silent.
HRESULT SoundObject::FillBuffer() {
  if (!m_pDSBuffer || !m_pSoundReader) return E_FAIL;
  DWORD size = m_dwDataSize;
  // The brackets at the end zero the memory, so the bytes that a short source never delivers have
  // a defined value.
  std::unique_ptr<BYTE[]> data(new BYTE[size]());
  DWORD done = 0;
  while (done < size) {
    // Reads at most 100000 bytes at a time, so the progress handler is called between the pieces.
    // A sound of 250000 bytes takes reads of 100000, 100000 and 50000.
    unsigned want = std::min<DWORD>(100000, size - done);
    unsigned got = 0;
    HRESULT hr = m_pSoundReader->Read(want, data.get() + done, &got);
    if (FAILED(hr)) return hr;
    if (State().progress) State().progress->OnLoadingProgress(0, 0);
    if (got == 0) break;
    // Counts no more than the space left, even if the reader reports more, so the unsigned
    // subtraction in the loop cannot wrap around.
    done += std::min<DWORD>(got, size - done);
  }
  m_pSoundReader->Reset();
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  // DirectSound may hand out the locked range in two parts. The second pointer is null when one
  // part covers everything; otherwise the copy goes on at offset b1 of the decoded data.
  HRESULT hr = m_pDSBuffer->Lock(0, size, &p1, &b1, &p2, &b2, 0);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n",
                 m_strName.c_str(), DXGetErrorString(hr));
    return hr;
  }
  std::memcpy(p1, data.get(), b1);
  if (p2) std::memcpy(p2, data.get() + b1, b2);
  m_pDSBuffer->Unlock(p1, b1, p2, b2);
  return S_OK;
}

// A lost buffer is restored (every 10 ms while DirectSound still calls it lost, for a bounded time) and
// written again; any other failure of Restore is returned at once.
HRESULT SoundObject::RestoreBuffers() {
  if (!m_pDSBuffer) return S_OK;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_strName.c_str(), DXGetErrorString(hr));
    return hr;
  }
  // The usual way out: a buffer that is not lost keeps its contents and needs no decoding.
  if (!(status & DSBSTATUS_BUFFERLOST)) return S_OK;
  for (int tries = 0;; ++tries) {
    hr = m_pDSBuffer->Restore();
    if (SUCCEEDED(hr)) break;
    // The fiftieth failure returns without another pause, so the loop sleeps 49 times at most,
    // about half a second in all.
    if (hr != DSERR_BUFFERLOST || tries + 1 >= kRestoreTries) {
      CLog::Printf(&g_Log, "  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for %s returned %s\n",
                   m_strName.c_str(), DXGetErrorString(hr));
      return hr;
    }
    Sleep(10);
  }
  // The reader was closed after loading; it is opened again for the refill only.
  if (!m_pSoundReader) return E_FAIL;
  hr = m_pSoundReader->Open(m_iResourceId, m_strSource.c_str());
  if (FAILED(hr)) return hr;
  // Restore gives back the memory but not the sound, hence the refill. Its result is kept across
  // Close, so the caller learns whether the buffer holds data again.
  hr = FillBuffer();
  m_pSoundReader->Close();
  return hr;
}

// Lost contents are restored first, because a lost buffer cannot be played. The state fields
// change only after DirectSound has accepted the call.
HRESULT SoundObject::PlayBuffer(bool loop) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD status = 0;
  hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_strName.c_str(), DXGetErrorString(hr));
    return hr;
  }
  if (status & DSBSTATUS_PLAYING) {
    SetTime(0.0f);
  } else {
    hr = m_pDSBuffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0);
    if (FAILED(hr)) return hr;
  }
  // Stays at 1 until Update finds that the buffer has stopped playing.
  m_iPlayCount = 1;
  m_bLoop = loop;
  m_bStarted = true;
  return S_OK;
}

void SoundObject::Stop() {
  if (!m_pDSBuffer) return;
  if (SUCCEEDED(m_pDSBuffer->Stop())) {
    m_bStarted = false;
    // DirectSound's Stop leaves the play position where it was; without the rewind the next Play
    // would go on from there.
    m_pDSBuffer->SetCurrentPosition(0);
  }
}

// The wanted volume is stored before any check, so a request made while muted is not lost: this
// call returns E_FAIL, and ToggleMute applies the value on unmuting. The stored figure is the
// plain percentage; only the buffer receives the one mapped into the minimum and maximum range.
HRESULT SoundObject::SetVolume(int percent) {
  m_iVolume = percent;
  if (!m_pDSBuffer) return E_FAIL;
  int effective = MapVolumeRange(percent, m_iMinVolume, m_iMaxVolume);
  if (m_bMuted) return E_FAIL;
  HRESULT hr = m_pDSBuffer->SetVolume(PercentToDSVolume(effective));
  if (FAILED(hr))
    CLog::Printf(&g_Log, "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_strName.c_str(),
                 DXGetErrorString(hr));
  return hr;
}

// Reads the volume back from the buffer, so it tells what is in effect and not the percentage last
// passed to SetVolume. The two differ while muted or when the range mapping changed the value.
int SoundObject::GetVolume() {
  if (!m_pDSBuffer) return 0;
  LONG volume = 0;
  HRESULT hr = m_pDSBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_strName.c_str(),
                 DXGetErrorString(hr));
    return 0;
  }
  return DSVolumeToPercent(volume);
}

void SoundObject::ToggleMute() {
  if (m_bMuted) {
    // The flag must be cleared first, since SetVolume refuses to touch the buffer while it is set.
    m_bMuted = false;
    SetVolume(m_iVolume);
  } else {
    // Goes past SetVolume on purpose: that method would replace the volume which unmuting has to
    // bring back.
    if (m_pDSBuffer) m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = true;
  }
}

// The values are stored even when there is no 3D interface, although the call then returns E_FAIL.
// All parameters are sent together, so the listener never hears a new position with an old
// velocity.
HRESULT SoundObject::SetObjectProperties(float minDistance, const D3DXVECTOR3& position,
                                         const D3DXVECTOR3& velocity, float maxDistance) {
  m_vPosition = position;
  m_ds3DParams.vPosition = ToDirectSound(position);
  m_ds3DParams.vVelocity = ToDirectSound(velocity);
  // A minimum distance of zero or below is raised to a tiny positive one; the stored field takes
  // the raised value too.
  m_ds3DParams.flMinDistance = std::max(minDistance, FLT_EPSILON);
  m_ds3DParams.flMaxDistance = maxDistance;
  m_fMinDistance = m_ds3DParams.flMinDistance;
  m_fMaxDistance = maxDistance;
  if (!m_pDS3DBuffer) return E_FAIL;
  HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_ds3DParams, DS3D_IMMEDIATE);
  if (FAILED(hr))
    CLog::Printf(&g_Log, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                 m_strName.c_str(), DXGetErrorString(hr));
  return hr;
}

void SoundObject::SetPosition(const D3DXVECTOR3& position) {
  m_vPosition = position;
  if (m_pDS3DBuffer) {
    m_ds3DParams.vPosition = ToDirectSound(position);
    // DirectSound gets y and z exchanged: the position (1, 2, 3) is passed as 1, 3, 2. The stored
    // parameters must follow each move, or the next SetObjectProperties would start from stale
    // data.
    m_pDS3DBuffer->SetPosition(position.x, position.z, position.y, DS3D_IMMEDIATE);
  }
}

HRESULT SoundObject::SetTime(float seconds) {
  // Written as a negated comparison so that NaN is refused as well. With a duration of 0 no time
  // passes the tests, which also keeps the division below from dividing by zero.
  if (!m_pDS3DBuffer || !(seconds < m_fDuration) || seconds < 0.0f) return E_FAIL;
  // The share of the duration becomes a byte offset: 1 second of a 2.5 second sound with 441000
  // bytes gives 176400.
  DWORD position = static_cast<DWORD>(seconds / m_fDuration * static_cast<float>(m_dwDataSize));
  return m_pDSBuffer->SetCurrentPosition(position);
}

// The reverse of SetTime: byte 176400 of 441000 in a 2.5 second sound is 1 second. The result -1
// means that no time could be read, so it must not be taken for a position.
float SoundObject::GetTime() {
  if (!m_pDS3DBuffer || m_dwDataSize == 0) return -1.0f;
  DWORD play = 0;
  if (FAILED(m_pDSBuffer->GetCurrentPosition(&play, NULL))) return -1.0f;
  return static_cast<float>(play) / static_cast<float>(m_dwDataSize) * m_fDuration;
}

// A missing buffer or a failed query gives 0, which callers such as Update read as not playing.
DWORD SoundObject::GetStatus() {
  DWORD status = 0;
  if (!m_pDSBuffer || FAILED(m_pDSBuffer->GetStatus(&status))) return 0;
  return status;
}

// Has to be called repeatedly, because nothing else here notices that a sound ran to its end.
void SoundObject::Update() {
  if (m_iPlayCount != 0 && !(GetStatus() & DSBSTATUS_PLAYING)) m_iPlayCount = 0;
}

// The volume put back is the one last asked for, so priming a muted sound keeps what unmuting restores.
void SoundObject::Prime() {
  GetVolume();
  // Saved because SetVolume(0) stores 0 as the wanted volume. Playing and stopping at that volume
  // runs the whole path once, including the restoring of a lost buffer.
  int volume = m_iVolume;
  SetVolume(0);
  PlayBuffer(false);
  Stop();
  // PlayBuffer set the count to 1, and Stop does not reset it.
  m_iPlayCount = 0;
  SetVolume(volume);
}
