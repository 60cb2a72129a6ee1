// DirectSound 8: the device, primary and secondary buffers, 3D buffers and the 3D listener. Played through
// OpenAL Soft (docs/sound.md).
#pragma once

#include <d3d9types.h>
#include <mmsystem.h>
#include <unknwn.h>
#include <windef.h>

// Declares the DirectSound contract: constants, parameter records and abstract COM interfaces,
// with two exported functions as the way in. A program creates a device, sets its cooperative
// level, then creates buffers from a DSBUFFERDESC whose flags fix which controls work later.
// Sample data enters a buffer between Lock and Unlock, and Play starts it. The 3D interfaces come
// from QueryInterface: the buffer interface from a secondary buffer made with DSBCAPS_CTRL3D, the
// listener from the primary buffer. Their setters take effect at once or wait for the listener's
// commit.
typedef float D3DVALUE;

// {279AFA83-4981-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectSound = {
    0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {C50A7E93-F395-4834-9EF6-7FA99DE50966}
inline constexpr IID IID_IDirectSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
// {279AFA85-4981-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {279AFA84-4981-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectSound3DListener = {
    0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {279AFA86-4981-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectSound3DBuffer = {
    0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// The version 8 names are macros for the same IIDs, so a QueryInterface comparison against one
// name also covers the other.
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define DS3DALG_DEFAULT GUID_NULL

// Results.
#define _FACDS 0x878
// Sets the failure bit and facility 0x878 above a decimal code: MAKE_DSHRESULT(150) is 0x88780000
// | 0x96 = 0x88780096. The code must fit in the low 16 bits, or it would alter the facility.
#define MAKE_DSHRESULT(code) ((HRESULT)(0x88780000u | (code)))
#define DS_OK S_OK
// Shares low code 10 with DSERR_ALLOCATED (0x8878000A), but its top bit is clear, so SUCCEEDED
// accepts it; a test for DS_OK alone would treat this success as a failure.
#define DS_NO_VIRTUALIZATION ((HRESULT)0x0878000A)
#define DSERR_ALLOCATED MAKE_DSHRESULT(10)
#define DSERR_CONTROLUNAVAIL MAKE_DSHRESULT(30)
// The results mapped to general COM codes equal those codes exactly, so a switch cannot list both
// names as separate cases.
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL MAKE_DSHRESULT(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED MAKE_DSHRESULT(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT MAKE_DSHRESULT(100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER MAKE_DSHRESULT(120)
#define DSERR_ALREADYINITIALIZED MAKE_DSHRESULT(130)
#define DSERR_NOAGGREGATION ((HRESULT)0x80040110)
#define DSERR_BUFFERLOST MAKE_DSHRESULT(150)
#define DSERR_OTHERAPPHASPRIO MAKE_DSHRESULT(160)
#define DSERR_UNINITIALIZED MAKE_DSHRESULT(170)
#define DSERR_NOINTERFACE E_NOINTERFACE
#define DSERR_ACCESSDENIED E_ACCESSDENIED
#define DSERR_BUFFERTOOSMALL MAKE_DSHRESULT(180)
#define DSERR_DS8_REQUIRED MAKE_DSHRESULT(190)

// Cooperative levels.
#define DSSCL_NORMAL 0x00000001
// Levels are successive numbers rather than bits: DSSCL_EXCLUSIVE (3) equals DSSCL_NORMAL |
// DSSCL_PRIORITY, so compare them with ==.
#define DSSCL_PRIORITY 0x00000002
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

// Device capabilities.
#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

// Buffer capabilities.
#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
// DirectSound rejects this flag together with DSBCAPS_CTRLPAN, since a 3D buffer's panning follows
// from its position.
#define DSBCAPS_CTRL3D 0x00000010
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
#define DSBSTATUS_LOOPING 0x00000004
// With this flag Lock ignores dwOffset and starts at the write cursor; with DSBLOCK_ENTIREBUFFER
// it ignores dwBytes.
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

// Zero is a request for the rate in the buffer's own format, which is why it lies outside the 100
// to 200000 Hz range.
#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
// Pan is hundredths of a decibel taken off the opposite channel: -10000 lowers the right by 100 dB
// and leaves the left at full level.
#define DSBPAN_LEFT -10000
#define DSBPAN_CENTER 0
#define DSBPAN_RIGHT 10000
// Hundredths of a decibel of attenuation, so -600 is -6 dB. The maximum is 0: a buffer can be made
// quieter than its data but not louder.
#define DSBVOLUME_MIN -10000
#define DSBVOLUME_MAX 0
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

// Speaker configurations: the configuration in the low byte, the stereo geometry (degrees) in the third.
#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
#define DSSPEAKER_GEOMETRY_MIN 0x00000005
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000A
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4
// Both arguments are cut to a byte before packing: DSSPEAKER_STEREO (4) with
// DSSPEAKER_GEOMETRY_WIDE (0x14, 20 degrees) gives 0x00140004. DSSPEAKER_CONFIG reads back 4 and
// DSSPEAKER_GEOMETRY 0x14. Compare configurations after DSSPEAKER_CONFIG, because the whole value
// also carries the angle.
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))

// 3D.
#define DS3D_IMMEDIATE 0x00000000
// Holds the new value back until CommitDeferredSettings, so several changes are heard together and
// cost one recalculation.
#define DS3D_DEFERRED 0x00000001
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
// The smallest normal and the largest finite float, so zero, negative and infinite distance
// factors are out of range.
#define DS3D_MINDISTANCEFACTOR 1.175494351e-38f
#define DS3D_MAXDISTANCEFACTOR 3.402823466e+38f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_MINDOPPLERFACTOR 0.0f
#define DS3D_MAXDOPPLERFACTOR 10.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
// At this distance attenuation stops; the sound goes silent there only when the buffer has
// DSBCAPS_MUTE3DATMAXDISTANCE.
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
// With both cone angles at 360 degrees the sound is equally loud all round, and the cone's
// orientation and outside volume have no effect.
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

typedef struct _DSCAPS {
  // The caller sets this to sizeof(DSCAPS) before GetCaps; DirectSound uses the field to recognise
  // the record. The other records here follow the same rule.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
typedef const DSCAPS* LPCDSCAPS;

typedef struct _DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
typedef const DSBCAPS* LPCDSBCAPS;

// dwSize may be sizeof(DSBUFFERDESC) or 36, the size of the record in 32-bit programs.
typedef struct _DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  // For a primary buffer this must be 0 and lpwfxFormat null; its format is set through SetFormat
  // instead.
  DWORD dwBufferBytes;
  DWORD dwReserved;
  // The pointer makes the record's size depend on the build: 16 + 8 + 16 = 40 bytes with 8-byte
  // pointers, 16 + 4 + 16 = 36 with 4-byte ones. The GUID moves with it, from offset 20 to 24.
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  // Closer than this the sound gets no louder. Beyond it, at rolloff 1, the level halves with each
  // doubling: with a minimum of 1, distance 4 gives a quarter of the amplitude, about -12 dB.
  D3DVALUE flMinDistance;
  D3DVALUE flMaxDistance;
  DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;

typedef struct _DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  D3DVALUE flDistanceFactor;
  D3DVALUE flRolloffFactor;
  D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;
// These records hold only 4-byte fields and vectors of three floats, so they have no padding:
// DS3DBUFFER is 7 * 4 + 3 * 12 = 64 and DS3DLISTENER 4 * 4 + 4 * 12 = 64. A field added or widened
// stops the build here.
static_assert(sizeof(DS3DBUFFER) == 64 && sizeof(DS3DLISTENER) == 64 && sizeof(DSCAPS) == 96 &&
                  sizeof(DSBCAPS) == 20,
              "DirectSound records have their documented sizes");

struct IDirectSoundBuffer;
struct IDirectSound8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSound8* LPDIRECTSOUND8;
// Both device names are one type although their IIDs differ, so overloads on the two would clash,
// and so would a separate forward declaration of struct IDirectSound.
typedef IDirectSound8 IDirectSound;
typedef IDirectSound8* LPDIRECTSOUND;

struct IDirectSoundBuffer : public IUnknown {
  virtual HRESULT GetCaps(LPDSBCAPS pDSBufferCaps) = 0;
  // Both cursors are byte offsets. Data between the play and write cursors is already committed
  // for playing, so new data belongs at or after the write cursor.
  virtual HRESULT GetCurrentPosition(LPDWORD pdwCurrentPlayCursor, LPDWORD pdwCurrentWriteCursor) = 0;
  // Passing a null format with pdwSizeWritten asks for the size needed, as formats can carry extra
  // bytes after WAVEFORMATEX.
  virtual HRESULT GetFormat(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated, LPDWORD pdwSizeWritten) = 0;
  virtual HRESULT GetVolume(LPLONG plVolume) = 0;
  virtual HRESULT GetPan(LPLONG plPan) = 0;
  virtual HRESULT GetFrequency(LPDWORD pdwFrequency) = 0;
  virtual HRESULT GetStatus(LPDWORD pdwStatus) = 0;
  virtual HRESULT Initialize(LPDIRECTSOUND pDirectSound, LPCDSBUFFERDESC pcDSBufferDesc) = 0;
  // The buffer is circular, so a range past its end comes back in two parts: 300 bytes at offset
  // 900 of a 1000-byte buffer give 100 bytes at 900 and 200 at 0. Without a wrap the second
  // pointer is null and its size 0.
  virtual HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1,
                       LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2, DWORD dwFlags) = 0;
  virtual HRESULT Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD dwNewPosition) = 0;
  // Applies to the primary buffer only and needs at least DSSCL_PRIORITY; a secondary buffer keeps
  // the format it was created with.
  virtual HRESULT SetFormat(LPCWAVEFORMATEX pcfxFormat) = 0;
  virtual HRESULT SetVolume(LONG lVolume) = 0;
  virtual HRESULT SetPan(LONG lPan) = 0;
  virtual HRESULT SetFrequency(DWORD dwFrequency) = 0;
  virtual HRESULT Stop() = 0;
  // Takes the pointers Lock returned, with the number of bytes actually written to each part,
  // which may be fewer than were locked.
  virtual HRESULT Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                         DWORD dwAudioBytes2) = 0;
  // Brings back the memory after DSERR_BUFFERLOST but not the samples, so the caller must write
  // them again.
  virtual HRESULT Restore() = 0;
};

struct IDirectSound3DListener : public IUnknown {
  virtual HRESULT GetAllParameters(LPDS3DLISTENER pListener) = 0;
  virtual HRESULT GetDistanceFactor(D3DVALUE* pflDistanceFactor) = 0;
  virtual HRESULT GetDopplerFactor(D3DVALUE* pflDopplerFactor) = 0;
  virtual HRESULT GetOrientation(D3DVECTOR* pvOrientFront, D3DVECTOR* pvOrientTop) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* pvPosition) = 0;
  virtual HRESULT GetRolloffFactor(D3DVALUE* pflRolloffFactor) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* pvVelocity) = 0;
  virtual HRESULT SetAllParameters(LPCDS3DLISTENER pcListener, DWORD dwApply) = 0;
  virtual HRESULT SetDistanceFactor(D3DVALUE flDistanceFactor, DWORD dwApply) = 0;
  virtual HRESULT SetDopplerFactor(D3DVALUE flDopplerFactor, DWORD dwApply) = 0;
  // The front and top vectors should be at right angles; they define the listener's axes and so
  // which side a source is heard on.
  virtual HRESULT SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop,
                                 D3DVALUE yTop, D3DVALUE zTop, DWORD dwApply) = 0;
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  virtual HRESULT SetRolloffFactor(D3DVALUE flRolloffFactor, DWORD dwApply) = 0;
  virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  // Applies the deferred settings of the 3D buffers as well as the listener's own, so one call
  // completes a whole frame of updates.
  virtual HRESULT CommitDeferredSettings() = 0;
};
typedef IDirectSound3DListener IDirectSound3DListener8;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER8;

