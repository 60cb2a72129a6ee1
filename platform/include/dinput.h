// DirectInput 8: the system mouse, with immediate (GetDeviceState) and buffered (GetDeviceData) data,
// cooperative levels and acquisition.
#pragma once

#include <unknwn.h>
#include <windef.h>

#ifndef DIRECTINPUT_VERSION
// A source file that wants another value must define it before this header is included. The high
// byte is the major version, 8.
#define DIRECTINPUT_VERSION 0x0800
#endif

// {BF798030-483A-4DA2-AA99-5D64ED369700}
inline constexpr IID IID_IDirectInput8A = {
    0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// {54D41080-DC15-4833-A41B-748F73A38179}
inline constexpr IID IID_IDirectInputDevice8A = {
    0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
// {6F1D2B60-D5A0-11CF-BFC7-444553540000}
inline constexpr GUID GUID_SysMouse = {
    0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {6F1D2B61-D5A0-11CF-BFC7-444553540000}
inline constexpr GUID GUID_SysKeyboard = {
    0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// The unsuffixed interface names stand for the ANSI interfaces, matching the typedefs further
// down.
#define IID_IDirectInput8 IID_IDirectInput8A
#define IID_IDirectInputDevice8 IID_IDirectInputDevice8A

// Results
#define DI_OK S_OK
// These four names share the value 1, a success code, so the meaning depends on the method that
// returned it. FAILED() does not catch DI_BUFFEROVERFLOW: lost events are noticed by comparing the
// result explicitly.
#define DI_NOTATTACHED S_FALSE
#define DI_BUFFEROVERFLOW S_FALSE
#define DI_PROPNOEFFECT S_FALSE
#define DI_NOEFFECT S_FALSE
#define DI_POLLEDDEVICE ((HRESULT)0x00000002L)
// Codes of the form 0x8007xxxx wrap a Win32 error in the low word; 0x047E here is error 1150.
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047EL)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481L)
#define DIERR_BADDRIVERVER ((HRESULT)0x80070077L)
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154L)
#define DIERR_NOTFOUND ((HRESULT)0x80070002L)
// Same value as DIERR_NOTFOUND, so the two cannot both be case labels in one switch.
#define DIERR_OBJECTNOTFOUND ((HRESULT)0x80070002L)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_GENERIC E_FAIL
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015L)
#define DIERR_ALREADYINITIALIZED ((HRESULT)0x800704DFL)
#define DIERR_NOAGGREGATION ((HRESULT)0x80040110L)
// Shares E_ACCESSDENIED with DIERR_READONLY and DIERR_HANDLEEXISTS; the method called tells them
// apart.
#define DIERR_OTHERAPPHASPRIO E_ACCESSDENIED
// Acquisition was lost after having been held, for example to a focus change; the device must be
// acquired again before it delivers data.
#define DIERR_INPUTLOST ((HRESULT)0x8007001EL)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAL)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000CL)
#define DIERR_READONLY E_ACCESSDENIED
#define DIERR_HANDLEEXISTS E_ACCESSDENIED
// Buffered reads need a nonzero DIPROP_BUFFERSIZE, set before acquiring.
#define DIERR_NOTBUFFERED ((HRESULT)0x80040207L)

// Cooperative levels
#define DISCL_EXCLUSIVE 0x00000001
// A cooperative level pairs one of exclusive or nonexclusive with one of foreground or background:
// nonexclusive foreground is 2 | 4 = 6.
#define DISCL_NONEXCLUSIVE 0x00000002
#define DISCL_FOREGROUND 0x00000004
#define DISCL_BACKGROUND 0x00000008
#define DISCL_NOWINKEY 0x00000010

// GetDeviceData
#define DIGDD_PEEK 0x00000001

// Data formats
typedef struct _DIOBJECTDATAFORMAT {
  const GUID* pguid;
  // Byte offset in the caller's state structure where this object's value is stored.
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
} DIOBJECTDATAFORMAT, *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT* LPCDIOBJECTDATAFORMAT;

typedef struct _DIDATAFORMAT {
  DWORD dwSize;
  // Size of one rgodf entry, whereas dwSize is the size of this structure itself.
  DWORD dwObjSize;
  DWORD dwFlags;
  // Size of the state structure being described; the cbData given to GetDeviceState must agree
  // with it.
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPDIOBJECTDATAFORMAT rgodf;
} DIDATAFORMAT, *LPDIDATAFORMAT;
typedef const DIDATAFORMAT* LPCDIDATAFORMAT;
#define DIDF_ABSAXIS 0x00000001
#define DIDF_RELAXIS 0x00000002

// Describes DIMOUSESTATE; c_dfDIMouse2 describes DIMOUSESTATE2. Pass the structure that matches
// the format set on the device.
extern "C" const DIDATAFORMAT c_dfDIMouse;
extern "C" const DIDATAFORMAT c_dfDIMouse2;

// 16 bytes: three 4-byte axes and four buttons. A button is down when the high bit (0x80) of its
// byte is set.
typedef struct _DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];
} DIMOUSESTATE, *LPDIMOUSESTATE;

// 20 bytes; the first 16 are laid out as in DIMOUSESTATE.
typedef struct _DIMOUSESTATE2 {
  LONG lX;
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[8];
} DIMOUSESTATE2, *LPDIMOUSESTATE2;

