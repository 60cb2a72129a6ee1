// The WAVE sound reader on any input: it opens and reads the whole sound, or refuses the file; it never
// reads past the data and never reports more data than it delivers.
#include <Engine/D3DApplication/SoundRead.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/dm-fuzz-wav-" + std::to_string(getpid()) + ".wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  CWaveSoundRead reader;
  if (SUCCEEDED(reader.Open(0, path.c_str()))) {
    DWORD announced = reader.GetSize();
    if (announced > size) std::abort();  // the data chunk lies inside the file
    std::vector<BYTE> buffer(4096);
    DWORD total = 0;
    for (int i = 0; i < 4096; ++i) {
      unsigned got = 0;
      if (FAILED(reader.Read(static_cast<unsigned>(buffer.size()), buffer.data(), &got)) || got == 0) break;
      total += got;
    }
    if (total > announced) std::abort();
    reader.Reset();
    reader.Close();
  }
  std::remove(path.c_str());
  return 0;
}
