// JPEG through libjpeg-turbo, reading and writing. The library's fatal errors jump back to us;
// data that ends before the image does is a failure, not a grey tail.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "d3dx9/image/Image.h"

namespace dmimage {
namespace {

// Bounds the work a progressive file of many tiny scans can cause.
constexpr int kMaxScans = 1000;

// pub has to stay the first member: libjpeg holds only a pointer to it in cinfo->err, and
// ErrorExit casts that pointer back to reach jump.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, so this jumps to the setjmp stored last in the job.
// The frames it skips must hold no objects with destructors.
void ErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void OutputMessage(j_common_ptr) {}

// pub comes first here too, because the callbacks cast cinfo->src back to Source. eoi is a member
// since libjpeg reads those bytes after FillInput has returned.
struct Source {
  jpeg_source_mgr pub;
  const std::uint8_t* data;
  std::size_t size;
  bool endedEarly;
  JOCTET eoi[2];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// Supplies a made-up end-of-image marker so that libjpeg winds down. Returning TRUE means input
// never suspends; endedEarly is what later turns the result into kInvalidData.
boolean FillInput(j_decompress_ptr cinfo) {
  // Everything was handed over at the start, so a request for more means the data ended early.
  Source* src = reinterpret_cast<Source*>(cinfo->src);
  src->endedEarly = true;
  src->eoi[0] = 0xFF;
  src->eoi[1] = JPEG_EOI;
  src->pub.next_input_byte = src->eoi;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  Source* src = reinterpret_cast<Source*>(cinfo->src);
  if (count <= 0) return;
  // A skip past the end, say 10 bytes with 4 left, drops the rest and goes through FillInput, so a
  // cut-off segment is flagged like any other short read.
  if (static_cast<std::size_t>(count) > src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    FillInput(cinfo);
    return;
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

// Called by libjpeg as it works through the scans. Leaving through ErrorExit while status is still
// kOk makes RunDecode report kInvalidData.
void Progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    ErrorExit(cinfo);
}

struct DecodeJob {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  Source src;
  jpeg_progress_mgr progress;
  Image* out;
  Status status;
  bool cmyk;
};

void RunDecode(DecodeJob* job) {
  jpeg_decompress_struct* c = &job->cinfo;
  // Replaces the jump target set in DecodeJpeg, so errors from here on land in this frame. Any
  // library error counts as invalid data unless a status was already set.
  if (setjmp(job->err.jump)) {
    if (job->status == Status::kOk) job->status = Status::kInvalidData;
    return;
  }
  jpeg_read_header(c, TRUE);
  if (!SizeAcceptable(c->image_width, c->image_height)) {
    job->status = Status::kInvalidData;
    return;
  }
  // libjpeg turns YCCK into CMYK but not CMYK into RGB, so both arrive as four ink channels and
  // DecodeJpeg converts them afterwards. Everything else comes out as RGBA with alpha 255.
  job->cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(c);
  // Rows are written straight into the image, which has four bytes per pixel, so the component
  // count must be confirmed before any scanline is read.
  if (c->output_components != 4 || !job->out->Allocate(c->output_width, c->output_height)) {
    job->status = c->output_components != 4 ? Status::kInvalidData : Status::kOutOfMemory;
    return;
  }
  while (c->output_scanline < c->output_height) {
    JSAMPROW row = job->out->Row(c->output_scanline);
    if (jpeg_read_scanlines(c, &row, 1) != 1) {
      job->status = Status::kInvalidData;
      return;
    }
    // Checked after each row, so a truncated file stops here and the filler rows libjpeg would
    // invent are never accepted.
    if (job->src.endedEarly) {
      job->status = Status::kInvalidData;
      return;
    }
  }
  jpeg_finish_decompress(c);
}

}  // namespace

Status DecodeJpeg(const std::uint8_t* data, std::size_t size, Image* out, Format* format) {
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return Status::kInvalidData;
  DecodeJob* job = new (std::nothrow) DecodeJob();
  if (!job) return Status::kOutOfMemory;
  job->out = out;
  job->status = Status::kOk;
  // The error manager must be in place before jpeg_create_decompress, which can already fail. That
  // call clears the rest of cinfo, so src and progress are attached only after it.
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = ErrorExit;
  job->err.pub.output_message = OutputMessage;
  Status status = Status::kOk;
  if (setjmp(job->err.jump)) {
    status = Status::kOutOfMemory;  // only creation can fail here
  } else {
    jpeg_create_decompress(&job->cinfo);
    job->src.pub.init_source = InitSource;
    job->src.pub.fill_input_buffer = FillInput;
    job->src.pub.skip_input_data = SkipInput;
    job->src.pub.resync_to_restart = jpeg_resync_to_restart;
    job->src.pub.term_source = TermSource;
    job->src.pub.next_input_byte = data;
    job->src.pub.bytes_in_buffer = size;
    job->src.data = data;
    job->src.size = size;
    job->cinfo.src = &job->src.pub;
    job->progress.progress_monitor = Progress;
    job->cinfo.progress = &job->progress;
    RunDecode(job);
    status = job->status;
    // Catches data that runs out after the last row, while jpeg_finish_decompress is still looking
    // for the end marker.
    if (status == Status::kOk && job->src.endedEarly) status = Status::kInvalidData;
  }
  jpeg_destroy_decompress(&job->cinfo);
  if (status == Status::kOk && job->cmyk) {
    // Inverted CMYK as Adobe writes it: each stored value is 255 - ink.
    for (std::size_t i = 0; i < out->rgba.size(); i += 4) {
      std::uint8_t* p = &out->rgba[i];
      const int k = p[3];
      // With ink stored inverted, the product of colour and black gives the RGB value: 128 with k
      // 200 becomes 128 * 200 / 255 = 100, and k 0 gives black. k is saved first because p[3] then
      // becomes alpha.
      p[0] = static_cast<std::uint8_t>(p[0] * k / 255);
      p[1] = static_cast<std::uint8_t>(p[1] * k / 255);
      p[2] = static_cast<std::uint8_t>(p[2] * k / 255);
      p[3] = 255;
    }
  }
  delete job;
  if (status != Status::kOk) {
    *out = Image();
    return status;
  }
  *format = fmt::kX8R8G8B8;
  return Status::kOk;
}

namespace {

struct EncodeJob {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  unsigned char* buffer;
  unsigned long size;
  const Image* image;
  int quality;
};

// Returns false on any libjpeg error. The setjmp comes before creation so that a failure there is
// caught as well.
bool RunEncode(EncodeJob* job) {
  jpeg_compress_struct* c = &job->cinfo;
  if (setjmp(job->err.jump)) return false;
  jpeg_create_compress(c);
  jpeg_mem_dest(c, &job->buffer, &job->size);
  c->image_width = job->image->width;
  c->image_height = job->image->height;
  c->input_components = 4;
  c->in_color_space = JCS_EXT_RGBA;
  // The defaults depend on in_color_space, so that is set first; they also choose a quality, so
  // jpeg_set_quality has to follow.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, job->quality, TRUE);
  jpeg_start_compress(c, TRUE);
  while (c->next_scanline < c->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(job->image->Row(c->next_scanline));
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace

Status WriteJpeg(const Image& image, int quality, std::vector<std::uint8_t>* out) {
  // 65500 is libjpeg's own edge limit. Testing it here yields kInvalidCall, whereas a failure
  // inside RunEncode is reported as kOutOfMemory.
  if (image.width == 0 || image.height == 0 || image.width > 65500 || image.height > 65500)
    return Status::kInvalidCall;
  EncodeJob* job = new (std::nothrow) EncodeJob();
  if (!job) return Status::kOutOfMemory;
  job->image = &image;
  job->quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  job->cinfo.err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = ErrorExit;
  job->err.pub.output_message = OutputMessage;
  const bool ok = RunEncode(job);
  jpeg_destroy_compress(&job->cinfo);
  Status status = Status::kOk;
  if (ok && job->buffer) {
    try {
      out->assign(job->buffer, job->buffer + job->size);
    } catch (const std::bad_alloc&) {
      status = Status::kOutOfMemory;
    }
  } else {
    status = Status::kOutOfMemory;
  }
  std::free(job->buffer);
  delete job;
  return status;
}

}  // namespace dmimage
