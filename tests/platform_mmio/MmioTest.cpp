// Multimedia files: RIFF WAVE reading from memory and from files, and damaged files.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Builds small RIFF files as strings, damages some of them, and reads them back through the mmio
// calls. U32, U16 and Fmt write the little-endian fields, Chunk adds the header and padding, and
// chunks nest by passing one as the body of another. ReadWave walks an open handle and records the
// first step that fails, so the tests can check where reading stopped as well as why. A memory
// handle works on the caller's bytes, so that string must stay alive and unchanged in size until
// mmioClose.
std::string U32(DWORD v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
// Low byte first: 60000, which is 0xEA60, becomes 60 EA.
std::string U16(WORD v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}
// The size field counts the body without the pad byte: "abc" is stored with size 3 but takes four
// bytes after the header. id needs four characters, hence the blank in "fmt ".
std::string Chunk(const char* id, const std::string& body) {
  std::string c = std::string(id, 4) + U32(static_cast<DWORD>(body.size())) + body;
  if (body.size() & 1) c.push_back('\0');
  return c;
}
// The numbers have to fit together: 2 channels of 16 bits make 4 bytes a frame, and 22050 frames
// make 88200 bytes a second. PCM ends after these 16 bytes; other tags add a 16-bit count and the
// extra bytes, so "xyz" gives 21 in all.
std::string Fmt(WORD tag, const std::string& extra = "") {
  std::string f = U16(tag) + U16(2) + U32(22050) + U32(88200) + U16(4) + U16(16);
  if (tag != WAVE_FORMAT_PCM) f += U16(static_cast<WORD>(extra.size())) + extra;
  return f;
}
std::string Samples(std::size_t n) {
  std::string s;
  // Steps of 7 run through all 256 byte values before repeating, so a lost, doubled or shifted
  // byte shows up in the comparison.
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7));
  return s;
}
// A WAVE file with an odd-sized chunk before "fmt " and a list between "fmt " and "data".
std::string Wave(const std::string& fmt, const std::string& data) {
  return Chunk("RIFF", "WAVE" + Chunk("junk", "abc") + Chunk("fmt ", fmt) +
                           Chunk("LIST", "INFO" + Chunk("INAM", "night")) + Chunk("data", data));
}

// The string is not const because the handle gets a writable pointer into it. With FOURCC_MEM
// there is no file, so the name is null.
HMMIO OpenMemory(std::string& bytes) {
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = bytes.data();
  info.cchBuffer = static_cast<LONG>(bytes.size());
  return mmioOpenA(nullptr, &info, MMIO_READWRITE);
}

// The sound reader's steps: the RIFF/WAVE chunk, the format, then the data through the buffer.
struct Decoded {
  // Holds the code of the mmio call that failed, or a plain 1 or 2 where ReadWave itself rejected
  // what it had read.
  MMRESULT error = 0;
  int step = 0;  // which step failed
  std::vector<BYTE> format;
  std::string data;
};
// The order matters: the first descend fills riff, which then bounds the searches for "fmt " and
// "data". On failure the result keeps what was read up to then.
Decoded ReadWave(HMMIO h) {
  Decoded d;
  MMCKINFO riff{}, ck{};
  auto fail = [&](int step, MMRESULT e) {
    d.step = step;
    d.error = e;
    return d;
  };
  if (MMRESULT e = mmioDescend(h, &riff, nullptr, 0)) return fail(1, e);
  if (riff.ckid != FOURCC_RIFF || riff.fccType != mmioFOURCC('W', 'A', 'V', 'E')) return fail(1, 1);
  ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
  // The search passes over chunks with other ids, such as the "junk" chunk that Wave puts first.
  if (MMRESULT e = mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK)) return fail(2, e);
  if (ck.cksize < sizeof(PCMWAVEFORMAT)) return fail(2, 1);
  PCMWAVEFORMAT pcm;
  if (mmioRead(h, reinterpret_cast<HPSTR>(&pcm), sizeof pcm) != sizeof pcm) return fail(3, 1);
  WORD extra = 0;
  // Only formats other than PCM store a count of extra bytes; for PCM extra stays 0 and nothing
  // more is read.
  if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM &&
      mmioRead(h, reinterpret_cast<HPSTR>(&extra), sizeof extra) != sizeof extra)
    return fail(4, 1);
  // The result always has the 18-byte WAVEFORMATEX head, even for PCM, where the 16 bytes read
  // leave cbSize to be filled in as 0.
  d.format.resize(sizeof(WAVEFORMATEX) + extra);
  std::memcpy(d.format.data(), &pcm, sizeof pcm);
  reinterpret_cast<WAVEFORMATEX*>(d.format.data())->cbSize = extra;
  if (extra && mmioRead(h, reinterpret_cast<HPSTR>(d.format.data() + sizeof(WAVEFORMATEX)), extra) != extra)
    return fail(4, 2);
  if (MMRESULT e = mmioAscend(h, &ck, 0)) return fail(5, e);
  // Goes back to the first chunk, just after the four letters "WAVE", so the search for "data"
  // does not depend on its place relative to "fmt ".
  if (mmioSeek(h, static_cast<LONG>(riff.dwDataOffset + 4), SEEK_SET) == -1) return fail(6, 1);
  ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (MMRESULT e = mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK)) return fail(6, e);
  MMIOINFO in{};
  if (MMRESULT e = mmioGetInfo(h, &in, 0)) return fail(7, e);
  // Takes the bytes directly from the handle's buffer. When pchNext reaches pchEndRead,
  // mmioAdvance refills it; if the two are still equal afterwards the file has ended before the
  // chunk did, which is error 2.
  for (DWORD left = ck.cksize; left > 0; --left) {
    if (in.pchNext == in.pchEndRead) {
      if (MMRESULT e = mmioAdvance(h, &in, MMIO_READ)) return fail(7, e);
      if (in.pchNext == in.pchEndRead) return fail(7, 2);
    }
    d.data.push_back(*in.pchNext++);
  }
  // Gives the moved pchNext back to the handle, which does not know how far the loop has read.
  if (MMRESULT e = mmioSetInfo(h, &in, 0)) return fail(7, e);
  return d;
}

