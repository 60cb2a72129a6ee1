// Inside the DirectSound layer: the OpenAL mixer shared by a device and its buffers, and the COM objects.
//
// Every secondary buffer keeps its bytes in memory and an OpenAL source. While it plays, the mixer thread
// hands the source the next pieces of those bytes (converted to 16-bit, pan applied to 2D buffers) a few
// milliseconds ahead, so a buffer written while it plays (a streaming ring) sounds as DirectSound plays it:
// the play cursor is the sample OpenAL is at, the write cursor the end of what was handed over.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <dsound.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace dmds {

class SecondaryBuffer;

// One OpenAL device and context with the thread that feeds the playing buffers.
class Mixer {
 public:
  // `name` null opens OpenAL's default output.
  static std::shared_ptr<Mixer> Open(const char* name, HRESULT* result);
  ~Mixer();

  // Held around every OpenAL call and every change of a buffer's play state: takes the one lock of all
  // mixers (OpenAL's current context is process-wide) and makes this mixer's context current.
  class Scope {
   public:
    explicit Scope(Mixer& mixer);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
  static std::recursive_mutex& GlobalLock();
  void Add(SecondaryBuffer* buffer);
  void Remove(SecondaryBuffer* buffer);
  void Wake();
  void CommitDeferred();
  ALCdevice* Device() const { return m_pDevice; }
  bool Connected();

  // Listener-wide 3D settings, also applied to every 3D source (the rolloff factor is per source in OpenAL).
  float m_fRolloff = DS3D_DEFAULTROLLOFFFACTOR;
  void ApplyRolloff();
  bool HasDirectChannels() const { return m_bDirectChannels; }

 private:
  Mixer() = default;
  void Run();

  ALCdevice* m_pDevice = nullptr;
  ALCcontext* m_pContext = nullptr;
  bool m_bDirectChannels = false;
  std::set<SecondaryBuffer*> m_Buffers;
  std::mutex m_WakeLock;
  std::condition_variable m_WakeCv;
  bool m_bQuit = false;
  bool m_bWoken = false;
  std::thread m_Thread;
};

// The COM object of IDirectSound8.
class Device : public IDirectSound8 {
 public:
  explicit Device(std::shared_ptr<Mixer> mixer) : m_Mixer(std::move(mixer)) {}

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override { return ++m_uRefs; }
  ULONG Release() override;
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override;
  HRESULT GetCaps(LPDSCAPS caps) override;
  HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate) override;
  HRESULT SetCooperativeLevel(HWND hwnd, DWORD level) override;
  HRESULT Compact() override;
  HRESULT GetSpeakerConfig(LPDWORD config) override;
  HRESULT SetSpeakerConfig(DWORD config) override;
  HRESULT Initialize(const GUID* guid) override;
  HRESULT VerifyCertification(LPDWORD certified) override;

  DWORD Level() const { return m_dwLevel; }
  const std::shared_ptr<Mixer>& GetMixer() const { return m_Mixer; }

 private:
  std::atomic<ULONG> m_uRefs{1};
  std::shared_ptr<Mixer> m_Mixer;
  DWORD m_dwLevel = 0;
  DWORD m_dwSpeakers = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
  bool m_bSpeakersSet = false;
};

// Checks a PCM format a buffer may have: 1 or 2 channels, 8 or 16 bits, a consistent block and rate.
bool ValidPcmFormat(const WAVEFORMATEX* format);
// Hundredths of a decibel to a linear gain; DSBVOLUME_MIN and below are silence.
float GainOf(LONG hundredthsDb);
// True when the test controls ask the next Restore to fail; sets *error.
bool TakeRestoreFault(HRESULT* error);

// What the primary and secondary buffers answer alike.
HRESULT CopyFormatOut(const WAVEFORMATEX& format, LPWAVEFORMATEX out, DWORD size, LPDWORD written);
HRESULT FillBufferCaps(LPDSBCAPS caps, DWORD flags, DWORD bytes);
// A control's value, when the buffer was made with that control.
template <class T>
HRESULT ReadControl(DWORD flags, DWORD control, T value, T* out) {
  if (!out) return DSERR_INVALIDPARAM;
  if (!(flags & control)) return DSERR_CONTROLUNAVAIL;
  *out = value;
  return DS_OK;
}

// A static or streaming secondary buffer, also its own IDirectSound3DBuffer when made with DSBCAPS_CTRL3D.
class SecondaryBuffer : public IDirectSoundBuffer, public IDirectSound3DBuffer {
 public:
  SecondaryBuffer(std::shared_ptr<Mixer> mixer, DWORD flags, DWORD bytes, const WAVEFORMATEX& format);
  ~SecondaryBuffer() override;
  // A second buffer sharing the bytes of `other` (DuplicateSoundBuffer).
  SecondaryBuffer(const SecondaryBuffer& other);

