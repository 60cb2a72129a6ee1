// The music player: the command queue, the playlist order, fades on the frame clock, volume ranges, mute,
// stopping, and the back ends that are absent here.
#include <Engine/D3DApplication/MusicPlayer.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "SoundRecording.h"

namespace {

bool LogHas(const std::string& text) {
  return g_Log.GetText().find(text) != std::string::npos;
}

// A frame clock the test moves by hand.
class HandClock : public CTimer {
 public:
  double GetTime() override { return m_dTime; }
  void SetTime(float time) override { m_dTime = time; }
  double m_dTime = 0.0;
};

TrackDescription Track(const char* file, int type, int minVolume = 0, int maxVolume = 100) {
  return TrackDescription{dmsound::SoundFile(file), 0, type, minVolume, maxVolume};
}

LONG TrackBufferVolume(CMusicTrack* track) {
  LONG v = 1;
  IDirectSoundBuffer* b = track->m_pSoundObject ? track->m_pSoundObject->GetBuffer()
                                                : track->m_pOggStream->GetStreamBuffer()->GetBuffer();
  EXPECT_EQ(b->GetVolume(&v), DS_OK);
  return v;
}

class MusicPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    dmsound::UseWaveOutput();
    ASSERT_EQ(InitDirectSound(NULL), S_OK);
    SetGlobalTimer(&m_Clock);
  }
  void TearDown() override {
    SetGlobalTimer(nullptr);
    ReleaseDirectSound();
  }
  HandClock m_Clock;
};

TEST_F(MusicPlayerTest, LoopingTrackStartsAtTheMusicVolumeInOneCall) {
  CMusicPlayer player;
  EXPECT_TRUE(LogHas("Loading bass library FAILED!\n"));
  EXPECT_FALSE(player.UsesBass());
  ASSERT_TRUE(player.AddTrack(Track("clip_a.wav", 0)));
  EXPECT_EQ(player.GetTracks()[0]->GetVolume(), 0);  // tracks start silent
  player.Update();                                   // before the first Play nothing happens
  EXPECT_EQ(player.GetState(), 0);
  player.Play(true, false);
  EXPECT_EQ(player.GetState(), CMusicPlayer::kIdle);
  EXPECT_TRUE(player.GetQueue().empty());
  EXPECT_EQ(player.GetPlayingIndex(), 0);
  CMusicTrack* track = player.GetTracks()[0];
  EXPECT_TRUE(track->IsPlaying());
  EXPECT_EQ(track->GetVolume(), 100);
  EXPECT_TRUE(track->m_pSoundObject->GetStatus() & DSBSTATUS_LOOPING);
  player.Stop();  // idle: nothing to stop
  EXPECT_TRUE(track->IsPlaying());
}

TEST_F(MusicPlayerTest, PlaylistPlaysEachTrackOnceInOrderAndWraps) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(Track("clip_a.wav", 0)));
  ASSERT_TRUE(player.AddTrack(Track("clip_b.ogg", 1)));
  ASSERT_TRUE(player.AddTrack(Track("clip_c.wav", 0)));
  player.Play(false, false);
  EXPECT_EQ(player.GetState(), 9);
  std::vector<int> order = {player.GetPlayingIndex()};
  auto start = std::chrono::steady_clock::now();
  while (order.size() < 5 &&
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < 5.0) {
    Sleep(10);
    player.Update();
    int playing = player.GetPlayingIndex();
    if (playing >= 0 && playing != order.back()) {
      order.push_back(playing);
      // The track before has ended and was stopped.
      int before = order[order.size() - 2];
      EXPECT_FALSE(player.GetTracks()[before]->IsPlaying()) << "track " << before;
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1}));
}

TEST_F(MusicPlayerTest, PlayWhileWaitingRestartsTheCurrentTrack) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(Track("clip_b.ogg", 1)));
  player.Play(false, false);
  ASSERT_EQ(player.GetState(), 9);
  Sleep(150);
  player.Play(false, false);
  EXPECT_EQ(player.GetState(), 9);
  EXPECT_EQ(player.GetQueue().size(), 2u);  // 0 and 8 behind the wait, the old ones dropped
  DWORD play = 1;
  ASSERT_EQ(
      player.GetTracks()[0]->m_pOggStream->GetStreamBuffer()->GetBuffer()->GetCurrentPosition(&play, NULL),
      DS_OK);
  EXPECT_LT(play, 8820u);  // within the first 0.1 s again
  player.Stop();           // waiting on a playing track: stops it
  EXPECT_EQ(player.GetPlayingIndex(), -1);
  EXPECT_FALSE(player.GetTracks()[0]->IsPlaying());
  EXPECT_TRUE(player.GetQueue().empty());
}

