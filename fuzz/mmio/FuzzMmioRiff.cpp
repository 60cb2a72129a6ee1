// RIFF chunk walking over a memory file: any input must be walked or refused, never read past its end.
// The input is copied into a block of exactly its size, so a read beyond it is seen by the sanitizer.
#include <mmsystem.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Walks the chunks between the current position and the parent's end, descending into RIFF and LIST.
void Walk(HMMIO h, const MMCKINFO* parent, int depth) {
  for (int count = 0; count < 256; ++count) {
    MMCKINFO ck{};
    if (mmioDescend(h, &ck, parent, 0) != MMSYSERR_NOERROR) return;
    if (parent && static_cast<std::uint64_t>(ck.dwDataOffset) + ck.cksize >
                      static_cast<std::uint64_t>(parent->dwDataOffset) + parent->cksize)
      std::abort();  // a child reaching beyond its parent must have been refused
    if ((ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) && depth < 16) {
      Walk(h, &ck, depth + 1);
    } else {
      char buf[64];
      LONG want = ck.cksize < sizeof buf ? static_cast<LONG>(ck.cksize) : static_cast<LONG>(sizeof buf);
      if (mmioRead(h, buf, want) != want) std::abort();  // the chunk was checked to be there
    }
    if (mmioAscend(h, &ck, 0) != MMSYSERR_NOERROR) return;
  }
}

// The wave reader's search: the format and the data chunk, with the data read through the buffer.
void FindWave(HMMIO h) {
  MMCKINFO riff{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioSeek(h, 0, SEEK_SET) != 0 || mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
    return;
  MMCKINFO ck{};
  ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return;
  MMIOINFO in{};
  if (mmioGetInfo(h, &in, 0) != MMSYSERR_NOERROR) std::abort();
  volatile char sink = 0;
  for (DWORD left = ck.cksize; left > 0; --left) {
    if (in.pchNext == in.pchEndRead) {
      if (mmioAdvance(h, &in, MMIO_READ) != MMSYSERR_NOERROR || in.pchNext == in.pchEndRead) std::abort();
    }
    sink = *in.pchNext++;
  }
  (void)sink;
  if (mmioSetInfo(h, &in, 0) != MMSYSERR_NOERROR) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<char> copy(data, data + size);
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = copy.empty() ? nullptr : copy.data();
  info.cchBuffer = static_cast<LONG>(copy.size());
  HMMIO h = mmioOpenA(nullptr, &info, copy.empty() ? MMIO_READ | MMIO_ALLOCBUF : MMIO_READ);
  if (!h) return 0;
  Walk(h, nullptr, 0);
  FindWave(h);
  mmioClose(h, 0);
  return 0;
}
