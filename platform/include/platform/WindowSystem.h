// What the rest of the platform layer (the Direct3D 9 back end) needs of a window: the X display and the
// X window of its client area, and word when the window is resized, shown, hidden or loses the focus.
#pragma once

#include <windows.h>

#include <functional>

typedef struct _XDisplay Display;

namespace dmplat {

// The process's connection to the X server; null when the layer runs headless.
Display* WindowSystemDisplay();

// The X window of a window's client area (0 headless, or when hwnd is not a window of this process).
unsigned long WindowSystemXWindow(HWND hwnd);

enum class WindowEvent { Resized = 1, FocusLost = 2, FocusGained = 3, Shown = 4, Hidden = 5, Destroyed = 6 };

// Called on the window's thread, after the window's own messages for the change. Returns an id for
// RemoveWindowListener.
int AddWindowListener(std::function<void(HWND, WindowEvent)> listener);
void RemoveWindowListener(int id);

}  // namespace dmplat
