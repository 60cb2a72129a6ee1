// 3D buffers and the listener. DirectSound's space is left-handed (x right, y up, z forward), OpenAL's is
// right-handed (z towards the listener), so every vector crosses over with z negated.
#include <cmath>
#include <cstring>

#include "dsound/DSoundInternal.h"

namespace dmds {

namespace {

constexpr float kSpeedOfSound = 343.3f;  // metres a second, OpenAL's default

// The setters check vectors with this before storing them, so that no NaN or infinity reaches
// OpenAL.
bool Finite(const D3DVECTOR& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool ValidApply(DWORD apply) {
  return apply == DS3D_IMMEDIATE || apply == DS3D_DEFERRED;
}

// A point 5 units ahead, (0, 0, 5), is handed to OpenAL as (0, 0, -5).
void SourceVector(ALuint source, ALenum what, const D3DVECTOR& v) {
  alSource3f(source, what, v.x, v.y, -v.z);
}

}  // namespace

// ---- IDirectSound3DBuffer

void SecondaryBuffer::Apply3D() {
  // Without 3D control or an OpenAL source there is nothing to set. The values stay in m_3D, and
  // m_bDeferred is left as it was.
  if (!(m_dwFlags & DSBCAPS_CTRL3D) || !m_uSource) return;
  Mixer::Scope scope(*m_Mixer);
  // The whole record is sent below, so any change that was still waiting goes out with it.
  m_bDeferred = false;
  const DS3DBUFFER& p = m_3D;
  if (p.dwMode == DS3DMODE_DISABLE) {
    // A disabled buffer sits on the listener's own position, does not move and has no rolloff, so
    // distance does not alter it. m_3D keeps the real position and velocity, which return when the
    // mode changes back.
    alSourcei(m_uSource, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(m_uSource, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(m_uSource, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSourcef(m_uSource, AL_ROLLOFF_FACTOR, 0.0f);
  } else {
    alSourcei(m_uSource, AL_SOURCE_RELATIVE, p.dwMode == DS3DMODE_HEADRELATIVE ? AL_TRUE : AL_FALSE);
    SourceVector(m_uSource, AL_POSITION, p.vPosition);
    SourceVector(m_uSource, AL_VELOCITY, p.vVelocity);
    // OpenAL keeps rolloff for each source while DirectSound keeps it on the listener, so the
    // shared value is held in the mixer and copied here. This also undoes the zero set by the
    // disabled mode.
    alSourcef(m_uSource, AL_ROLLOFF_FACTOR, m_Mixer->m_fRolloff);
  }
  alSourcef(m_uSource, AL_REFERENCE_DISTANCE, p.flMinDistance);
  alSourcef(m_uSource, AL_MAX_DISTANCE, p.flMaxDistance);
  alSourcef(m_uSource, AL_CONE_INNER_ANGLE, static_cast<float>(p.dwInsideConeAngle));
  alSourcef(m_uSource, AL_CONE_OUTER_ANGLE, static_cast<float>(p.dwOutsideConeAngle));
  alSourcef(m_uSource, AL_CONE_OUTER_GAIN, GainOf(p.lConeOutsideVolume));
  const D3DVECTOR& o = p.vConeOrientation;
  // Two angles of 360 describe a full sphere, which has no direction. OpenAL treats a zero
  // direction as a source that sounds equally all round, so 360/360 sends zeros while 90/180 sends
  // the stored orientation, provided that it is not zero itself.
  bool directed = p.dwInsideConeAngle < 360 || p.dwOutsideConeAngle < 360;
  if (directed && (o.x != 0.0f || o.y != 0.0f || o.z != 0.0f))
    SourceVector(m_uSource, AL_DIRECTION, o);
  else
    alSource3f(m_uSource, AL_DIRECTION, 0.0f, 0.0f, 0.0f);
}

void SecondaryBuffer::CommitDeferred() {
  // Buffers without a waiting change are skipped, which saves sending their unchanged record
  // again.
  if (m_bDeferred) Apply3D();
}

// Ends a setter once m_3D holds the new value. An immediate change sends the whole record, so a
// deferred SetPosition followed by an immediate SetMode applies both. The getters read m_3D and
// therefore report a deferred value before it can be heard.
#define DM_3D_SET(apply)           \
  do {                             \
    if ((apply) == DS3D_IMMEDIATE) \
      Apply3D();                   \
    else                           \
      m_bDeferred = true;          \
  } while (0)

HRESULT SecondaryBuffer::GetAllParameters(LPDS3DBUFFER params) {
  // The caller must fill in dwSize first; a structure of another size is refused and left
  // untouched.
  if (!params || params->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
  *params = m_3D;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetConeAngles(LPDWORD inside, LPDWORD outside) {
  // Either pointer may be null when only one angle is wanted, but not both.
  if (!inside && !outside) return DSERR_INVALIDPARAM;
  if (inside) *inside = m_3D.dwInsideConeAngle;
  if (outside) *outside = m_3D.dwOutsideConeAngle;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetConeOrientation(D3DVECTOR* orientation) {
  if (!orientation) return DSERR_INVALIDPARAM;
  *orientation = m_3D.vConeOrientation;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetConeOutsideVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  *volume = m_3D.lConeOutsideVolume;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetMaxDistance(D3DVALUE* distance) {
  if (!distance) return DSERR_INVALIDPARAM;
  *distance = m_3D.flMaxDistance;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetMinDistance(D3DVALUE* distance) {
  if (!distance) return DSERR_INVALIDPARAM;
  *distance = m_3D.flMinDistance;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetMode(LPDWORD mode) {
  if (!mode) return DSERR_INVALIDPARAM;
  *mode = m_3D.dwMode;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetPosition(D3DVECTOR* position) {
  if (!position) return DSERR_INVALIDPARAM;
  *position = m_3D.vPosition;
  return DS_OK;
}

HRESULT SecondaryBuffer::GetVelocity(D3DVECTOR* velocity) {
  if (!velocity) return DSERR_INVALIDPARAM;
  *velocity = m_3D.vVelocity;
  return DS_OK;
}

HRESULT SecondaryBuffer::SetAllParameters(LPCDS3DBUFFER params, DWORD apply) {
  // All fields are checked before m_3D is touched, so a refused call leaves the old settings
  // whole.
  if (!params || params->dwSize != sizeof(DS3DBUFFER) || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  const DS3DBUFFER& p = *params;
  if (!Finite(p.vPosition) || !Finite(p.vVelocity) || !Finite(p.vConeOrientation)) return DSERR_INVALIDPARAM;
  // The inner cone must lie within the outer one: 90/180 and 360/360 pass, 180/90 does not.
  if (p.dwInsideConeAngle > 360 || p.dwOutsideConeAngle > 360 || p.dwInsideConeAngle > p.dwOutsideConeAngle)
    return DSERR_INVALIDPARAM;
  if (p.lConeOutsideVolume < DSBVOLUME_MIN || p.lConeOutsideVolume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  // Written as a negated comparison so that NaN, which fails every comparison, is refused along
  // with zero and negative distances.
  if (!(p.flMinDistance > 0.0f) || !(p.flMaxDistance > 0.0f) || p.dwMode > DS3DMODE_DISABLE)
    return DSERR_INVALIDPARAM;
  m_3D = p;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetConeAngles(DWORD inside, DWORD outside, DWORD apply) {
  // The angles are given together because they are checked against each other; changing one alone
  // could pass through an invalid pair.
  if (inside > 360 || outside > 360 || inside > outside || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  m_3D.dwInsideConeAngle = inside;
  m_3D.dwOutsideConeAngle = outside;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  D3DVECTOR v = {x, y, z};
  // A zero vector is accepted, and Apply3D then treats the buffer as having no direction.
  if (!Finite(v) || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  m_3D.vConeOrientation = v;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetConeOutsideVolume(LONG volume, DWORD apply) {
  // This is the level outside the outer cone. It is stored as a DirectSound volume and turned into
  // an OpenAL gain only in Apply3D.
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  m_3D.lConeOutsideVolume = volume;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetMaxDistance(D3DVALUE distance, DWORD apply) {
  // The negated test also turns away NaN.
  if (!(distance > 0.0f) || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  m_3D.flMaxDistance = distance;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetMinDistance(D3DVALUE distance, DWORD apply) {
  if (!(distance > 0.0f) || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  m_3D.flMinDistance = distance;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetMode(DWORD mode, DWORD apply) {
  // DS3DMODE_DISABLE is the highest of the three modes, so one comparison covers the range.
  if (mode > DS3DMODE_DISABLE || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  m_3D.dwMode = mode;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  D3DVECTOR v = {x, y, z};
  if (!Finite(v) || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  m_3D.vPosition = v;
  DM_3D_SET(apply);
  return DS_OK;
}

HRESULT SecondaryBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  D3DVECTOR v = {x, y, z};
  if (!Finite(v) || !ValidApply(apply)) return DSERR_INVALIDPARAM;
  // Velocity only feeds the Doppler effect. It does not move the buffer; the program has to keep
  // setting the position itself.
  m_3D.vVelocity = v;
  DM_3D_SET(apply);
  return DS_OK;
}

#undef DM_3D_SET

// ---- The primary buffer and the listener

PrimaryBuffer::PrimaryBuffer(Device* device, DWORD flags)
    : m_pDevice(device), m_Mixer(device->GetMixer()), m_dwFlags(flags) {
  // The buffer uses the device and its mixer for its whole life, so it holds a reference that the
  // destructor gives back.
  m_pDevice->AddRef();
  // The mixer's own default until a program sets another: 22050 Hz, 8-bit stereo.
  m_Format = {WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};
  // Zeroing puts the listener at rest at the origin. The fields that must not be zero are filled
  // in next, before ApplyListener reads them.
  std::memset(&m_Listener, 0, sizeof(m_Listener));
  m_Listener.dwSize = sizeof(DS3DLISTENER);
  m_Listener.vOrientFront = {0.0f, 0.0f, 1.0f};
  m_Listener.vOrientTop = {0.0f, 1.0f, 0.0f};
  m_Listener.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  m_Listener.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
  m_Listener.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
  // Only a primary buffer made with 3D control sends its defaults to OpenAL.
  if (m_dwFlags & DSBCAPS_CTRL3D) ApplyListener();
}

PrimaryBuffer::~PrimaryBuffer() {
  m_pDevice->Release();
}

HRESULT PrimaryBuffer::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  // The listener interface exists only on a buffer created with DSBCAPS_CTRL3D. Each cast picks
  // the matching base of this object, and both interfaces share one reference count.
  if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer) {
    *ppvObject = static_cast<IDirectSoundBuffer*>(this);
  } else if (riid == IID_IDirectSound3DListener && (m_dwFlags & DSBCAPS_CTRL3D)) {
    *ppvObject = static_cast<IDirectSound3DListener*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG PrimaryBuffer::Release() {
  ULONG left = --m_uRefs;
  if (left == 0) delete this;
  return left;
}

HRESULT PrimaryBuffer::GetCaps(LPDSBCAPS caps) {
  // A quarter of a second of the mixing format.
  DWORD quarter = m_Format.nAvgBytesPerSec / 4;
  // Rounded down to whole sample frames. The default format gives 44100 / 4 = 11025 bytes, and
  // with 2 bytes a frame the result is 11024.
  return FillBufferCaps(caps, m_dwFlags, quarter - quarter % m_Format.nBlockAlign);
}

HRESULT PrimaryBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  // At least one pointer is needed. The positions are constant zeros, since a program has no
  // access to the mix and so no use for a cursor.
  if (!play && !write) return DSERR_INVALIDPARAM;
  if (play) *play = 0;
  if (write) *write = 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  return CopyFormatOut(m_Format, format, size, written);
}

HRESULT PrimaryBuffer::GetVolume(LPLONG volume) {
  return ReadControl(m_dwFlags, DSBCAPS_CTRLVOLUME, m_lVolume, volume);
}

HRESULT PrimaryBuffer::GetPan(LPLONG pan) {
  return ReadControl(m_dwFlags, DSBCAPS_CTRLPAN, m_lPan, pan);
}

HRESULT PrimaryBuffer::GetFrequency(LPDWORD frequency) {
  (void)frequency;
  return DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  *status = m_bPlaying ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::Initialize(LPDIRECTSOUND ds, LPCDSBUFFERDESC desc) {
  (void)ds;
  (void)desc;
  return DSERR_ALREADYINITIALIZED;
}

// The mix is OpenAL's own; a program cannot write it.
HRESULT PrimaryBuffer::Lock(DWORD, DWORD, LPVOID* p1, LPDWORD b1, LPVOID* p2, LPDWORD b2, DWORD) {
  // The outputs are cleared although the call fails, so a caller that ignores the result finds
  // null pointers and zero lengths.
  if (p1) *p1 = nullptr;
  if (b1) *b1 = 0;
  if (p2) *p2 = nullptr;
  if (b2) *b2 = 0;
  // Below the write-primary level the program is told that its level is too low; at that level the
  // call itself is refused.
  return m_pDevice->Level() == DSSCL_WRITEPRIMARY ? DSERR_INVALIDCALL : DSERR_PRIOLEVELNEEDED;
}

HRESULT PrimaryBuffer::Unlock(LPVOID, DWORD, LPVOID, DWORD) {
  return DSERR_INVALIDCALL;
}

HRESULT PrimaryBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  // Looping is compulsory, and the flag set here serves only GetStatus: no OpenAL call is made by
  // Play or Stop.
  if (reserved != 0 || priority != 0 || !(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
  m_bPlaying = true;
  return DS_OK;
}

HRESULT PrimaryBuffer::Stop() {
  m_bPlaying = false;
  return DS_OK;
}

HRESULT PrimaryBuffer::SetCurrentPosition(DWORD) {
  return DSERR_INVALIDCALL;
}

HRESULT PrimaryBuffer::SetFormat(LPCWAVEFORMATEX format) {
  // The cooperative levels are ordered, so this lets in DSSCL_PRIORITY and the levels above it.
  if (m_pDevice->Level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  if (!ValidPcmFormat(format)) return DSERR_BADFORMAT;
  // The format is remembered for GetFormat and GetCaps; this method sends nothing to OpenAL.
  // cbSize is cleared because only the plain structure is kept, without extra bytes after it.
  m_Format = *format;
  m_Format.cbSize = 0;
  return DS_OK;
}

HRESULT PrimaryBuffer::SetVolume(LONG volume) {
  if (!(m_dwFlags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  Mixer::Scope scope(*m_Mixer);
  m_lVolume = volume;
  // The gain of the OpenAL listener scales the whole mix, which is what the primary buffer's
  // volume stands for.
  alListenerf(AL_GAIN, GainOf(volume));
  return DS_OK;
}

HRESULT PrimaryBuffer::SetPan(LONG pan) {
  if (!(m_dwFlags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  // The pan is only kept for GetPan; nothing is sent to OpenAL here.
  m_lPan = pan;
  return DS_OK;
}

HRESULT PrimaryBuffer::SetFrequency(DWORD) {
  return DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::Restore() {
  return DS_OK;
}

// Sends the whole listener record, so an immediate change to one field also applies deferred
// changes to the others.
void PrimaryBuffer::ApplyListener() {
  Mixer::Scope scope(*m_Mixer);
  const DS3DLISTENER& l = m_Listener;
  alListener3f(AL_POSITION, l.vPosition.x, l.vPosition.y, -l.vPosition.z);
  alListener3f(AL_VELOCITY, l.vVelocity.x, l.vVelocity.y, -l.vVelocity.z);
  // OpenAL needs two independent directions; a degenerate pair keeps the last good one.
  const D3DVECTOR& f = l.vOrientFront;
  const D3DVECTOR& t = l.vOrientTop;
  // The cross product is zero when the vectors are parallel or one is zero. The default front (0,
  // 0, 1) and top (0, 1, 0) give (-1, 0, 0), squared length 1, and pass; front (0, 0, 1) with top
  // (0, 0, 2) gives 0 and is skipped.
  float cx = f.y * t.z - f.z * t.y, cy = f.z * t.x - f.x * t.z, cz = f.x * t.y - f.y * t.x;
  if (cx * cx + cy * cy + cz * cz > 1e-12f) {
    float orientation[6] = {f.x, f.y, -f.z, t.x, t.y, -t.z};
    alListenerfv(AL_ORIENTATION, orientation);
  }
  alDopplerFactor(l.flDopplerFactor);
  // Velocities are in units a second; the distance factor is metres a unit.
  alSpeedOfSound(kSpeedOfSound / l.flDistanceFactor);
  // The mixer's value must be updated before ApplyRolloff runs, and Apply3D reads the same value
  // whenever it sets up a source. An unchanged factor skips the work.
  if (m_Mixer->m_fRolloff != l.flRolloffFactor) {
    m_Mixer->m_fRolloff = l.flRolloffFactor;
    m_Mixer->ApplyRolloff();
  }
}

HRESULT PrimaryBuffer::GetAllParameters(LPDS3DLISTENER params) {
  if (!params || params->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  *params = m_Listener;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetDistanceFactor(D3DVALUE* factor) {
  if (!factor) return DSERR_INVALIDPARAM;
  *factor = m_Listener.flDistanceFactor;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetDopplerFactor(D3DVALUE* factor) {
  if (!factor) return DSERR_INVALIDPARAM;
  *factor = m_Listener.flDopplerFactor;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetOrientation(D3DVECTOR* front, D3DVECTOR* top) {
  // Both pointers are required here, unlike in GetConeAngles.
  if (!front || !top) return DSERR_INVALIDPARAM;
  *front = m_Listener.vOrientFront;
  *top = m_Listener.vOrientTop;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetPosition(D3DVECTOR* position) {
  if (!position) return DSERR_INVALIDPARAM;
  *position = m_Listener.vPosition;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetRolloffFactor(D3DVALUE* factor) {
  if (!factor) return DSERR_INVALIDPARAM;
  *factor = m_Listener.flRolloffFactor;
  return DS_OK;
}

HRESULT PrimaryBuffer::GetVelocity(D3DVECTOR* velocity) {
  if (!velocity) return DSERR_INVALIDPARAM;
  *velocity = m_Listener.vVelocity;
  return DS_OK;
}

namespace {

bool ValidListener(const DS3DLISTENER& l) {
  if (!Finite(l.vPosition) || !Finite(l.vVelocity) || !Finite(l.vOrientFront) || !Finite(l.vOrientTop))
    return false;
  // The negated comparisons refuse NaN as well as values out of range. ApplyListener divides by
  // the distance factor, so it must not be zero.
  if (!(l.flDistanceFactor >= DS3D_MINDISTANCEFACTOR) || !(l.flDistanceFactor <= DS3D_MAXDISTANCEFACTOR))
    return false;
  if (!(l.flRolloffFactor >= DS3D_MINROLLOFFFACTOR) || !(l.flRolloffFactor <= DS3D_MAXROLLOFFFACTOR))
    return false;
  return l.flDopplerFactor >= DS3D_MINDOPPLERFACTOR && l.flDopplerFactor <= DS3D_MAXDOPPLERFACTOR;
}

}  // namespace

// Changes the record when the result is valid; applies it now or at CommitDeferredSettings.
#define DM_LISTENER_SET(change, apply)                   \
  do {                                                   \
    if (!ValidApply(apply)) return DSERR_INVALIDPARAM;   \
    DS3DLISTENER next = m_Listener;                      \
    change;                                              \
    if (!ValidListener(next)) return DSERR_INVALIDPARAM; \
    m_Listener = next;                                   \
    if ((apply) == DS3D_IMMEDIATE) ApplyListener();      \
    return DS_OK;                                        \
  } while (0)

HRESULT PrimaryBuffer::SetAllParameters(LPCDS3DLISTENER params, DWORD apply) {
  if (!params || params->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
  // The caller's record replaces the copy as a whole and then passes the same checks as a change
  // to a single field.
  DM_LISTENER_SET(next = *params, apply);
}

HRESULT PrimaryBuffer::SetDistanceFactor(D3DVALUE factor, DWORD apply) {
  // The factor changes the speed of sound, not the positions. With units of a foot, 0.3048,
  // ApplyListener sets 343.3 / 0.3048, about 1126 units a second.
  DM_LISTENER_SET(next.flDistanceFactor = factor, apply);
}

HRESULT PrimaryBuffer::SetDopplerFactor(D3DVALUE factor, DWORD apply) {
  DM_LISTENER_SET(next.flDopplerFactor = factor, apply);
}

HRESULT PrimaryBuffer::SetOrientation(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt,
                                      D3DVALUE zt, DWORD apply) {
  // Front and top change in one step, so ApplyListener does not see a new front with an old top.
  // The outer parentheses keep the preprocessor from splitting the macro argument at its commas.
  DM_LISTENER_SET((next.vOrientFront = {xf, yf, zf}, next.vOrientTop = {xt, yt, zt}), apply);
}

HRESULT PrimaryBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  // The parentheses are needed because braces do not protect commas in a macro argument.
  DM_LISTENER_SET(next.vPosition = (D3DVECTOR{x, y, z}), apply);
}

HRESULT PrimaryBuffer::SetRolloffFactor(D3DVALUE factor, DWORD apply) {
  // When the change is applied, ApplyListener passes the factor on through the mixer, as OpenAL
  // has no such setting on its listener.
  DM_LISTENER_SET(next.flRolloffFactor = factor, apply);
}

HRESULT PrimaryBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  DM_LISTENER_SET(next.vVelocity = (D3DVECTOR{x, y, z}), apply);
}

#undef DM_LISTENER_SET

HRESULT PrimaryBuffer::CommitDeferredSettings() {
  // The listener goes first, so that a new rolloff factor is already in the mixer when deferred
  // buffers are applied. It has no deferred flag of its own and is sent on each commit.
  ApplyListener();
  m_Mixer->CommitDeferred();
  return DS_OK;
}

}  // namespace dmds
