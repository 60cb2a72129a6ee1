// The screen side of DirectDraw: the screen's pixel format, reading and writing the screen for the
// primary surface, and the overlay window that shows an overlay's front buffer over the screen pixels
// that hold the destination key.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace dmplat::ddraw {

struct ScreenFormat {
  int width = 0;
  int height = 0;
  DWORD bits = 32;  // bits per pixel of the screen's images: 16 or 32
  DWORD red = 0x00FF0000;
  DWORD green = 0x0000FF00;
  DWORD blue = 0x000000FF;
};

// The screen's format and size; false headless (then the headless screen in X8R8G8B8).
bool QueryScreen(ScreenFormat* format);

// Pixels of a rectangle of the screen as the screen holds them (pitch = width × bytes per pixel), and
// back. False headless.
bool ReadScreen(const RECT& rect, const ScreenFormat& format, std::vector<BYTE>* pixels);
bool WriteScreen(const RECT& rect, const ScreenFormat& format, const std::vector<BYTE>& pixels);

// An overlay on the screen: an X window just above the desktop's own windows, shaped to the pixels of
// the destination rectangle whose value (in the screen's format) lies in the key range. The shape is
// taken from the screen when the overlay is shown and again whenever the desktop changes (its colour, or
// a write through the primary surface).
class OverlayWindow {
 public:
  OverlayWindow();
  ~OverlayWindow();
  OverlayWindow(const OverlayWindow&) = delete;
  OverlayWindow& operator=(const OverlayWindow&) = delete;

  // False headless.
  bool Show(const RECT& dest, bool keyed, DWORD keyLow, DWORD keyHigh);
  void Hide();
  bool Shown() const;
  // One frame of packed YUV 4:2:2 ("UYVY" or "YUY2"), its source rectangle scaled to the destination.
  void Present(const BYTE* pixels, LONG pitch, DWORD fourCC, const RECT& source);

 public:
  struct State;  // the window's state, shared with the X event thread

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dmplat::ddraw
