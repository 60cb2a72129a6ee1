// The shell tests' own Xvfb (800 x 600, the depth from DM_SHELL_DEPTH, 24 unless set), started before the
// first test and ended with the program; screen pixels read back; clicks and keys through XTest; and a
// small system-tray host of our own (the freedesktop tray protocol with XEmbed docking).
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace shelltest {

Display* TestDisplay();

#define REQUIRE_X()                                              \
  do {                                                           \
    if (!shelltest::TestDisplay()) {                             \
      GTEST_SKIP() << "Xvfb is not installed: no X server test"; \
    }                                                            \
  } while (0)

// Dispatches this thread's messages until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000);
void PumpFor(int ms);
void SyncX();

struct Rgb {
  int r = 0, g = 0, b = 0;
};
// A pixel of the screen as shown (8-bit channels, scaled up from a 16-bit screen's 5 and 6 bits).
Rgb ScreenPixel(int x, int y);
// Expects a screen pixel within `tolerance` of each channel; `what` names it in a failure.
void ExpectScreenPixel(int x, int y, Rgb want, int tolerance, const char* what);
// A window that fills its client area with one colour; shown (SW_SHOWNA for a child) when the style has
// WS_VISIBLE.
HWND PaintedWindow(DWORD style, DWORD exStyle, const RECT& rect, HWND parent, COLORREF colour);
// The screen saved as "<name>" in the build folder, for people to look at.
bool SaveScreenPng(const char* name);

void ClickAt(int x, int y, unsigned button = 1);
void TapKey(unsigned long keysym);

// A notification area: owns "_NET_SYSTEM_TRAY_S0", announces itself, docks icons into its panel at the
// top right of the screen and collects balloon messages. Its own connection and thread.
class TrayHost {
 public:
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Waits for the nth docked icon (0 first); gives its X window.
  bool WaitIcon(std::size_t index, unsigned long* window, int timeoutMs = 3000);
  // Waits for a complete balloon message.
  bool WaitBalloon(std::string* text, long* timeoutMs, int waitMs = 3000);
  // Waits until the icon's window is gone (destroyed or taken out of the panel).
  bool WaitGone(unsigned long window, int timeoutMs = 3000);
  std::string IconName(unsigned long window);
  // Screen position of the middle of a docked icon.
  POINT IconCentre(unsigned long window);

 private:
  void Run();

  Display* display_ = nullptr;
  unsigned long panel_ = 0;
  bool stop_ = false;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<unsigned long> icons_;
  std::vector<unsigned long> gone_;
  std::vector<std::pair<std::string, long>> balloons_;
};

}  // namespace shelltest