struct IDirectSound3DBuffer : public IUnknown {
  virtual HRESULT GetAllParameters(LPDS3DBUFFER pDs3dBuffer) = 0;
  virtual HRESULT GetConeAngles(LPDWORD pdwInsideConeAngle, LPDWORD pdwOutsideConeAngle) = 0;
  virtual HRESULT GetConeOrientation(D3DVECTOR* pvOrientation) = 0;
  virtual HRESULT GetConeOutsideVolume(LPLONG plConeOutsideVolume) = 0;
  virtual HRESULT GetMaxDistance(D3DVALUE* pflMaxDistance) = 0;
  virtual HRESULT GetMinDistance(D3DVALUE* pflMinDistance) = 0;
  virtual HRESULT GetMode(LPDWORD pdwMode) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* pvPosition) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* pvVelocity) = 0;
  virtual HRESULT SetAllParameters(LPCDS3DBUFFER pcDs3dBuffer, DWORD dwApply) = 0;
  virtual HRESULT SetConeAngles(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply) = 0;
  virtual HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  virtual HRESULT SetConeOutsideVolume(LONG lConeOutsideVolume, DWORD dwApply) = 0;
  virtual HRESULT SetMaxDistance(D3DVALUE flMaxDistance, DWORD dwApply) = 0;
  virtual HRESULT SetMinDistance(D3DVALUE flMinDistance, DWORD dwApply) = 0;
  // In DS3DMODE_HEADRELATIVE the position is an offset from the listener and moves with it;
  // DS3DMODE_DISABLE plays the sound without 3D processing.
  virtual HRESULT SetMode(DWORD dwMode, DWORD dwApply) = 0;
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
  virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) = 0;
};
typedef IDirectSound3DBuffer IDirectSound3DBuffer8;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER8;

