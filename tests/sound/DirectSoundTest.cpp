// The DirectSound layer over OpenAL Soft, heard through its wave-file output: levels, pitch, panning of 3D
// sources, the distance model, cursors and loss.
#include <dsound.h>
#include <gtest/gtest.h>
#include <platform/DSoundTest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SoundRecording.h"

namespace {

using dmsound::Recording;

const unsigned kRate = 44100;

// The derived fields must agree with the others or the format is refused: two channels of 16 bits
// give a block of 4 bytes and, at 44100, 176400 bytes a second.
WAVEFORMATEX Pcm(unsigned channels, unsigned rate = kRate, unsigned bits = 16) {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// A whole number of periods of a sine at `hz`, so the buffer loops without a seam.
std::vector<short> Sine(unsigned channels, double hz, double amplitude, unsigned frames) {
  // Frames are interleaved with the same sample in each channel. At 1000 Hz, 4410 frames hold
  // exactly 100 periods, which is what makes the loop seamless.
  std::vector<short> s(frames * channels);
  for (unsigned i = 0; i < frames; ++i)
    for (unsigned c = 0; c < channels; ++c)
      s[i * channels + c] =
          static_cast<short>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / kRate)));
  return s;
}

// Holds one device that writes to a wave file, with its primary buffer and listener. Tests get
// sound buffers from Make, which the fixture owns, and start them; Record then waits, closes
// everything and reads the file. After Record the buffers and interfaces are gone, so a test that
// wants another recording must call SetUp again.
class DirectSoundTest : public testing::Test {
 protected:
  void SetUp() override {
    dmsound::UseWaveOutput();
    ASSERT_EQ(DirectSoundCreate8(NULL, &m_pDS, NULL), DS_OK);
    // Creating the primary buffer needs this level; without it the call fails with
    // DSERR_PRIOLEVELNEEDED, as the last test shows.
    ASSERT_EQ(m_pDS->SetCooperativeLevel(NULL, DSSCL_PRIORITY), DS_OK);
    // The zeroed size and format are required here: a primary buffer is described without either.
    // DSBCAPS_CTRL3D is what makes the listener interface available.
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    ASSERT_EQ(m_pDS->CreateSoundBuffer(&desc, &m_pPrimary, NULL), DS_OK);
    ASSERT_EQ(m_pPrimary->QueryInterface(IID_IDirectSound3DListener8, reinterpret_cast<void**>(&m_pListener)),
              S_OK);
  }
  void TearDown() override { Close(); }

  // Ends the output so the recording is complete.
  void Close() {
    // Buffers and listener are released before the device that made them. The list is emptied and
    // the pointers are nulled so that TearDown can call this again after Record, or after a SetUp
    // that stopped halfway, without releasing twice.
    for (IDirectSoundBuffer* b : m_Buffers) b->Release();
    m_Buffers.clear();
    if (m_pListener) m_pListener->Release();
    if (m_pPrimary) m_pPrimary->Release();
    if (m_pDS) m_pDS->Release();
    m_pListener = nullptr;
    m_pPrimary = nullptr;
    m_pDS = nullptr;
  }

