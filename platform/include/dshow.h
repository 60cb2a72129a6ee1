// DirectShow filter graphs: the interfaces a media player uses. No filter graph class is registered here, so
// CoCreateInstance(CLSID_FilterGraph) gives REGDB_E_CLASSNOTREG (docs/sound.md).
#pragma once

#include <objbase.h>
#include <unknwn.h>
#include <windef.h>

// Declares the narrow slice of DirectShow that a player needs to open a file, run it, wait for its
// end and set position and volume. A graph is asked for as IGraphBuilder, and QueryInterface on it
// with the IIDs below gives the other interfaces, each holding its own reference. RenderFile comes
// first, because the transport and position calls act on the graph it builds.
typedef double REFTIME;
typedef LONG OAEVENT;
typedef LONG OAFilterState;
typedef LONG OABool;
// True is -1, with all bits set, so a flag should be tested against OAFALSE rather than compared
// with 1.
#define OATRUE (-1)
#define OAFALSE (0)
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216)

// {E436EBB3-524F-11CE-9F53-0020AF0BA770}
inline constexpr CLSID CLSID_FilterGraph = {
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868A9-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IGraphBuilder = {
    0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B1-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IMediaControl = {
    0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B2-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IMediaPosition = {
    0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B3-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IBasicAudio = {
    0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B4-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IVideoWindow = {
    0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// {56A868B6-0AD4-11CE-B03A-0020AF0BA770}
inline constexpr IID IID_IMediaEvent = {
    0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

struct IGraphBuilder : public IUnknown {
  // The playlist argument is reserved in DirectShow and is passed as null.
  virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
};
struct IMediaControl : public IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
};
struct IMediaEvent : public IUnknown {
  // On timeout the DirectShow contract is E_ABORT with *pEvCode 0; otherwise the code is one of
  // the EC_ values, so completion must be told apart from an abort.
  virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
};
struct IMediaPosition : public IUnknown {
  virtual HRESULT get_Duration(REFTIME* plength) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
};
struct IBasicAudio : public IUnknown {
  // Hundredths of a decibel, from -10000 (silence) to 0 (full volume).
  virtual HRESULT put_Volume(LONG lVolume) = 0;
  virtual HRESULT get_Volume(LONG* plVolume) = 0;
};
struct IVideoWindow : public IUnknown {
  virtual HRESULT put_AutoShow(LONG AutoShow) = 0;
};
