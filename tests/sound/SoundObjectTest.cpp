// Sound objects over the DirectSound layer: volumes and their range, muting, 3D properties, times, restoring
// lost buffers, sources that end early, priming without a sound system, and what the listener hears.
#include <Engine/D3DApplication/SoundObject.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <platform/DSoundTest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

#include "SoundRecording.h"
#include "TestSupport.h"

namespace {

// A plain substring search over the log's text: it shows that a line was written, not when or how
// often.
bool LogHas(const std::string& text) {
  return g_Log.GetText().find(text) != std::string::npos;
}

// Reads the volume back from the DirectSound buffer rather than from the object, so range mapping
// and muting show in the result. The 1 it starts with lies outside DirectSound's range of -10000
// to 0, so it cannot pass for a real volume if the call fails.
LONG BufferVolume(SoundObject& s) {
  LONG v = 1;
  EXPECT_EQ(s.GetBuffer()->GetVolume(&v), DS_OK);
  return v;
}

// Gives each test its own sound device: the wave output is chosen before InitDirectSound opens it,
// and TearDown releases it again. Sound objects are locals of the test bodies, so they are gone
// before TearDown runs.
class SoundObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    dmsound::UseWaveOutput();
    ASSERT_EQ(InitDirectSound(NULL), S_OK);
  }
  void TearDown() override { ReleaseDirectSound(); }
};

TEST(SoundVolume, PercentAndAttenuationTable) {
  struct Row {
    int percent;
    LONG volume;
  };
  // The rows from 1 to 100 follow 5000 * log10(percent / 100), rounded to the nearest whole
  // number: 75 % gives -624.7 and so -625. Zero and below end at -10000, and anything above 100 at
  // 0.
  const Row rows[] = {{100, 0},    {90, -229},  {75, -625},  {50, -1505},   {25, -3010},
                      {10, -5000}, {1, -10000}, {0, -10000}, {-20, -10000}, {250, 0}};
  for (const Row& row : rows) EXPECT_EQ(PercentToDSVolume(row.percent), row.volume) << row.percent << " %";
  EXPECT_EQ(DSVolumeToPercent(-1505), 50);
  EXPECT_EQ(DSVolumeToPercent(-10000), 0);
  EXPECT_EQ(DSVolumeToPercent(0), 100);
  // The percentage is spread over the range: 20 + 50 * (80 - 20) / 100 = 50. The ends 0 and 100
  // land on the limits 20 and 80.
  EXPECT_EQ(MapVolumeRange(50, 20, 80), 50);
  EXPECT_EQ(MapVolumeRange(0, 20, 80), 20);
  EXPECT_EQ(MapVolumeRange(100, 20, 80), 80);
}

TEST(SoundHookUp, FormatByNameAndDistanceFactorFromMarkers) {
  struct Row {
    const char* name;
    int format;
  };
  // Format 0 is what the tests pass to Load for WAVE files and 1 what they pass for Ogg. The
  // ending counts only when it is all lower or all upper case and has a name before it; the other
  // rows fall to 1.
  const Row rows[] = {{"rain.wav", 0}, {"RAIN.WAV", 0}, {"rain.Wav", 1}, {".wav", 1},
                      {"rain.ogg", 1}, {"", 1},         {nullptr, 1}};
  for (const Row& row : rows)
    EXPECT_EQ(SoundFormatForName(row.name), row.format) << (row.name ? row.name : "null");
  float factor = 7.0f;
  // The factor is one divided by the distance between the markers: they are 2 apart here, so 1 / 2
  // = 0.5.
  EXPECT_TRUE(DistanceFactorFromMarkers(D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 1, 3), &factor));
  EXPECT_FLOAT_EQ(factor, 0.5f);
  EXPECT_TRUE(DistanceFactorFromMarkers(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0.1f, 0, 0), &factor));
  EXPECT_FLOAT_EQ(factor, 10.0f);  // closer markers, larger factor
  // Set to a known value again, so that the last check can prove that a refused call leaves the
  // caller's factor untouched. Markers at the same spot would mean dividing by zero, and a NaN
  // coordinate gives no usable distance.
  factor = 7.0f;
  EXPECT_FALSE(DistanceFactorFromMarkers(D3DXVECTOR3(2, 3, 4), D3DXVECTOR3(2, 3, 4), &factor));
  EXPECT_FALSE(DistanceFactorFromMarkers(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(NAN, 0, 0), &factor));
  EXPECT_EQ(factor, 7.0f);
}