  IDirectSoundBuffer* Make(DWORD flags, const WAVEFORMATEX& format, const std::vector<short>& samples) {
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = flags;
    desc.dwBufferBytes = static_cast<DWORD>(samples.size() * sizeof(short));
    // The descriptor wants a pointer to a mutable format, so the const argument is copied.
    WAVEFORMATEX f = format;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(m_pDS->CreateSoundBuffer(&desc, &buffer, NULL), DS_OK);
    // EXPECT lets the function go on after a failure, so it leaves here before using a null
    // buffer; callers check for the null.
    if (!buffer) return nullptr;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    // Locking the whole buffer from offset 0 cannot wrap, so all the bytes are in the first part
    // and the second needs no copy.
    EXPECT_EQ(buffer->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memcpy(p1, samples.data(), b1);
    EXPECT_EQ(buffer->Unlock(p1, b1, p2, b2), DS_OK);
    // The fixture keeps this reference and Close releases it, so tests must not release the buffer
    // themselves.
    m_Buffers.push_back(buffer);
    return buffer;
  }

  // Plays for `ms` milliseconds, closes the device and reads what it wrote.
  Recording Record(DWORD ms) {
    // Playback runs by itself while the test thread sleeps, so ms bounds how much sound the file
    // can hold.
    Sleep(ms);
    Close();
    Recording r;
    EXPECT_TRUE(dmsound::ReadRecording(&r));
    return r;
  }

  IDirectSound8* m_pDS = nullptr;
  IDirectSoundBuffer* m_pPrimary = nullptr;
  IDirectSound3DListener8* m_pListener = nullptr;
  std::vector<IDirectSoundBuffer*> m_Buffers;
};

// One tone setting and what should be heard: volume in hundredths of a decibel, frequency as a new
// playback rate.
struct LevelCase {
  const char* name;
  LONG volume;
  DWORD frequency;  // 0: as recorded
  double expectHz;
  double expectRms;  // of either channel
};

class DirectSoundLevel : public DirectSoundTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(DirectSoundLevel, ToneComesOutAtItsFrequencyAndLevel) {
  const LevelCase& c = GetParam();
  IDirectSoundBuffer* b =
      Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY, Pcm(2), Sine(2, 1000.0, 0.5, 4410));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
  if (c.frequency) {
    ASSERT_EQ(b->SetFrequency(c.frequency), DS_OK);
  }
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Recording r = Record(350);
  long start = r.FirstSound();
  ASSERT_GE(start, 0) << "nothing was heard";
  // Measuring begins 50 ms after the first sound, past the onset, and covers 200 ms. Together that
  // is 250 of the 350 ms recorded, which leaves room for a late start.
  size_t from = static_cast<size_t>(start) + 2205, count = 8820;
  ASSERT_LE(from + count, r.left.size());
  EXPECT_NEAR(dmsound::ZeroCrossingFrequency(r.left, from, count, r.rate), c.expectHz, c.expectHz * 0.01);
  EXPECT_NEAR(dmsound::Rms(r.left, from, count), c.expectRms, c.expectRms * 0.03);
  EXPECT_NEAR(dmsound::Rms(r.right, from, count), c.expectRms, c.expectRms * 0.03);
  // The energy is at the tone, not elsewhere.
  EXPECT_GT(dmsound::GoertzelPower(r.left, from, count, r.rate, c.expectHz),
            100.0 * dmsound::GoertzelPower(r.left, from, count, r.rate, c.expectHz * 1.5));
}

// The RMS of a sine is its peak divided by the square root of 2, here about 0.354.
const double kHalfScaleRms = 0.5 / std::sqrt(2.0);
// A volume of -600 is -6 dB, a factor of 10^(-6/20) = 10^-0.3, about 0.5. Playing 44100 Hz data at
// 88200 Hz halves each period, so 1000 Hz is heard as 2000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectSoundLevel,
    testing::Values(LevelCase{"full", 0, 0, 1000.0, kHalfScaleRms},
                    LevelCase{"minus6dB", -600, 0, 1000.0, kHalfScaleRms* std::pow(10.0, -0.3)},
                    LevelCase{"doubleRate", 0, 88200, 2000.0, kHalfScaleRms}),
    [](const testing::TestParamInfo<LevelCase>& i) { return std::string(i.param.name); });

TEST_F(DirectSoundTest, PanAttenuatesTheOtherChannel) {
  IDirectSoundBuffer* b = Make(DSBCAPS_CTRLPAN, Pcm(1), Sine(1, 1000.0, 0.5, 4410));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->SetPan(-2000), DS_OK);  // right channel 20 dB down
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Recording r = Record(300);
  long start = r.FirstSound();
  ASSERT_GE(start, 0);
  size_t from = static_cast<size_t>(start) + 2205;
  float left = dmsound::Rms(r.left, from, 4410), right = dmsound::Rms(r.right, from, 4410);
  // Pan only turns one side down: the left channel keeps the full level of the mono source, and 20
  // dB less on the right is a ratio of 0.1.
  EXPECT_NEAR(left, kHalfScaleRms, kHalfScaleRms * 0.03);
  EXPECT_NEAR(right / left, 0.1, 0.01);
}

struct SideCase {
  const char* name;
  D3DVECTOR position;  // DirectSound coordinates: x right, y up, z ahead
  D3DVECTOR front;     // where the listener faces
  bool leftLouder;
};

class DirectSoundSide : public DirectSoundTest, public testing::WithParamInterface<SideCase> {};

