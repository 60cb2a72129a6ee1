// DirectShowObject: a media file played by a DirectShow filter graph, and the thread that waits for its end.
#include <Engine/D3DApplication/MusicPlayer.h>
#include <Engine/Utils/Log.h>

// Plays one media file through a DirectShow filter graph and notices its end on a separate thread.
// Create builds the graph and fetches the control interfaces, Play runs it and starts the thread,
// and Run rewinds at the end and either lets the graph go on or stops it. The caller's methods and
// the thread share m_iState: 0 means no graph, 1 stopped and 2 playing. Volumes come in as
// percentages and are converted to hundredths of a decibel. Release has to end the thread before
// it lets go of the interfaces the thread uses.
DirectShowObject::DirectShowObject()
    : m_pGraphBuilder(nullptr),
      m_pMediaControl(nullptr),
      m_pMediaPosition(nullptr),
      m_pMediaEvent(nullptr),
      m_pBasicAudio(nullptr),
      m_iVolume(100),
      m_bMuted(false),
      m_bLoop(false),
      m_iState(0) {}

DirectShowObject::~DirectShowObject() {
  Release();
}

// Needs COM to be initialised on the calling thread. On a false result after the graph exists, the
// interfaces obtained so far remain held until Release.
bool DirectShowObject::Create(const std::string& name) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraphBuilder));
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", static_cast<unsigned>(hr));
    m_pGraphBuilder = nullptr;
    return false;
  }
  struct Query {
    const IID& iid;
    void** out;
    const char* text;
  };
  // Each text is a format string that takes the HRESULT as its one argument. A missing interface
  // does not fail Create: its pointer is set to null, and the methods that need it test for that.
  const Query queries[] = {
      {IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl),
       "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n"},
      {IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent),
       "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n"},
      {IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition),
       "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n"},
      {IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio),
       "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n"},
  };
  for (const Query& q : queries) {
    hr = m_pGraphBuilder->QueryInterface(q.iid, q.out);
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, q.text, static_cast<unsigned>(hr));
      *q.out = nullptr;
    }
  }
  m_iState = 1;
  WCHAR wide[261] = {};
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide, 261);
  // Forces a terminator for a name too long for the buffer, which has room for 260 characters and
  // the closing zero.
  wide[260] = 0;
  hr = m_pGraphBuilder->RenderFile(wide, NULL);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pGraphBuilder->RenderFile FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  IVideoWindow* video = nullptr;
  if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video))) &&
      video) {
    // Keeps a file with a video stream from opening its own window. The interface is needed just
    // for this setting, so it is released at once.
    video->put_AutoShow(OAFALSE);
    video->Release();
  }
  return true;
}

void DirectShowObject::Play(bool loop) {
  if (!m_pMediaControl) return;
  // Stop also rewinds, so calling Play during playback starts the file again from the beginning.
  if (m_iState == 2) Stop();
  HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
    return;
  }
  // The loop flag and the state are set before the thread is started, because Run parks until
  // m_iState is 2 and reads m_bLoop when the file ends.
  m_bLoop = loop;
  m_iState = 2;
  StartThread();
}

bool DirectShowObject::Stop() {
  if (!m_pMediaControl) return false;
  // An already stopped graph counts as success and is neither stopped nor rewound again.
  if (m_iState == 1) return true;
  HRESULT hr = m_pMediaControl->Stop();
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  // Stopping a graph does not rewind it, so the position is set to zero for the next Play.
  if (m_pMediaPosition) m_pMediaPosition->put_CurrentPosition(0.0);
  m_iState = 1;
  return true;
}