// Literal offsets into the mouse state structures, which must change together with them. Offsets
// 16 to 19 exist only in DIMOUSESTATE2.
#define DIMOFS_X 0
#define DIMOFS_Y 4
#define DIMOFS_Z 8
#define DIMOFS_BUTTON0 12
#define DIMOFS_BUTTON1 13
#define DIMOFS_BUTTON2 14
#define DIMOFS_BUTTON3 15
#define DIMOFS_BUTTON4 16
#define DIMOFS_BUTTON5 17
#define DIMOFS_BUTTON6 18
#define DIMOFS_BUTTON7 19

// One buffered event. dwOfs is compared with the DIMOFS values to find the axis or button. Axis
// movement is signed but stored in a DWORD, so -3 arrives as 0xFFFFFFFD and needs a cast to LONG.
typedef struct DIDEVICEOBJECTDATA {
  DWORD dwOfs;
  DWORD dwData;
  DWORD dwTimeStamp;
  DWORD dwSequence;
  UINT_PTR uAppData;
} DIDEVICEOBJECTDATA, *LPDIDEVICEOBJECTDATA;
typedef const DIDEVICEOBJECTDATA* LPCDIDEVICEOBJECTDATA;

// The shorter record without uAppData: 16 bytes, against 24 for the full one in a 64-bit build.
// The cbObjectData argument of GetDeviceData tells which stride the array has.
typedef struct DIDEVICEOBJECTDATA_DX3 {
  DWORD dwOfs;
  DWORD dwData;
  DWORD dwTimeStamp;
  DWORD dwSequence;
} DIDEVICEOBJECTDATA_DX3;

// Properties
typedef struct DIPROPHEADER {
  // Size of the whole property structure, 20 for DIPROPDWORD, while dwHeaderSize is this header
  // alone, 16.
  DWORD dwSize;
  DWORD dwHeaderSize;
  // Read according to dwHow: 0 with DIPH_DEVICE, an offset into the data format with
  // DIPH_BYOFFSET.
  DWORD dwObj;
  DWORD dwHow;
} DIPROPHEADER, *LPDIPROPHEADER;
typedef const DIPROPHEADER* LPCDIPROPHEADER;

// The header comes first so that a pointer to diph can be passed to GetProperty or SetProperty and
// still lead to dwData.
typedef struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
} DIPROPDWORD, *LPDIPROPDWORD;

#define DIPH_DEVICE 0
#define DIPH_BYOFFSET 1
// Property identifiers: real GUID objects here (the small numbers DirectInput casts to GUID references
// would be references to nowhere).
inline constexpr GUID DIPROP_BUFFERSIZE = {1, 0, 0, {0xD1, 0x50, 0x50, 0x50, 0, 0, 0, 0}};
// Differs from DIPROP_BUFFERSIZE in the first field alone.
inline constexpr GUID DIPROP_AXISMODE = {2, 0, 0, {0xD1, 0x50, 0x50, 0x50, 0, 0, 0, 0}};
#define DIPROPAXISMODE_ABS 0
#define DIPROPAXISMODE_REL 1

typedef struct DIDEVCAPS {
  // Set by the caller before GetCapabilities, to say which size of structure it holds.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
} DIDEVCAPS, *LPDIDEVCAPS;
#define DIDC_ATTACHED 0x00000001
#define DI8DEVTYPE_MOUSE 0x12
// The subtype goes in the second byte of dwDevType: an unknown mouse is 0x12 | (1 << 8) = 0x112.
#define DI8DEVTYPEMOUSE_UNKNOWN 1

// Set the data format, cooperative level and buffer size first, then Acquire, then read. Settings
// such as the data format cannot be changed while the device is acquired, so Unacquire comes
// before changing them.
struct IDirectInputDevice8A : public IUnknown {
  virtual HRESULT GetCapabilities(LPDIDEVCAPS lpDIDevCaps) = 0;
  virtual HRESULT GetProperty(const GUID& rguidProp, LPDIPROPHEADER pdiph) = 0;
  virtual HRESULT SetProperty(const GUID& rguidProp, LPCDIPROPHEADER pdiph) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT GetDeviceState(DWORD cbData, LPVOID lpvData) = 0;
  // pdwInOut holds the array's capacity on entry and the number of events on return: room for 32
  // with 5 waiting comes back as 5. Reset it before each call. DIGDD_PEEK leaves the events in the
  // buffer.
  virtual HRESULT GetDeviceData(DWORD cbObjectData, LPDIDEVICEOBJECTDATA rgdod, LPDWORD pdwInOut,
                                DWORD dwFlags) = 0;
  virtual HRESULT SetDataFormat(LPCDIDATAFORMAT lpdf) = 0;
  virtual HRESULT SetEventNotification(HANDLE hEvent) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwFlags) = 0;
  virtual HRESULT Poll() = 0;
};
typedef IDirectInputDevice8A IDirectInputDevice8;
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8A;
typedef IDirectInputDevice8A* LPDIRECTINPUTDEVICE8;

struct IDirectInput8A : public IUnknown {
  virtual HRESULT CreateDevice(REFGUID rguid, LPDIRECTINPUTDEVICE8A* lplpDirectInputDevice,
                               LPUNKNOWN pUnkOuter) = 0;
};
typedef IDirectInput8A IDirectInput8;
typedef IDirectInput8A* LPDIRECTINPUT8A;
typedef IDirectInput8A* LPDIRECTINPUT8;

// riidltf selects the interface written to ppvOut, so the pointer's type must match it. The caller
// releases the object when done.
extern "C" HRESULT DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, LPVOID* ppvOut,
                                      LPUNKNOWN punkOuter);