TEST(SoundSpeakers, SentencesOfTheConfigurations) {
  EXPECT_EQ(
      SpeakerConfigSentence(DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 20)),
      "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 20 degrees.");
  // An arc of 7 degrees is none of the DSSPEAKER_GEOMETRY constants, so the second sentence is
  // dropped while the line break after the first one stays.
  EXPECT_EQ(SpeakerConfigSentence(DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 7)),
            "The audio is played through stereo speakers.\n");
  EXPECT_EQ(SpeakerConfigSentence(DSSPEAKER_HEADPHONE), "The audio is played through headphones.");
  EXPECT_EQ(SpeakerConfigSentence(DSSPEAKER_7POINT1),
            "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.");
  EXPECT_EQ(SpeakerConfigSentence(9), "unknown speaker config");
}

// Without a sound system every operation is a harmless failure, and priming plays nothing.
TEST(SoundWithoutDevice, LoadFailsAndPrimingDoesNothing) {
  // This test needs g_pDS to be null, so it depends on every test that ran before it having
  // released its device.
  ASSERT_EQ(g_pDS, nullptr);
  SoundObject s;
  EXPECT_EQ(s.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, true, false), E_FAIL);
  EXPECT_TRUE(LogHas("  SoundObject error: No DirectSound interface\n"));
  s.SetVolume(60);
  s.Prime();
  EXPECT_EQ(s.GetPlayCount(), 0);
  // The volume is remembered even though there is no buffer to set it on.
  EXPECT_EQ(s.GetStoredVolume(), 60);
  EXPECT_FALSE(s.IsPlaying());
  EXPECT_EQ(s.PlayBuffer(true), E_FAIL);
  // A time of -1 means that there is none to report; 0 would be a valid position.
  EXPECT_EQ(s.GetTime(), -1.0f);
  EXPECT_EQ(s.SetTime(0.0f), E_FAIL);
  s.Stop();
  s.Update();
  // Called twice, so that the mute shared by all sounds is back where it was for the tests that
  // follow.
  ToggleMuteAll();
  ToggleMuteAll();
  EXPECT_EQ(SetDistanceFactor(0.5f), E_FAIL);
}

TEST(SoundInit, FailingDeviceIsLoggedAndReturned) {
  dmsound::UseWaveOutput();
  // The failure has to be set up before InitDirectSound, which must hand the same code back to its
  // caller. ReleaseDirectSound then has to cope with a start that did not succeed and still leave
  // g_pDS null.
  dmplat::DSoundFailCreate(DSERR_NODRIVER, 1);
  EXPECT_EQ(InitDirectSound(NULL), DSERR_NODRIVER);
  EXPECT_TRUE(LogHas("  InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n"));
  ReleaseDirectSound();
  EXPECT_EQ(g_pDS, nullptr);
}

TEST_F(SoundObjectTest, StartUpIsLogged) {
  EXPECT_TRUE(LogHas(" Sound device: Primary Sound Driver\n"));
  EXPECT_TRUE(LogHas("  supports sample rates from 100 Hz to 200000 Hz\n"));
  // Both forms are accepted because the sentence about the arc depends on the speaker geometry
  // that the device reports.
  EXPECT_TRUE(LogHas("The audio is played through stereo speakers.\nThe speakers are directed over an arc of "
                     "20 degrees.\n") ||
              LogHas("The audio is played through stereo speakers.\n"));
  EXPECT_EQ(g_dsListenerParams.flDistanceFactor, 1.0f);
  EXPECT_EQ(SetDistanceFactor(0.25f), S_OK);
  D3DVALUE factor = 0.0f;
  ASSERT_EQ(g_pDSListener->GetDistanceFactor(&factor), DS_OK);
  EXPECT_EQ(factor, 0.25f);
  WAVEFORMATEX f = {};
  ASSERT_EQ(g_pDSBPrimary->GetFormat(&f, sizeof(f), NULL), DS_OK);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nChannels, 2);
}