TEST(Mmio, MemoryWaveIsReadWholeWithPaddingAndLists) {
  // An odd length makes Chunk add a pad byte, which must not turn up in the decoded data.
  std::string data = Samples(1001);
  std::string bytes = Wave(Fmt(WAVE_FORMAT_PCM), data);
  HMMIO h = OpenMemory(bytes);
  ASSERT_NE(h, nullptr);
  Decoded d = ReadWave(h);
  EXPECT_EQ(d.step, 0) << "error " << d.error;
  ASSERT_EQ(d.format.size(), 18u);
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(d.format.data());
  EXPECT_EQ(wf->nChannels, 2);
  EXPECT_EQ(wf->nSamplesPerSec, 22050u);
  EXPECT_EQ(wf->wBitsPerSample, 16);
  EXPECT_EQ(d.data, data);
  EXPECT_EQ(mmioClose(h, 0), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(mmioClose(h, 0), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

TEST(Mmio, FileWaveThroughASmallBufferAndExtraFormatBytes) {
  std::string data = Samples(5000);
  std::string path = dmtest::MakeTempDir("mmio") + "/night.wav";
  ASSERT_TRUE(dmtest::WriteFile(path, Wave(Fmt(2, "xyz"), data)));
  MMIOINFO info{};
  info.cchBuffer = 64;  // many refills
  HMMIO h = mmioOpenA(&path[0], &info, MMIO_ALLOCBUF | MMIO_READ);
  ASSERT_NE(h, nullptr) << info.wErrorRet;
  Decoded d = ReadWave(h);
  EXPECT_EQ(d.step, 0) << "error " << d.error;
  // 18 bytes of WAVEFORMATEX and the three extra ones.
  ASSERT_EQ(d.format.size(), 21u);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(d.format.data())->cbSize, 3);
  EXPECT_EQ(std::string(d.format.begin() + 18, d.format.end()), "xyz");
  EXPECT_EQ(d.data, data);
  mmioClose(h, 0);

  // Without a buffer the same file reads through mmioRead; mmioAdvance says it is unbuffered.
  h = mmioOpenA(&path[0], nullptr, MMIO_READ);
  ASSERT_NE(h, nullptr);
  MMIOINFO in{};
  EXPECT_EQ(mmioAdvance(h, &in, MMIO_READ), static_cast<MMRESULT>(MMIOERR_UNBUFFERED));
  // Seeking to the end returns the position, which is the file size.
  EXPECT_EQ(mmioSeek(h, 0, SEEK_END), static_cast<LONG>(Wave(Fmt(2, "xyz"), data).size()));
  mmioClose(h, 0);
}

TEST(Mmio, OpenErrors) {
  MMIOINFO info{};
  std::string missing = dmtest::MakeTempDir("mmio-missing") + "/none.wav";
  EXPECT_EQ(mmioOpenA(&missing[0], &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_FILENOTFOUND));
  std::string dir = dmtest::MakeTempDir("mmio-dir");
  // The directory exists, so the error differs from that for a missing file.
  EXPECT_EQ(mmioOpenA(&dir[0], &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_CANNOTOPEN));
  std::string file = dir + "/w.wav";
  ASSERT_TRUE(dmtest::WriteFile(file, "RIFF"));
  // Creating and writing are refused even though the file itself exists.
  EXPECT_EQ(mmioOpenA(&file[0], &info, MMIO_WRITE | MMIO_CREATE), nullptr);
  EXPECT_EQ(info.wErrorRet, static_cast<UINT>(MMIOERR_ACCESSDENIED));
}

// Damaged data: every case fails at the step given, with nothing read beyond the block (ASan watches
// the copy, which is exactly as long as the data).
TEST(Mmio, TruncatedAndLyingFilesAreErrors) {
  std::string good = Wave(Fmt(WAVE_FORMAT_PCM), Samples(40));
  std::string lyingData = good;
  // The last 44 bytes are the 4-byte size and the 40 samples; 40 is even, so there is no pad byte
  // to count.
  lyingData.replace(lyingData.size() - 44, 4, U32(4000));  // the "data" size beyond the end
  // The "fmt " header is put together by hand because Chunk would write the true size of 16
  // instead of 1000.
  std::string lyingFmt = Chunk("RIFF", "WAVE" + std::string("fmt ") + U32(1000) + Fmt(WAVE_FORMAT_PCM));
  // 14 bytes are two fewer than a PCMWAVEFORMAT needs.
  std::string smallFmt = Chunk("RIFF", "WAVE" + Chunk("fmt ", Fmt(WAVE_FORMAT_PCM).substr(0, 14)));
  std::string noData = Chunk("RIFF", "WAVE" + Chunk("fmt ", Fmt(WAVE_FORMAT_PCM)));
  // The file ends inside the count of extra bytes (an odd chunk at the end, without its pad byte).
  std::string shortExtra = "RIFF" + U32(29) + "WAVE" + "fmt " + U32(17) + Fmt(2).substr(0, 17);
  // The count promises 60000 extra bytes and two follow, so the read comes back short.
  std::string hugeExtra = Chunk("RIFF", "WAVE" + Chunk("fmt ", Fmt(2).substr(0, 16) + U16(60000) + "ab"));
  // Both step and error must match. The truncated file already fails at step 1, because its RIFF
  // size still tells of the 10 bytes that were cut off.
  struct Case {
    const char* name;
    std::string bytes;
    int step;
    MMRESULT error;
  } cases[] = {
      {"empty", "", 1, MMIOERR_CHUNKNOTFOUND},
      {"header only", "RIFF", 1, MMIOERR_CHUNKNOTFOUND},
      {"truncated", good.substr(0, good.size() - 10), 1, MMIOERR_INVALIDFILE},
      {"RIFF smaller than its type", "RIFF" + U32(2) + "WA", 1, MMIOERR_INVALIDFILE},
      {"not WAVE", Chunk("RIFF", "AVI "), 1, 1},
      {"fmt beyond RIFF", lyingFmt, 2, MMIOERR_INVALIDFILE},
      {"fmt too small", smallFmt, 2, 1},
      {"extra count missing", shortExtra, 4, 1},
      {"extra bytes beyond chunk", hugeExtra, 4, 2},
      {"no data chunk", noData, 6, MMIOERR_CHUNKNOTFOUND},
      {"data beyond RIFF", lyingData, 6, MMIOERR_INVALIDFILE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    HMMIO h = OpenMemory(bytes);
    ASSERT_NE(h, nullptr);
    Decoded d = ReadWave(h);
    EXPECT_EQ(d.step, c.step);
    EXPECT_EQ(d.error, c.error);
    mmioClose(h, 0);
  }
}

TEST(Mmio, SeeksAndBufferHandsStayInsideTheData) {
  std::string bytes = "0123456789";
  HMMIO h = OpenMemory(bytes);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mmioSeek(h, 4, SEEK_SET), 4);
  EXPECT_EQ(mmioSeek(h, 2, SEEK_CUR), 6);
  EXPECT_EQ(mmioSeek(h, -1, SEEK_END), 9);
  // The data is 10 bytes long, so 11 lies past the end and is refused; the -20 below would land
  // before the start.
  EXPECT_EQ(mmioSeek(h, 11, SEEK_SET), -1);
  EXPECT_EQ(mmioSeek(h, -20, SEEK_CUR), -1);
  char out[20];
  EXPECT_EQ(mmioSeek(h, 7, SEEK_SET), 7);
  // From position 7 only three bytes are left: a short count is no error, the next read gives 0,
  // and only a bad length gives -1.
  EXPECT_EQ(mmioRead(h, out, 20), 3);
  EXPECT_EQ(mmioRead(h, out, 20), 0);
  EXPECT_EQ(mmioRead(h, out, -1), -1);
  MMIOINFO in{};
  ASSERT_EQ(mmioGetInfo(h, &in, 0), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(in.pchEndRead - in.pchBuffer, 10);
  in.pchNext = in.pchEndRead + 1;  // outside the buffer
  EXPECT_EQ(mmioSetInfo(h, &in, 0), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  // mmioAdvance checks the pointers it is handed just as mmioSetInfo does.
  EXPECT_EQ(mmioAdvance(h, &in, MMIO_READ), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  in.pchNext = in.pchBuffer + 2;
  EXPECT_EQ(mmioSetInfo(h, &in, 0), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  // Reading goes on from the pchNext handed back, at offset 2, and so gives "234".
  EXPECT_EQ(mmioRead(h, out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "234");
  MMCKINFO lie{};
  lie.dwDataOffset = 8;
  lie.cksize = 100;
  // The made-up chunk would end at 8 + 100, far beyond the 10 bytes there are.
  EXPECT_EQ(mmioAscend(h, &lie, 0), static_cast<MMRESULT>(MMIOERR_CANNOTSEEK));
  mmioClose(h, 0);
  EXPECT_EQ(mmioRead(h, out, 1), -1);  // a closed handle
}

}  // namespace
