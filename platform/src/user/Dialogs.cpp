// Modal dialog boxes from RT_DIALOG templates: the dialog window ("#32770") with its procedure, push
// buttons ("Button") and static texts ("Static") drawn with the layer's GDI, and the dialog's own message
// loop (Enter presses the default button, Escape cancels). Headless, a dialog is made, initialised and
// closed at once.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/WindowTest.h"
#include "user/DialogTemplate.h"

namespace dmplat::user {

namespace {

const char kDialogClass[] = "#32770";
const char kButtonClass[] = "Button";
const char kStaticClass[] = "Static";
// Dialog base units from the layer's font cell (6 x 13 pixels), 4 units across and 8 down. Across, one
// pixel more than the cell: templates are laid out for proportional glyphs, narrower on average than a
// fixed cell, and their texts must still fit.
const int kBaseX = 7;
// With these bases a 50 x 14 unit button becomes 50 * 7 / 4 = 87 by 14 * 13 / 8 = 22 pixels.
const int kBaseY = 13;

// What a running dialog keeps outside its window. DialogBoxParamA and g_dialogs share it, and the
// window procedure holds its own reference during a call, so it outlives removal from the map.
struct DialogState {
  DLGPROC proc = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  // The id Enter presses; MakeDialog replaces it when the template has a DEFPUSHBUTTON.
  int defaultId = IDOK;
};

// Guards the map, not the states in it. It is held for the lookup alone: a dialog procedure calls
// EndDialog, which comes back through StateOf, and a std::mutex locked twice by one thread would
// hang.
std::mutex g_mutex;
std::map<HWND, std::shared_ptr<DialogState>> g_dialogs;

// Null for a window that is not a running dialog; callers use that as the test for one.
std::shared_ptr<DialogState> StateOf(HWND dialog) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_dialogs.find(dialog);
  return it == g_dialogs.end() ? nullptr : it->second;
}

// Scales the two edges, not the width, so that controls which touch in units also touch in pixels
// despite the rounding down. For x 5 and cx 5 the edges are 35 / 4 = 8 and 70 / 4 = 17; a control
// starting at unit 10 begins at 17 too.
RECT Pixels(int x, int y, int cx, int cy) {
  return RECT{x * kBaseX / 4, y * kBaseY / 8, (x + cx) * kBaseX / 4, (y + cy) * kBaseY / 8};
}

// Sends the same WM_COMMAND a click would. The message goes out even if no control has the id,
// with a null handle in lParam, so a dialog without an OK button still hears IDOK.
void ClickDefault(HWND dialog, const DialogState& st) {
  HWND button = GetDlgItem(dialog, st.defaultId);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(st.defaultId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// Only tells the dialog procedure; the dialog ends when that procedure answers with EndDialog.
void Cancel(HWND dialog) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

// The program's procedure sees each message first, and a nonzero answer from it becomes the result
// of the message. Messages sent while the dialog window itself is being created find no state yet
// and get the defaults below.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<DialogState> st = StateOf(hwnd);
  if (st && st->proc) {
    INT_PTR handled = st->proc(hwnd, msg, wParam, lParam);
    if (handled) return handled;
  }
  switch (msg) {
    case WM_CLOSE:
      // As a dialog's default: closing is cancelling.
      Cancel(hwnd);
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case DM_GETDEFID:
      return st ? MAKELONG(st->defaultId, DC_HASDEFID) : 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// A control's own text in the button-text colour over what is already drawn.
void DrawControlText(HWND hwnd, HDC dc, RECT* r, UINT format) {
  // One character more than the text, for the terminating zero GetWindowTextA writes; DrawTextA
  // with length -1 then reads up to it.
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(hwnd)) + 1, '\0');
  GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  DrawTextA(dc, text.c_str(), -1, r, format);
}

// Pressed-state of a button: its user data (1 while the left button is held on it).
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDOWN:
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 1);
      // With the capture the release arrives here even when the pointer has left the button;
      // without it the button could stay drawn as pressed.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      // Read before it is cleared: a release without a press on this button must not count as a
      // click.
      bool pressed = GetWindowLongPtrA(hwnd, GWLP_USERDATA) != 0;
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      RECT r;
      GetClientRect(hwnd, &r);
      // Captured coordinates may be negative and need their sign back: 5 pixels left of the button
      // LOWORD gives 65531, which as a short is -5.
      POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      // A press let go outside the button is no click.
      if (pressed && PtInRect(&r, p))
        SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      bool pressed = GetWindowLongPtrA(hwnd, GWLP_USERDATA) != 0;
      FillRect(dc, &r, GetSysColorBrush(pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
      HBRUSH frame = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
      FrameRect(dc, &r, frame);
      // The low four style bits hold the button type. A default button gets a second frame one
      // pixel further in, so its border looks thicker.
      if ((GetWindowLongPtrA(hwnd, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON) {
        RECT inner = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
        FrameRect(dc, &inner, frame);
      }
      DrawControlText(hwnd, dc, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // WM_PAINT fills the whole client area, so erasing first would only flicker.
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      // The low two bits tell SS_LEFT, SS_CENTER and SS_RIGHT apart; the remaining value 3 is
      // drawn as left.
      LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE) & 0x3;
      UINT align = style == SS_CENTER ? DT_CENTER : style == SS_RIGHT ? DT_RIGHT : DT_LEFT;
      DrawControlText(hwnd, dc, &r, align | DT_WORDBREAK);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// Runs before the first window is made and registers the classes once per process, however many
// dialogs follow.
void RegisterDialogClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const struct {
      const char* name;
      WNDPROC proc;
    } classes[] = {{kDialogClass, DialogWindowProc}, {kButtonClass, ButtonProc}, {kStaticClass, StaticProc}};
    for (const auto& c : classes) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = c.proc;
      wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
      wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
      wc.lpszClassName = c.name;
      RegisterClassA(&wc);
    }
  });
}

// The name for messages: an integer resource such as 101 is printed as "#101". It must not be read
// as a string pointer.
std::string TemplateName(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
  return name;
}

// Makes the dialog window and its controls (hidden); null when the template cannot be had.
HWND MakeDialog(HINSTANCE instance, LPCSTR name, HWND owner, const std::shared_ptr<DialogState>& st) {
  HRSRC res = FindResourceA(instance, name, RT_DIALOG);
  HGLOBAL data = res ? LoadResource(instance, res) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  DialogTemplate t;
  std::string error;
  if (!ParseDialogTemplate(static_cast<const char*>(bytes), SizeofResource(instance, res), &t, &error)) {
    std::fprintf(stderr, "DialogBoxParam: dialog %s: %s\n", TemplateName(name).c_str(), error.c_str());
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  RegisterDialogClasses();
  // The dialog is a top-level window and stays hidden whatever the template says, so that
  // WM_INITDIALOG can fill it in before the user sees it.
  DWORD style = (t.style | WS_POPUP) & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
  RECT client = Pixels(0, 0, t.cx, t.cy);
  RECT frame = client;
  // The template gives the client size; the window needs room for caption and border on top of
  // that.
  AdjustWindowRect(&frame, style, FALSE);
  int w = frame.right - frame.left, h = frame.bottom - frame.top;
  RECT at = Pixels(t.x, t.y, 0, 0);
  // The template position counts from the owner's window corner, or from the screen's when there
  // is no owner.
  if (owner) {
    RECT o;
    GetWindowRect(owner, &o);
    at.left += o.left;
    at.top += o.top;
  }
  // Centring on the screen replaces the position worked out above, owner or not.
  if (t.style & DS_CENTER) {
    at.left = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    at.top = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  }
  HWND dialog = CreateWindowExA(WS_EX_DLGMODALFRAME, kDialogClass, t.caption.c_str(), style, at.left, at.top,
                                w, h, owner, nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  {
    // Registered before the controls are made and before WM_INITDIALOG, so the program's procedure
    // is reachable from here on.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dialogs[dialog] = st;
  }
  bool haveDefault = false;
  for (const DialogControl& c : t.controls) {
    RECT r = Pixels(c.x, c.y, c.cx, c.cy);
    bool button = c.kind == DialogControl::Kind::Button;
    CreateWindowExA(0, button ? kButtonClass : kStaticClass, c.text.c_str(),
                    WS_CHILD | WS_VISIBLE | (button ? WS_TABSTOP : 0) | c.style, r.left, r.top,
                    r.right - r.left, r.bottom - r.top, dialog,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
    // The first DEFPUSHBUTTON wins; later ones get the thick frame but not the Enter key.
    if (button && c.style == BS_DEFPUSHBUTTON && !haveDefault) {
      st->defaultId = c.id;
      haveDefault = true;
    }
  }
  return dialog;
}

void Forget(HWND dialog) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dialogs.erase(dialog);
}

}  // namespace

}  // namespace dmplat::user

using namespace dmplat::user;

// Returns the value given to EndDialog, -1 when the dialog could not be made, or 0 when a quit
// message broke it off.
extern "C" INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                                   DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  auto st = std::make_shared<DialogState>();
  st->proc = lpDialogFunc;
  HWND dialog = MakeDialog(hInstance, lpTemplateName, hWndParent, st);
  if (!dialog) return -1;
  // Remembered so that an owner which was already disabled, for instance by an outer dialog, is
  // not enabled at the end.
  bool ownerWasEnabled = hWndParent && IsWindowEnabled(hWndParent);
  if (ownerWasEnabled) EnableWindow(hWndParent, FALSE);
  HWND firstControl = GetWindow(dialog, GW_CHILD);
  // Sent while the dialog is still hidden. The procedure may call EndDialog here, in which case
  // the window is never shown and the loop never runs.
  LRESULT focusDefault =
      SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstControl), dwInitParam);
  if (dmplat::WindowTestHeadless()) {
    // Nobody could answer it: it is closed as the user would close it.
    std::fprintf(stderr, "DialogBoxParam: no display, dialog %s closed at once\n",
                 TemplateName(lpTemplateName).c_str());
    if (!st->ended) SendMessageA(dialog, WM_CLOSE, 0, 0);
    // The procedure may ignore the cancel; the result is then set here, as there is no loop to
    // wait in.
    if (!st->ended) {
      st->ended = true;
      st->result = IDCANCEL;
    }
  } else if (!st->ended) {
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
    SetFocus(focusDefault && firstControl ? dialog : dialog);
    MSG msg;
    while (!st->ended) {
      // Takes messages for all windows of the thread, so the disabled owner and others keep
      // painting while the dialog is open.
      BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // The quit belongs to the program's own loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      bool ours = msg.hwnd == dialog || IsChild(dialog, msg.hwnd);
      // Caught before translation and dispatch: neither the dialog nor its controls see these two
      // key presses, and no character message is made from them.
      if (ours && msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE)) {
        if (msg.wParam == VK_RETURN)
          ClickDefault(dialog, *st);
        else
          Cancel(dialog);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // Still not ended only if a quit message broke the loop.
  INT_PTR result = st->ended ? st->result : 0;
  // Enabled before the dialog is destroyed, because a disabled window cannot take over the
  // activation when the dialog disappears.
  if (ownerWasEnabled) EnableWindow(hWndParent, TRUE);
  DestroyWindow(dialog);
  // Comes after DestroyWindow so that the messages sent during destruction still reach the
  // program's procedure.
  Forget(dialog);
  return result;
}

// Only marks the dialog as ended and stores the result. The window lives on until DialogBoxParamA
// sees the mark, so the procedure may go on using it after this call.
extern "C" BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  std::shared_ptr<DialogState> st = StateOf(hDlg);
  if (!st) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  st->ended = true;
  st->result = nResult;
  // Wakes the dialog's loop when the call came from outside a message it dispatched.
  PostMessageA(hDlg, WM_NULL, 0, 0);
  return TRUE;
}

