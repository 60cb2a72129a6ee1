// Ogg music streams: the ring's free space and wrap, a stream heard to its end without gaps or repeats,
// the end of a single play, looping, and threads that end promptly wherever they are parked.
#include <Engine/D3DApplication/OggStream.h>
#include <Engine/D3DApplication/SoundObject.h>
#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "SoundRecording.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class OggStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    dmsound::UseWaveOutput();
    ASSERT_EQ(InitDirectSound(NULL), S_OK);
  }
  void TearDown() override { ReleaseDirectSound(); }
};

TEST_F(OggStreamTest, RingTellsFullFromEmptyAndWraps) {
  WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DirectSoundStream ring;
  ASSERT_TRUE(ring.Create(g_pDS, f));
  DWORD n = ring.GetRingSize();
  ASSERT_EQ(n, 529200u);
  EXPECT_EQ(ring.GetAvailableSize(), n);  // equal offsets: empty
  std::vector<BYTE> data(n, 0x22);
  EXPECT_FALSE(ring.AddSoundData(data.data(), n));  // filling it whole would look empty again
  ASSERT_TRUE(ring.AddSoundData(data.data(), n - 10000));
  EXPECT_EQ(ring.GetAvailableSize(), 10000u);
  // The play cursor moves on by 40000 bytes: 30000 bytes now fit, in two parts across the end.
  ASSERT_EQ(ring.GetBuffer()->SetCurrentPosition(40000), DS_OK);
  EXPECT_EQ(ring.GetAvailableSize(), 50000u);
  std::vector<BYTE> more(30000, 0x33);
  ASSERT_TRUE(ring.AddSoundData(more.data(), 30000));
  EXPECT_EQ(ring.GetWriteOffset(), 20000u);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  ASSERT_EQ(ring.GetBuffer()->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
  const BYTE* bytes = static_cast<const BYTE*>(p1);
  EXPECT_EQ(bytes[n - 10000], 0x33);
  EXPECT_EQ(bytes[19999], 0x33);
  EXPECT_EQ(bytes[20000], 0x22);
  ring.GetBuffer()->Unlock(p1, b1, p2, b2);
  EXPECT_FALSE(ring.AddSoundData(more.data(), 20000));
  EXPECT_TRUE(g_Log.GetText().find("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n") !=
              std::string::npos);
  ring.Release();
}

// steps.ogg is ten 0.4 s tones, 400 Hz to 1300 Hz. Heard in 50 ms windows, each step comes once, in order,
// for its whole length, with sound in every window from the first to the last.
TEST_F(OggStreamTest, StreamPlaysToItsEndWithoutGapsOrRepeats) {
  {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, dmsound::SoundFile("steps.ogg")));
    stream.GetStreamBuffer()->SetVolume(100);
    stream.Play(false);
    EXPECT_TRUE(stream.IsPlaying());
    auto start = Clock::now();
    bool sawDraining = false;
    while (stream.IsPlaying() && Since(start) < 8.0) {
      if (stream.GetState() == 3) sawDraining = true;
      Sleep(5);
    }
    EXPECT_TRUE(sawDraining);
    EXPECT_EQ(stream.GetState(), 1);
    EXPECT_GT(Since(start), 3.9);
    EXPECT_LT(Since(start), 5.0);
    stream.Close();
  }
  ReleaseDirectSound();
  dmsound::Recording r;
  ASSERT_TRUE(dmsound::ReadRecording(&r));
  long first = r.FirstSound(0.02f), last = r.LastSound(0.02f);
  ASSERT_GE(first, 0);
  const size_t window = 2205;
  std::vector<int> labels;
  for (size_t at = static_cast<size_t>(first); at + window <= static_cast<size_t>(last); at += window) {
    ASSERT_GT(dmsound::Rms(r.left, at, window), 0.1f) << "a gap at " << at / 44100.0 << " s";
    int best = -1;
    double power = 0.0;
    for (int k = 0; k < 10; ++k) {
      double p = dmsound::GoertzelPower(r.left, at, window, r.rate, 400.0 + 100.0 * k);
      if (p > power) {
        power = p;
        best = k;
      }
    }
    labels.push_back(best);
  }
  std::vector<std::pair<int, int>> runs;  // step, windows
  for (int label : labels) {
    if (runs.empty() || runs.back().first != label)
      runs.push_back({label, 1});
    else
      ++runs.back().second;
  }
  // A window straddling two steps may go to either; runs of one such window are joins, not steps.
  std::vector<std::pair<int, int>> steps;
  for (auto run : runs)
    if (run.second > 1) steps.push_back(run);
  ASSERT_EQ(steps.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(steps[k].first, k);
    EXPECT_GE(steps[k].second, 6) << "step " << k;
    EXPECT_LE(steps[k].second, 9) << "step " << k;
  }
  EXPECT_NEAR((last - first) / 44100.0, 4.0, 0.08);
  ASSERT_EQ(InitDirectSound(NULL), S_OK);
}

TEST_F(OggStreamTest, LoopingStreamGoesOnAndStops) {
  COggStream stream;
  ASSERT_TRUE(stream.Init());
  ASSERT_TRUE(stream.Open(0, dmsound::SoundFile("tone_600_mono.ogg")));  // 0.5 s
  stream.Play(true);
  Sleep(1300);
  EXPECT_EQ(stream.GetState(), 4);
  EXPECT_TRUE(stream.GetStreamBuffer()->IsPlaying());
  EXPECT_FALSE(stream.GetStreamBuffer()->IsDrained());
  stream.Stop();
  EXPECT_EQ(stream.GetState(), 1);
  EXPECT_FALSE(stream.IsPlaying());
  stream.Play(false);               // played again from its start
  EXPECT_EQ(stream.GetState(), 3);  // half a second fits the first two refills whole
  auto start = Clock::now();
  while (stream.IsPlaying() && Since(start) < 3.0) Sleep(5);
  EXPECT_EQ(stream.GetState(), 1);
  EXPECT_GT(Since(start), 0.4);
}

TEST_F(OggStreamTest, ThreadsEndPromptlyWhereverTheyAre) {
  struct Row {
    const char* name;
    int playMs;  // -1: never played
  };
  const Row rows[] = {{"never-played", -1}, {"just-played", 0}, {"playing", 200}, {"stopped", -2}};
  for (const Row& row : rows) {
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, dmsound::SoundFile("steps.ogg")));
    if (row.playMs >= 0) {
      stream.Play(false);
      Sleep(static_cast<DWORD>(row.playMs));
    } else if (row.playMs == -2) {
      stream.Play(true);
      Sleep(50);
      stream.Stop();
      Sleep(50);  // parked
    }
    auto start = Clock::now();
    stream.Close();
    EXPECT_LT(Since(start), 0.3) << row.name;
    EXPECT_EQ(stream.GetState(), 0) << row.name;
  }
}

TEST_F(OggStreamTest, MissingSourceFailsTheOpen) {
  COggStream stream;
  ASSERT_TRUE(stream.Init());
  EXPECT_FALSE(stream.Open(0, "missing.ogg"));
  EXPECT_TRUE(g_Log.GetText().find("m_pOggStream->Open 0 missing.ogg FAILED: 80004005\n") !=
              std::string::npos);
  stream.Play(false);  // nothing to play: no crash, nothing started
  EXPECT_FALSE(stream.IsPlaying());
}

}  // namespace
