// The Ogg Vorbis reader on any input, from a file and from memory through its own callbacks: it opens and
// decodes the whole stream, or refuses it, and never reads outside the input.
#include <Engine/D3DApplication/SoundRead.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void Decode(CSoundRead& reader) {
  std::vector<BYTE> buffer(40960);
  for (int i = 0; i < 256; ++i) {
    unsigned got = 0;
    if (FAILED(reader.Read(static_cast<unsigned>(buffer.size()), buffer.data(), &got)) || got == 0) break;
    if (got > buffer.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/dm-fuzz-ogg-" + std::to_string(getpid()) + ".ogg";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    COggSoundRead reader;
    if (SUCCEEDED(reader.Open(0, path.c_str()))) {
      Decode(reader);
      reader.Reset();
      Decode(reader);
    }
    reader.Close();
  }
  std::remove(path.c_str());

  // The memory source over a block of exactly the input's size.
  std::unique_ptr<BYTE[]> copy(new BYTE[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  COggSoundRead::MemorySource source = {copy.get(), static_cast<DWORD>(size), 0};
  ov_callbacks callbacks = {COggSoundRead::MemoryRead, COggSoundRead::MemorySeek, COggSoundRead::MemoryClose,
                            COggSoundRead::MemoryTell};
  OggVorbis_File vf;
  if (ov_open_callbacks(&source, &vf, NULL, 0, callbacks) == 0) {
    char pcm[4096];
    int section = 0;
    for (int i = 0; i < 4096; ++i) {
      long got = ov_read(&vf, pcm, sizeof(pcm), 0, 2, 1, &section);
      if (got == 0) break;
      if (source.position > source.size) std::abort();
    }
    ov_pcm_seek(&vf, 0);
    ov_clear(&vf);
  }
  return 0;
}