namespace {
struct FindId {
  int id;
  HWND parent;
  HWND found;
};
// EnumChildWindows also visits children of children, hence the parent test: an equal id deeper
// down is no match. FALSE stops the search at the first hit.
BOOL CALLBACK MatchId(HWND hwnd, LPARAM param) {
  auto* f = reinterpret_cast<FindId*>(param);
  if (GetParent(hwnd) == f->parent && GetDlgCtrlID(hwnd) == f->id) {
    f->found = hwnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

// Works on any parent window, not only on dialogs. A null parent skips the enumeration, which
// would otherwise go over top-level windows, and ends as not found.
extern "C" HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  FindId f{nIDDlgItem, hDlg, nullptr};
  if (hDlg) EnumChildWindows(hDlg, MatchId, reinterpret_cast<LPARAM>(&f));
  if (!f.found) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return f.found;
}

extern "C" int GetDlgCtrlID(HWND hWnd) {
  return static_cast<int>(GetWindowLongPtrA(hWnd, GWLP_ID));
}

extern "C" UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  if (!item) {
    // The caller gets an empty string, not old buffer contents, when there is no such control.
    if (lpString && cchMax > 0) lpString[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(item, lpString, cchMax));
}

extern "C" BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  HWND item = GetDlgItem(hDlg, nIDDlgItem);
  return item ? SetWindowTextA(item, lpString) : FALSE;
}

// Works only while hDlg is a running dialog, as other windows have no dialog units. The rectangle
// {4, 8, 54, 22} becomes {7, 13, 94, 35}.
extern "C" BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
  if (!lpRect || !StateOf(hDlg)) return FALSE;
  *lpRect = Pixels(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top);
  return TRUE;
}
