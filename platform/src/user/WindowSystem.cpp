// The window layer's face towards the rest of the platform layer: the X display and window of a window,
// change listeners, and the test controls.
#include "platform/WindowSystem.h"

#include <X11/Xlib.h>

#include "platform/WindowTest.h"
#include "user/UserInternal.h"

namespace dmplat {

namespace {

// Has its own mutex, so registering or removing a listener does not involve the window state's
// lock.
struct Listeners {
  std::mutex m;
  int next = 1;
  std::map<int, std::function<void(HWND, WindowEvent)>> list;
};

Listeners& L() {
  // Allocated once and not freed, so it can still be used while static objects are being
  // destroyed.
  static Listeners* l = new Listeners;
  return *l;
}

}  // namespace

Display* WindowSystemDisplay() {
  std::lock_guard<std::mutex> lock(user::S().m);
  return user::DisplayLocked();
}

unsigned long WindowSystemXWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(user::S().m);
  user::WindowPtr w = user::FindLocked(hwnd);
  return w ? w->xwindow : 0;
}

int AddWindowListener(std::function<void(HWND, WindowEvent)> listener) {
  std::lock_guard<std::mutex> lock(L().m);
  // Ids start at 1 and are not reused; the map's order by id is therefore the order of
  // registration.
  int id = L().next++;
  L().list[id] = std::move(listener);
  return id;
}

void RemoveWindowListener(int id) {
  std::lock_guard<std::mutex> lock(L().m);
  L().list.erase(id);
}

bool WindowTestHeadless() {
  return WindowSystemDisplay() == nullptr;
}

void WindowTestKey(int vk, bool down, char text) {
  user::KeyInput(vk, down, text, false);
}

void WindowTestMouseMove(int x, int y) {
  POINT before;
  {
    std::lock_guard<std::mutex> lock(user::S().m);
    // The old position is read before MotionInput gets the new one, since relative motion is their
    // difference: from (100,100) to (110,95) gives (10,-5).
    before = user::S().cursor;
  }
  user::DirectInputMouseMotion(x - before.x, y - before.y, 0);
  user::MotionInput(POINT{x, y});
}

void WindowTestMouseButton(int button, bool down) {
  POINT at;
  {
    std::lock_guard<std::mutex> lock(user::S().m);
    at = user::S().cursor;
  }
  if (button == 4 || button == 5) {
    // Buttons 4 and 5 are the wheel, one notch up or down. The press alone counts, or each notch
    // would be reported twice.
    if (down) user::DirectInputMouseMotion(0, 0, button == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
  } else if (button >= 1 && button <= 3) {
    // X numbers the buttons left, middle, right; DirectInput numbers them left, right, middle. So
    // 2 maps to 2 and 3 maps to 1.
    static const int kIndex[4] = {0, 0, 2, 1};
    user::DirectInputMouseButton(kIndex[button], down);
  }
  user::ButtonInput(button, down, at);
}

void WindowTestFocusOther() {
  HWND active;
  {
    std::lock_guard<std::mutex> lock(user::S().m);
    active = user::S().active;
    if (Display* d = user::DisplayLocked()) {
      XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
      XFlush(d);
    }
  }
  // Runs after the lock is released, with the handle copied out above.
  if (active) user::RunOnOwner(active, [] { user::DeactivateApp(); });
}

void WindowTestSetHeadlessScreen(int width, int height, int hz) {
  std::lock_guard<std::mutex> lock(user::S().m);
  // Has no effect when there is a real display. Sizes or rates of zero or less fall back to 1024
  // by 768 at 60 Hz.
  if (user::DisplayLocked()) return;
  user::S().screenW = width > 0 ? width : 1024;
  user::S().screenH = height > 0 ? height : 768;
  user::S().screenHz = hz > 0 ? hz : 60;
}

}  // namespace dmplat

namespace dmplat::user {

void NotifyWindowEvent(HWND hwnd, int kind) {
  std::vector<std::function<void(HWND, WindowEvent)>> calls;
  {
    std::lock_guard<std::mutex> lock(L().m);
    // The callbacks are copied so that they run without the lock and may add or remove listeners
    // themselves. One removed after the copy can still receive this event.
    for (auto& e : L().list) calls.push_back(e.second);
  }
  for (auto& c : calls) c(hwnd, static_cast<WindowEvent>(kind));
}

}  // namespace dmplat::user
