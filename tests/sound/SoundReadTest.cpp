// The WAVE and Ogg Vorbis readers: formats, sizes, reads at the end, resources before files, broken files.
#include <Engine/D3DApplication/SoundRead.h>
#include <Engine/Utils/Log.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SoundRecording.h"
#include "TestSupport.h"

namespace {

// The tests assemble small RIFF files byte by byte, write them under the test prefix folder and
// open them with CWaveSoundRead; the Ogg tests open the generated sounds, cut or altered copies of
// them, and resources. Each test then checks what the reader reports: result codes, format fields,
// sizes and the byte count of a read. For files that must fail, the text collected in g_Log shows
// at which step the reader gave up. The last test drives the static memory callbacks of
// COggSoundRead directly, without a stream.
std::string Le16(unsigned v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// The low half goes first, so 8000 (0x1F40) becomes the bytes 40 1F 00 00.
std::string Le32(unsigned v) {
  return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// A RIFF file of form `form` holding a `fmt ` chunk with `fmt` and a data chunk with `data`.
std::string Riff(const std::string& form, const std::string& fmt, const std::string& data) {
  // The body starts with the form type because the RIFF size counts those four bytes too.
  std::string body = form + "fmt " + Le32(static_cast<unsigned>(fmt.size())) + fmt;
  // Chunks start at even offsets; the pad byte is left out of the chunk's own size field.
  if (fmt.size() & 1) body.push_back('\0');
  body += "data" + Le32(static_cast<unsigned>(data.size())) + data;
  return "RIFF" + Le32(static_cast<unsigned>(body.size())) + body;
}

// Gives the 16 bytes of a PCMWAVEFORMAT, without the cbSize word; callers append that themselves
// for other formats. With the defaults a block is 1 * 16 / 8 = 2 bytes and the byte rate 8000 * 2
// = 16000.
std::string PcmFmt(unsigned tag = 1, unsigned channels = 1, unsigned rate = 8000, unsigned bits = 16) {
  unsigned block = channels * bits / 8;
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * block) + Le16(block) + Le16(bits);
}

// A failed write is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the path comes back either way.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  std::string path = dmtest::PrefixDir() + "/" + name;
  EXPECT_TRUE(dmtest::WriteFile(path, bytes));
  return path;
}

// Matches a substring anywhere in the log text, so a caller may give just the start of a message
// whose end varies, such as one that ends in an error code.
bool LogHas(const std::string& text) {
  return g_Log.GetText().find(text) != std::string::npos;
}

TEST(WaveSoundRead, ReadsFormatAndDataAndStopsAtTheEnd) {
  std::string data(1000, '\x11');
  std::string path = WriteTemp("plain.wav", Riff("WAVE", PcmFmt(), data));
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  WAVEFORMATEX f = reader.GetFormat();
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nBlockAlign, 2);
  // The 16-byte chunk holds no cbSize, so the reader has to set it to 0 itself.
  EXPECT_EQ(f.cbSize, 0);
  EXPECT_EQ(reader.GetSize(), 1000u);
  // Zero although nothing has been read yet: the wave reader gives no sample count here, whereas
  // the Ogg reader does.
  EXPECT_EQ(reader.GetRemainingSamples(), 0);
  std::vector<BYTE> buffer(4000);
  unsigned got = 0;
  // Takes 600 of the 1000 bytes, so the next request for 4000 can get no more than 400.
  ASSERT_EQ(reader.Read(600, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 600u);
  ASSERT_EQ(reader.Read(4000, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 400u);  // only what is left of the chunk
  EXPECT_EQ(buffer[399], 0x11);
  // The end of the data is a successful read of 0 bytes, not an error; loops that fill a buffer
  // can stop on the count.
  ASSERT_EQ(reader.Read(4000, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetSize(), 1000u);
  EXPECT_EQ(reader.Close(), S_OK);
  EXPECT_EQ(reader.Close(), S_OK);  // closing twice is harmless
  // After Close a read is an error, which keeps a closed reader distinct from one at its end.
  EXPECT_EQ(reader.Read(10, buffer.data(), &got), E_FAIL);
}

TEST(WaveSoundRead, NonPcmFormatKeepsItsExtraBytes) {
  // The chunk is 16 + 2 + 2 = 20 bytes: the PCM part, the count of extra bytes, then the two extra
  // bytes.
  std::string fmt = PcmFmt(2) + Le16(2) + "\xAB\xCD";
  std::string path = WriteTemp("adpcm.wav", Riff("WAVE", fmt, std::string(64, '\0')));
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  ASSERT_NE(reader.GetFormatRecord(), nullptr);
  EXPECT_EQ(reader.GetFormatRecord()->cbSize, 2);
  EXPECT_EQ(reader.GetFormat().wFormatTag, 2);
  // The extra bytes lie directly behind the WAVEFORMATEX, so the record must be one block of
  // sizeof(WAVEFORMATEX) + cbSize bytes.
  const BYTE* extra = reinterpret_cast<const BYTE*>(reader.GetFormatRecord()) + sizeof(WAVEFORMATEX);
  EXPECT_EQ(extra[0], 0xAB);
  EXPECT_EQ(extra[1], 0xCD);
}

// One damaged file: its name also forms the file name, and logLine is the message, or the start of
// it, that the failing step must log.
struct BrokenWave {
  const char* name;
  std::string bytes;
  const char* logLine;
};

TEST(WaveSoundRead, BrokenFilesFailAtTheirStep) {
  std::string good = Riff("WAVE", PcmFmt(), std::string(100, '\0'));
  // The RIFF size is 4 for the form type, 8 for the chunk header and 16 for the format. The file
  // ends there, so the format is read in full and the failure comes later, at the search for the
  // data chunk.
  std::string noData = "RIFF" + Le32(4 + 8 + 16) + "WAVEfmt " + Le32(16) + PcmFmt();
  // The sizes pick the failing step. "short-fmt" has 14 format bytes where 16 are needed;
  // "truncated" keeps 30 bytes, that is 12 of RIFF header, 8 of chunk header and 10 of the 16
  // format bytes; "lying-extra" announces 400 extra bytes but carries 2; "missing-count" has a
  // non-PCM tag without the word that counts the extra bytes.
  const BrokenWave rows[] = {
      {"short-fmt", Riff("WAVE", PcmFmt().substr(0, 14), "xx"),
       "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
      {"not-wave", Riff("AVI ", PcmFmt(), "xx"), "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"not-riff", "JUNK" + good.substr(4), "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"empty", "", "  ReadMMIO error: mmioDescend returned"},
      {"truncated", good.substr(0, 30), "  ReadMMIO error: mmioDescend"},
      {"no-data", noData, "  WaveStartDataRead error: mmioDescend returned"},
      {"lying-extra", Riff("WAVE", PcmFmt(2) + Le16(400) + "ab", "xx"),
       "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n"},
      {"missing-count", Riff("WAVE", PcmFmt(2), "xx"),
       "  ReadMMIO error: mmioRead returned != size of WORD\n"},
  };
  for (const BrokenWave& row : rows) {
    std::string path = WriteTemp(std::string(row.name) + ".wav", row.bytes);
    CWaveSoundRead reader;
    EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL) << row.name;
    EXPECT_TRUE(LogHas(row.logLine)) << row.name << ": no line " << row.logLine;
    // Starts at 1 so that the check for 0 below proves that a failing Read still writes the count.
    unsigned got = 1;
    BYTE b[4];
    EXPECT_EQ(reader.Read(4, b, &got), E_FAIL) << row.name;
    EXPECT_EQ(got, 0u);
  }
  CWaveSoundRead missing;
  EXPECT_EQ(missing.Open(0, "no such file.wav"), E_FAIL);
  EXPECT_TRUE(LogHas("  WaveOpenFile error: mmioOpen returned NULL\n"));
}

TEST(WaveSoundRead, ResourceByNumber) {
  CWaveSoundRead reader;
  // With a null path the number selects the resource; the file tests pass 0 and a path instead.
  ASSERT_EQ(reader.Open(7, nullptr), S_OK);
  EXPECT_EQ(reader.GetFormat().nSamplesPerSec, 44100u);
  EXPECT_EQ(reader.GetSize(), 88200u);
}

// The expected values hang together: block is channels * 2 bytes, and bytesPerSecond is rate *
// block, for example 44100 * 4 = 176400.
struct OggFormatCase {
  const char* file;
  unsigned channels, rate, block, bytesPerSecond;
};

TEST(OggSoundRead, FormatIsSixteenBitPcmOfTheStream) {
  const OggFormatCase rows[] = {{"steps.ogg", 2, 44100, 4, 176400},
                                {"tone_600_mono.ogg", 1, 22050, 2, 44100}};
  for (const OggFormatCase& row : rows) {
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, dmsound::SoundFile(row.file).c_str()), S_OK) << row.file;
    WAVEFORMATEX f = reader.GetFormat();
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, row.channels);
    EXPECT_EQ(f.nSamplesPerSec, row.rate);
    EXPECT_EQ(f.nBlockAlign, row.block);
    EXPECT_EQ(f.nAvgBytesPerSec, row.bytesPerSecond);
    // A Vorbis stream has no sample width of its own; 16 bits is what the reader has the decoder
    // produce.
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
  }
}

