// CMusicPlayer and CMusicTrack: the playlist, its command queue, fades, mute and the tracks' back ends.
#include <Engine/D3DApplication/MusicPlayer.h>
#include <Engine/Utils/Log.h>

#include <type_traits>

// ---- CMusicTrack

CMusicTrack::CMusicTrack()
    : m_pSoundObject(nullptr),
      m_pDirectShowObject(nullptr),
      m_pOggStream(nullptr),
      m_dwBassStream(0),
      m_iBassSavedVolume(0),
      m_bBassMuted(false),
      m_iMinVolume(0),
      m_iMaxVolume(100),
      m_iVolume(100),
      m_pBass(nullptr) {}

CMusicTrack::~CMusicTrack() {
  Release();
}

// A track plays through one back end. The methods look for it in the same order: BASS stream,
// sound object, DirectShow, Ogg stream. Both the stream handle and m_pBass are tested, because a
// track that fell back from BASS still has m_pBass set.
void CMusicTrack::Play(bool loop) {
  if (m_dwBassStream && m_pBass) {
    // The last argument is a mask, so just the loop bit is changed and the stream's other flags
    // stay. TRUE in the next call restarts the stream from its beginning.
    m_pBass->ChannelFlags(m_dwBassStream, loop ? BassLibrary::kSampleLoop : 0, BassLibrary::kSampleLoop);
    m_pBass->ChannelPlay(m_dwBassStream, TRUE);
  } else if (m_pSoundObject) {
    m_pSoundObject->PlayBuffer(loop);
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->Play(loop);
  } else if (m_pOggStream) {
    m_pOggStream->Play(loop);
  }
}

void CMusicTrack::Stop() {
  if (m_dwBassStream && m_pBass)
    m_pBass->ChannelStop(m_dwBassStream);
  else if (m_pSoundObject)
    m_pSoundObject->Stop();
  else if (m_pDirectShowObject)
    m_pDirectShowObject->Stop();
  else if (m_pOggStream)
    m_pOggStream->Stop();
}

// Scales the percentage into the track's own range before passing it on: with a range of 10 to 60,
// 50 becomes 35 and 0 becomes 10. Gives false when there is no back end to take the volume.
bool CMusicTrack::SetVolume(int percent) {
  int v = percent;
  if (m_iMinVolume != 0 || m_iMaxVolume != 100)
    v = static_cast<int>(static_cast<float>(m_iMaxVolume - m_iMinVolume) *
                             (static_cast<float>(percent) * 0.01f) +
                         static_cast<float>(m_iMinVolume));
  m_iVolume = v;
  if (m_dwBassStream && m_pBass) {
    if (m_bBassMuted) {
      // While muted, the level is kept for ToggleMute, which would otherwise bring back the older
      // one.
      m_iBassSavedVolume = v * 100;
      return true;
    }
    // BASS counts this volume from 0 to 10000, so 35 is sent as 3500. It is a global setting that
    // applies to all BASS streams, not just to this track's.
    return m_pBass->SetConfig(BassLibrary::kConfigGlobalStreamVolume, static_cast<DWORD>(v * 100)) != 0;
  }
  if (m_pSoundObject) return SUCCEEDED(m_pSoundObject->SetVolume(v));
  if (m_pDirectShowObject) return m_pDirectShowObject->SetVolume(v);
  if (m_pOggStream && m_pOggStream->GetStreamBuffer()) return m_pOggStream->GetStreamBuffer()->SetVolume(v);
  return false;
}

bool CMusicTrack::IsPlaying() {
  if (m_dwBassStream && m_pBass)
    return m_pBass->ChannelIsActive(m_dwBassStream) == BassLibrary::kActivePlaying;
  if (m_pSoundObject) return m_pSoundObject->IsPlaying();
  if (m_pDirectShowObject) return m_pDirectShowObject->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsPlaying();
  return false;
}

