// DDS level skipping on arbitrary bytes. The first byte is the number of levels to skip, the rest the file.
// A cut file must be the input's header with the new size and level count, followed by the input's tail;
// it is then read back as an image.
#include <Engine/Graphics/TextureLoading.h>
#include <d3dx9.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

DWORD Dword(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int count = static_cast<int8_t>(data[0]);  // negative counts too
  const BYTE* file = size > 1 ? data + 1 : nullptr;
  const UINT length = static_cast<UINT>(size - 1);

  std::vector<BYTE> out;
  if (!SkipDdsLevels(file, length, count, &out)) {
    Check(out.empty());
    return 0;
  }
  const UINT kHeader = 128;
  Check(count > 0);
  Check(out.size() > kHeader && out.size() < length);
  // Every header field but height (12), width (16) and the level count (28) as it was.
  Check(std::memcmp(out.data(), file, 12) == 0);
  Check(std::memcmp(out.data() + 20, file + 20, 8) == 0);
  Check(std::memcmp(out.data() + 32, file + 32, kHeader - 32) == 0);
  const DWORD levelsIn = Dword(file + 28), levelsOut = Dword(out.data() + 28);
  Check(levelsOut >= 1 && levelsOut < levelsIn && levelsIn - levelsOut <= static_cast<DWORD>(count));
  // Each side halved per level, never below one texel.
  for (size_t at : {size_t(12), size_t(16)}) {
    const DWORD before = Dword(file + at), after = Dword(out.data() + at);
    Check(after >= 1 && after <= (before > 1 ? before / 2 : 1));
  }
  // The data after the skipped levels, to the end of the file.
  const size_t tail = out.size() - kHeader;
  Check(std::memcmp(out.data() + kHeader, file + length - tail, tail) == 0);

  // The cut file goes on to the image reader, as a texture load would hand it over.
  D3DXIMAGE_INFO info;
  if (SUCCEEDED(D3DXGetImageInfoFromFileInMemory(out.data(), static_cast<UINT>(out.size()), &info)))
    Check(info.Width > 0 && info.Height > 0);
  return 0;
}
