// DirectSoundCreate8, device enumeration, the device object and the mixer thread over OpenAL Soft.
#include <AL/alext.h>
#include <platform/DSoundTest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "dsound/DSoundInternal.h"

namespace dmds {

namespace {

// Failures requested by the test controls, and how many are still to come. The struct has its own
// mutex because it is shared by the whole process and is used before a mixer exists.
struct Faults {
  std::mutex lock;
  HRESULT createError = 0;
  int createCount = 0;
  HRESULT restoreError = 0;
  int restoreCount = 0;
  int restoreCalls = 0;
};

Faults& GetFaults() {
  // Built on first use, which C++ makes thread-safe, so the order in which globals are initialised
  // does not matter.
  static Faults faults;
  return faults;
}

// The GUID of the OpenAL output device with this index in the enumeration.
GUID DeviceGuid(unsigned index) {
  GUID guid = {0x6d736f75, 0x6e64, 0x0001, {'o', 'p', 'e', 'n', 'a', 'l', 0, 0}};
  // The index fills the last two bytes, high byte first: index 258 gives 1 and 2.
  // DirectSoundCreate8 finds a device by building these GUIDs again and comparing.
  guid.Data4[6] = static_cast<BYTE>(index >> 8);
  guid.Data4[7] = static_cast<BYTE>(index);
  return guid;
}

std::vector<std::string> OutputDevices() {
  std::vector<std::string> names;
  const ALCchar* list = nullptr;
  if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
    list = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
  else
    list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
  // OpenAL returns the names one after another, each ended by a null, with an empty name closing
  // the list. Each step passes a name and its null.
  while (list && *list) {
    names.emplace_back(list);
    list += names.back().size() + 1;
  }
  return names;
}

}  // namespace

bool TakeRestoreFault(HRESULT* error) {
  Faults& f = GetFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  // Counted before the fault check, so DSoundRestoreCalls also includes calls that were not made
  // to fail.
  ++f.restoreCalls;
  if (f.restoreCount <= 0 || f.restoreError == 0) return false;
  --f.restoreCount;
  *error = f.restoreError;
  return true;
}

bool ValidPcmFormat(const WAVEFORMATEX* format) {
  if (!format || format->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (format->nChannels < 1 || format->nChannels > 2) return false;
  if (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) return false;
  // Together with the checks above this leaves a block of 1 to 4 bytes, never 0, and the buffer
  // code divides by it. 16-bit stereo must say 4, and at 44100 Hz its bytes per second must be
  // 176400.
  if (format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8) return false;
  if (format->nSamplesPerSec < DSBFREQUENCY_MIN || format->nSamplesPerSec > DSBFREQUENCY_MAX) return false;
  return format->nAvgBytesPerSec == format->nSamplesPerSec * format->nBlockAlign;
}

float GainOf(LONG hundredthsDb) {
  if (hundredthsDb <= DSBVOLUME_MIN) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  // The divisor is 100 for the hundredths times 20 for amplitude decibels: -600 gives 10^-0.3,
  // about 0.5, and -2000 gives 0.1.
  return std::pow(10.0f, static_cast<float>(hundredthsDb) / 2000.0f);
}

// ---- Mixer

std::recursive_mutex& Mixer::GlobalLock() {
  // Recursive because locked code calls methods that lock again: Run holds a Scope while MarkLost
  // opens its own.
  static std::recursive_mutex lock;
  return lock;
}

Mixer::Scope::Scope(Mixer& mixer) {
  // The lock comes before the context check; otherwise another mixer could switch the process-wide
  // context in between.
  GlobalLock().lock();
  if (mixer.m_pContext && alcGetCurrentContext() != mixer.m_pContext) alcMakeContextCurrent(mixer.m_pContext);
}

Mixer::Scope::~Scope() {
  // The context stays current, so the next Scope on the same mixer can skip the switch.
  GlobalLock().unlock();
}

std::shared_ptr<Mixer> Mixer::Open(const char* name, HRESULT* result) {
  // On the failure paths below, dropping this pointer runs ~Mixer, which copes with a missing
  // thread, context or device and closes whatever was opened.
  std::shared_ptr<Mixer> mixer(new Mixer());
  mixer->m_pDevice = alcOpenDevice(name);
  if (!mixer->m_pDevice) {
    *result = DSERR_NODRIVER;
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(GlobalLock());
  mixer->m_pContext = alcCreateContext(mixer->m_pDevice, nullptr);
  if (!mixer->m_pContext || !alcMakeContextCurrent(mixer->m_pContext)) {
    *result = DSERR_NODRIVER;
    return nullptr;
  }
  // DirectSound's attenuation: min / (min + rolloff (d - min)), d clamped to [min, max].
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  mixer->m_bDirectChannels = alIsExtensionPresent("AL_SOFT_direct_channels") == AL_TRUE;
  // Started last, when the context is ready. The thread gets a plain pointer: a shared_ptr would
  // keep the mixer alive for as long as its own thread runs, and ~Mixer, which ends the thread,
  // would not be reached.
  mixer->m_Thread = std::thread([m = mixer.get()] { m->Run(); });
  *result = DS_OK;
  return mixer;
}

Mixer::~Mixer() {
  // The thread is joined before the global lock is taken. Run needs that lock for its pass, so
  // joining while holding it would wait for ever.
  if (m_Thread.joinable()) {
    {
      std::lock_guard<std::mutex> guard(m_WakeLock);
      m_bQuit = true;
    }
    m_WakeCv.notify_all();
    m_Thread.join();
  }
  std::lock_guard<std::recursive_mutex> guard(GlobalLock());
  if (m_pContext) {
    // OpenAL does not destroy a context that is current, and a device closes only after its
    // contexts are gone, hence this order.
    if (alcGetCurrentContext() == m_pContext) alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_pContext);
  }
  if (m_pDevice) alcCloseDevice(m_pDevice);
}

// The set holds plain pointers and owns nothing: a buffer takes itself out in its destructor, and
// its shared_ptr to the mixer keeps the set alive until then.
void Mixer::Add(SecondaryBuffer* buffer) {
  Scope scope(*this);
  m_Buffers.insert(buffer);
}

void Mixer::Remove(SecondaryBuffer* buffer) {
  Scope scope(*this);
  m_Buffers.erase(buffer);
}

void Mixer::Wake() {
  {
    std::lock_guard<std::mutex> guard(m_WakeLock);
    // The flag keeps a wake-up that arrives while Run is busy with a pass; the notification alone
    // would be lost, as nobody is waiting then.
    m_bWoken = true;
  }
  m_WakeCv.notify_all();
}

void Mixer::ApplyRolloff() {
  Scope scope(*this);
  // Sources without a 3D flag are walked too; the set makes no difference between buffer kinds.
  for (SecondaryBuffer* b : m_Buffers) b->Apply3D();
}

void Mixer::CommitDeferred() {
  Scope scope(*this);
  for (SecondaryBuffer* b : m_Buffers) b->CommitDeferred();
}

bool Mixer::Connected() {
  // Without the extension a lost device cannot be noticed, so it counts as connected.
  if (!alcIsExtensionPresent(m_pDevice, "ALC_EXT_disconnect")) return true;
  ALCint connected = ALC_TRUE;
  alcGetIntegerv(m_pDevice, ALC_CONNECTED, 1, &connected);
  return connected != ALC_FALSE;
}

// Every 4 ms (or at once when a buffer starts): tops up the playing buffers; a lost output device loses
// every buffer, as DirectSound does when the device goes away.
void Mixer::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> wait(m_WakeLock);
      m_WakeCv.wait_for(wait, std::chrono::milliseconds(4), [this] { return m_bQuit || m_bWoken; });
      if (m_bQuit) return;
      m_bWoken = false;
    }
    // m_WakeLock is already released here, and must be: Play calls Wake with the global lock held,
    // so taking the two in the opposite order could deadlock.
    Scope scope(*this);
    bool connected = Connected();
    for (SecondaryBuffer* b : m_Buffers) {
      // Loss is marked first, so that Service returns at once for this buffer and does not queue
      // more data.
      if (!connected) b->MarkLost();
      b->Service();
    }
  }
}