void CMusicTrack::ToggleMute() {
  if (m_dwBassStream && m_pBass) {
    if (m_bBassMuted) {
      m_pBass->SetConfig(BassLibrary::kConfigGlobalStreamVolume, static_cast<DWORD>(m_iBassSavedVolume));
      m_bBassMuted = false;
    } else {
      // The level has to be read before it is set to zero, since it is what the next toggle
      // restores.
      m_iBassSavedVolume = static_cast<int>(m_pBass->GetConfig(BassLibrary::kConfigGlobalStreamVolume));
      m_pBass->SetConfig(BassLibrary::kConfigGlobalStreamVolume, 0);
      m_bBassMuted = true;
    }
  } else if (m_pSoundObject) {
    m_pSoundObject->ToggleMute();
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->ToggleMute();
  } else if (m_pOggStream && m_pOggStream->GetStreamBuffer()) {
    m_pOggStream->GetStreamBuffer()->ToggleMute();
  }
}

// Each handle and pointer is cleared after it is freed, so the destructor can call this again
// after the owner did. The BASS table behind m_pBass belongs to the player and is left alone.
void CMusicTrack::Release() {
  if (m_dwBassStream && m_pBass) {
    m_pBass->StreamFree(m_dwBassStream);
    m_dwBassStream = 0;
  }
  if (m_pSoundObject) {
    m_pSoundObject->Stop();
    delete m_pSoundObject;
    m_pSoundObject = nullptr;
  }
  if (m_pDirectShowObject) {
    m_pDirectShowObject->Release();
    delete m_pDirectShowObject;
    m_pDirectShowObject = nullptr;
  }
  if (m_pOggStream) {
    m_pOggStream->Close();
    delete m_pOggStream;
    m_pOggStream = nullptr;
  }
}

namespace {

double BassSeconds(const BassLibrary* bass, DWORD handle, BassLibrary::QWORD bytes) {
  // BASS reports a failed position or length query as a value with all bits set, and a failed
  // conversion as a negative number. Both become 0.0 here.
  if (bytes == ~0ull) return 0.0;
  double seconds = bass->ChannelBytes2Seconds(handle, bytes);
  return seconds > 0.0 ? seconds : 0.0;
}

}  // namespace

// Gives seconds. A track on a sound object has no position here and reports 0.0.
double CMusicTrack::GetPosition() {
  if (m_dwBassStream && m_pBass)
    return BassSeconds(m_pBass, m_dwBassStream,
                       m_pBass->ChannelGetPosition(m_dwBassStream, BassLibrary::kPosByte));
  if (m_pDirectShowObject) return m_pDirectShowObject->GetPosition();
  if (m_pOggStream && m_pOggStream->GetReader()) return m_pOggStream->GetReader()->GetTimePosition();
  return 0.0;
}

double CMusicTrack::GetDuration() {
  if (m_dwBassStream && m_pBass)
    return BassSeconds(m_pBass, m_dwBassStream,
                       m_pBass->ChannelGetLength(m_dwBassStream, BassLibrary::kPosByte));
  if (m_pSoundObject) return m_pSoundObject->GetDuration();
  if (m_pDirectShowObject) return m_pDirectShowObject->GetDuration();
  if (m_pOggStream && m_pOggStream->GetReader()) return m_pOggStream->GetReader()->GetTimeLength();
  return 0.0;
}

// ---- CMusicPlayer

CMusicPlayer::CMusicPlayer()
    : m_fFadeInTime(1.0f),
      m_fFadeOutTime(2.0f),
      m_iMusicVolume(100),
      m_iStartVolume(0),
      m_hBass(NULL),
      m_bUseBass(false),
      m_bFrontImmediate(false),
      m_iState(0),
      m_iCurrent(-1),
      m_iPlaying(-1),
      m_bLoopTrack(false),
      m_bCrossFade(false),
      m_FadeIn(GetGlobalTimer(), 1.0f, 0.0f),
      m_FadeOut(GetGlobalTimer(), 1.0f, 0.0f) {
  LoadBass();
}

CMusicPlayer::~CMusicPlayer() {
  // The tracks go before BASS because releasing them frees their streams through m_Bass. The
  // library is unloaded last, as the function table points into it.
  Stop();
  for (CMusicTrack* track : m_Tracks) {
    track->Release();
    delete track;
  }
  m_Tracks.clear();
  if (m_bUseBass && m_Bass.Free) m_Bass.Free();
  if (m_hBass) FreeLibrary(m_hBass);
}