TEST_F(MusicPlayerTest, FadeInFollowsTheFrameClock) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(Track("clip_a.wav", 0)));
  player.Play(true, true);
  EXPECT_EQ(player.GetState(), 7);
  CMusicTrack* track = player.GetTracks()[0];
  EXPECT_EQ(track->GetVolume(), 0);
  m_Clock.m_dTime = 0.5;
  player.Update();
  EXPECT_EQ(track->GetVolume(), 50);
  m_Clock.m_dTime = 0.75;
  player.Update();
  EXPECT_EQ(track->GetVolume(), 75);
  m_Clock.m_dTime = 1.25;
  player.Update();  // the fade is over
  EXPECT_EQ(player.GetState(), CMusicPlayer::kIdle);
  player.Update();  // then the exact music volume, and the wait for the fade-out point
  EXPECT_EQ(track->GetVolume(), 100);
  // A clip shorter than the fade-out time is past that point at once.
  EXPECT_EQ(player.GetState(), CMusicPlayer::kIdle);
  EXPECT_TRUE(player.GetQueue().empty());
  EXPECT_TRUE(track->IsPlaying());
}

TEST_F(MusicPlayerTest, VolumeRangeOfATrack) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(Track("clip_a.wav", 0, 20, 80)));
  ASSERT_TRUE(player.AddTrack(Track("clip_b.ogg", 1, 20, 80)));
  for (CMusicTrack* track : player.GetTracks()) {
    EXPECT_EQ(track->GetVolume(), 20);  // "silent" is the bottom of its range
    ASSERT_TRUE(track->SetVolume(50));
    EXPECT_EQ(track->GetVolume(), 50);
    EXPECT_EQ(TrackBufferVolume(track), PercentToDSVolume(50));
    ASSERT_TRUE(track->SetVolume(0));
    EXPECT_EQ(TrackBufferVolume(track), PercentToDSVolume(20));
  }
}

// Muting is done once, by the player: the scene's mute of all sounds leaves music alone, and unmuting
// brings back the volume that was there, or the one asked for while muted.
TEST_F(MusicPlayerTest, MuteIsOnceAndUnmuteRestores) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(Track("clip_a.wav", 0)));
  ASSERT_TRUE(player.AddTrack(Track("clip_b.ogg", 1)));
  CMusicTrack* wav = player.GetTracks()[0];
  CMusicTrack* ogg = player.GetTracks()[1];
  wav->SetVolume(70);
  ogg->SetVolume(70);
  player.ToggleMute();
  ToggleMuteAll();
  EXPECT_EQ(TrackBufferVolume(wav), DSBVOLUME_MIN);
  EXPECT_EQ(TrackBufferVolume(ogg), DSBVOLUME_MIN);
  ogg->SetVolume(40);  // asked for while muted: stays silent
  EXPECT_EQ(TrackBufferVolume(ogg), DSBVOLUME_MIN);
  ToggleMuteAll();
  player.ToggleMute();
  EXPECT_EQ(TrackBufferVolume(wav), PercentToDSVolume(70));
  EXPECT_EQ(TrackBufferVolume(ogg), PercentToDSVolume(40));
}

TEST_F(MusicPlayerTest, TracksThatCannotBeMadeAreLeftOut) {
  CMusicPlayer player;
  ASSERT_TRUE(player.AddTrack(Track("clip_a.wav", 0)));
  EXPECT_FALSE(player.AddTrack(Track("clip_c.wav", 2)));  // no DirectShow filter graph here
  EXPECT_TRUE(LogHas("CoCreateInstance(CLSID_FilterGraph) FAILED: 80040154\n"));
  EXPECT_FALSE(player.AddTrack(TrackDescription{"missing.ogg", 0, 1, 0, 100}));
  EXPECT_TRUE(LogHas("m_pOggStream->Open 0 missing.ogg FAILED: 80004005\n"));
  EXPECT_FALSE(player.AddTrack(TrackDescription{"missing.wav", 0, 0, 0, 100}));
  ASSERT_TRUE(player.AddTrack(Track("clip_b.ogg", 1)));
  ASSERT_EQ(player.GetTracks().size(), 2u);
  EXPECT_NE(player.GetTracks()[0]->m_pSoundObject, nullptr);
  EXPECT_NE(player.GetTracks()[1]->m_pOggStream, nullptr);
  EXPECT_NEAR(player.GetTracks()[1]->GetDuration(), 0.3, 0.001);
}

TEST(MusicPlayerWithoutSound, NothingPlaysAndNothingBreaks) {
  ASSERT_EQ(g_pDS, nullptr);
  CMusicPlayer player;
  EXPECT_FALSE(player.AddTrack(Track("clip_a.wav", 0)));
  EXPECT_FALSE(player.AddTrack(Track("clip_b.ogg", 1)));
  player.Play(false, false);
  player.Update();
  player.Stop();
  player.ToggleMute();
  EXPECT_EQ(player.GetCurrentIndex(), -1);
}

}  // namespace