TEST_F(SoundObjectTest, VolumeRangeAndMuting) {
  SoundObject s;
  ASSERT_EQ(s.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, false, false), S_OK);
  EXPECT_NEAR(s.GetDuration(), 1.0f, 1e-6f);
  s.SetVolumeRange(20, 80);
  EXPECT_EQ(s.SetVolume(50), DS_OK);
  EXPECT_EQ(BufferVolume(s), PercentToDSVolume(50));
  EXPECT_EQ(s.SetVolume(0), DS_OK);
  EXPECT_EQ(BufferVolume(s), PercentToDSVolume(20));  // the bottom of the range, not silence
  // With the full range a percentage maps to itself again, so the checks below can compare with
  // plain values.
  s.SetVolumeRange(0, 100);
  s.SetVolume(75);
  ToggleMuteAll();
  EXPECT_TRUE(s.IsMuted());
  EXPECT_EQ(BufferVolume(s), DSBVOLUME_MIN);
  EXPECT_EQ(s.SetVolume(40), E_FAIL);  // muted: only remembered
  EXPECT_EQ(BufferVolume(s), DSBVOLUME_MIN);
  ToggleMuteAll();
  EXPECT_FALSE(s.IsMuted());
  // Unmuting applies the last volume asked for, 40, and not the 75 that was set when the mute
  // began.
  EXPECT_EQ(BufferVolume(s), PercentToDSVolume(40));
  EXPECT_EQ(s.GetVolume(), 40);
}

TEST_F(SoundObjectTest, SoundsOutsideTheMuteAllAreLeftAlone) {
  SoundObject scene, music;
  ASSERT_EQ(scene.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, false, false), S_OK);
  ASSERT_EQ(music.Load(0, dmsound::SoundFile("clip_a.wav").c_str(), 0, false, false), S_OK);
  // Takes this sound out of ToggleMuteAll. Otherwise the call below would be a second toggle for
  // it and would switch its sound back on.
  music.SetMutedWithAll(false);
  music.SetVolume(60);
  music.ToggleMute();  // the player's own mute
  ToggleMuteAll();     // the scene's mute must not unmute the music
  EXPECT_TRUE(music.IsMuted());
  EXPECT_EQ(BufferVolume(music), DSBVOLUME_MIN);
  EXPECT_TRUE(scene.IsMuted());
  music.ToggleMute();
  // The mute of all is still on at this point, and the music gets its own volume back regardless.
  EXPECT_EQ(BufferVolume(music), PercentToDSVolume(60));
}

TEST_F(SoundObjectTest, PositionsAndDistancesReachDirectSoundConverted) {
  SoundObject s;
  ASSERT_EQ(s.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, true, false), S_OK);
  ASSERT_NE(s.Get3DBuffer(), nullptr);
  // The arguments are minimum distance, position, velocity and maximum distance. A minimum of 0 is
  // raised to FLT_EPSILON, in the object as well as in the buffer. Vectors arrive with y and z
  // exchanged: position (1, 2, 3) becomes (1, 3, 2), and velocity (4, 5, 6) becomes (4, 6, 5).
  EXPECT_EQ(s.SetObjectProperties(0.0f, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(4, 5, 6), 50.0f), DS_OK);
  EXPECT_EQ(s.GetMinDistance(), FLT_EPSILON);
  D3DVECTOR p = {}, v = {};
  ASSERT_EQ(s.Get3DBuffer()->GetPosition(&p), DS_OK);
  ASSERT_EQ(s.Get3DBuffer()->GetVelocity(&v), DS_OK);
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 3.0f);
  EXPECT_EQ(p.z, 2.0f);
  EXPECT_EQ(v.y, 6.0f);
  D3DVALUE m = 0.0f;
  ASSERT_EQ(s.Get3DBuffer()->GetMinDistance(&m), DS_OK);
  EXPECT_EQ(m, FLT_EPSILON);
  s.SetPosition(D3DXVECTOR3(7, 8, 9));
  ASSERT_EQ(s.Get3DBuffer()->GetPosition(&p), DS_OK);
  EXPECT_EQ(p.y, 9.0f);
  EXPECT_EQ(p.z, 8.0f);

  // Loaded without 3D, this sound has nowhere to send the properties, so the call fails. The
  // object still keeps them, unconverted: z stays 3.
  SoundObject flat;
  ASSERT_EQ(flat.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, false, false), S_OK);
  EXPECT_EQ(flat.SetObjectProperties(0.0f, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 0), 9.0f), E_FAIL);
  EXPECT_EQ(flat.GetMaxDistance(), 9.0f);
  EXPECT_EQ(flat.GetPosition().z, 3.0f);
  EXPECT_EQ(flat.GetTime(), -1.0f);

  D3DXVECTOR3 pos(1, 2, 3), vel(0, 0, 0), front(0, 1, 0), top(0, 0, 1);
  // Orientation is exchanged like positions: front (0, 1, 0) arrives as (0, 0, 1) and top (0, 0,
  // 1) as (0, 1, 0).
  ASSERT_EQ(SetListenerParameters(&pos, &vel, &front, &top, 0.0f), DS_OK);
  D3DVECTOR lp = {}, lf = {}, lt = {};
  ASSERT_EQ(g_pDSListener->GetPosition(&lp), DS_OK);
  ASSERT_EQ(g_pDSListener->GetOrientation(&lf, &lt), DS_OK);
  EXPECT_EQ(lp.y, 3.0f);
  EXPECT_EQ(lf.z, 1.0f);
  EXPECT_EQ(lt.y, 1.0f);
}

