// Every image decoder behind one entry point: the file is recognised by its content, then each
// surface is converted to RGBA and the first one resized and compressed as a texture load would.
#include <cstddef>
#include <cstdint>

#include "d3dx9/image/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dmimage::LoadedFile file;
  if (dmimage::LoadFile(data, size, &file) != dmimage::Status::kOk) return 0;
  dmimage::Image first;
  for (const auto& face : file.faces) {
    for (const auto& surface : face) {
      dmimage::Image image;
      if (dmimage::SurfaceToRgba(surface, &image) != dmimage::Status::kOk) continue;
      if (first.width == 0) first = std::move(image);
    }
  }
  // Keep the follow-up work small so the fuzzer spends its time in the decoders.
  if (first.width == 0 || static_cast<std::uint64_t>(first.width) * first.height > 256 * 256) return 0;
  dmimage::Image resized;
  if (dmimage::Resize(first, first.width / 2 + 1, first.height / 2 + 1,
                      dmimage::kFilterTriangle | dmimage::kFilterDither, &resized) == dmimage::Status::kOk) {
    dmimage::Surface dxt;
    dmimage::RgbaToSurface(resized, dmimage::fmt::kDXT5, false, &dxt);
  }
  return 0;
}
