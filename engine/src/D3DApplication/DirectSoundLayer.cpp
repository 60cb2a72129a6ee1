// The process-wide DirectSound device, primary buffer and listener; volume conversions; muting the sound
// list.
#include <Engine/D3DApplication/SoundObject.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Utils/Log.h>
#include <dxerr.h>
#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Sets up the one DirectSound device of the process and keeps its primary buffer and 3-D listener
// in globals. InitDirectSound has to succeed before the listener functions have an effect; without
// a listener they return E_FAIL. ReleaseDirectSound undoes the setup and sets the pointers back to
// null. Around this sit conversions between percentages and DirectSound volumes, and between the
// engine's axes and DirectSound's, where y and z change places. The remaining functions walk the
// shared sound list or derive listener settings from a camera or a pair of markers.
IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener8* g_pDSListener = nullptr;
// Local copy of the listener's settings. SetListenerParameters sends the whole structure, so a
// setting changed elsewhere has to be written here too, or the next camera update would put the
// old value back.
DS3DLISTENER g_dsListenerParams;

// Maps a percentage to hundredths of a decibel on a logarithmic scale, rounded to the nearest
// unit. Input is clamped to 0 to 100: 100 gives 0, 50 gives -1505, and 1 already gives -10000,
// which is DSBVOLUME_MIN.
LONG PercentToDSVolume(int percent) {
  percent = std::min(100, std::max(0, percent));
  // The logarithm of zero is minus infinity, so silence is handled apart.
  if (percent == 0) return DSBVOLUME_MIN;
  double db = std::floor(5000.0 * std::log10(percent / 100.0) + 0.5);
  return std::max<LONG>(DSBVOLUME_MIN, static_cast<LONG>(db));
}

// Inverse of PercentToDSVolume, with rounding: -1505 gives 50 again. The trip is not exact at the
// bottom, where 1 percent becomes DSBVOLUME_MIN and comes back as 0.
int DSVolumeToPercent(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0;
  volume = std::min<LONG>(volume, DSBVOLUME_MAX);
  return static_cast<int>(std::floor(100.0 * std::pow(10.0, volume / 5000.0) + 0.5));
}

// Scales a percentage linearly into the given range and cuts off the fraction: 50 in the range 20
// to 60 gives 40. The percentage is not clamped, and the full range returns it untouched without a
// pass through float.
int MapVolumeRange(int percent, int minimum, int maximum) {
  if (minimum == 0 && maximum == 100) return percent;
  return static_cast<int>(static_cast<float>(percent) * 0.01f * static_cast<float>(maximum - minimum) +
                          static_cast<float>(minimum));
}

// Exchanges y and z, so (1, 2, 3) becomes (1, 3, 2). Applying the exchange twice restores the
// vector.
D3DVECTOR ToDirectSound(const D3DXVECTOR3& v) {
  return D3DVECTOR{v.x, v.z, v.y};
}

BOOL CALLBACK DSoundEnumCallback(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) {
  (void)guid;
  (void)context;
  CLog::Printf(&g_Log, " Sound device: %s\n", description ? description : "");
  CLog::Printf(&g_Log, " Device module: %s\n", module ? module : "");
  // Returning TRUE asks DirectSound to go on to the next device; FALSE would end the listing.
  return TRUE;
}

// The value packs two things: the layout in its low byte and, for stereo, the speaker angle in the
// third byte. For example 0x000A0004 is stereo with an arc of 10 degrees. A stereo angle not
// listed here gives the sentence without an arc.
std::string SpeakerConfigSentence(DWORD config) {
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
      return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
      return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
      return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string text = "The audio is played through stereo speakers.\n";
      switch (DSSPEAKER_GEOMETRY(config)) {
        case 5:
          return text + "The speakers are directed over an arc of 5 degrees.";
        case 10:
          return text + "The speakers are directed over an arc of 10 degrees.";
        case 20:
          return text + "The speakers are directed over an arc of 20 degrees.";
        case 180:
          return text + "The speakers are directed over an arc of 180 degrees.";
        default:
          return text;
      }
    }
    case DSSPEAKER_SURROUND:
      return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
    default:
      return "unknown speaker config";
  }
}

std::string GetSoundDeviceSpeakerConfig() {
  // Can be called before the device exists or after its release, and then gives the same text as a
  // failed query.
  if (!g_pDS) return "unknown speaker config";
  DWORD config = 0;
  HRESULT hr = g_pDS->GetSpeakerConfig(&config);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n",
                 DXGetErrorString(hr));
    return "unknown speaker config";
  }
  return SpeakerConfigSentence(config);
}