// The camera's scene coordinates reach the listener as DirectSound's: (x, z, y).
TEST_F(SoundObjectTest, ListenerFollowsTheCamera) {
  Camera camera("camera");
  // The position is taken from the translation row of the world matrix, the looking direction from
  // the third column of the view matrix. The two are set separately here and need not describe the
  // same camera pose.
  camera.m_WorldMatrix._41 = 1.0f;
  camera.m_WorldMatrix._42 = 2.0f;
  camera.m_WorldMatrix._43 = 3.0f;
  D3DXMatrixIdentity(&camera.m_ViewMatrix);
  camera.m_ViewMatrix._13 = 0.0f;
  camera.m_ViewMatrix._23 = 1.0f;  // looking along scene +y
  camera.m_ViewMatrix._33 = 0.0f;
  camera.m_UpVector = D3DXVECTOR3(0.0f, 0.0f, 1.0f);
  ASSERT_EQ(SetListenerFromCamera(&camera, false), DS_OK);
  D3DVECTOR p = {}, f = {}, t = {};
  ASSERT_EQ(g_pDSListener->GetPosition(&p), DS_OK);
  ASSERT_EQ(g_pDSListener->GetOrientation(&f, &t), DS_OK);
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 3.0f);
  EXPECT_EQ(p.z, 2.0f);
  EXPECT_EQ(f.z, 1.0f);  // scene +y is DirectSound's ahead
  EXPECT_EQ(t.y, 1.0f);  // scene +z is DirectSound's up
  EXPECT_EQ(g_dsListenerParams.flDopplerFactor, 0.0f);
  camera.m_UpVector = D3DXVECTOR3(0.0f, 1.0f, 0.0f);  // an up vector kept y/z-exchanged
  // With true the up vector passes as it is. Exchanging (0, 1, 0) once more would put the 1 in t.z
  // instead of t.y.
  ASSERT_EQ(SetListenerFromCamera(&camera, true), DS_OK);
  ASSERT_EQ(g_pDSListener->GetOrientation(&f, &t), DS_OK);
  EXPECT_EQ(t.y, 1.0f);
  EXPECT_EQ(SetListenerFromCamera(nullptr, false), E_FAIL);
}

