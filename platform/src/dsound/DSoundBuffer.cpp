// Secondary buffers: memory, cursors, play and stop, volume, pan and frequency, loss and restore.
#include <AL/alext.h>

#include <algorithm>
#include <cstring>

#include "dsound/DSoundInternal.h"

namespace dmds {

namespace {

// Pieces of 10 ms of the buffer's own rate, six of them queued at the original frequency (more when it plays
// faster): what is handed to OpenAL stays about 60 ms ahead of the play cursor.
constexpr size_t kQueueDepth = 6;

// A piece is at least 64 frames, so very low rates do not make tiny pieces. At 44100 Hz, 16-bit
// stereo, it is 441 frames of 4 bytes, 1764 bytes; at 4000 Hz the minimum wins over the 40 frames
// that 10 ms would give.
DWORD PieceBytes(const WAVEFORMATEX& format) {
  DWORD frames = std::max<DWORD>(64, format.nSamplesPerSec / 100);
  return frames * format.nBlockAlign;
}

DS3DBUFFER Default3D() {
  DS3DBUFFER p;
  // Clearing first leaves position and velocity at zero; the fields set below are those whose
  // default is not zero.
  std::memset(&p, 0, sizeof(p));
  p.dwSize = sizeof(DS3DBUFFER);
  p.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
  p.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
  p.vConeOrientation = {0.0f, 0.0f, 1.0f};
  p.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
  p.flMinDistance = DS3D_DEFAULTMINDISTANCE;
  p.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
  p.dwMode = DS3DMODE_NORMAL;
  return p;
}

}  // namespace

HRESULT CopyFormatOut(const WAVEFORMATEX& format, LPWAVEFORMATEX out, DWORD size, LPDWORD written) {
  // A null `out` is a size query: the caller learns how many bytes to provide and then calls
  // again. With `written` null as well there would be nothing to answer.
  if (!out) {
    if (!written) return DSERR_INVALIDPARAM;
    *written = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  if (size < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
  *out = format;
  if (written) *written = sizeof(WAVEFORMATEX);
  return DS_OK;
}

HRESULT FillBufferCaps(LPDSBCAPS caps, DWORD flags, DWORD bytes) {
  // The caller fills in dwSize beforehand; a structure of another size is refused before anything
  // is written to it.
  if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
  caps->dwFlags = flags | DSBCAPS_LOCSOFTWARE;
  caps->dwBufferBytes = bytes;
  caps->dwUnlockTransferRate = 0;
  caps->dwPlayCpuOverhead = 0;
  return DS_OK;
}

SecondaryBuffer::SecondaryBuffer(std::shared_ptr<Mixer> mixer, DWORD flags, DWORD bytes,
                                 const WAVEFORMATEX& format)
    : m_Mixer(std::move(mixer)),
      m_dwFlags(flags),
      m_Format(format),
      m_Data(std::make_shared<std::vector<BYTE>>(bytes, format.wBitsPerSample == 8 ? 0x80 : 0)),
      m_dwFrequency(format.nSamplesPerSec),
      m_3D(Default3D()) {
  m_Format.cbSize = 0;
  // A constructor cannot return an error, so a failed source leaves m_uSource at 0 and the creator
  // must ask Created() before handing the buffer out.
  MakeSource();
}

// The copy holds the same byte vector, so data written through either buffer is heard from both.
// Source, queue, cursors and play state are its own: it starts stopped at byte 0, at the format's
// own rate.
SecondaryBuffer::SecondaryBuffer(const SecondaryBuffer& other)
    : IDirectSoundBuffer(),
      IDirectSound3DBuffer(),
      m_Mixer(other.m_Mixer),
      m_dwFlags(other.m_dwFlags),
      m_Format(other.m_Format),
      m_Data(other.m_Data),
      m_dwFrequency(other.m_Format.nSamplesPerSec),
      m_3D(Default3D()) {
  MakeSource();
}

void SecondaryBuffer::MakeSource() {
  Mixer::Scope scope(*m_Mixer);
  // Clears an error left by an earlier call, so that the check below sees the result of
  // alGenSources alone.
  alGetError();
  alGenSources(1, &m_uSource);
  if (alGetError() != AL_NO_ERROR) {
    m_uSource = 0;
    return;
  }
  if (m_dwFlags & DSBCAPS_CTRL3D) {
    Apply3D();
  } else {
    // 2D buffers go straight to the speakers; pan is applied to the samples.
    alSourcei(m_uSource, AL_SOURCE_RELATIVE, AL_TRUE);
    // Position zero relative to the listener together with a rolloff of zero keeps distance from
    // changing the loudness of a 2D buffer.
    alSource3f(m_uSource, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(m_uSource, AL_ROLLOFF_FACTOR, 0.0f);
    if (m_Mixer->HasDirectChannels()) alSourcei(m_uSource, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
  }
  // From here on the mixer thread may call Service on this object, so registration comes last,
  // when the source is set up.
  m_Mixer->Add(this);
}

SecondaryBuffer::~SecondaryBuffer() {
  // The scope ends with the destructor body, before m_Mixer is released. If this was the last
  // reference, ~Mixer joins its thread, and that thread needs the global lock to finish its pass.
  Mixer::Scope scope(*m_Mixer);
  m_Mixer->Remove(this);
  if (m_uSource) {
    // Flush moves the queued OpenAL buffers to m_FreeBuffers, so deleting that list afterwards
    // frees all of them. They must be off the source first, as OpenAL does not delete a buffer in
    // use.
    Flush();
    alDeleteSources(1, &m_uSource);
  }
  if (!m_FreeBuffers.empty())
    alDeleteBuffers(static_cast<ALsizei>(m_FreeBuffers.size()), m_FreeBuffers.data());
}

HRESULT SecondaryBuffer::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // Both base interfaces derive from IUnknown, so IUnknown is answered through one fixed base: COM
  // callers compare that pointer to tell objects apart.
  if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer) {
    *ppvObject = static_cast<IDirectSoundBuffer*>(this);
  } else if (riid == IID_IDirectSound3DBuffer && (m_dwFlags & DSBCAPS_CTRL3D)) {
    *ppvObject = static_cast<IDirectSound3DBuffer*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG SecondaryBuffer::Release() {
  // The count is kept in a local because the member is gone after the delete.
  ULONG left = --m_uRefs;
  if (left == 0) delete this;
  return left;
}

// ---- Feeding OpenAL

void SecondaryBuffer::Convert(DWORD start, DWORD bytes, std::vector<short>* out) const {
  const BYTE* data = m_Data->data() + start;
  DWORD frames = bytes / m_Format.nBlockAlign;
  bool eight = m_Format.wBitsPerSample == 8;
  unsigned channels = m_Format.nChannels;
  auto sample = [&](DWORD frame, unsigned channel) -> int {
    const BYTE* p = data + frame * m_Format.nBlockAlign + channel * (eight ? 1 : 2);
    // 8-bit samples are unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and 255
    // becomes 32512.
    if (eight) return (static_cast<int>(*p) - 128) * 256;
    // Joins the two little-endian bytes; the cast to short brings back the sign, so FF FF gives
    // -1.
    return static_cast<short>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
  };
  // 3D buffers stay mono, since OpenAL places only mono sources in space; CreateSoundBuffer admits
  // no other channel count for them.
  if (m_dwFlags & DSBCAPS_CTRL3D) {
    out->resize(frames);
    for (DWORD f = 0; f < frames; ++f) (*out)[f] = static_cast<short>(sample(f, 0));
    return;
  }
  // Pan only turns down the opposite side. A pan of 600 leaves the right at 1.0 and gives the left
  // GainOf(-600), about 0.5.
  float left = m_lPan > 0 ? GainOf(-m_lPan) : 1.0f;
  float right = m_lPan < 0 ? GainOf(m_lPan) : 1.0f;
  out->resize(frames * 2);
  for (DWORD f = 0; f < frames; ++f) {
    int l = sample(f, 0);
    // A mono 2D buffer is doubled to both sides so that pan can act on it.
    int r = channels == 2 ? sample(f, 1) : l;
    (*out)[2 * f] = static_cast<short>(static_cast<float>(l) * left);
    (*out)[2 * f + 1] = static_cast<short>(static_cast<float>(r) * right);
  }
}

// Tops the queue up from m_dwFeed and returns once it is deep enough or a one-shot buffer has no
// bytes left. It does not start the source; the callers do that, holding the mixer lock.
void SecondaryBuffer::Feed() {
  DWORD size = static_cast<DWORD>(m_Data->size());
  DWORD piece = PieceBytes(m_Format);
  std::vector<short> samples;
  ALenum format = (m_dwFlags & DSBCAPS_CTRL3D) ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  size_t depth = kQueueDepth;
  if (m_dwFrequency > m_Format.nSamplesPerSec)
    depth = (kQueueDepth * m_dwFrequency + m_Format.nSamplesPerSec - 1) / m_Format.nSamplesPerSec;
  // A faster buffer uses up its pieces sooner, so the depth grows with the ratio, rounded up:
  // 44100 Hz data played at 50000 Hz needs 7 pieces instead of 6.
  while (m_Queued.size() < depth) {
    if (m_dwFeed >= size) {
      if (!m_bLooping) break;
      m_dwFeed = 0;
    }
    // A piece stops at the end of the data and does not wrap, which lets PlayCursor map it to one
    // run of bytes. 4000 bytes in pieces of 1764 give 1764, 1764 and 472.
    DWORD bytes = std::min(piece, size - m_dwFeed);
    Convert(m_dwFeed, bytes, &samples);
    ALuint id = 0;
    if (!m_FreeBuffers.empty()) {
      id = m_FreeBuffers.back();
      m_FreeBuffers.pop_back();
    } else {
      alGenBuffers(1, &id);
    }
    // The data is labelled with its original rate; a changed frequency acts through AL_PITCH on
    // the source.
    alBufferData(id, format, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(short)),
                 static_cast<ALsizei>(m_Format.nSamplesPerSec));
    alSourceQueueBuffers(m_uSource, 1, &id);
    // m_Queued must mirror the source's queue in the same order, because Service and PlayCursor
    // match the two by position alone.
    m_Queued.push_back({m_dwFeed, bytes, id});
    m_dwFeed += bytes;
  }
}

void SecondaryBuffer::Flush() {
  // The source has to be stopped first: OpenAL refuses to change AL_BUFFER on a playing one.
  // Setting it to 0 then drops the whole queue at once, and the ids can be used again.
  alSourceStop(m_uSource);
  alSourcei(m_uSource, AL_BUFFER, 0);
  for (const Piece& p : m_Queued) m_FreeBuffers.push_back(p.buffer);
  m_Queued.clear();
}

void SecondaryBuffer::Service() {
  if (!m_bPlaying || m_bLost) return;
  ALint processed = 0;
  alGetSourcei(m_uSource, AL_BUFFERS_PROCESSED, &processed);
  // OpenAL gives processed buffers back in queue order, so each one is the front entry of
  // m_Queued.
  while (processed-- > 0 && !m_Queued.empty()) {
    ALuint id = 0;
    alSourceUnqueueBuffers(m_uSource, 1, &id);
    m_FreeBuffers.push_back(id);
    m_Queued.pop_front();
  }
  Feed();
  // Feed ran just before, so an empty queue means that no bytes are left and all pieces have been
  // heard.
  if (m_Queued.empty()) {
    // A buffer played once has reached its end.
    Flush();
    m_bPlaying = false;
    m_dwPosition = 0;
    return;
  }
  // A source whose queue ran dry stops by itself and stays stopped when new pieces arrive, so it
  // is started again here.
  ALint state = AL_STOPPED;
  alGetSourcei(m_uSource, AL_SOURCE_STATE, &state);
  if (state != AL_PLAYING) alSourcePlay(m_uSource);
}

DWORD SecondaryBuffer::PlayCursor() {
  if (!m_bPlaying || m_Queued.empty()) return m_dwPosition;
  ALint offset = 0;
  // The offset counts from the start of the oldest queued piece, including played ones not yet
  // taken off. Conversion keeps the frame count, so multiplying by nBlockAlign gives bytes of the
  // original data, whatever the pitch.
  alGetSourcei(m_uSource, AL_SAMPLE_OFFSET, &offset);
  DWORD bytes = static_cast<DWORD>(std::max(offset, 0)) * m_Format.nBlockAlign;
  for (const Piece& p : m_Queued) {
    // With pieces at 0 and 1764, each 1764 bytes long, an offset of 500 frames of 4 bytes is 2000;
    // less the first piece, 236 remain and the cursor is 2000.
    if (bytes < p.bytes) return p.start + bytes;
    bytes -= p.bytes;
  }
  // The modulo turns a feed position right at the end into 0, so the cursor stays inside the
  // buffer.
  return m_dwFeed % static_cast<DWORD>(m_Data->size());
}

void SecondaryBuffer::MarkLost() {
  Mixer::Scope scope(*m_Mixer);
  if (m_bLost) return;
  if (m_bPlaying) Flush();
  m_bPlaying = false;
  m_dwPosition = 0;
  m_bLost = true;
}

// ---- IDirectSoundBuffer

HRESULT SecondaryBuffer::GetCaps(LPDSBCAPS caps) {
  return FillBufferCaps(caps, m_dwFlags, static_cast<DWORD>(m_Data->size()));
}

HRESULT SecondaryBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  if (!play && !write) return DSERR_INVALIDPARAM;
  Mixer::Scope scope(*m_Mixer);
  DWORD p = PlayCursor();
  if (play) *play = p;
  // Bytes before m_dwFeed are already copied to OpenAL, so new data is heard only from there on.
  // While stopped both cursors are the same.
  if (write) *write = m_bPlaying ? m_dwFeed % static_cast<DWORD>(m_Data->size()) : p;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  return CopyFormatOut(m_Format, format, size, written);
}

HRESULT SecondaryBuffer::GetVolume(LPLONG volume) {
  return ReadControl(m_dwFlags, DSBCAPS_CTRLVOLUME, m_lVolume, volume);
}

HRESULT SecondaryBuffer::GetPan(LPLONG pan) {
  return ReadControl(m_dwFlags, DSBCAPS_CTRLPAN, m_lPan, pan);
}

HRESULT SecondaryBuffer::GetFrequency(LPDWORD frequency) {
  return ReadControl(m_dwFlags, DSBCAPS_CTRLFREQUENCY, m_dwFrequency, frequency);
}

HRESULT SecondaryBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  Mixer::Scope scope(*m_Mixer);
  *status = 0;
  if (m_bPlaying) *status |= DSBSTATUS_PLAYING | (m_bLooping ? DSBSTATUS_LOOPING : 0);
  if (m_bLost) *status |= DSBSTATUS_BUFFERLOST;
  return DS_OK;
}

HRESULT SecondaryBuffer::Initialize(LPDIRECTSOUND ds, LPCDSBUFFERDESC desc) {
  (void)ds;
  (void)desc;
  return DSERR_ALREADYINITIALIZED;
}

HRESULT SecondaryBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD b1, LPVOID* p2, LPDWORD b2,
                              DWORD flags) {
  if (!p1 || !b1) return DSERR_INVALIDPARAM;
  *p1 = nullptr;
  *b1 = 0;
  if (p2) *p2 = nullptr;
  if (b2) *b2 = 0;
  Mixer::Scope scope(*m_Mixer);
  if (m_bLost) return DSERR_BUFFERLOST;
  DWORD size = static_cast<DWORD>(m_Data->size());
  if (flags & DSBLOCK_FROMWRITECURSOR) offset = m_bPlaying ? m_dwFeed % size : PlayCursor();
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  // A range running past the end is split in two: with 1000 bytes, offset 900 and length 300 give
  // 100 bytes at 900 and 200 at the start.
  DWORD first = std::min(bytes, size - offset);
  if (first < bytes && (!p2 || !b2)) return DSERR_INVALIDPARAM;
  *p1 = m_Data->data() + offset;
  *b1 = first;
  if (first < bytes) {
    *p2 = m_Data->data();
    *b2 = bytes - first;
  }
  return DS_OK;
}

// Lock hands out pointers straight into m_Data, so there is nothing to copy back; only the ranges
// are checked.
HRESULT SecondaryBuffer::Unlock(LPVOID p1, DWORD b1, LPVOID p2, DWORD b2) {
  const BYTE* begin = m_Data->data();
  const BYTE* end = begin + m_Data->size();
  auto inside = [&](LPVOID p, DWORD n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    // The test against `end` must come first: it keeps the difference from being negative when
    // cast to DWORD.
    return b >= begin && b <= end && n <= static_cast<DWORD>(end - b);
  };
  if (!p1 || !inside(p1, b1)) return DSERR_INVALIDPARAM;
  if (p2 && !inside(p2, b2)) return DSERR_INVALIDPARAM;
  return DS_OK;
}

HRESULT SecondaryBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  if (reserved != 0) return DSERR_INVALIDPARAM;
  if (priority != 0 && !(m_dwFlags & DSBCAPS_LOCDEFER)) return DSERR_INVALIDPARAM;
  Mixer::Scope scope(*m_Mixer);
  if (m_bLost) return DSERR_BUFFERLOST;
  // Set even while the buffer plays, so a second Play only switches looping; Feed looks at the
  // flag when it reaches the end of the data.
  m_bLooping = (flags & DSBPLAY_LOOPING) != 0;
  if (!m_bPlaying) {
    m_bPlaying = true;
    // Playing resumes where Stop or SetCurrentPosition left the cursor.
    m_dwFeed = m_dwPosition;
    Feed();
    alSourcePlay(m_uSource);
  }
  m_Mixer->Wake();
  return DS_OK;
}