namespace {

// Needs g_pDS to be set; InitDirectSound calls it right after creating the device.
void LogCaps() {
  DSCAPS caps;
  std::memset(&caps, 0, sizeof(caps));
  // DirectSound checks the size member of its structures, so it has to be filled in before the
  // call.
  caps.dwSize = sizeof(DSCAPS);
  HRESULT hr = g_pDS->GetCaps(&caps);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorString(hr));
    // After a failed query the structure is cleared, so the lines below log zeros and no features
    // instead of leftovers.
    std::memset(&caps, 0, sizeof(caps));
  }
  CLog::Printf(&g_Log, " Sound device parameters:\n");
  if (caps.dwFlags & DSCAPS_EMULDRIVER)
    CLog::Printf(&g_Log, "  is being emulated through the waveform-audio functions\n");
  if (caps.dwFlags & DSCAPS_PRIMARY16BIT)
    CLog::Printf(&g_Log, "  supports primary sound buffers with 16-bit samples\n");
  if (caps.dwFlags & DSCAPS_PRIMARYSTEREO) CLog::Printf(&g_Log, "  supports stereo primary buffers\n");
  if (caps.dwFlags & DSCAPS_SECONDARY16BIT)
    CLog::Printf(&g_Log, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n");
  if (caps.dwFlags & DSCAPS_SECONDARYSTEREO)
    CLog::Printf(&g_Log, "  supports hardware-mixed stereo secondary buffers\n");
  CLog::Printf(&g_Log, "  supports sample rates from %u Hz to %u Hz\n", caps.dwMinSecondarySampleRate,
               caps.dwMaxSecondarySampleRate);
  CLog::Printf(&g_Log, "  number of unallocated static buffers %u\n", caps.dwFreeHwMixingStaticBuffers);
  CLog::Printf(&g_Log, "  maximum number of static buffers %u\n", caps.dwMaxHwMixingStaticBuffers);
  CLog::Printf(&g_Log, "  number of unallocated 3-D buffers %u\n", caps.dwFreeHw3DStaticBuffers);
  CLog::Printf(&g_Log, "  maximum number of static 3-D buffers %u\n", caps.dwMaxHw3DStaticBuffers);
}

}  // namespace

// Returns at the first step that fails and leaves the objects made so far in the globals, where
// ReleaseDirectSound finds them. If COM was already initialised on this thread in the same mode,
// CoInitialize returns S_FALSE, which counts as success.
HRESULT InitDirectSound(HWND window) {
  HRESULT hr = CoInitialize(NULL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  InitDirectSound error: CoInitialize returned %s\n", DXGetErrorString(hr));
    return hr;
  }
  DirectSoundEnumerateA(DSoundEnumCallback, NULL);
  hr = DirectSoundCreate8(NULL, &g_pDS, NULL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", DXGetErrorString(hr));
    return hr;
  }
  LogCaps();
  CLog::Printf(&g_Log, "%s\n", GetSoundDeviceSpeakerConfig().c_str());
  // Setting the format of the primary buffer requires at least the priority level, so this has to
  // come before SetFormat below.
  hr = g_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  InitDirectSound error: SetCooperativeLevel returned %s\n", DXGetErrorString(hr));
    return hr;
  }
  DSBUFFERDESC desc;
  // A primary buffer must be described with a size of zero and no format, which clearing the
  // structure provides.
  std::memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(DSBUFFERDESC);
  // The 3-D flag is what makes the listener interface available on the primary buffer.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, NULL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
                 DXGetErrorString(hr));
    // Volume control on the primary buffer can be done without, so a second attempt drops that
    // flag and keeps the 3-D one.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, NULL);
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, "  InitDirectSound error: CreateSoundBuffer returned %s\n", DXGetErrorString(hr));
      return hr;
    }
  }
  hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener8, reinterpret_cast<void**>(&g_pDSListener));
  if (FAILED(hr)) {
    CLog::Printf(&g_Log,
                 "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
                 DXGetErrorString(hr));
    return hr;
  }
  std::memset(&g_dsListenerParams, 0, sizeof(g_dsListenerParams));
  g_dsListenerParams.dwSize = sizeof(DS3DLISTENER);
  // Starts the local copy from the listener's current values, so that members not set in this file
  // are sent back unchanged.
  g_pDSListener->GetAllParameters(&g_dsListenerParams);
  // 16-bit stereo at 44100 Hz: a frame takes 2 x 2 = 4 bytes, which makes 44100 x 4 = 176400 bytes
  // a second.
  WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  hr = g_pDSBPrimary->SetFormat(&format);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "  InitDirectSound error: SetFormat returned %s\n", DXGetErrorString(hr));
    return hr;
  }
  return S_OK;
}

