/*
 * Copies a window's pixels out of the X server once, in the constructor, and serves later reads
 * from that copy, so drawing done afterwards does not show in it. When there is no connection or
 * the window cannot be read, the image stays null and ok() is false; sizes, pixels and SavePng may
 * be used only after ok() has been checked. SavePng goes through at() for each pixel, so the file
 * and the tests see the same colours.
 */
#include "XSnapshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "XServer.h"

namespace usertest {

Snapshot::Snapshot(unsigned long xwindow) {
  SyncX();
  XWindowAttributes a;
  if (!TestDisplay() || !XGetWindowAttributes(TestDisplay(), xwindow, &a)) return;
  image_ = XGetImage(TestDisplay(), xwindow, 0, 0, static_cast<unsigned>(a.width),
                     static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
}

Snapshot::~Snapshot() {
  if (image_) XDestroyImage(image_);
}

int Snapshot::width() const {
  return image_->width;
}

int Snapshot::height() const {
  return image_->height;
}

Pixel Snapshot::at(int x, int y) const {
  // Unpacks 0xRRGGBB: 0x406080 becomes r = 64, g = 96, b = 128.
  unsigned long p = XGetPixel(image_, x, y);
  return Pixel{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
               static_cast<int>(p & 0xFF)};
}

bool Snapshot::SavePng(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width()), static_cast<png_uint_32>(height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width()) * 3);
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      Pixel p = at(x, y);
      row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(p.r);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(p.g);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(p.b);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // fclose writes out what is still buffered, so a full disk can show up only here.
  return std::fclose(f) == 0;
}

// With DM_TEST_PREFIX=/b/prefix, "a.png" becomes "/b/prefix/../a.png"; without it, "./../a.png".
std::string BuildFolderFile(const char* name) {
  const char* prefix = std::getenv("DM_TEST_PREFIX");
  return std::string(prefix ? prefix : ".") + "/../" + name;
}

}  // namespace usertest