TEST(OggSoundRead, ReadsChunksToTheEndAndRewinds) {
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, dmsound::SoundFile("steps.ogg").c_str()), S_OK);
  // That is 705600 bytes, which the loop below takes as 17 full chunks of 40960 and a last one of
  // 9280.
  EXPECT_EQ(reader.GetSize(), 10u * 17640u * 4u);  // ten steps of 0.4 s, 4 bytes a frame
  // Counts frames, not single channel values: 705600 / 4 = 176400.
  EXPECT_EQ(reader.GetRemainingSamples(), 176400);
  EXPECT_NEAR(reader.GetTimeLength(), 4.0, 1e-6);
  std::vector<BYTE> chunk(40960);
  unsigned got = 0, total = 0;
  ASSERT_EQ(reader.Read(40960, chunk.data(), &got), S_OK);
  EXPECT_EQ(got, 40960u);
  total += got;
  while (got != 0) {
    ASSERT_EQ(reader.Read(40960, chunk.data(), &got), S_OK);
    // Before the end each read must fill the whole request. The decoder hands out smaller pieces,
    // so the reader has to keep decoding until the buffer is full. The chunk that reaches the
    // total size is exempt, as it may be short.
    if (got != 0 && total + got < reader.GetSize()) {
      EXPECT_EQ(got, 40960u);
    }
    total += got;
  }
  EXPECT_EQ(total, reader.GetSize());
  EXPECT_EQ(reader.GetRemainingSamples(), 0);
  // Reset has to bring back both the remaining count and the time position, since playback starts
  // again from the first frame.
  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetRemainingSamples(), 176400);
  EXPECT_NEAR(reader.GetTimePosition(), 0.0, 1e-9);
}