// Lets go of the buffer and listener before the device, and leaves COM last because the objects
// depend on it. CoUninitialize balances the CoInitialize in InitDirectSound, so the two functions
// have to be called in pairs.
void ReleaseDirectSound() {
  CLog::Printf(&g_Log, " Release g_pDSBPrimary\n");
  if (g_pDSBPrimary) g_pDSBPrimary->Release();
  g_pDSBPrimary = nullptr;
  CLog::Printf(&g_Log, " Release g_pDSListener\n");
  if (g_pDSListener) g_pDSListener->Release();
  g_pDSListener = nullptr;
  CLog::Printf(&g_Log, " Release g_pDS\n");
  if (g_pDS) g_pDS->Release();
  g_pDS = nullptr;
  CoUninitialize();
}

// The factor is the number of metres in one world unit.
HRESULT SetDistanceFactor(float factor) {
  if (!g_pDSListener) return E_FAIL;
  HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
  if (FAILED(hr))
    CLog::Printf(&g_Log, "  SetDistanceFactor error: SetDistanceFactor returned %s\n", DXGetErrorString(hr));
  g_dsListenerParams.flDistanceFactor = factor;
  return hr;
}

// Exchanges y and z in the caller's own vectors, so they come back changed. The four pointers must
// be non-null and distinct: a vector passed twice would be exchanged twice and reach DirectSound
// in engine order.
HRESULT SetListenerParameters(D3DXVECTOR3* position, D3DXVECTOR3* velocity, D3DXVECTOR3* front,
                              D3DXVECTOR3* top, float dopplerFactor) {
  if (!g_pDSListener) return E_FAIL;
  for (D3DXVECTOR3* v : {position, velocity, front, top}) std::swap(v->y, v->z);
  g_dsListenerParams.vPosition = *position;
  g_dsListenerParams.vVelocity = *velocity;
  g_dsListenerParams.vOrientFront = *front;
  g_dsListenerParams.vOrientTop = *top;
  g_dsListenerParams.flDopplerFactor = dopplerFactor;
  return g_pDSListener->SetAllParameters(&g_dsListenerParams, DS3D_IMMEDIATE);
}

// Skips sounds that opted out, such as those of the music player, which mutes its tracks itself.
void ToggleMuteAll() {
  for (SoundObject* sound : SoundObject::GetSoundList())
    if (sound->IsMutedWithAll()) sound->ToggleMute();
}

// Gives 0 for names ending in .wav or .WAV and 1 for the rest, including null and mixed case such
// as .Wav. The name needs at least one character before the extension.
int SoundFormatForName(const char* name) {
  if (!name) return 1;
  size_t length = std::strlen(name);
  if (length > 4 &&
      (std::strcmp(name + length - 4, ".wav") == 0 || std::strcmp(name + length - 4, ".WAV") == 0))
    return 0;
  return 1;
}

// Treats the gap between two markers as one metre and returns metres per unit, the form
// SetDistanceFactor takes: markers 4 units apart give 0.25.
bool DistanceFactorFromMarkers(const D3DXVECTOR3& first, const D3DXVECTOR3& second, float* factor) {
  float dx = second.x - first.x, dy = second.y - first.y, dz = second.z - first.z;
  float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Rejects coinciding markers as well as a NaN or infinite distance. On a false result the output
  // is left as it was.
  if (!std::isfinite(distance) || !(distance > 0.0f)) return false;
  float f = 1.0f / distance;
  if (!std::isfinite(f)) return false;
  *factor = f;
  return true;
}

void UpdateAllSounds() {
  for (SoundObject* sound : SoundObject::GetSoundList()) sound->Update();
}

// Works on copies, because SetListenerParameters changes the vectors it is given. Velocity and
// Doppler factor are both zero, so camera movement never shifts the pitch.
HRESULT SetListenerFromCamera(Camera* camera, bool exchangeUpYZ) {
  if (!camera) return E_FAIL;
  D3DXVECTOR3 position = *camera->GetPosition();
  D3DXVECTOR3 velocity(0.0f, 0.0f, 0.0f);
  const D3DXMATRIX& view = camera->m_ViewMatrix;
  // The third column of a left-handed view matrix holds the viewing direction in world space.
  D3DXVECTOR3 front(view._13, view._23, view._33);
  D3DXVECTOR3 top = camera->m_UpVector;
  // Cancels the exchange made later in SetListenerParameters, so the up vector arrives as the
  // camera stores it: (0, 1, 0) becomes (0, 0, 1) here and (0, 1, 0) again there.
  if (exchangeUpYZ) std::swap(top.y, top.z);
  return SetListenerParameters(&position, &velocity, &front, &top, 0.0f);
}