bool DirectShowObject::SetVolume(int percent) {
  if (!m_pBasicAudio) return false;
  // While muted, the new level is just remembered. ToggleMute applies it when the sound comes
  // back.
  if (m_bMuted) {
    m_iVolume = percent;
    return true;
  }
  HRESULT hr = m_pBasicAudio->put_Volume(PercentToDSVolume(percent));
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

void DirectShowObject::ToggleMute() {
  if (!m_pBasicAudio) return;
  if (m_bMuted) {
    // The flag must be cleared before SetVolume is called, or SetVolume would take its muted
    // branch and store the level without sounding it.
    m_bMuted = false;
    SetVolume(m_iVolume);
    return;
  }
  LONG volume = 0;
  HRESULT hr = m_pBasicAudio->get_Volume(&volume);
  if (FAILED(hr)) CLog::Printf(&g_Log, "m_pBasicAudio->get_Volume FAILED: %x\n", static_cast<unsigned>(hr));
  // The level to restore is read back from the graph, because SetVolume does not record it while
  // unmuted. If the read fails, the last remembered value stays, which is 100 at the start.
  m_iVolume = SUCCEEDED(hr) ? DSVolumeToPercent(volume) : m_iVolume;
  hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
  if (FAILED(hr)) CLog::Printf(&g_Log, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
  m_bMuted = true;
}

// Gives seconds, and 0.0 both without a position interface and on failure, so a caller cannot tell
// an error from the start of the file.
double DirectShowObject::GetPosition() {
  if (!m_pMediaPosition) return 0.0;
  REFTIME t = 0.0;
  HRESULT hr = m_pMediaPosition->get_CurrentPosition(&t);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0;
  }
  return t;
}

double DirectShowObject::GetDuration() {
  if (!m_pMediaPosition) return 0.0;
  REFTIME t = 0.0;
  HRESULT hr = m_pMediaPosition->get_Duration(&t);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "m_pMediaPosition->get_Duration FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0;
  }
  return t;
}

// The media-end thread parks (on the wake condition) once a single play has ended, and is woken by Play.
DWORD DirectShowObject::Run() {
  if (!m_pMediaEvent) return 1;
  while (!QuitRequested()) {
    if (!Park([this] { return m_iState == 2; })) break;
    LONG code = 0;
    // Waiting in slices of 100 ms lets the thread notice a quit request or a Stop from another
    // thread soon after it happens.
    HRESULT hr = m_pMediaEvent->WaitForCompletion(100, &code);
    if (hr == VFW_E_NOT_FOUND || hr == E_ABORT) continue;  // the wait timed out; look at the state again
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, "m_pMediaEvent->WaitForCompletion FAILED: %x\n", static_cast<unsigned>(hr));
      return 1;
    }
    // Completion can also be reported for an abort by the user or by an error. Those codes end the
    // thread.
    if (code != EC_COMPLETE) return 0;
    if (m_pMediaPosition) {
      hr = m_pMediaPosition->put_CurrentPosition(0.0);
      if (FAILED(hr))
        CLog::Printf(&g_Log, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    }
    // The graph is still running here, so the rewind above is enough to make it play again from
    // the start.
    if (m_bLoop) continue;
    // Another thread may have called Stop during the wait, in which case the graph is already
    // stopped and rewound.
    if (m_pMediaControl && m_iState != 1) {
      hr = m_pMediaControl->Stop();
      if (FAILED(hr)) CLog::Printf(&g_Log, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
      if (m_pMediaPosition) m_pMediaPosition->put_CurrentPosition(0.0);
      m_iState = 1;
    }
  }
  return 0;
}

// Can be called again without effect on the interfaces, since each pointer is set to null once
// released. The destructor relies on this when the owner has already called Release.
void DirectShowObject::Release() {
  if (m_iState == 2) Stop();
  // Run calls through the media event, position and control pointers, so the thread has to end
  // before they are released.
  EndThread();
  auto release = [](auto*& p) {
    if (p) p->Release();
    p = nullptr;
  };
  release(m_pBasicAudio);
  release(m_pMediaPosition);
  release(m_pMediaEvent);
  release(m_pMediaControl);
  release(m_pGraphBuilder);
  m_iState = 0;
}
