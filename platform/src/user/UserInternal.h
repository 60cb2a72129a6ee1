// State of the window manager shared by its sources: classes, windows, per-thread queues and timers,
// the input state, and the link to the X server (null when headless). One mutex guards all of it; it is
// never held while a window procedure runs.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace dmplat::user {

using Clock = std::chrono::steady_clock;

struct WindowClass {
  std::string name;  // as registered
  WNDCLASSEXA info{};
  ATOM atom = 0;
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> cls;
  DWORD style = 0;
  DWORD exStyle = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  std::vector<BYTE> extra;
  HWND parent = nullptr;  // null for top-level windows
  HWND owner = nullptr;
  std::vector<HWND> children;  // top of the z-order first
  RECT rect{};                 // window rectangle: screen for top-level windows, parent client otherwise
  RECT inset{};                // frame widths: client = rect shrunk by these
  std::string text;
  DWORD threadId = 0;
  bool created = false;  // WM_NCCREATE done
  bool destroying = false;
  bool minimized = false;
  bool maximized = false;
  RECT restore{};
  bool updatePending = false;
  bool erasePending = false;
  RECT update{};  // client coordinates
  HICON icons[2] = {nullptr, nullptr};
  unsigned long xwindow = 0;  // X window of the client area (0 headless)
  bool xmapped = false;
  bool layeredSet = false;  // SetLayeredWindowAttributes was called
  COLORREF layeredKey = 0;
  BYTE layeredAlpha = 255;
  DWORD layeredFlags = 0;
  bool desktop = false;       // one of the desktop's own windows: below all others, local to the process
  bool focusPending = false;  // activated before its X window was mapped
  std::vector<DWORD> pixels;  // headless client surface, 0x00RRGGBB rows
  int pixelsW = 0;
  int pixelsH = 0;
  RECT clientRect() const {
    return RECT{0, 0, (rect.right - rect.left) - inset.left - inset.right,
                (rect.bottom - rect.top) - inset.top - inset.bottom};
  }
};
using WindowPtr = std::shared_ptr<Window>;

// A message sent to a window of another thread; the sender waits for `done`.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<void()> call;  // instead of a message: work to run on the receiving thread
  std::function<void(LRESULT)> reply;
  bool done = false;
  bool abandoned = false;
  LRESULT result = 0;
};
using SentPtr = std::shared_ptr<SentMessage>;

struct QueuedMessage {
  MSG msg{};
  bool input = false;
  int keyVk = 0;  // the side-specific key (VK_LCONTROL ...) of a keyboard message
  bool keyDown = false;
  char keyChar = 0;  // the text of the key as the X server laid it out (0: from our table)
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  TIMERPROC proc = nullptr;
  Clock::time_point due;
  bool fired = false;  // a WM_TIMER is pending for this round
};

struct ThreadQueue {
  DWORD threadId = 0;
  bool alive = true;
  std::deque<QueuedMessage> posted;
  std::deque<SentPtr> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  std::condition_variable cv;
  MSG last{};
  BYTE keys[256] = {};  // key state as of the last input message read (high bit down, low bit toggled)
  MSG lastKey{};
  char lastKeyChar = 0;
  int inSend = 0;
  UINT_PTR nextTimerId = 1;
};
using QueuePtr = std::shared_ptr<ThreadQueue>;

struct State {
  std::mutex m;
  std::map<std::string, std::shared_ptr<WindowClass>> classes;  // by upper-case name
  ATOM nextAtom = 0xC000;
  std::map<std::uintptr_t, WindowPtr> windows;
  std::uint64_t nextWindow = 1;
  std::map<DWORD, QueuePtr> queues;
  std::map<std::string, UINT> registeredMessages;  // by upper-case name
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  bool appActive = false;
  BYTE asyncKeys[256] = {};  // high bit down, low bit pressed since the last GetAsyncKeyState
  POINT cursor{0, 0};
  int cursorCount = 0;  // ShowCursor's display counter
  HCURSOR currentCursor = nullptr;
  DWORD lastInputTick = 0;
  std::map<HWND, std::string> xkeyText;
  Display* display = nullptr;
  bool displayTried = false;
  int screenW = 1024;  // headless screen
  int screenH = 768;
  int screenHz = 60;
};

State& S();

// ---- Windows (Windows.cpp)
WindowPtr FindLocked(HWND hwnd);
HWND ToHwnd(std::uint64_t value);
bool IsLocalHwnd(HWND hwnd);
DWORD OwnerPidOf(HWND hwnd);
// Screen position of the client area's top-left corner.
POINT ClientOriginLocked(const Window& w);
HWND TopLevelOf(HWND hwnd);
std::vector<HWND> TopLevelOrderLocked();  // this process's top-level windows, top of the z-order first
void FrameInset(DWORD style, DWORD exStyle, RECT* inset);
bool IsDescendantLocked(HWND ancestor, HWND hwnd);
// Moves and sizes as SetWindowPos does, sending the change messages. Call without the lock.
BOOL PlaceWindow(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);