TEST_P(DirectSoundSide, SourceBesideTheListenerIsLouderOnItsSide) {
  const SideCase& c = GetParam();
  // The top vector stays at +y in all rows, so only the facing direction changes which side is
  // left.
  ASSERT_EQ(m_pListener->SetOrientation(c.front.x, c.front.y, c.front.z, 0.0f, 1.0f, 0.0f, DS3D_IMMEDIATE),
            DS_OK);
  IDirectSoundBuffer* b = Make(DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, Pcm(1), Sine(1, 1000.0, 0.5, 4410));
  ASSERT_NE(b, nullptr);
  IDirectSound3DBuffer8* b3 = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer8, reinterpret_cast<void**>(&b3)), S_OK);
  // Set before Play, so that the sound is already in its place when it starts.
  ASSERT_EQ(b3->SetPosition(c.position.x, c.position.y, c.position.z, DS3D_IMMEDIATE), DS_OK);
  // Gives up only the 3D interface; the reference in m_Buffers keeps the buffer alive.
  b3->Release();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Recording r = Record(300);
  // A low onset threshold is passed because sources away from the listener arrive weakened by
  // distance.
  long start = r.FirstSound(0.001f);
  ASSERT_GE(start, 0);
  size_t from = static_cast<size_t>(start) + 2205;
  float left = dmsound::Rms(r.left, from, 4410), right = dmsound::Rms(r.right, from, 4410);
  if (c.leftLouder) {
    // A factor of two, about 6 dB, is well beyond what measuring noise could produce between equal
    // channels.
    EXPECT_GT(left, 2.0f * right) << "left " << left << " right " << right;
  } else {
    EXPECT_GT(right, 2.0f * left) << "left " << left << " right " << right;
  }
}

// The last row: a listener turned to face +x hears a source at +z on its left.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectSoundSide,
    testing::Values(SideCase{"left", {-2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, true},
                    SideCase{"right", {2.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, false},
                    SideCase{"leftAhead", {-1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, true},
                    SideCase{"rightBehind", {1.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 1.0f}, false},
                    SideCase{"turnedListener", {0.0f, 0.0f, 2.0f}, {1.0f, 0.0f, 0.0f}, true}),
    [](const testing::TestParamInfo<SideCase>& i) { return std::string(i.param.name); });

// DirectSound's attenuation: min / (min + rolloff (d - min)), d clamped to [min, max]. Each row is a source
// straight ahead, recorded on its own and compared with the first row, so the panning is the same for all.
TEST_F(DirectSoundTest, DistanceModelMatchesDirectSound) {
  struct Row {
    float distance, min, max, rolloff, gain;
  };
  // Row four clamps d = 8 to the maximum 4, giving 1 / (1 + 3) = 0.25. Row three clamps 0.5 up to
  // the minimum and stays at 1. Row six gives 1 / (1 + 2 * 3) = 1/7, and a rolloff of 0 removes
  // the attenuation.
  const Row rows[] = {
      {1.0f, 1.0f, 100.0f, 1.0f, 1.0f}, {4.0f, 1.0f, 100.0f, 1.0f, 0.25f},
      {0.5f, 1.0f, 100.0f, 1.0f, 1.0f}, {8.0f, 1.0f, 4.0f, 1.0f, 0.25f},
      {4.0f, 2.0f, 100.0f, 1.0f, 0.5f}, {4.0f, 1.0f, 100.0f, 2.0f, 1.0f / 7.0f},
      {4.0f, 1.0f, 100.0f, 0.0f, 1.0f},
  };
  std::vector<float> reference;
  for (const Row& row : rows) {
    // Record ends the device, so each row needs a new one. The first pass closes the one the test
    // framework's own SetUp call opened.
    Close();
    SetUp();
    ASSERT_EQ(m_pListener->SetRolloffFactor(row.rolloff, DS3D_IMMEDIATE), DS_OK);
    IDirectSoundBuffer* b = Make(DSBCAPS_CTRL3D, Pcm(1), Sine(1, 1000.0, 0.5, 4410));
    ASSERT_NE(b, nullptr);
    IDirectSound3DBuffer8* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer8, reinterpret_cast<void**>(&b3)), S_OK);
    DS3DBUFFER p = {};
    p.dwSize = sizeof(p);
    // The current parameters are read first so that cone, velocity and mode keep their values when
    // the whole structure is written back.
    ASSERT_EQ(b3->GetAllParameters(&p), DS_OK);
    p.vPosition = {0.0f, 0.0f, row.distance};
    p.flMinDistance = row.min;
    p.flMaxDistance = row.max;
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    b3->Release();
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Recording r = Record(250);
    long start = r.FirstSound(0.0005f);
    ASSERT_GE(start, 0);
    size_t from = static_cast<size_t>(start) + 2205;
    float level = dmsound::Rms(r.left, from, 4410) + dmsound::Rms(r.right, from, 4410);
    // The first row has gain 1 and becomes the reference, so it is compared with itself and all
    // later rows with it.
    if (reference.empty()) reference.push_back(level);
    EXPECT_NEAR(level / reference[0], row.gain, row.gain * 0.05)
        << "distance " << row.distance << " min " << row.min << " max " << row.max << " rolloff "
        << row.rolloff;
  }
}