TEST_F(SoundObjectTest, TimesAndReplayOfPlayingSounds) {
  SoundObject s;
  ASSERT_EQ(s.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, true, false), S_OK);
  EXPECT_EQ(s.SetTime(1.0f), E_FAIL);  // the duration itself is past the end
  EXPECT_EQ(s.SetTime(0.5f), DS_OK);
  EXPECT_NEAR(s.GetTime(), 0.5f, 0.001f);
  ASSERT_EQ(s.PlayBuffer(true), S_OK);
  Sleep(150);
  // Starting a stopped sound keeps its position: 0.5 s plus about 0.15 s of playing. Had it begun
  // at 0, the time would be near 0.15.
  EXPECT_GT(s.GetTime(), 0.55f);
  ASSERT_EQ(s.PlayBuffer(false), S_OK);  // restarts from 0, keeps looping
  EXPECT_LT(s.GetTime(), 0.05f);
  DWORD status = s.GetStatus();
  EXPECT_TRUE(status & DSBSTATUS_LOOPING);
  s.Stop();
  EXPECT_FALSE(s.IsPlaying());
  s.Update();
  EXPECT_EQ(s.GetPlayCount(), 0);

  SoundObject named;
  ASSERT_EQ(named.Load(7, "", 0, false, false), S_OK);
  EXPECT_EQ(named.GetName(), "Sound id 7");
}

TEST_F(SoundObjectTest, RestoringGivesUpOnOtherErrorsAndRefillsWhenBack) {
  SoundObject s;
  ASSERT_EQ(s.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, false, false), S_OK);
  dmplat::DSoundLoseBuffer(s.GetBuffer());
  int before = dmplat::DSoundRestoreCalls();
  // The count of 1000 is far above the number of attempts, so the failure lasts through the whole
  // PlayBuffer call.
  dmplat::DSoundFailRestore(DSERR_GENERIC, 1000);
  EXPECT_EQ(s.PlayBuffer(false), DSERR_GENERIC);
  EXPECT_EQ(dmplat::DSoundRestoreCalls() - before, 1);  // no retrying of a failure that is not a loss
  EXPECT_TRUE(LogHas("  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for "));

  before = dmplat::DSoundRestoreCalls();
  dmplat::DSoundFailRestore(DSERR_BUFFERLOST, 1000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.PlayBuffer(false), DSERR_BUFFERLOST);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Fifty attempts 10 ms apart come to about half a second; the limit of 2 s leaves room for a
  // slow machine.
  EXPECT_EQ(dmplat::DSoundRestoreCalls() - before, 50);  // retried every 10 ms, for a bounded time
  EXPECT_LT(seconds, 2.0);

  // Two failures and then success: the third attempt gets the buffer back, and PlayBuffer goes on
  // to play.
  dmplat::DSoundFailRestore(DSERR_BUFFERLOST, 2);
  ASSERT_EQ(s.PlayBuffer(false), S_OK);
  s.Stop();
  std::string file = dmtest::ReadFile(dmsound::SoundFile("tone_1k_mono.wav"));
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  ASSERT_EQ(s.GetBuffer()->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
  // The samples of this WAVE file start after a header of 44 bytes. Restoring a lost buffer does
  // not bring its contents back, so a match proves that they were written again.
  ASSERT_EQ(b1, file.size() - 44);
  EXPECT_EQ(std::memcmp(p1, file.data() + 44, b1), 0) << "the restored buffer holds the sound again";
  s.GetBuffer()->Unlock(p1, b1, p2, b2);
}