// "clip_b.ogg" is a resource (stereo) and, here, also a file (mono): the resource is read.
TEST(OggSoundRead, ResourceComesBeforeAFileOfTheSameName) {
  std::string mono = dmtest::ReadFile(dmsound::SoundFile("tone_600_mono.ogg"));
  // An empty file could not be mistaken for the resource, so the test would prove nothing without
  // real mono data.
  ASSERT_FALSE(mono.empty());
  ASSERT_TRUE(dmtest::WriteFile("clip_b.ogg", mono));
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, "clip_b.ogg"), S_OK);
  // Two channels show that the resource was opened; the file just written has one.
  EXPECT_EQ(reader.GetFormat().nChannels, 2);
  std::remove("clip_b.ogg");
  COggSoundRead byName;
  ASSERT_EQ(byName.Open(0, "steps"), S_OK);  // a resource name matches without regard to case
  EXPECT_EQ(byName.GetFormat().nSamplesPerSec, 44100u);
}

TEST(OggSoundRead, BrokenStreamsFailCleanlyAndCloseOnce) {
  std::string good = dmtest::ReadFile(dmsound::SoundFile("tone_600_mono.ogg"));
  // Makes sure that the cut at 200 bytes below really shortens the file and that the damage has
  // enough bytes to hit.
  ASSERT_GT(good.size(), 1000u);
  std::string damaged = good;
  // Starts at the middle, leaving the first half as it was. XOR with a nonzero value changes every
  // byte it touches, so the damage cannot vanish by chance.
  for (size_t i = good.size() / 2; i < good.size(); i += 50)
    damaged[i] = static_cast<char>(damaged[i] ^ 0x55);
  struct Row {
    const char* name;
    std::string bytes;
    int opens;  // 1 opens, 0 fails, -1 either
  };
  const Row rows[] = {
      {"empty", "", 0},
      {"not-ogg", std::string(5000, 'x'), 0},
      {"headers-cut", good.substr(0, 200), 0},
      {"damaged", damaged, -1},  // refused at the header, or decoded until the damage is reported
  };
  for (const Row& row : rows) {
    std::string path = WriteTemp(std::string(row.name) + ".ogg", row.bytes);
    COggSoundRead reader;
    HRESULT hr = reader.Open(0, path.c_str());
    // A row with -1 sets no demand on Open; it just has to get through the reads and both closes.
    if (row.opens >= 0) {
      EXPECT_EQ(SUCCEEDED(hr), row.opens == 1) << row.name;
    }
    if (SUCCEEDED(hr)) {
      std::vector<BYTE> buffer(100000);
      unsigned got = 0;
      // The limit of 100 reads keeps the test from hanging if a damaged stream yields neither an
      // error nor an end.
      for (int i = 0; i < 100; ++i) {
        if (FAILED(reader.Read(100000, buffer.data(), &got)) || got == 0) break;
      }
    } else {
      EXPECT_TRUE(LogHas("  CCOggSoundRead::Open error: ov_open returned")) << row.name;
    }
    // Close must succeed after a failed Open as well, and a second call must find nothing left to
    // close.
    EXPECT_EQ(reader.Close(), S_OK);
    EXPECT_EQ(reader.Close(), S_OK);
  }
  COggSoundRead missing;
  EXPECT_EQ(missing.Open(0, "no such file.ogg"), E_FAIL);
  EXPECT_TRUE(LogHas("  CCOggSoundRead::Open error: fopen call failed\n"));
  EXPECT_EQ(missing.Open(0, ""), E_FAIL);
}