  bool Created() const { return m_uSource != 0; }

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override { return ++m_uRefs; }
  ULONG Release() override;

  // IDirectSoundBuffer.
  HRESULT GetCaps(LPDSBCAPS caps) override;
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetPan(LPLONG pan) override;
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Initialize(LPDIRECTSOUND ds, LPCDSBUFFERDESC desc) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD b1, LPVOID* p2, LPDWORD b2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(LPCWAVEFORMATEX format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID p1, DWORD b1, LPVOID p2, DWORD b2) override;
  HRESULT Restore() override;

  // IDirectSound3DBuffer.
  HRESULT GetAllParameters(LPDS3DBUFFER params) override;
  HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside) override;
  HRESULT GetConeOrientation(D3DVECTOR* orientation) override;
  HRESULT GetConeOutsideVolume(LPLONG volume) override;
  HRESULT GetMaxDistance(D3DVALUE* distance) override;
  HRESULT GetMinDistance(D3DVALUE* distance) override;
  HRESULT GetMode(LPDWORD mode) override;
  HRESULT GetPosition(D3DVECTOR* position) override;
  HRESULT GetVelocity(D3DVECTOR* velocity) override;
  HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply) override;
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetMode(DWORD mode, DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

  // Mixer thread and layer: under the mixer lock.
  void Service();
  void Apply3D();
  void MarkLost();
  // Applies 3D settings given with DS3D_DEFERRED (the listener's CommitDeferredSettings).
  void CommitDeferred();

 private:
  struct Piece {
    DWORD start;
    DWORD bytes;
    ALuint buffer;
  };
  void MakeSource();
  void Flush();
  void Feed();
  DWORD PlayCursor();
  void Convert(DWORD start, DWORD bytes, std::vector<short>* out) const;

  std::atomic<ULONG> m_uRefs{1};
  std::shared_ptr<Mixer> m_Mixer;
  DWORD m_dwFlags;
  WAVEFORMATEX m_Format;
  std::shared_ptr<std::vector<BYTE>> m_Data;
  ALuint m_uSource = 0;
  std::vector<ALuint> m_FreeBuffers;
  std::deque<Piece> m_Queued;
  DWORD m_dwFeed = 0;      // next byte to hand to OpenAL
  DWORD m_dwPosition = 0;  // play cursor while stopped
  bool m_bPlaying = false;
  bool m_bLooping = false;
  bool m_bLost = false;
  LONG m_lVolume = 0;
  LONG m_lPan = 0;
  DWORD m_dwFrequency;
  DS3DBUFFER m_3D;
  bool m_bDeferred = false;
};

// The primary buffer, also the IDirectSound3DListener of the device when made with DSBCAPS_CTRL3D.
class PrimaryBuffer : public IDirectSoundBuffer, public IDirectSound3DListener {
 public:
  PrimaryBuffer(Device* device, DWORD flags);
  ~PrimaryBuffer() override;

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override { return ++m_uRefs; }
  ULONG Release() override;

  HRESULT GetCaps(LPDSBCAPS caps) override;
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetPan(LPLONG pan) override;
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Initialize(LPDIRECTSOUND ds, LPCDSBUFFERDESC desc) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD b1, LPVOID* p2, LPDWORD b2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetFormat(LPCWAVEFORMATEX format) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetPan(LONG pan) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID p1, DWORD b1, LPVOID p2, DWORD b2) override;
  HRESULT Restore() override;

  HRESULT GetAllParameters(LPDS3DLISTENER params) override;
  HRESULT GetDistanceFactor(D3DVALUE* factor) override;
  HRESULT GetDopplerFactor(D3DVALUE* factor) override;
  HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override;
  HRESULT GetPosition(D3DVECTOR* position) override;
  HRESULT GetRolloffFactor(D3DVALUE* factor) override;
  HRESULT GetVelocity(D3DVECTOR* velocity) override;
  HRESULT SetAllParameters(LPCDS3DLISTENER params, DWORD apply) override;
  HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT SetDopplerFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT SetOrientation(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt,
                         DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetRolloffFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT CommitDeferredSettings() override;

 private:
  void ApplyListener();

  std::atomic<ULONG> m_uRefs{1};
  Device* m_pDevice;  // referenced: the primary buffer keeps its device alive
  std::shared_ptr<Mixer> m_Mixer;
  DWORD m_dwFlags;
  WAVEFORMATEX m_Format;
  LONG m_lVolume = 0;
  LONG m_lPan = 0;
  bool m_bPlaying = false;
  DS3DLISTENER m_Listener;
};

}  // namespace dmds
