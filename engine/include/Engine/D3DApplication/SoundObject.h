// The DirectSound layer of the player: one process-wide device with its primary buffer and 3D listener,
// and SoundObject, one static secondary buffer filled from a WAVE or Ogg Vorbis reader.
#pragma once

#include <d3dx9math.h>
#include <dsound.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Engine/D3DApplication/SoundRead.h"

// The layer's device objects; null until InitDirectSound made them.
extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener8* g_pDSListener;
// The listener parameters as last written (DirectSound coordinates).
extern DS3DLISTENER g_dsListenerParams;

// Creates the device, the primary buffer and the listener; logs every output device and the device's
// capabilities. Returns the first failing step's error.
HRESULT InitDirectSound(HWND window);
// Releases the primary buffer, the listener and the device, then CoUninitialize.
void ReleaseDirectSound();
HRESULT SetDistanceFactor(float factor);
// Scene coordinates in (converted to DirectSound's in place); E_FAIL without a listener.
HRESULT SetListenerParameters(D3DXVECTOR3* position, D3DXVECTOR3* velocity, D3DXVECTOR3* front,
                              D3DXVECTOR3* top, float dopplerFactor);
std::string GetSoundDeviceSpeakerConfig();
// The sentence for a DSSPEAKER_COMBINED value.
std::string SpeakerConfigSentence(DWORD config);
BOOL CALLBACK DSoundEnumCallback(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);
// Mutes every sound of the sound list, or unmutes it to its stored volume.
void ToggleMuteAll();
// Percent (clamped to 0..100) to hundredths of a decibel, and back.
LONG PercentToDSVolume(int percent);
int DSVolumeToPercent(LONG volume);
// The volume a range maps a requested percent to: min + percent % of (max - min), truncated.
int MapVolumeRange(int percent, int minimum, int maximum);
// (x, y, z) of the z-up scene to DirectSound's y-up (x, z, y).
D3DVECTOR ToDirectSound(const D3DXVECTOR3& v);

class SoundObject {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() {}
    virtual void OnLoadingProgress(int done, int total) = 0;
  };
  static void SetLoadingProgressHandler(CLoadingProgressHandler* handler);

  SoundObject();
  ~SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  // format 0 WAVE, 1 Ogg Vorbis.
  HRESULT Load(int resourceId, const char* name, int format, bool is3D, bool controlFrequency);
  HRESULT CreateStaticBuffer(int resourceId, const char* name, int format, bool is3D, bool controlFrequency);
  HRESULT FillBuffer();
  HRESULT RestoreBuffers();
  HRESULT PlayBuffer(bool loop);
  void Stop();
  HRESULT SetVolume(int percent);
  int GetVolume();
  HRESULT SetObjectProperties(float minDistance, const D3DXVECTOR3& position, const D3DXVECTOR3& velocity,
                              float maxDistance);
  void SetPosition(const D3DXVECTOR3& position);
  HRESULT SetTime(float seconds);
  float GetTime();
  void Update();

  // Plays the sound once at volume 0 and rewinds it, so the first audible play starts without delay; without
  // a buffer (no sound system, failed load) it does nothing audible and returns.
  void Prime();

  // A sound of a music track is muted by the music player alone, never by ToggleMuteAll.
  void SetMutedWithAll(bool withAll) { m_bMutedWithAll = withAll; }
  bool IsMutedWithAll() const { return m_bMutedWithAll; }
  // The sound's own mute, as ToggleMuteAll toggles it.
  void ToggleMute();

  IDirectSoundBuffer* GetBuffer() { return m_pDSBuffer; }
  IDirectSound3DBuffer* Get3DBuffer() { return m_pDS3DBuffer; }
  float GetDuration() const { return m_fDuration; }
  DWORD GetDataSize() const { return m_dwDataSize; }
  DWORD GetStatus();
  bool IsPlaying() { return (GetStatus() & DSBSTATUS_PLAYING) != 0; }
  const std::string& GetName() const { return m_strName; }
  bool IsMuted() const { return m_bMuted; }
  int GetPlayCount() const { return m_iPlayCount; }
  int GetStoredVolume() const { return m_iVolume; }
  void SetVolumeRange(int minimum, int maximum) {
    m_iMinVolume = minimum;
    m_iMaxVolume = maximum;
  }
  float GetMinDistance() const { return m_fMinDistance; }
  float GetMaxDistance() const { return m_fMaxDistance; }
  const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
  const DS3DBUFFER& Get3DParameters() const { return m_ds3DParams; }

  // Every sound object that exists, in creation order.
  static const std::vector<SoundObject*>& GetSoundList();

 private:
  IDirectSoundBuffer* m_pDSBuffer;
  IDirectSound3DBuffer* m_pDS3DBuffer;
  DS3DBUFFER m_ds3DParams;
  DWORD m_dwDataSize;
  float m_fDuration;
  CSoundRead* m_pSoundReader;
  bool m_bStarted;
  std::string m_strName;
  int m_iMinVolume;
  int m_iMaxVolume;
  int m_iVolume;
  bool m_bMuted;
  int m_iPlayCount;
  D3DXVECTOR3 m_vPosition;
  DWORD m_dwFrequency;
  bool m_bLoop;
  float m_fMinDistance;
  float m_fMaxDistance;
  bool m_bMutedWithAll;
  // The source, to refill a lost buffer.
  int m_iResourceId;
  std::string m_strSource;
};

// What the scene's sound hook-up needs of this layer.
// The reader format for a sound's name: WAVE (0) when it is longer than 4 characters and ends in ".wav" or
// ".WAV", else Ogg Vorbis (1).
int SoundFormatForName(const char* name);
// 1 / the distance between two marker positions; false (factor untouched) when they coincide or are not
// finite, so the DirectSound default stays.
bool DistanceFactorFromMarkers(const D3DXVECTOR3& first, const D3DXVECTOR3& second, float* factor);
// The per-frame step of every sound of the process.
void UpdateAllSounds();
// Moves the listener with a camera: its position, no velocity, the third column of its view matrix as the
// front, its up vector (second and third components exchanged when exchangeUpYZ) as the top, no Doppler.
HRESULT SetListenerFromCamera(class Camera* camera, bool exchangeUpYZ);
