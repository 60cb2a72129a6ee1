// Image files recognised by their first bytes (Targa, which has none, by a plausible header).
#include <cstring>

#include "d3dx9/image/Image.h"

namespace dmimage {

// Picks a decoder from a file's leading bytes and returns the result as faces of surfaces.
// DecodeDds fills `out` itself, with its own levels and format, while the other decoders yield one
// RGBA image that becomes a single surface. ReadInfo runs the same full load and keeps only the
// description.
Status LoadFile(const std::uint8_t* data, std::size_t size, LoadedFile* out) {
  *out = LoadedFile();
  if (!data || size == 0) return Status::kInvalidData;
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0) return DecodeDds(data, size, out);
  Image image;
  Format format = fmt::kUnknown;
  Status status;
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
    out->info.type = FileType::kPng;
    status = DecodePng(data, size, &image, &format);
  } else if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    out->info.type = FileType::kJpg;
    status = DecodeJpeg(data, size, &image, &format);
  } else if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    out->info.type = FileType::kBmp;
    status = DecodeBmp(data, size, &image, &format);
  } else if (LooksLikeTga(data, size)) {
    // Tried last, since a header that is merely plausible could also fit a file with a real
    // signature.
    out->info.type = FileType::kTga;
    status = DecodeTga(data, size, &image, &format);
  } else {
    return Status::kInvalidData;
  }
  if (status != Status::kOk) {
    *out = LoadedFile();
    return status;
  }
  out->info.width = image.width;
  out->info.height = image.height;
  out->info.mipLevels = 1;
  out->info.cube = false;
  out->info.format = format;
  Surface surface;
  surface.width = image.width;
  surface.height = image.height;
  // The surface is described by its converted pixels, R, G, B, A in memory, while `info.format`
  // keeps what the decoder reported.
  surface.format = fmt::kA8B8G8R8;
  surface.pitch = static_cast<std::size_t>(image.width) * 4;
  surface.data = std::move(image.rgba);
  out->faces.resize(1);
  out->faces[0].push_back(std::move(surface));
  return Status::kOk;
}

Status ReadInfo(const std::uint8_t* data, std::size_t size, FileInfo* info) {
  LoadedFile file;
  const Status status = LoadFile(data, size, &file);
  // On failure the caller's `info` stays as it was.
  if (status == Status::kOk) *info = file.info;
  return status;
}

}  // namespace dmimage
