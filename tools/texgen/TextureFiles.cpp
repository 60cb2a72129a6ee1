// File writers of the texture generator; DXT blocks, mip filtering and JPEG come from the platform's
// image library, PNG from libpng.
#include "TextureFiles.h"

#include <png.h>

#include <algorithm>
#include <cctype>

namespace texgen {

namespace {

// Shifting writes the lowest byte first whatever the host's byte order, as DDS needs: 124 becomes
// 7C 00 00 00.
void Put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A name without a dot gives an empty extension, which EncodeTexture rejects. The lambda takes
// unsigned char because tolower is undefined for negative values other than EOF.
std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The io pointer is the output vector that WritePng registers with png_set_write_fn; libpng calls
// this repeatedly, so each piece is appended.
void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void PngFlush(png_structp) {}

}  // namespace

// Builds the whole mip chain first, because the header must state its length, then writes the
// header and the encoded levels. A failure while encoding leaves a partial file in out, so callers
// must use the bytes only on true.
bool WriteDds(const dmimage::Image& image, dmimage::Format format, std::vector<std::uint8_t>* out,
              std::string* error) {
  const bool compressed = dmimage::IsCompressed(format);
  if (!compressed && format != dmimage::fmt::kA8R8G8B8) {
    if (error) *error = "DDS files are written as DXT1, DXT5 or A8R8G8B8";
    return false;
  }
  std::vector<dmimage::Image> chain = {image};
  // The || keeps a non-square picture going until its longer side has also reached 1. A 1x1
  // picture skips the loop and has a single level.
  while (chain.back().width > 1 || chain.back().height > 1) {
    dmimage::Image next;
    if (dmimage::NextMip(chain.back(), dmimage::kFilterBox, &next) != dmimage::Status::kOk) {
      if (error) *error = "mip level failed";
      return false;
    }
    chain.push_back(std::move(next));
  }
  out->clear();
  // The magic and the 124-byte header take 128 bytes, or 32 calls of Put32, before the first
  // texel. Readers find fields by offset, so no call may be added, dropped or moved.
  Put32(out, 0x20534444);  // "DDS "
  Put32(out, 124);
  // Caps, height, width, pixel format, mip count and the linear size (compressed) or pitch.
  Put32(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | (compressed ? 0x80000 : 0x8));
  Put32(out, image.height);
  Put32(out, image.width);
  Put32(out, compressed ? static_cast<std::uint32_t>(dmimage::SurfaceBytes(format, image.width, image.height))
                        : static_cast<std::uint32_t>(dmimage::RowPitch(format, image.width)));
  Put32(out, 0);  // depth
  Put32(out, static_cast<std::uint32_t>(chain.size()));
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  Put32(out, 32);
  // Both branches write seven values after the size field, which keeps the fields that follow at
  // the same offsets.
  if (compressed) {
    Put32(out, 0x4);
    // The format value itself goes into the four-character-code field, so the compressed formats'
    // constants must equal their codes.
    Put32(out, format);
    for (int i = 0; i < 5; ++i) Put32(out, 0);
  } else {
    Put32(out, 0x41);
    Put32(out, 0);
    Put32(out, 32);
    // These are the red, green, blue and alpha masks of a little-endian 32-bit texel, whose bytes
    // therefore lie in the order B, G, R, A.
    Put32(out, 0x00FF0000);
    Put32(out, 0x0000FF00);
    Put32(out, 0x000000FF);
    Put32(out, 0xFF000000);
  }
  Put32(out, 0x1000 | 0x400000 | 0x8);  // texture, mip map, complex
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  // Levels follow one another from largest to smallest with no padding between them.
  for (const dmimage::Image& level : chain) {
    dmimage::Surface surface;
    if (dmimage::RgbaToSurface(level, format, false, &surface) != dmimage::Status::kOk) {
      if (error) *error = "texel encoding failed";
      return false;
    }
    out->insert(out->end(), surface.data.begin(), surface.data.end());
  }
  return true;
}

bool WritePng(const dmimage::Image& image, std::vector<std::uint8_t>* out, std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    if (error) *error = "libpng could not start";
    return false;
  }
  out->clear();
  // The row table is built before setjmp because a libpng error jumps back there without running
  // destructors; declared here, it is still released by the normal return.
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.Row(y));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (error) *error = "PNG encoding failed";
    return false;
  }
  png_set_write_fn(png, out, PngWrite, PngFlush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The header is 18 zeroed bytes with a few filled in; width and height are 16-bit, low byte first,
// which the 2048 limit in Generate fits easily.
void WriteTga(const dmimage::Image& image, std::vector<std::uint8_t>* out) {
  out->assign(18, 0);
  (*out)[2] = 2;  // true colour
  (*out)[12] = static_cast<std::uint8_t>(image.width);
  (*out)[13] = static_cast<std::uint8_t>(image.width >> 8);
  (*out)[14] = static_cast<std::uint8_t>(image.height);
  (*out)[15] = static_cast<std::uint8_t>(image.height >> 8);
  (*out)[16] = 32;
  (*out)[17] = 0x28;  // eight alpha bits, rows top-down
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.At(x, y);
      // TGA stores blue first, so red and blue trade places.
      out->insert(out->end(), {p[2], p[1], p[0], p[3]});
    }
  }
}

// The extension picks the writer regardless of case, but format is matched exactly: "DXT5" is
// refused. Only DDS reads format, with empty meaning dxt1, and only JPEG reads quality.
bool EncodeTexture(const dmimage::Image& image, const std::string& name, const std::string& format,
                   int quality, std::vector<std::uint8_t>* out, std::string* error) {
  const std::string ext = Extension(name);
  if (ext == "dds") {
    dmimage::Format f;
    if (format == "dxt1" || format.empty()) {
      f = dmimage::fmt::kDXT1;
    } else if (format == "dxt5") {
      f = dmimage::fmt::kDXT5;
    } else if (format == "argb") {
      f = dmimage::fmt::kA8R8G8B8;
    } else {
      if (error) *error = name + ": DDS format must be dxt1, dxt5 or argb";
      return false;
    }
    return WriteDds(image, f, out, error);
  }
  if (ext == "png") return WritePng(image, out, error);
  if (ext == "tga") {
    WriteTga(image, out);
    return true;
  }
  if (ext == "jpg" || ext == "jpeg") {
    // Quality outside the range is pulled in rather than refused: 0 encodes as 1 and 250 as 100.
    if (dmimage::WriteJpeg(image, std::clamp(quality, 1, 100), out) != dmimage::Status::kOk) {
      if (error) *error = name + ": JPEG encoding failed";
      return false;
    }
    return true;
  }
  if (error) *error = name + ": the file type must be .dds, .png, .jpg or .tga";
  return false;
}

}  // namespace texgen
