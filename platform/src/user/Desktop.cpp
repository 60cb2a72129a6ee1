// The desktop's own windows, which a wallpaper looks for: the Program Manager window ("Progman",
// "Program Manager") with its icon view ("SHELLDLL_DefView"), and the two "WorkerW" windows that its
// message 0x052C (wParam 13) makes: the upper one takes over the icon view, the one below it is where a
// wallpaper window lives. A thread of the layer owns them and answers their messages. On X11 they are
// desktop-type windows over the whole screen, painted with the desktop colour and kept below every other
// window. They are local to the process: other processes do not see them.
//
// Also the system window classes a program may use without registering them ("Static").
#include <condition_variable>
#include <mutex>
#include <thread>

#include "user/UserInternal.h"

namespace dmplat::user {

namespace {

constexpr UINT kDesktopWorkers = 0x052C;

struct Desktop {
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  bool ready = false;
  HWND progman = nullptr;
  HWND iconView = nullptr;
  HWND iconWorker = nullptr;
  HWND wallpaperWorker = nullptr;
};

Desktop& D() {
  static Desktop* d = new Desktop;
  return *d;
}

thread_local bool t_creatingDesktop = false;

HWND MakeDesktopWindow(const char* cls, const char* title, DWORD style, HWND parent) {
  RECT vs = VirtualScreenRect();
  t_creatingDesktop = !parent;
  HWND h = CreateWindowExA(0, cls, title, style, parent ? 0 : vs.left, parent ? 0 : vs.top,
                           vs.right - vs.left, vs.bottom - vs.top, parent, nullptr, nullptr, nullptr);
  t_creatingDesktop = false;
  return h;
}

// The icon view moves into the upper worker; the lower one, visible, covers the desktop.
void MakeWorkers() {
  if (D().wallpaperWorker) return;
  HWND wallpaper = MakeDesktopWindow("WorkerW", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr);
  HWND icons = MakeDesktopWindow("WorkerW", "", WS_POPUP | WS_CLIPCHILDREN, nullptr);
  if (icons) SetParent(D().iconView, icons);
  std::lock_guard<std::mutex> lock(D().m);
  D().wallpaperWorker = wallpaper;
  D().iconWorker = icons;
}

LRESULT CALLBACK DesktopProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kDesktopWorkers:
      if (wParam == 13) MakeWorkers();
      if (D().wallpaperWorker) InvalidateRect(D().wallpaperWorker, nullptr, TRUE);
      return 0;
    case WM_SYSCOLORCHANGE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_DISPLAYCHANGE: {
      RECT vs = VirtualScreenRect();
      SetWindowPos(hwnd, nullptr, vs.left, vs.top, vs.right - vs.left, vs.bottom - vs.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:  // the desktop stays
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void DesktopThread() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DesktopProc;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BACKGROUND + 1));
  for (const char* name : {"Progman", "WorkerW", "SHELLDLL_DefView"}) {
    wc.lpszClassName = name;
    RegisterClassExA(&wc);
  }
  HWND progman =
      MakeDesktopWindow("Progman", "Program Manager", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr);
  RECT client{};
  GetClientRect(progman, &client);
  HWND view = CreateWindowExA(0, "SHELLDLL_DefView", "", WS_CHILD, 0, 0, client.right, client.bottom, progman,
                              nullptr, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(D().m);
    D().progman = progman;
    D().iconView = view;
    D().ready = true;
  }
  D().cv.notify_all();
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    char text[512];
    int n = GetWindowTextA(hwnd, text, sizeof text);
    RECT r;
    GetClientRect(hwnd, &r);
    if (n > 0) DrawTextA(dc, text, n, &r, DT_LEFT | DT_WORDBREAK);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

namespace {

struct Listeners {
  std::mutex m;
  std::map<int, std::function<void()>> list;
  int next = 1;
};

Listeners& L() {
  static Listeners* l = new Listeners;
  return *l;
}

}  // namespace

int AddDesktopListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(L().m);
  int id = L().next++;
  L().list[id] = std::move(listener);
  return id;
}

void RemoveDesktopListener(int id) {
  std::lock_guard<std::mutex> lock(L().m);
  L().list.erase(id);
}

void NotifyDesktopChanged() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(L().m);
    for (auto& e : L().list) calls.push_back(e.second);
  }
  for (auto& c : calls) c();
}

bool& CreatingDesktopWindow() {
  return t_creatingDesktop;
}

void EnsureDesktopFor(LPCSTR cls) {
  std::string name = Upper(cls);
  if (name != "PROGMAN" && name != "WORKERW" && name != "SHELLDLL_DEFVIEW") return;
  std::unique_lock<std::mutex> lock(D().m);
  if (!D().started) {
    D().started = true;
    std::thread(DesktopThread).detach();
  }
  D().cv.wait(lock, [] { return D().ready; });
}

void EnsureSystemClass(LPCSTR cls) {
  if (!cls || IS_INTRESOURCE(cls) || Upper(cls) != "STATIC") return;
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = StaticProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = "Static";
    RegisterClassExA(&wc);
  });
}

}  // namespace dmplat::user
