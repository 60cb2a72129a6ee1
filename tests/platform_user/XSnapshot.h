// A window's pixels read from the X server with the test's own connection, and saved as PNG for people to
// look at.
#pragma once

#include <string>

typedef struct _XImage XImage;

namespace usertest {

struct Pixel {
  int r, g, b;
};

class Snapshot {
 public:
  explicit Snapshot(unsigned long xwindow);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  bool ok() const { return image_ != nullptr; }
  int width() const;
  int height() const;
  Pixel at(int x, int y) const;
  bool SavePng(const std::string& path) const;

 private:
  XImage* image_ = nullptr;
};

// "<name>" in the build folder, beside the test prefix.
std::string BuildFolderFile(const char* name);

}  // namespace usertest