TEST(OggSoundRead, MemorySeeksStayInsideTheData) {
  BYTE data[100] = {};
  // The start position of 50 has no effect on the rows, as the first one is an absolute seek.
  COggSoundRead::MemorySource source = {data, 100, 50};
  struct Row {
    ogg_int64_t offset;
    int whence;
    DWORD expect;
  };
  // The order of the rows matters, since SEEK_CUR goes on from the position the row before left:
  // 100 - 10 = 90, then 90 - 500 stops at 0, then 0 + 20 = 20. Targets outside the data are held
  // at 0 or at 100.
  const Row rows[] = {{-5, SEEK_SET, 0},   {30, SEEK_SET, 30},  {500, SEEK_SET, 100}, {-10, SEEK_CUR, 90},
                      {-500, SEEK_CUR, 0}, {20, SEEK_CUR, 20},  {0, SEEK_END, 100},   {10, SEEK_END, 100},
                      {-30, SEEK_END, 70}, {-1000, SEEK_END, 0}};
  for (const Row& row : rows) {
    // A seek that had to be held at an edge still reports success.
    EXPECT_EQ(COggSoundRead::MemorySeek(&source, row.offset, row.whence), 0);
    EXPECT_EQ(source.position, row.expect) << "offset " << row.offset << " whence " << row.whence;
    EXPECT_EQ(COggSoundRead::MemoryTell(&source), static_cast<long>(row.expect));
  }
  BYTE out[64];
  // From 90 of 100 bytes a request for 64 gets the remaining 10; the next one gets 0, which the
  // decoder takes as the end of the stream.
  source.position = 90;
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 64, &source), 10u);
  EXPECT_EQ(COggSoundRead::MemoryRead(out, 1, 64, &source), 0u);
}

}  // namespace
