// PNG through libpng: every colour type and bit depth to 8-bit RGBA. libpng reports errors by
// calling our handler, which jumps back to the decoder; nothing here ends the process.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "d3dx9/image/Image.h"

namespace dmimage {
namespace {

// Read cursor and results shared by Run and ReadData. at never exceeds size, which keeps size - at
// from wrapping.
struct PngJob {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  Image* out;
  Format format;
  Status status;
};

// Compares against what is left instead of adding n to at, so a huge n cannot overflow. png_error
// does not return, so the copy runs only when the bytes exist.
void ReadData(png_structp png, png_bytep dst, png_size_t n) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->size - job->at < n) png_error(png, "image data ends early");
  std::memcpy(dst, job->data + job->at, n);
  job->at += n;
}

void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Reads the image into job->out; the caller owns every object, so a jump from libpng skips no
// destructor.
void Run(png_structp png, png_infop info, PngJob* job) {
  // Every libpng error raised below resumes here. Results live in the job, not in locals, so they
  // are still valid after the jump.
  if (setjmp(png_jmpbuf(png))) {
    if (job->status == Status::kOk) job->status = Status::kInvalidData;
    return;
  }
  png_set_read_fn(png, job, ReadData);
  // Set before the header is read so that libpng itself refuses oversized edges. The edge limit
  // alone would still admit 16384 x 16384, four times kMaxPixels, hence the SizeAcceptable test
  // below.
  png_set_user_limits(png, kMaxEdge, kMaxEdge);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info), colour = png_get_color_type(png, info);
  if (!SizeAcceptable(width, height)) {
    job->status = Status::kInvalidData;
    return;
  }
  // The reported format describes the file, not the decoded pixels, so it is chosen before the
  // transformations are requested.
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
      job->format = transparency ? fmt::kA8L8 : fmt::kL8;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      job->format = fmt::kA8L8;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      job->format = fmt::kP8;
      break;
    case PNG_COLOR_TYPE_RGB:
      job->format = transparency ? fmt::kA8R8G8B8 : fmt::kX8R8G8B8;
      break;
    default:
      job->format = fmt::kA8R8G8B8;
      break;
  }
  // Together these requests bring every colour type to four 8-bit channels. A 2-bit grey value of
  // 2 without transparency becomes 170, 170, 170, 255; the filler supplies that 255 only where no
  // alpha exists.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Must precede png_read_update_info, which then recomputes the row size for all requested
  // transformations. The check after it guards the row writes into the image.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
    job->status = Status::kInvalidData;
    return;
  }
  if (!job->out->Allocate(width, height)) {
    job->status = Status::kOutOfMemory;
    return;
  }
  // An interlaced file takes several passes over the same rows, each adding pixels to what earlier
  // ones left there, so the rows must stay untouched between passes.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, job->out->Row(y), nullptr);
  // Reads on to the end chunk, so a file cut off after its pixels is rejected too.
  png_read_end(png, nullptr);
}

}  // namespace

Status DecodePng(const std::uint8_t* data, std::size_t size, Image* out, Format* format) {
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return Status::kInvalidData;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return Status::kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Status::kOutOfMemory;
  }
  // The cursor starts at 0 although the signature was already compared, because libpng reads those
  // eight bytes again itself.
  PngJob job{data, size, 0, out, fmt::kUnknown, Status::kOk};
  Run(png, info, &job);
  png_destroy_read_struct(&png, &info, nullptr);
  if (job.status != Status::kOk) {
    *out = Image();
    return job.status;
  }
  *format = job.format;
  return Status::kOk;
}

}  // namespace dmimage