// Leaves m_bUseBass false when the library is missing, incomplete or cannot be initialised, and
// AddTrack then uses the other back ends. The DLL stays loaded in the latter two cases until the
// destructor frees it.
void CMusicPlayer::LoadBass() {
  m_hBass = LoadLibraryA("bass.dll");
  if (!m_hBass) {
    CLog::Printf(&g_Log, "Loading bass library FAILED!\n");
    return;
  }
  auto find = [this](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
        reinterpret_cast<void*>(GetProcAddress(m_hBass, name)));
    return entry != nullptr;
  };
  bool complete = true;
  // The &= operator does not short-circuit, so the remaining entries are looked up even after one
  // is missing. That lets the failure message below still show the version.
  complete &= find(m_Bass.Init, "BASS_Init");
  complete &= find(m_Bass.Free, "BASS_Free");
  complete &= find(m_Bass.SetConfig, "BASS_SetConfig");
  complete &= find(m_Bass.GetConfig, "BASS_GetConfig");
  complete &= find(m_Bass.GetVersion, "BASS_GetVersion");
  complete &= find(m_Bass.StreamCreateFile, "BASS_StreamCreateFile");
  complete &= find(m_Bass.StreamFree, "BASS_StreamFree");
  complete &= find(m_Bass.ChannelPlay, "BASS_ChannelPlay");
  complete &= find(m_Bass.ChannelStop, "BASS_ChannelStop");
  // This entry and PluginLoad are optional, so their results do not count towards completeness.
  find(m_Bass.ErrorGetCode, "BASS_ErrorGetCode");
  complete &= find(m_Bass.ChannelIsActive, "BASS_ChannelIsActive");
  complete &= find(m_Bass.ChannelFlags, "BASS_ChannelFlags");
  find(m_Bass.PluginLoad, "BASS_PluginLoad");
  complete &= find(m_Bass.ChannelGetPosition, "BASS_ChannelGetPosition");
  complete &= find(m_Bass.ChannelBytes2Seconds, "BASS_ChannelBytes2Seconds");
  complete &= find(m_Bass.ChannelGetLength, "BASS_ChannelGetLength");
  if (!complete) {
    if (m_Bass.GetVersion) CLog::Printf(&g_Log, "Can't use bass library %x\n", m_Bass.GetVersion());
    return;
  }
  CLog::Printf(&g_Log, "Using bass library %x\n", m_Bass.GetVersion());
  if (!m_Bass.Init(-1, 44100, 0, NULL, NULL)) {
    CLog::Printf(&g_Log, "Bass init FAILED with error: %d!\n", m_Bass.Error());
    return;
  }
  if (m_Bass.PluginLoad) {
    const char* plugins[] = {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"};
    for (const char* plugin : plugins)
      if (!m_Bass.PluginLoad(plugin, 0))
        CLog::Printf(&g_Log, "Bass: FAILED to load %s with error: %d!\n", plugin, m_Bass.Error());
  } else {
    CLog::Printf(&g_Log, "Bass: no BASS_PluginLoad function found!\n");
  }
  // Set last, so that it also tells the destructor that BASS was initialised and has to be freed.
  m_bUseBass = true;
}