HRESULT SecondaryBuffer::SetCurrentPosition(DWORD position) {
  Mixer::Scope scope(*m_Mixer);
  if (m_bLost) return DSERR_BUFFERLOST;
  if (position >= m_Data->size()) return DSERR_INVALIDPARAM;
  // Rounds down to a whole frame, or channels and sample bytes would be read shifted: 1003 becomes
  // 1000 with 4-byte frames.
  position -= position % m_Format.nBlockAlign;
  if (m_bPlaying) {
    // Pieces already queued hold data from the old position and would be heard first.
    Flush();
    m_dwFeed = position;
    Feed();
    alSourcePlay(m_uSource);
  } else {
    m_dwPosition = position;
  }
  return DS_OK;
}

HRESULT SecondaryBuffer::SetFormat(LPCWAVEFORMATEX format) {
  (void)format;
  return DSERR_INVALIDCALL;  // only the primary buffer has a settable format
}

HRESULT SecondaryBuffer::SetVolume(LONG volume) {
  if (!(m_dwFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  Mixer::Scope scope(*m_Mixer);
  m_lVolume = volume;
  alSourcef(m_uSource, AL_GAIN, GainOf(volume));
  return DS_OK;
}

HRESULT SecondaryBuffer::SetPan(LONG pan) {
  if (!(m_dwFlags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  Mixer::Scope scope(*m_Mixer);
  // Only stored: Convert applies it to the pieces made from now on, while those already queued
  // keep the old pan.
  m_lPan = pan;
  return DS_OK;
}

HRESULT SecondaryBuffer::SetFrequency(DWORD frequency) {
  if (!(m_dwFlags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
  // DSBFREQUENCY_ORIGINAL is 0 and would fail the range check, so it is replaced first.
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_Format.nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  Mixer::Scope scope(*m_Mixer);
  m_dwFrequency = frequency;
  // Pitch is the ratio to the original rate: 22050 for 44100 Hz data gives 0.5, half speed and an
  // octave lower.
  alSourcef(m_uSource, AL_PITCH, static_cast<float>(frequency) / static_cast<float>(m_Format.nSamplesPerSec));
  return DS_OK;
}

HRESULT SecondaryBuffer::Stop() {
  Mixer::Scope scope(*m_Mixer);
  if (m_bPlaying) {
    // The cursor has to be read before Flush, which empties the queue it is worked out from.
    m_dwPosition = PlayCursor();
    Flush();
    m_bPlaying = false;
  }
  return DS_OK;
}

// A lost buffer comes back silent once the output device is there again; its owner writes it anew.
HRESULT SecondaryBuffer::Restore() {
  HRESULT fault = DS_OK;
  if (TakeRestoreFault(&fault)) return fault;
  Mixer::Scope scope(*m_Mixer);
  if (!m_bLost) return DS_OK;
  // While the device is still away the buffer stays lost, and the caller may try again later.
  if (!m_Mixer->Connected()) return DSERR_BUFFERLOST;
  // Silence is 0x80 for unsigned 8-bit samples and 0 for 16-bit ones. MarkLost has already stopped
  // the buffer and put its cursor at 0.
  std::fill(m_Data->begin(), m_Data->end(), m_Format.wBitsPerSample == 8 ? 0x80 : 0);
  m_bLost = false;
  return DS_OK;
}

}  // namespace dmds
