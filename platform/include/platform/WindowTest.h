// Test controls of the window manager: whether it runs on an X server or headless, input injection that
// takes the same path as input from the X server, and the headless screen.
#pragma once

#include <windows.h>

namespace dmplat {

// True when no X display could be opened (no DISPLAY, or DUSKMIRE_HEADLESS=1) and windows exist as
// objects only.
bool WindowTestHeadless();

// Keyboard input as if typed: the key state changes and the focused window's thread receives the key
// messages. `vk` may be side-specific (VK_LSHIFT ...); `text` is the character the key gives (0: the
// layer's US layout decides).
void WindowTestKey(int vk, bool down, char text = 0);

// Mouse input at a screen position: the window under it (or the capture) receives the messages, and
// DirectInput sees the movement. Buttons: 1 left, 2 middle, 3 right; 4 and 5 turn the wheel up and down.
void WindowTestMouseMove(int x, int y);
void WindowTestMouseButton(int button, bool down);

// Moves the focus away from every window of the process, as when another program is activated.
void WindowTestFocusOther();

// What the layer does when it sees that the system woke from a suspend: WM_POWERBROADCAST with
// PBT_APMRESUMEAUTOMATIC, then PBT_APMRESUMESUSPEND, to every top-level window.
void WindowTestSystemResumed();

// Size and refresh rate of the one headless monitor (default 1024 x 768 at 60 Hz).
void WindowTestSetHeadlessScreen(int width, int height, int hz);

}  // namespace dmplat