// Tries BASS first, with an embedded resource and then with the file of that name. If neither
// opens, the type in the description picks the back end: 2 for DirectShow, 1 for Ogg, and a sound
// object for other values. The player owns the track once it is in the list; a failed one is
// deleted here.
bool CMusicPlayer::AddTrack(TrackDescription description) {
  CMusicTrack* track = new CMusicTrack();
  bool made = false;
  if (m_bUseBass) {
    track->m_pBass = &m_Bass;
    DWORD handle = 0;
    HRSRC resource = FindSoundResource(description.resourceId, description.name.c_str());
    if (resource) {
      const void* bytes = LockResource(LoadResource(NULL, resource));
      if (!bytes) {
        CLog::Printf(&g_Log, "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        delete track;
        return false;
      }
      // BASS reads the sound straight from this memory, which has to outlive the stream. A
      // resource of the running program stays mapped for the life of the process.
      handle = m_Bass.StreamCreateFile(TRUE, bytes, 0, SizeofResource(NULL, resource), 0);
    }
    // Reached with a zero handle both when there is no resource and when BASS could not open it.
    if (!handle) handle = m_Bass.StreamCreateFile(FALSE, description.name.c_str(), 0, 0, 0);
    if (handle) {
      track->m_dwBassStream = handle;
      made = true;
    } else {
      CLog::Printf(&g_Log, "BASS_StreamCreateFile FAILED with error: %d!\n", m_Bass.Error());
    }
  }
  if (!made) {
    if (description.type == 2) {
      track->m_pDirectShowObject = new DirectShowObject();
      made = track->m_pDirectShowObject->Create(description.name);
    } else if (description.type == 1) {
      track->m_pOggStream = new COggStream();
      made =
          track->m_pOggStream->Init() && track->m_pOggStream->Open(description.resourceId, description.name);
    } else {
      track->m_pSoundObject = new SoundObject();
      // The player mutes its own tracks; the sound list's mute leaves them alone.
      track->m_pSoundObject->SetMutedWithAll(false);
      made = SUCCEEDED(track->m_pSoundObject->Load(description.resourceId, description.name.c_str(),
                                                   description.type, false, false));
    }
  }
  if (!made) {
    track->Release();
    delete track;
    return false;
  }
  track->m_iMinVolume = description.minVolume;
  track->m_iMaxVolume = description.maxVolume;
  // The range has to be set first, because SetVolume scales with it: a minimum of 20 makes the
  // track start at 20, not at silence.
  track->SetVolume(0);
  m_Tracks.push_back(track);
  return true;
}

// An immediate command throws out the waiting ordinary ones and keeps earlier immediate ones ahead
// of it. With m_bFrontImmediate set, Update takes it even in the middle of a wait or a fade.
// Ordinary commands line up at the end.
void CMusicPlayer::PushCommand(int code, int immediate) {
  if (immediate == 1) {
    std::vector<Command> kept;
    for (const Command& c : m_Queue)
      if (c.immediate == 1) kept.push_back(c);
    m_Queue.swap(kept);
    m_Queue.push_back({code, immediate});
    m_bFrontImmediate = true;
    return;
  }
  m_Queue.push_back({code, immediate});
}

// Queues the whole course of a track as command codes, which Update then works through over many
// calls. It starts with the first track if none was chosen before.
void CMusicPlayer::Play(bool loopTrack, bool crossFade) {
  if (m_Tracks.empty()) {
    Update();
    return;
  }
  if (m_iCurrent == -1) m_iCurrent = 0;
  m_bLoopTrack = loopTrack;
  m_bCrossFade = crossFade;
  // Drops what is left of an earlier sequence and frees Update from the state it was waiting in.
  PushCommand(kIdle, 1);
  int play = loopTrack ? 2 : 1;
  if (!crossFade) {
    // Plain sequence: start volume, play, music volume. A track that does not loop continues with
    // 9, wait for its end, 0, stop, and 8, next track.
    for (int code : {4, play, 5}) PushCommand(code, 0);
    if (!loopTrack)
      for (int code : {9, 0, 8}) PushCommand(code, 0);
  } else {
    // With cross-fade, 7 fades in after the start and 10 waits until the fade-out is due. Then 6
    // fades out, 4 sets the start volume, 0 stops and 8 moves on. A looping track goes no further
    // than 10.
    for (int code : {4, play, 7, 5, 10}) PushCommand(code, 0);
    if (!loopTrack)
      for (int code : {6, 4, 0, 8}) PushCommand(code, 0);
  }
  Update();
}

// Goes by m_iPlaying, the track that was started, and not by m_iCurrent, the one chosen to start
// next. The index is -1 after a stop, which gives null.
CMusicTrack* CMusicPlayer::PlayingTrack() {
  if (m_iPlaying < 0 || m_iPlaying >= static_cast<int>(m_Tracks.size())) return nullptr;
  return m_Tracks[m_iPlaying];
}

// Carries out one command. Those that finish at once set m_iState to kIdle, so Update goes on to
// the next. The fades 6 and 7 and the waits 9 and 10 leave their own code in m_iState, which holds
// the queue until Update finds them done.
void CMusicPlayer::Execute(int code) {
  CMusicTrack* playing = PlayingTrack();
  switch (code) {
    case 0:
      if (playing) playing->Stop();
      m_iPlaying = -1;
      m_iState = kIdle;
      break;
    case 1:
    case 2:
      m_iPlaying = m_iCurrent;
      // PlayingTrack is asked again because m_iPlaying has just changed; the pointer fetched at
      // the top may belong to an earlier track.
      if (PlayingTrack()) PlayingTrack()->Play(code == 2);
      m_iState = kIdle;
      break;
    case 4:
      if (playing) playing->SetVolume(m_iStartVolume);
      m_iState = kIdle;
      break;
    case 5:
      if (playing) playing->SetVolume(m_iMusicVolume);
      m_iState = kIdle;
      break;
    case 6:
      // The fade in Update takes its elapsed time from this timer, so it has to start from zero.
      m_FadeOut.SetTime(0.0f);
      break;
    case 7:
      m_FadeIn.SetTime(0.0f);
      break;
    case 8:
      // Wraps to the first track after the last: with three tracks, 2 is followed by 0. A list of
      // one repeats its track.
      m_iCurrent = m_iCurrent + 1 >= static_cast<int>(m_Tracks.size()) ? 0 : m_iCurrent + 1;
      // With nothing else queued, the next track starts with the same settings. Play calls Update
      // itself, so that call runs nested inside the loop that executed this command.
      if (m_Queue.empty())
        Play(m_bLoopTrack, m_bCrossFade);
      else
        m_iState = kIdle;
      break;
    default:
      break;
  }
}

// Has to be called regularly, since waits and fades advance just here. The loop runs commands
// until one leaves a state that takes time or the queue is empty; the code after it then moves
// that state on. Does nothing until Play has chosen a track.
void CMusicPlayer::Update() {
  if (m_iCurrent == -1) return;
  for (;;) {
    // An immediate command at the front skips the check for a busy state. An ordinary one waits
    // until the state is kIdle.
    if (!(m_bFrontImmediate && !m_Queue.empty())) {
      if (m_iState != kIdle) {
        if (m_iState == 9 && (!PlayingTrack() || !PlayingTrack()->IsPlaying())) m_iState = kIdle;
        break;
      }
      if (m_Queue.empty()) break;
    }
    Command command = m_Queue.front();
    m_Queue.erase(m_Queue.begin());
    // Looked up again for the new front, so that the right to interrupt does not pass to an
    // ordinary command.
    m_bFrontImmediate = !m_Queue.empty() && m_Queue.front().immediate == 1;
    m_iState = command.code;
    Execute(command.code);
  }
  CMusicTrack* playing = PlayingTrack();
  if (m_iState == 10) {
    // Ends the wait when the time left is shorter than the fade-out: with 2 seconds, a track of
    // 180 seconds passes this point after 178.
    if (!playing || !playing->IsPlaying() || playing->GetPosition() > playing->GetDuration() - m_fFadeOutTime)
      m_iState = kIdle;
  } else if (m_iState == 7 || m_iState == 6) {
    // A fade without a playing track has nothing to do and ends at once.
    if (!playing) {
      m_iState = kIdle;
      return;
    }
    bool in = m_iState == 7;
    float total = in ? m_fFadeInTime : m_fFadeOutTime;
    float t = static_cast<float>(in ? m_FadeIn.GetTime() : m_FadeOut.GetTime());
    if (total > t) {
      // k is the share of the music volume, rising during a fade-in and falling during a fade-out.
      // With volumes 0 and 100, a 1 second fade-in gives 25 after 0.25 seconds, and a 2 second
      // fade-out gives 75 after 0.5 seconds.
      float k = in ? t / total : 1.0f - t / total;
      float start = static_cast<float>(m_iStartVolume), music = static_cast<float>(m_iMusicVolume);
      playing->SetVolume(
          static_cast<int>(in ? (1.0f - k) * start + k * music : start * (1.0f - k) + music * k));
    } else {
      // The last step may fall short of the target. The exact level is set by the command queued
      // behind the fade: 5 after a fade-in, 4 after a fade-out.
      m_iState = kIdle;
    }
  }
}

// Acts while the player waits for a track to end or for its fade-out to begin. The immediate kIdle
// also discards the queued 8, so no next track starts, and the 0 behind it stops the playing one
// within the same Update.
void CMusicPlayer::Stop() {
  if (m_iState != 9 && m_iState != 10) return;
  PushCommand(kIdle, 1);
  PushCommand(0, 0);
  Update();
}

void CMusicPlayer::ToggleMute() {
  for (CMusicTrack* track : m_Tracks) track->ToggleMute();
}