struct IDirectSound8 : public IUnknown {
  virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc, LPDIRECTSOUNDBUFFER* ppDSBuffer,
                                    LPUNKNOWN pUnkOuter) = 0;
  virtual HRESULT GetCaps(LPDSCAPS pDSCaps) = 0;
  // The duplicate shares the original's sample memory but has its own play position and settings,
  // so writing through either one changes what both play.
  virtual HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER pDSBufferOriginal,
                                       LPDIRECTSOUNDBUFFER* ppDSBufferDuplicate) = 0;
  // Called after creating the device and before playing buffers; the level decides whether calls
  // such as SetFormat on the primary buffer are allowed.
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) = 0;
  virtual HRESULT Compact() = 0;
  virtual HRESULT GetSpeakerConfig(LPDWORD pdwSpeakerConfig) = 0;
  virtual HRESULT SetSpeakerConfig(DWORD dwSpeakerConfig) = 0;
  // Meant for a device made through CoCreateInstance; one from DirectSoundCreate8 is already
  // initialized.
  virtual HRESULT Initialize(const GUID* pcGuidDevice) = 0;
  virtual HRESULT VerifyCertification(LPDWORD pdwCertified) = 0;
};

#define DS_CERTIFIED 0x00000000
#define DS_UNCERTIFIED 0x00000001

// Returning FALSE ends the enumeration and TRUE asks for the next device. A callback must accept a
// null lpGuid, which stands for the default device, and lpContext is the caller's pContext.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(LPGUID lpGuid, LPCSTR lpcstrDescription, LPCSTR lpcstrModule,
                                          LPVOID lpContext);

extern "C" {

// pcGuidDevice null (the default device) or a GUID from DirectSoundEnumerateA. DSERR_NODRIVER when OpenAL
// Soft has no usable output device.
HRESULT DirectSoundCreate8(const GUID* pcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter);
// The default device first (null GUID, "Primary Sound Driver"), then every OpenAL output device.
HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext);

}  // extern "C"