// An Ogg file with a page cut out of its middle: loading ends at what the decoder delivers, and whatever
// it does not deliver of the announced length stays silent.
TEST_F(SoundObjectTest, BrokenSourceEndsTheFilling) {
  std::string bytes = dmtest::ReadFile(dmsound::SoundFile("steps.ogg"));
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* in = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(in, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  std::vector<std::string> pages;
  ogg_page page;
  // The page's pointers lead into the sync state's own buffer and hold only until the next call on
  // it, so header and body are copied at once.
  while (ogg_sync_pageout(&sync, &page) == 1)
    pages.push_back(std::string(reinterpret_cast<char*>(page.header), static_cast<size_t>(page.header_len)) +
                    std::string(reinterpret_cast<char*>(page.body), static_cast<size_t>(page.body_len)));
  ogg_sync_clear(&sync);
  ASSERT_GE(pages.size(), 5u);
  std::string out;
  // Leaves out the middle page: of 5 pages, the one with index 2. The first pages, which the
  // decoder needs for its headers, and the last one stay.
  for (size_t i = 0; i < pages.size(); ++i)
    if (i != pages.size() / 2) out += pages[i];
  std::string path = dmtest::PrefixDir() + "/holed.ogg";
  ASSERT_TRUE(dmtest::WriteFile(path, out));
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  DWORD announced = reader.GetSize();
  // The extra 100000 bytes match the size of one read, so a read that starts at the announced end
  // still fits.
  std::vector<BYTE> all(announced + 100000);
  unsigned got = 0, decoded = 0;
  // Decodes the file separately to get the expected bytes. A successful read of 0 bytes marks the
  // end.
  do {
    ASSERT_EQ(reader.Read(100000, all.data() + decoded, &got), S_OK);
    decoded += got;
  } while (got != 0);
  ASSERT_LE(decoded, announced);
  // The whole sound is 4 s at 176400 bytes a second, which is 705600 bytes.
  ASSERT_LT(announced, 705600u);  // the cut page is missing from the sound
  reader.Close();

  SoundObject s;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(s.Load(0, path.c_str(), 1, false, false), S_OK);
  // Loading has to stop once the source delivers no more, instead of waiting for the rest of the
  // announced length.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  ASSERT_EQ(s.GetBuffer()->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
  ASSERT_EQ(b1, announced);
  const BYTE* data = static_cast<const BYTE*>(p1);
  EXPECT_EQ(std::memcmp(data, all.data(), decoded), 0);
  // Zero bytes are silence in 16-bit samples. If the decoder delivered everything announced, the
  // range is empty and the check holds.
  EXPECT_TRUE(std::all_of(data + decoded, data + b1, [](BYTE b) { return b == 0; }));
  s.GetBuffer()->Unlock(p1, b1, p2, b2);
}

TEST_F(SoundObjectTest, PrimingLeavesTheSoundStoppedAtItsVolume) {
  SoundObject s;
  ASSERT_EQ(s.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, false, false), S_OK);
  s.SetVolume(70);
  s.Prime();
  EXPECT_FALSE(s.IsPlaying());
  EXPECT_EQ(s.GetPlayCount(), 0);
  EXPECT_EQ(s.GetVolume(), 70);
  // Starts at 1 so that the 0 expected below has to come from the buffer: priming must leave the
  // play cursor at the start.
  DWORD play = 1;
  ASSERT_EQ(s.GetBuffer()->GetCurrentPosition(&play, NULL), DS_OK);
  EXPECT_EQ(play, 0u);
}

// A loaded WAVE sound at 50 % comes out at its frequency and at -15.05 dB of its level.
TEST_F(SoundObjectTest, LoadedSoundIsHeardAtItsVolume) {
  {
    // The inner block destroys the sound before ReleaseDirectSound, and the recording is read only
    // after the device is released.
    SoundObject s;
    ASSERT_EQ(s.Load(0, dmsound::SoundFile("tone_1k_mono.wav").c_str(), 0, false, false), S_OK);
    ASSERT_EQ(s.SetVolume(50), DS_OK);
    ASSERT_EQ(s.PlayBuffer(false), S_OK);
    Sleep(300);
  }
  ReleaseDirectSound();
  dmsound::Recording r;
  ASSERT_TRUE(dmsound::ReadRecording(&r));
  long start = r.FirstSound(0.001f);
  ASSERT_GE(start, 0);
  // Skips 2205 samples, 50 ms, past the first sound. The window of 4410 samples then ends 150 ms
  // in, well inside the 300 ms played.
  size_t from = static_cast<size_t>(start) + 2205;
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2) = 0.354. Volumes are in hundredths of a
  // decibel, hence the 2000: 10^(-0.7525) = 0.177, so about 0.0625 is expected.
  double expect = 0.5 / std::sqrt(2.0) * std::pow(10.0, -1505.0 / 2000.0);
  EXPECT_NEAR(dmsound::Rms(r.left, from, 4410), expect, expect * 0.03);
  EXPECT_NEAR(dmsound::ZeroCrossingFrequency(r.right, from, 4410, r.rate), 1000.0, 10.0);
  // Opens the device again, so that TearDown finds the state SetUp left.
  ASSERT_EQ(InitDirectSound(NULL), S_OK);
}

}  // namespace