// ---- Device

HRESULT Device::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDirectSound || riid == IID_IDirectSound8) {
    AddRef();
    *ppvObject = static_cast<IDirectSound8*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG Device::Release() {
  ULONG left = --m_uRefs;
  if (left == 0) delete this;
  return left;
}

// Checks the request step by step and leaves *buffer null on failure. Primary and secondary
// buffers part ways early, since a primary one is described by its flags alone.
HRESULT Device::CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  if (!desc || (desc->dwSize != sizeof(DSBUFFERDESC) && desc->dwSize != 36)) return DSERR_INVALIDPARAM;
  // The level is 0 until SetCooperativeLevel succeeds, so that call has to come before the first
  // buffer.
  if (m_dwLevel == 0) return DSERR_PRIOLEVELNEEDED;
  DWORD flags = desc->dwFlags;
  if ((flags & DSBCAPS_LOCHARDWARE) && (flags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
  if (flags & DSBCAPS_PRIMARYBUFFER) {
    // The primary buffer has no size or format of the caller's choosing at creation, so giving
    // either is an error.
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    if (flags & (DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLFX))
      return DSERR_INVALIDPARAM;
    *buffer = new PrimaryBuffer(this, flags);
    return DS_OK;
  }
  // Must pass before the size is rounded below, which divides by nBlockAlign.
  if (!ValidPcmFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
  const WAVEFORMATEX& format = *desc->lpwfxFormat;
  if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
  // A 3D buffer is mono and has no pan control.
  if ((flags & DSBCAPS_CTRL3D) && (format.nChannels != 1 || (flags & DSBCAPS_CTRLPAN)))
    return DSERR_INVALIDPARAM;
  if (flags & DSBCAPS_CTRLFX) return DSERR_CONTROLUNAVAIL;
  // Whole frames only: 1003 bytes of 4-byte frames become 1000. DSBSIZE_MIN is 4 and a frame has
  // at most 4 bytes, so at least one frame is left and the cursor code can take positions modulo
  // the size.
  DWORD bytes = desc->dwBufferBytes - desc->dwBufferBytes % format.nBlockAlign;
  auto* made = new SecondaryBuffer(m_Mixer, flags, bytes, format);
  // The object starts with one reference, so Release deletes it when OpenAL had no source to give.
  if (!made->Created()) {
    made->Release();
    return DSERR_OUTOFMEMORY;
  }
  *buffer = made;
  return DS_OK;
}

HRESULT Device::GetCaps(LPDSCAPS caps) {
  if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
  // Clears the fields that stay zero, such as the hardware buffer counts; dwSize is wiped with
  // them and has to be written again.
  std::memset(caps, 0, sizeof(DSCAPS));
  caps->dwSize = sizeof(DSCAPS);
  // A software mixer: every format, any rate, no hardware buffers.
  caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                  DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                  DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
  caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
  caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
  caps->dwPrimaryBuffers = 1;
  return DS_OK;
}

HRESULT Device::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate) {
  if (!original || !duplicate) return DSERR_INVALIDPARAM;
  *duplicate = nullptr;
  // The cast to the concrete class tells a secondary buffer from a primary one behind the same
  // interface.
  auto* source = dynamic_cast<SecondaryBuffer*>(original);
  if (!source) return DSERR_INVALIDCALL;  // the primary buffer cannot be duplicated
  auto* copy = new SecondaryBuffer(*source);
  if (!copy->Created()) {
    copy->Release();
    return DSERR_OUTOFMEMORY;
  }
  *duplicate = copy;
  return DS_OK;
}

HRESULT Device::SetCooperativeLevel(HWND hwnd, DWORD level) {
  (void)hwnd;
  if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
  m_dwLevel = level;
  return DS_OK;
}

// There is no hardware memory to compact, so only the required cooperative level is checked.
HRESULT Device::Compact() {
  return m_dwLevel >= DSSCL_PRIORITY ? DS_OK : DSERR_PRIOLEVELNEEDED;
}

// The configuration set by the program, else what OpenAL plays through: headphones when it renders with
// HRTF, stereo speakers over a wide arc otherwise.
HRESULT Device::GetSpeakerConfig(LPDWORD config) {
  if (!config) return DSERR_INVALIDPARAM;
  if (m_bSpeakersSet) {
    *config = m_dwSpeakers;
    return DS_OK;
  }
  ALCint hrtf = ALC_FALSE;
  // hrtf keeps its false value when the extension is absent, which leads to the stereo answer.
  if (alcIsExtensionPresent(m_Mixer->Device(), "ALC_SOFT_HRTF"))
    alcGetIntegerv(m_Mixer->Device(), ALC_HRTF_SOFT, 1, &hrtf);
  *config = hrtf ? DSSPEAKER_HEADPHONE : DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
  return DS_OK;
}

HRESULT Device::SetSpeakerConfig(DWORD config) {
  // Only the configuration part is compared; the geometry bits would make the number larger. The
  // full value is stored, so GetSpeakerConfig returns the geometry as well.
  if (DSSPEAKER_CONFIG(config) > DSSPEAKER_7POINT1) return DSERR_INVALIDPARAM;
  m_dwSpeakers = config;
  m_bSpeakersSet = true;
  return DS_OK;
}

HRESULT Device::Initialize(const GUID* guid) {
  (void)guid;
  // DirectSoundCreate8 has already opened the mixer by the time a caller holds this object.
  return DSERR_ALREADYINITIALIZED;
}

HRESULT Device::VerifyCertification(LPDWORD certified) {
  if (!certified) return DSERR_INVALIDPARAM;
  *certified = DS_UNCERTIFIED;
  return DS_OK;
}

}  // namespace dmds

namespace dmplat {

void DSoundLoseBuffer(IDirectSoundBuffer* buffer) {
  // A null pointer or a primary buffer gives null here and the call does nothing.
  auto* b = dynamic_cast<dmds::SecondaryBuffer*>(buffer);
  if (b) b->MarkLost();
}

void DSoundFailRestore(HRESULT error, int count) {
  auto& f = dmds::GetFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.restoreError = error;
  // An error of 0 cancels pending failures whatever count is given. Otherwise each Restore uses up
  // one, and normal behaviour returns after `count` calls.
  f.restoreCount = error ? count : 0;
}

int DSoundRestoreCalls() {
  auto& f = dmds::GetFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  return f.restoreCalls;
}

void DSoundFailCreate(HRESULT error, int count) {
  auto& f = dmds::GetFaults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.createError = error;
  f.createCount = error ? count : 0;
}

}  // namespace dmplat

extern "C" HRESULT DirectSoundCreate8(const GUID* pcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter) {
  if (!ppDS8) return DSERR_INVALIDPARAM;
  *ppDS8 = nullptr;
  if (pUnkOuter) return DSERR_NOAGGREGATION;
  {
    // A requested failure is answered before any device is opened. The block lets go of the fault
    // lock before the slower work below.
    auto& f = dmds::GetFaults();
    std::lock_guard<std::mutex> guard(f.lock);
    if (f.createCount > 0) {
      --f.createCount;
      return f.createError;
    }
  }
  std::string name;
  // A null pointer and GUID_NULL both mean the default output, which Open gets as a null name.
  if (pcGuidDevice && *pcGuidDevice != GUID_NULL) {
    std::vector<std::string> names = dmds::OutputDevices();
    // The devices are listed afresh, so a GUID stands for a position in the list as it is now, not
    // for a device by name.
    for (unsigned i = 0; i < names.size(); ++i)
      if (*pcGuidDevice == dmds::DeviceGuid(i)) name = names[i];
    if (name.empty()) return DSERR_NODRIVER;
  }
  HRESULT result = DS_OK;
  std::shared_ptr<dmds::Mixer> mixer = dmds::Mixer::Open(name.empty() ? nullptr : name.c_str(), &result);
  if (!mixer) return result;
  *ppDS8 = new dmds::Device(std::move(mixer));
  return DS_OK;
}

extern "C" HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext) {
  if (!pDSEnumCallback) return DSERR_INVALIDPARAM;
  std::vector<std::string> names = dmds::OutputDevices();
  // No devices is not an error: the callback is simply not called.
  if (names.empty()) return DS_OK;
  // The default output comes first, with a null GUID that DirectSoundCreate8 accepts in the same
  // way. A false result from the callback ends the enumeration, still with DS_OK.
  if (!pDSEnumCallback(nullptr, "Primary Sound Driver", "", pContext)) return DS_OK;
  for (unsigned i = 0; i < names.size(); ++i) {
    // The GUID lives for one turn of the loop, so a callback that wants to keep it has to copy it.
    GUID guid = dmds::DeviceGuid(i);
    if (!pDSEnumCallback(&guid, names[i].c_str(), "openal", pContext)) break;
  }
  return DS_OK;
}