// ---- Messages (Messages.cpp)
QueuePtr CurrentQueue();
QueuePtr QueueOfLocked(DWORD threadId);
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Adds a message to the queue of the window's thread (or the given thread when hwnd is null).
bool PostLocked(HWND hwnd, DWORD threadId, const QueuedMessage& m);
// Runs `call` on the window's thread without waiting (at once when that is this thread).
void RunOnOwner(HWND hwnd, std::function<void()> call);
void WakeLocked(DWORD threadId);
// Delivers a message that came from another process.
void DeliverRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool send,
                   std::function<void(LRESULT)> reply);

// ---- Activation (Activation.cpp)
void ActivateWindow(HWND hwnd, bool byMouse);
void DeactivateApp();
void SetFocusTo(HWND hwnd);

// ---- Input (Input.cpp)
int VkFromKeysym(unsigned long keysym, int* specific, bool* extended);
UINT ScanCodeOfVk(int vk);
char CharOfKey(int vk, const BYTE* keys);
// The one path of keyboard and mouse input, from X events and from the test injection.
void KeyInput(int specificVk, bool down, char text, bool fromX);
void ButtonInput(int button, bool down, POINT screen);  // 1 left, 2 middle, 3 right, 4/5 wheel
void MotionInput(POINT screen);
UINT SharedAtom(const std::string& upperName);
void NoteInputLocked();

// ---- X11 (X11.cpp)
Display* DisplayLocked();  // opens the display on first use; null when headless
void XCreateFor(Window& w);
void XDestroyFor(Window& w);
void XPlaceFor(const Window& w);
void XShowFor(Window& w, bool show);
void XTitleFor(const Window& w);
void XReparentFor(const Window& w);
void XRaiseFor(const Window& w, bool top);
void XFocusFor(Window& w);
void XCursorFor(const Window& w);
void XFlush();
bool XScreenSize(int* w, int* h);
// Events of X windows that are no window's client area (tray icons, menus, overlays) and of the root go
// to hooks, on the X event thread with no lock held; a hook returns true when it took the event.
int AddXEventHook(std::function<bool(const XEvent&)> hook);
void RemoveXEventHook(int id);
// X pixel value of a colour in the screen's visual (gdi/).
unsigned long PixelOf(Display* d, COLORREF c);

// ---- The desktop's windows (Desktop.cpp)
// Set while the desktop thread creates its windows, so that they are made desktop windows.
bool& CreatingDesktopWindow();
// Makes the desktop windows exist (once per process) when a lookup names one of their classes.
void EnsureDesktopFor(LPCSTR cls);
// Listeners told (on the changing thread, no lock held) when the desktop's colour changed.
int AddDesktopListener(std::function<void()> listener);
void RemoveDesktopListener(int id);
void NotifyDesktopChanged();
// Registers a system window class ("Static") on first use of its name.
void EnsureSystemClass(LPCSTR cls);
// Puts the desktop windows' X windows back below every other window, in their own order.
void RestackDesktopLocked();

// ---- Cross-process registry of top-level windows (Shared.cpp)
void SharedPublish(const Window& w);
void SharedRemove(HWND hwnd);
struct SharedWindow {
  HWND hwnd = nullptr;
  DWORD pid = 0;
  std::string cls;
  std::string text;
  DWORD style = 0;
  unsigned long xwindow = 0;
};
std::vector<SharedWindow> SharedList();
bool SharedPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool SharedSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result);

// ---- GDI hooks (gdi/)
void ResizeSurfaceLocked(Window& w);

// ---- DirectInput hooks (dinput/)
void DirectInputMouseMotion(int dx, int dy, int dz);
void DirectInputMouseButton(int button, bool down);
void DirectInputFocusLost();

// ---- Suspend and resume (Power.cpp)
void StartPowerWatchLocked();
void BroadcastResume();

// ---- Window-system listeners (WindowSystem.cpp)
void NotifyWindowEvent(HWND hwnd, int kind);

std::string Upper(const char* text);
DWORD Now();

}  // namespace dmplat::user

namespace dmplat::user {
// ---- Monitors (Monitors.cpp)
RECT PrimaryMonitorRect();
int PrimaryMonitorHz();
int MonitorCount();
RECT VirtualScreenRect();
}  // namespace dmplat::user