TEST_F(DirectSoundTest, CursorsAdvanceAndOneShotBuffersStopAtTheirEnd) {
  IDirectSoundBuffer* b = Make(0, Pcm(1), Sine(1, 1000.0, 0.5, 8820));  // 0.2 s
  ASSERT_NE(b, nullptr);
  // Starting from 1 shows that the call really writes the 0 expected below.
  DWORD play = 1, write = 1;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  Sleep(100);
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_GT(play, 2000u);  // about 8820 bytes after 100 ms, give or take the output's latency
  // The buffer is 8820 frames of 2 bytes, so 17640 is its size and the cursor has to stay below
  // it.
  EXPECT_LT(play, 17640u);
  EXPECT_GE((write + 17640 - play) % 17640, 0u);
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  // Looping is masked in as well, to show that a buffer started without the flag reports playing
  // alone.
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), static_cast<DWORD>(DSBSTATUS_PLAYING));
  // With the 100 ms before, this makes 400 ms, twice the length of the sound, so it must have run
  // out.
  Sleep(300);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
}

TEST_F(DirectSoundTest, LockAcrossTheEndGivesTwoParts) {
  IDirectSoundBuffer* b = Make(0, Pcm(1), std::vector<short>(50000));
  ASSERT_NE(b, nullptr);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  // The buffer holds 50000 samples, or 100000 bytes. Starting at 90000, a lock of 30000 has 10000
  // bytes up to the end and carries on with 20000 from the beginning.
  ASSERT_EQ(b->Lock(100000 - 10000, 30000, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(b1, 10000u);
  EXPECT_EQ(b2, 20000u);
  ASSERT_NE(p2, nullptr);
  // The first part lies 90000 bytes above the second, which places the second at the very start of
  // the buffer.
  EXPECT_EQ(static_cast<BYTE*>(p1) - static_cast<BYTE*>(p2), 90000);
  EXPECT_EQ(b->Unlock(p1, b1, p2, b2), DS_OK);
  // Without room for the second part the lock is refused; offsets past the end too.
  EXPECT_EQ(b->Lock(100000 - 10000, 30000, &p1, &b1, NULL, NULL, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(100000, 10, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, LostBufferRefusesPlayUntilRestored) {
  IDirectSoundBuffer* b = Make(0, Pcm(1), Sine(1, 1000.0, 0.5, 4410));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dmplat::DSoundLoseBuffer(b);
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  // Compared as a whole: loss also clears the playing and looping bits, although the buffer was
  // looping a moment before.
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_BUFFERLOST));
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  EXPECT_EQ(b->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  // Makes just one Restore fail, so the first call below reports the loss again and the second
  // succeeds.
  dmplat::DSoundFailRestore(DSERR_BUFFERLOST, 1);
  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  // Restoring does not resume playback; the buffer comes back stopped.
  EXPECT_EQ(status, 0u);
  // Its contents are gone: a restored buffer is silent until written again.
  ASSERT_EQ(b->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::vector<BYTE> zero(b1, 0);
  EXPECT_EQ(std::memcmp(p1, zero.data(), b1), 0);
  b->Unlock(p1, b1, p2, b2);
}

TEST_F(DirectSoundTest, ControlsAndFormatsAreChecked) {
  IDirectSoundBuffer* plain = Make(0, Pcm(2), Sine(2, 1000.0, 0.5, 441));
  ASSERT_NE(plain, nullptr);
  LONG v = 0;
  DWORD f = 0;
  // The buffer was made with no control flags, and each control has to be asked for at creation,
  // for reading as well as for setting.
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->GetVolume(&v), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetPan(100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->GetFrequency(&f), DSERR_CONTROLUNAVAIL);
  IDirectSound3DBuffer* none = nullptr;
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&none)), E_NOINTERFACE);

  // One description that must be refused, with the error expected for it.
  struct Bad {
    DWORD flags;
    WAVEFORMATEX format;
    DWORD bytes;
    HRESULT expect;
  };
  WAVEFORMATEX float32 = Pcm(2);
  float32.wFormatTag = 3;
  WAVEFORMATEX wrongBlock = Pcm(2);
  // Two channels of 16 bits need a block of 4 bytes, so 2 contradicts the rest of the format.
  wrongBlock.nBlockAlign = 2;
  const Bad bad[] = {
      {DSBCAPS_CTRL3D, Pcm(2), 4000, DSERR_INVALIDPARAM},                    // 3D needs mono
      {DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN, Pcm(1), 4000, DSERR_INVALIDPARAM},  // 3D has no pan
      {0, float32, 4000, DSERR_BADFORMAT},
      {0, wrongBlock, 4000, DSERR_BADFORMAT},
      {0, Pcm(3), 4000, DSERR_BADFORMAT},
      {0, Pcm(1, 50), 4000, DSERR_BADFORMAT},
      {0, Pcm(1), 2, DSERR_INVALIDPARAM},
  };
  // Among the rows, a rate of 50 Hz lies under the minimum of 100 reported by GetCaps below, and 2
  // bytes is less than the smallest buffer DirectSound allows.
  for (const Bad& row : bad) {
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = row.flags;
    desc.dwBufferBytes = row.bytes;
    WAVEFORMATEX format = row.format;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(m_pDS->CreateSoundBuffer(&desc, &b, NULL), row.expect) << "flags " << row.flags;
    // A refused creation must leave the output pointer null, so callers have nothing to release.
    EXPECT_EQ(b, nullptr);
  }
  DSCAPS caps = {};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(m_pDS->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
  DWORD speakers = 0;
  ASSERT_EQ(m_pDS->GetSpeakerConfig(&speakers), DS_OK);
  EXPECT_EQ(speakers, DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE));
}

TEST_F(DirectSoundTest, ListenerDefaultsAndDeferredSettings) {
  DS3DLISTENER l = {};
  l.dwSize = sizeof(l);
  ASSERT_EQ(m_pListener->GetAllParameters(&l), DS_OK);
  EXPECT_EQ(l.flDistanceFactor, 1.0f);
  EXPECT_EQ(l.flRolloffFactor, 1.0f);
  // By default the listener faces +z with +y up, which is why the side tests treat +x as right.
  EXPECT_EQ(l.vOrientFront.z, 1.0f);
  EXPECT_EQ(l.vOrientTop.y, 1.0f);
  // The distance factor has to be above zero and the rolloff factor may not exceed 10, so both
  // values lie just outside their ranges.
  EXPECT_EQ(m_pListener->SetDistanceFactor(0.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(m_pListener->SetRolloffFactor(11.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  ASSERT_EQ(m_pListener->SetDistanceFactor(0.5f, DS3D_DEFERRED), DS_OK);
  D3DVALUE factor = 0.0f;
  ASSERT_EQ(m_pListener->GetDistanceFactor(&factor), DS_OK);
  // The deferred value can be read back before it is committed.
  EXPECT_EQ(factor, 0.5f);
  EXPECT_EQ(m_pListener->CommitDeferredSettings(), DS_OK);
}

// Works without the fixture, because its SetUp would already create a device and would use up the
// injected failure.
TEST(DirectSoundCreate, FailsWithTheInjectedErrorAndEnumeratesTheOutput) {
  dmsound::UseWaveOutput();
  // One failure is injected, so the first creation fails and the later one succeeds.
  dmplat::DSoundFailCreate(DSERR_NODRIVER, 1);
  IDirectSound8* ds = nullptr;
  EXPECT_EQ(DirectSoundCreate8(NULL, &ds, NULL), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  std::vector<std::string> names;
  // A lambda without captures converts to the plain function pointer the API takes, so the list
  // travels through the context argument. Returning TRUE asks for the next entry.
  auto callback = [](LPGUID, LPCSTR description, LPCSTR, LPVOID context) -> BOOL {
    static_cast<std::vector<std::string>*>(context)->push_back(description);
    return TRUE;
  };
  EXPECT_EQ(DirectSoundEnumerateA(callback, &names), DS_OK);
  // At least the primary entry and one actual output are expected, with the primary first.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "Primary Sound Driver");
  IDirectSound8* made = nullptr;
  ASSERT_EQ(DirectSoundCreate8(NULL, &made, NULL), DS_OK);
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  // No cooperative level has been set on this device, so it may not create a primary buffer.
  EXPECT_EQ(made->CreateSoundBuffer(&desc, &primary, NULL), DSERR_PRIOLEVELNEEDED);
  made->Release();
}

}  // namespace
