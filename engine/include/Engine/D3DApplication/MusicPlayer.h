// The music player: an ordered list of tracks, a current index that advances and wraps, and a command
// queue that sequences play, volume steps, fades and waits without blocking the frame loop. Each track has
// one back end: a BASS stream (when that library can be loaded), a DirectShow graph, an Ogg stream or a
// static sound.
#pragma once

#include <dshow.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Engine/D3DApplication/OggStream.h"
#include "Engine/D3DApplication/SoundObject.h"
#include "Engine/D3DApplication/Thread.h"
#include "Engine/Utils/Timer.h"

struct TrackDescription {
  std::string name;
  int resourceId;
  int type;  // 1 Ogg stream, 2 DirectShow, otherwise a static sound of that reader format
  int minVolume;
  int maxVolume;
};

// The entry points of the BASS library the player calls, found with GetProcAddress.
struct BassLibrary {
  typedef unsigned long long QWORD;
  BOOL (*Init)(int device, DWORD freq, DWORD flags, HWND win, const void* dsguid) = nullptr;
  BOOL (*Free)() = nullptr;
  BOOL (*SetConfig)(DWORD option, DWORD value) = nullptr;
  DWORD (*GetConfig)(DWORD option) = nullptr;
  DWORD (*GetVersion)() = nullptr;
  DWORD (*StreamCreateFile)(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) = nullptr;
  BOOL (*StreamFree)(DWORD handle) = nullptr;
  BOOL (*ChannelPlay)(DWORD handle, BOOL restart) = nullptr;
  BOOL (*ChannelStop)(DWORD handle) = nullptr;
  int (*ErrorGetCode)() = nullptr;
  DWORD (*ChannelIsActive)(DWORD handle) = nullptr;
  DWORD (*ChannelFlags)(DWORD handle, DWORD flags, DWORD mask) = nullptr;
  DWORD (*PluginLoad)(const char* file, DWORD flags) = nullptr;
  QWORD (*ChannelGetPosition)(DWORD handle, DWORD mode) = nullptr;
  double (*ChannelBytes2Seconds)(DWORD handle, QWORD pos) = nullptr;
  QWORD (*ChannelGetLength)(DWORD handle, DWORD mode) = nullptr;

  static const DWORD kConfigGlobalStreamVolume = 5;
  static const DWORD kSampleLoop = 4;
  static const DWORD kActivePlaying = 1;
  static const DWORD kPosByte = 0;
  int Error() const { return ErrorGetCode ? ErrorGetCode() : -1; }
};

// A DirectShow filter graph playing one media file, with a thread that waits for its end.
class DirectShowObject : public CThreadImpl<DirectShowObject, CThreadT<1>> {
 public:
  DirectShowObject();
  ~DirectShowObject() override;
  // Makes the graph and renders the file; false (logged) when either fails.
  bool Create(const std::string& name);
  void Play(bool loop);
  bool Stop();
  bool SetVolume(int percent);
  void ToggleMute();
  bool IsPlaying() const { return m_iState == 2; }
  double GetPosition();
  double GetDuration();
  void Release();
  DWORD Run();

 private:
  IGraphBuilder* m_pGraphBuilder;
  IMediaControl* m_pMediaControl;
  IMediaPosition* m_pMediaPosition;
  IMediaEvent* m_pMediaEvent;
  IBasicAudio* m_pBasicAudio;
  int m_iVolume;
  bool m_bMuted;
  std::atomic<bool> m_bLoop;
  std::atomic<int> m_iState;
};

class CMusicTrack {
 public:
  CMusicTrack();
  ~CMusicTrack();

  void Play(bool loop);
  void Stop();
  bool SetVolume(int percent);
  bool IsPlaying();
  void ToggleMute();
  void Release();
  double GetPosition();
  double GetDuration();
  int GetVolume() const { return m_iVolume; }

  SoundObject* m_pSoundObject;
  DirectShowObject* m_pDirectShowObject;
  COggStream* m_pOggStream;
  DWORD m_dwBassStream;
  int m_iBassSavedVolume;
  bool m_bBassMuted;
  int m_iMinVolume;
  int m_iMaxVolume;
  int m_iVolume;
  const BassLibrary* m_pBass;
};

class CMusicPlayer {
 public:
  struct Command {
    int code;
    int immediate;
  };
  enum { kIdle = 11 };

  CMusicPlayer();
  ~CMusicPlayer();

  bool AddTrack(TrackDescription description);
  void Play(bool loopTrack, bool crossFade);
  void Update();
  void Stop();
  void ToggleMute();
  void PushCommand(int code, int immediate);

  int GetState() const { return m_iState; }
  int GetCurrentIndex() const { return m_iCurrent; }
  int GetPlayingIndex() const { return m_iPlaying; }
  const std::vector<Command>& GetQueue() const { return m_Queue; }
  const std::vector<CMusicTrack*>& GetTracks() const { return m_Tracks; }
  bool UsesBass() const { return m_bUseBass; }

  float m_fFadeInTime;
  float m_fFadeOutTime;
  int m_iMusicVolume;
  int m_iStartVolume;

 private:
  void LoadBass();
  void Execute(int code);
  CMusicTrack* PlayingTrack();

  HMODULE m_hBass;
  bool m_bUseBass;
  BassLibrary m_Bass;
  std::vector<Command> m_Queue;
  bool m_bFrontImmediate;
  int m_iState;
  std::vector<CMusicTrack*> m_Tracks;
  int m_iCurrent;
  int m_iPlaying;
  bool m_bLoopTrack;
  bool m_bCrossFade;
  CAdjustableLocalTimer m_FadeIn;
  CAdjustableLocalTimer m_FadeOut;
};
