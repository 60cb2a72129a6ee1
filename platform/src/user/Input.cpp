// Keyboard and mouse: virtual-key codes from X keysyms, scan codes and characters (US layout), the
// key state per thread and for the process, the one path of input into the queues (from X events and from
// the test injection), and the cursor.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cctype>
#include <cstring>

#include "user/UserInternal.h"

namespace dmplat::user {

// Returns 0 for a keysym without a virtual key. Modifiers come back as their left or right code,
// in the result and in *specific alike; turning them into VK_SHIFT and the like is left to
// KeyInput.
int VkFromKeysym(unsigned long sym, int* specific, bool* extended) {
  *extended = false;
  int vk = 0;
  if (sym >= XK_a && sym <= XK_z)
    vk = static_cast<int>('A' + (sym - XK_a));
  else if (sym >= XK_A && sym <= XK_Z)
    vk = static_cast<int>('A' + (sym - XK_A));
  else if (sym >= XK_0 && sym <= XK_9)
    vk = static_cast<int>('0' + (sym - XK_0));
  else if (sym >= XK_F1 && sym <= XK_F24)
    vk = static_cast<int>(VK_F1 + (sym - XK_F1));
  else if (sym >= XK_KP_0 && sym <= XK_KP_9)
    vk = static_cast<int>(VK_NUMPAD0 + (sym - XK_KP_0));
  else {
    struct Entry {
      unsigned long sym;
      int vk;
      bool ext;
    };
    // The cursor block and the keypad with Num Lock off share virtual keys; the ext flag tells
    // them apart. XK_ISO_Left_Tab is what X reports for Tab with Shift held, so it needs its own
    // entry.
    static const Entry kTable[] = {
        {XK_BackSpace, VK_BACK, false},
        {XK_Tab, VK_TAB, false},
        {XK_ISO_Left_Tab, VK_TAB, false},
        {XK_Return, VK_RETURN, false},
        {XK_KP_Enter, VK_RETURN, true},
        {XK_Escape, VK_ESCAPE, false},
        {XK_space, VK_SPACE, false},
        {XK_Pause, VK_PAUSE, false},
        {XK_Caps_Lock, VK_CAPITAL, false},
        {XK_Prior, VK_PRIOR, true},
        {XK_Next, VK_NEXT, true},
        {XK_End, VK_END, true},
        {XK_Home, VK_HOME, true},
        {XK_Left, VK_LEFT, true},
        {XK_Up, VK_UP, true},
        {XK_Right, VK_RIGHT, true},
        {XK_Down, VK_DOWN, true},
        {XK_Print, VK_SNAPSHOT, true},
        {XK_Insert, VK_INSERT, true},
        {XK_Delete, VK_DELETE, true},
        {XK_Help, VK_HELP, false},
        {XK_KP_Prior, VK_PRIOR, false},
        {XK_KP_Next, VK_NEXT, false},
        {XK_KP_End, VK_END, false},
        {XK_KP_Home, VK_HOME, false},
        {XK_KP_Left, VK_LEFT, false},
        {XK_KP_Up, VK_UP, false},
        {XK_KP_Right, VK_RIGHT, false},
        {XK_KP_Down, VK_DOWN, false},
        {XK_KP_Insert, VK_INSERT, false},
        {XK_KP_Delete, VK_DELETE, false},
        {XK_KP_Begin, VK_CLEAR, false},
        {XK_KP_Multiply, VK_MULTIPLY, false},
        {XK_KP_Add, VK_ADD, false},
        {XK_KP_Subtract, VK_SUBTRACT, false},
        {XK_KP_Decimal, VK_DECIMAL, false},
        {XK_KP_Divide, VK_DIVIDE, true},
        {XK_Num_Lock, VK_NUMLOCK, true},
        {XK_Scroll_Lock, VK_SCROLL, false},
        {XK_Shift_L, VK_LSHIFT, false},
        {XK_Shift_R, VK_RSHIFT, false},
        {XK_Control_L, VK_LCONTROL, false},
        {XK_Control_R, VK_RCONTROL, true},
        {XK_Alt_L, VK_LMENU, false},
        {XK_Alt_R, VK_RMENU, true},
        {XK_ISO_Level3_Shift, VK_RMENU, true},
        {XK_Meta_L, VK_LMENU, false},
        {XK_Super_L, VK_LWIN, true},
        {XK_Super_R, VK_RWIN, true},
        {XK_Menu, VK_APPS, true},
        {XK_semicolon, VK_OEM_1, false},
        {XK_equal, VK_OEM_PLUS, false},
        {XK_comma, VK_OEM_COMMA, false},
        {XK_minus, VK_OEM_MINUS, false},
        {XK_period, VK_OEM_PERIOD, false},
        {XK_slash, VK_OEM_2, false},
        {XK_grave, VK_OEM_3, false},
        {XK_bracketleft, VK_OEM_4, false},
        {XK_backslash, VK_OEM_5, false},
        {XK_bracketright, VK_OEM_6, false},
        {XK_apostrophe, VK_OEM_7, false},
    };
    for (const Entry& e : kTable)
      if (e.sym == sym) {
        vk = e.vk;
        *extended = e.ext;
      }
  }
  *specific = vk;
  return vk;
}

// KeyInput is given no extended flag, so it is worked out again from the virtual key.
static bool IsExtendedVk(int vk) {
  switch (vk) {
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
    case VK_SNAPSHOT:
    case VK_DIVIDE:
    case VK_NUMLOCK:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
      return true;
  }
  return false;
}

// Set-1 scan codes of a US keyboard.
UINT ScanCodeOfVk(int vk) {
  static const char kLetters[] =
      "\x1e\x30\x2e\x20\x12\x21\x22\x23\x17\x24\x25\x26\x32\x31\x18\x19\x10\x13\x1f"
      "\x14\x16\x2f\x11\x2d\x15\x2c";
  if (vk >= 'A' && vk <= 'Z') return static_cast<unsigned char>(kLetters[vk - 'A']);
  // The digit row starts at 2 for '1' and reaches 10 for '9'; '0' sits to the right of '9' and so
  // follows with 0x0B.
  if (vk >= '1' && vk <= '9') return static_cast<UINT>(2 + (vk - '1'));
  if (vk == '0') return 0x0B;
  if (vk >= VK_F1 && vk <= VK_F10) return static_cast<UINT>(0x3B + (vk - VK_F1));
  switch (vk) {
    case VK_ESCAPE:
      return 0x01;
    case VK_BACK:
      return 0x0E;
    case VK_TAB:
      return 0x0F;
    case VK_RETURN:
      return 0x1C;
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_CONTROL:
      return 0x1D;
    case VK_LSHIFT:
    case VK_SHIFT:
      return 0x2A;
    case VK_RSHIFT:
      return 0x36;
    case VK_LMENU:
    case VK_RMENU:
    case VK_MENU:
      return 0x38;
    case VK_SPACE:
      return 0x39;
    case VK_CAPITAL:
      return 0x3A;
    case VK_F11:
      return 0x57;
    case VK_F12:
      return 0x58;
    case VK_HOME:
      return 0x47;
    case VK_UP:
      return 0x48;
    case VK_PRIOR:
      return 0x49;
    case VK_LEFT:
      return 0x4B;
    case VK_RIGHT:
      return 0x4D;
    case VK_END:
      return 0x4F;
    case VK_DOWN:
      return 0x50;
    case VK_NEXT:
      return 0x51;
    case VK_INSERT:
      return 0x52;
    case VK_DELETE:
      return 0x53;
    case VK_SNAPSHOT:
      return 0x37;
    case VK_OEM_1:
      return 0x27;
    case VK_OEM_PLUS:
      return 0x0D;
    case VK_OEM_COMMA:
      return 0x33;
    case VK_OEM_MINUS:
      return 0x0C;
    case VK_OEM_PERIOD:
      return 0x34;
    case VK_OEM_2:
      return 0x35;
    case VK_OEM_3:
      return 0x29;
    case VK_OEM_4:
      return 0x1A;
    case VK_OEM_5:
      return 0x2B;
    case VK_OEM_6:
      return 0x1B;
    case VK_OEM_7:
      return 0x28;
  }
  return 0;
}

// keys is a 256-byte key state: 0x80 means held, 0x01 toggled on. Returns 0 when the key gives no
// character.
char CharOfKey(int vk, const BYTE* keys) {
  bool shift = (keys[VK_SHIFT] & 0x80) != 0;
  bool ctrl = (keys[VK_CONTROL] & 0x80) != 0;
  bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Control with a letter gives the control codes 1 to 26, so Ctrl+C is 3, whatever Shift and
    // Caps Lock say.
    if (ctrl) return static_cast<char>(vk - 'A' + 1);
    // Shift and Caps Lock cancel each other: with both, the letter is lower case.
    return static_cast<char>((shift != caps) ? vk : std::tolower(vk));
  }
  // Stands before the digits and the table, so that with Control held none of those keys produces
  // its plain character.
  if (ctrl) return vk == VK_RETURN ? '\n' : vk == VK_BACK ? 0x7F : 0;
  // The string is indexed by the digit, starting with 0: Shift+2 takes index 2, the '@'.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<char>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<char>('0' + (vk - VK_NUMPAD0));
  struct Pair {
    int vk;
    char plain, shifted;
  };
  static const Pair kPairs[] = {
      {VK_SPACE, ' ', ' '},     {VK_RETURN, '\r', '\r'},   {VK_BACK, '\b', '\b'},   {VK_TAB, '\t', '\t'},
      {VK_ESCAPE, 0x1B, 0x1B},  {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
      {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},    {VK_OEM_3, '`', '~'},
      {VK_OEM_4, '[', '{'},     {VK_OEM_5, '\\', '|'},     {VK_OEM_6, ']', '}'},    {VK_OEM_7, '\'', '"'},
      {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},        {VK_SUBTRACT, '-', '-'}, {VK_DECIMAL, '.', '.'},
      {VK_DIVIDE, '/', '/'},
  };
  for (const Pair& p : kPairs)
    if (p.vk == vk) return shift ? p.shifted : p.plain;
  return 0;
}

// Window messages carry the side-less modifier code, while the key state is kept for both forms.
// Other keys pass through unchanged.
static int GenericVk(int vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
  }
  return vk;
}

// As with the other functions named Locked here, the caller holds S().m.
void NoteInputLocked() {
  S().lastInputTick = Now();
}

// Bit 0x80 says the key is held, bit 0x01 that it was pressed since GetAsyncKeyState last asked. A
// release keeps 0x01, so a tap that began and ended between two queries is still reported.
static void SetAsyncLocked(int vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  BYTE& b = S().asyncKeys[vk];
  if (down)
    b = 0x81;
  else
    b &= 0x01;
}

// Records a key change and queues its message to the focus window, or to the active one if nothing
// has the focus. Codes outside 1..255 are dropped, as the state arrays have 256 entries.
void KeyInput(int specific, bool down, char text, bool fromX) {
  (void)fromX;
  if (specific <= 0 || specific > 255) return;
  int vk = GenericVk(specific);
  // A modifier given without a side counts as the left one, so that the sided and the side-less
  // state cannot disagree.
  if (vk == VK_SHIFT && specific == VK_SHIFT) specific = VK_LSHIFT;
  if (vk == VK_CONTROL && specific == VK_CONTROL) specific = VK_LCONTROL;
  if (vk == VK_MENU && specific == VK_MENU) specific = VK_LMENU;
  std::lock_guard<std::mutex> lock(S().m);
  State& s = S();
  // Must be read before the state changes; it is what tells a key repeat from a first press in the
  // message below.
  bool wasDown = (s.asyncKeys[specific] & 0x80) != 0;
  SetAsyncLocked(specific, down);
  if (vk != specific) {
    int left = vk == VK_SHIFT ? VK_LSHIFT : vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    // The right-hand code directly follows the left-hand one. The side-less key stays down while
    // either side is held: with both Shift keys down, letting one go leaves VK_SHIFT set.
    SetAsyncLocked(vk, (s.asyncKeys[left] & 0x80) || (s.asyncKeys[left + 1] & 0x80));
  }
  NoteInputLocked();
  HWND target = s.focus ? s.focus : s.active;
  // The key state and the input time are already updated here, so they stay right even when no
  // window is there to get the message.
  if (!target || !s.appActive) return;
  bool alt = (s.asyncKeys[VK_MENU] & 0x80) != 0;
  bool ctrl = (s.asyncKeys[VK_CONTROL] & 0x80) != 0;
  // Alt makes a system key, but Control with Alt does not, because that is how AltGr types
  // characters. Alt itself is tested by its code since on its release the state above already says
  // up.
  bool sys = (alt && !ctrl) || vk == VK_F10 || (vk == VK_MENU && !ctrl);
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  bool extended = IsExtendedVk(specific);
  // Packs repeat count 1, the scan code from bit 16, extended in bit 24, Alt in bit 29 and "was
  // down" in bit 30. The '1' key (scan code 2) gives 0x00020001 on the first press, 0x40020001 on
  // a repeat and 0xC0020001 on release.
  LPARAM lp = 1 | (static_cast<LPARAM>(ScanCodeOfVk(specific)) << 16) | (extended ? (1 << 24) : 0) |
              ((alt && sys) ? (1 << 29) : 0) | ((down ? wasDown : 1) ? (1 << 30) : 0);
  if (!down) lp |= static_cast<LPARAM>(1u << 31);
  QueuedMessage m;
  m.msg =
      MSG{target, msg, static_cast<WPARAM>(vk), static_cast<LPARAM>(static_cast<DWORD>(lp)), Now(), s.cursor};
  m.input = true;
  // wParam holds the side-less code, so the message carries the exact key separately.
  m.keyVk = specific;
  m.keyDown = down;
  m.keyChar = text;
  PostLocked(target, 0, m);
}

static WPARAM MouseKeysLocked() {
  const BYTE* k = S().asyncKeys;
  WPARAM w = 0;
  if (k[VK_LBUTTON] & 0x80) w |= MK_LBUTTON;
  if (k[VK_RBUTTON] & 0x80) w |= MK_RBUTTON;
  if (k[VK_MBUTTON] & 0x80) w |= MK_MBUTTON;
  if (k[VK_SHIFT] & 0x80) w |= MK_SHIFT;
  if (k[VK_CONTROL] & 0x80) w |= MK_CONTROL;
  return w;
}

// Queues a mouse message for target, with screen turned into its client coordinates. A window that
// no longer exists is passed over silently.
static void PostMouseLocked(HWND target, UINT msg, WPARAM wParam, POINT screen, bool coalesce) {
  WindowPtr w = FindLocked(target);
  if (!w) return;
  POINT o = ClientOriginLocked(*w);
  LPARAM lp = MAKELPARAM(screen.x - o.x, screen.y - o.y);
  // Wheel messages carry screen coordinates, unlike all other mouse messages made here.
  if (msg == WM_MOUSEWHEEL) lp = MAKELPARAM(screen.x, screen.y);
  QueuedMessage m;
  m.msg = MSG{target, msg, wParam, lp, Now(), screen};
  m.input = true;
  if (coalesce) {
    QueuePtr q = QueueOfLocked(w->threadId);
    if (q && !q->posted.empty()) {
      QueuedMessage& back = q->posted.back();
      // A new move replaces a waiting one, so a slow program does not work through a long trail.
      // Only the last message in the queue is looked at: moves before and after a click remain
      // separate and keep their order.
      if (back.input && back.msg.message == WM_MOUSEMOVE && back.msg.hwnd == target) {
        back = m;
        return;
      }
    }
  }
  PostLocked(target, 0, m);
}

void ButtonInput(int button, bool down, POINT screen) {
  // Looked up before S().m is taken. The mutex is not recursive, so a call that locked it again
  // from inside would hang.
  HWND under = WindowFromPoint(screen);
  std::lock_guard<std::mutex> lock(S().m);
  State& s = S();
  NoteInputLocked();
  s.cursor = screen;
  // X reports a wheel step as a press and release of button 4 (up) or 5 (down). The press makes
  // the message; counting the release too would double each step.
  if (button == 4 || button == 5) {
    if (!down) return;
    HWND target = s.focus ? s.focus : s.active;
    // The wheel goes to the focus as keys do, and to the window under the pointer if the program
    // is not active or has no focus.
    if (!target || !s.appActive) target = under;
    if (target)
      PostMouseLocked(target, WM_MOUSEWHEEL,
                      MAKEWPARAM(MouseKeysLocked(), button == 4 ? WHEEL_DELTA : -WHEEL_DELTA), screen, false);
    return;
  }
  // Indexed by the X button number, in which 2 is the middle button and 3 the right one; entry 0
  // is a filler.
  static const int kVk[4] = {0, VK_LBUTTON, VK_MBUTTON, VK_RBUTTON};
  static const UINT kDown[4] = {0, WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  if (button < 1 || button > 3) return;
  // Done before MouseKeysLocked builds wParam, so a left press carries MK_LBUTTON and the matching
  // release does not.
  SetAsyncLocked(kVk[button], down);
  // A captured mouse belongs to the capturing window wherever the pointer is; a drag that leaves
  // the window relies on this. The release message is the press message plus 1.
  HWND target = s.capture ? s.capture : under;
  if (target)
    PostMouseLocked(target, down ? kDown[button] : kDown[button] + 1, MouseKeysLocked(), screen, false);
}

// The last argument lets waiting moves be merged. The cursor position and the input time change
// even if no window is under the pointer.
void MotionInput(POINT screen) {
  HWND under = WindowFromPoint(screen);
  std::lock_guard<std::mutex> lock(S().m);
  State& s = S();
  NoteInputLocked();
  s.cursor = screen;
  HWND target = s.capture ? s.capture : under;
  if (target) PostMouseLocked(target, WM_MOUSEMOVE, MouseKeysLocked(), screen, true);
}

// Cursor handles: 0x10000 + the Windows cursor id, for the shapes the X cursor font has.
static HCURSOR SystemCursor(std::uintptr_t id) {
  // The handle is a number, not an object: id 32512 (0x7F00) gives 0x17F00.
  return reinterpret_cast<HCURSOR>(0x10000 + id);
}

static void RefreshCursorsLocked() {
  for (auto& e : S().windows) XCursorFor(*e.second);
}

}  // namespace dmplat::user

using namespace dmplat::user;

extern "C" {

// Answers from the calling thread's own queue, not from the process-wide state GetAsyncKeyState
// uses.
SHORT GetKeyState(int vk) {
  if (vk <= 0 || vk > 255) return 0;
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  BYTE b = q->keys[vk];
  // 0xFF80 makes the result negative for a held key, so both the test for < 0 and the test of bit
  // 0x80 work. Held and toggled together give 0xFF81.
  return static_cast<SHORT>(((b & 0x80) ? 0xFF80 : 0) | (b & 0x01));
}

BOOL GetKeyboardState(PBYTE out) {
  if (!out) return FALSE;
  QueuePtr q = CurrentQueue();
  std::lock_guard<std::mutex> lock(S().m);
  std::memcpy(out, q->keys, 256);
  return TRUE;
}

// Bit 0x8000 tells whether the key is held now, bit 1 whether it was pressed since the last call.
// With a display the first comes from the X server; without one both come from the recorded input.
SHORT GetAsyncKeyState(int vk) {
  if (vk <= 0 || vk > 255) return 0;
  std::lock_guard<std::mutex> lock(S().m);
  BYTE& b = S().asyncKeys[vk];
  bool down = (b & 0x80) != 0;
  bool pressed = (b & 0x01) != 0;
  if (Display* d = DisplayLocked()) {
    // The X server knows the keys and buttons of every program, not only ours.
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
      ::Window root, child;
      int rx, ry, wx, wy;
      unsigned int mask = 0;
      XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
      unsigned bit = vk == VK_LBUTTON ? Button1Mask : vk == VK_RBUTTON ? Button3Mask : Button2Mask;
      down = (mask & bit) != 0;
    } else {
      KeySym syms[2] = {0, 0};
      switch (vk) {
        case VK_SHIFT:
          syms[0] = XK_Shift_L;
          syms[1] = XK_Shift_R;
          break;
        case VK_LSHIFT:
          syms[0] = XK_Shift_L;
          break;
        case VK_RSHIFT:
          syms[0] = XK_Shift_R;
          break;
        case VK_CONTROL:
          syms[0] = XK_Control_L;
          syms[1] = XK_Control_R;
          break;
        case VK_LCONTROL:
          syms[0] = XK_Control_L;
          break;
        case VK_RCONTROL:
          syms[0] = XK_Control_R;
          break;
        case VK_MENU:
          syms[0] = XK_Alt_L;
          syms[1] = XK_Alt_R;
          break;
        case VK_LMENU:
          syms[0] = XK_Alt_L;
          break;
        case VK_RMENU:
          syms[0] = XK_Alt_R;
          break;
        // Searches VkFromKeysym backwards: it tries keysyms 0x20 to 0x7e, jumps to 0xff00 and runs
        // to 0xffff, stopping at the first that gives vk. For 'A' that is XK_A at 0x41, which lies
        // on the same key as the small letter.
        default:
          // Latin-1 keysyms and the function keys are the ones our table maps.
          for (KeySym k = 0x20; k < 0x10000 && !syms[0]; k = k == 0x7e ? 0xff00 : k + 1) {
            int specific;
            bool ext;
            if (VkFromKeysym(k, &specific, &ext) == vk) syms[0] = k;
          }
      }
      char keymap[32];
      XQueryKeymap(d, keymap);
      bool any = false;
      for (KeySym k : syms) {
        if (!k) continue;
        KeyCode code = XKeysymToKeycode(d, k);
        // The keymap has one bit per keycode: keycode 38 is bit 6 of byte 4. Code 0 means that the
        // keyboard has no such key.
        if (code && (keymap[code / 8] & (1 << (code % 8)))) any = true;
      }
      down = any;
    }
  }
  // Asking uses up the "pressed" bit, so each press is reported to one caller only.
  b &= 0x80;
  return static_cast<SHORT>((down ? 0x8000 : 0) | (pressed ? 1 : 0));
}

BOOL GetLastInputInfo(PLASTINPUTINFO info) {
  if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().m);
  // The tick is stored, not just returned, so repeated calls without input see a fixed time and
  // the idle time they work out grows.
  if (!S().lastInputTick) S().lastInputTick = Now();  // no input yet: since the layer started
  info->dwTime = S().lastInputTick;
  return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (!instance && IS_INTRESOURCE(name)) {
    std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
    if (id == 32512 || id == 32513 || id == 32514 || id == 32515 || id == 32649 ||
        (id >= 32640 && id <= 32651))
      return SystemCursor(id);
  }
  // A program's own cursor resource is shown as the arrow (the X cursor font has its shapes only).
  if (instance && FindResourceA(instance, name, MAKEINTRESOURCEA(12))) return SystemCursor(32512);
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// System icons are numbers as the cursors are, from 0x20000 up. For a program's own icon the
// handle is the address of the locked resource data.
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (!instance && IS_INTRESOURCE(name)) {
    std::uintptr_t id = reinterpret_cast<std::uintptr_t>(name);
    if (id >= 32512 && id <= 32518) return reinterpret_cast<HICON>(0x20000 + id);
  }
  HRSRC res = instance ? FindResourceA(instance, name, MAKEINTRESOURCEA(14)) : nullptr;
  if (res) return reinterpret_cast<HICON>(LockResource(LoadResource(instance, res)));
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

// The wanted size and the load flags are ignored, and types other than icon and cursor are
// refused.
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int, int, UINT) {
  if (type == IMAGE_ICON) return LoadIconA(instance, name);
  if (type == IMAGE_CURSOR) return LoadCursorA(instance, name);
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// Nothing is freed: the handles made above are numbers or point into resource data, and own no
// memory.
BOOL DestroyIcon(HICON icon) {
  return icon ? TRUE : FALSE;
}
BOOL DestroyCursor(HCURSOR cursor) {
  return cursor ? TRUE : FALSE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> lock(S().m);
  HCURSOR old = S().currentCursor;
  // Programs often set the same cursor on every mouse move; going over all windows is saved when
  // nothing changes.
  if (old != cursor) {
    S().currentCursor = cursor;
    RefreshCursorsLocked();
  }
  return old;
}

HCURSOR GetCursor(void) {
  std::lock_guard<std::mutex> lock(S().m);
  return S().currentCursor;
}

// A counter, not a switch: the cursor shows while it is 0 or more. Two hides need two shows, and
// only a step between 0 and -1 changes anything on the screen.
int ShowCursor(BOOL show) {
  std::lock_guard<std::mutex> lock(S().m);
  int before = S().cursorCount;
  S().cursorCount += show ? 1 : -1;
  if ((before >= 0) != (S().cursorCount >= 0)) RefreshCursorsLocked();
  return S().cursorCount;
}

BOOL SetCursorPos(int x, int y) {
  {
    std::lock_guard<std::mutex> lock(S().m);
    if (Display* d = DisplayLocked()) {
      // With no source window and the root as destination, x and y are absolute. The flush sends
      // the request now; it could otherwise wait in Xlib's buffer.
      XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
      XFlush(d);
      S().cursor = POINT{x, y};
      return TRUE;
    }
    // Without a display there is no server to keep the pointer on the screen: on a screen 1920
    // wide, x 5000 becomes 1919.
    x = std::max(0, std::min(x, S().screenW - 1));
    y = std::max(0, std::min(y, S().screenH - 1));
  }
  // Stands outside the block above because MotionInput locks S().m itself. It queues the mouse
  // move that an X server would have reported.
  MotionInput(POINT{x, y});
  return TRUE;
}

BOOL GetCursorPos(LPPOINT p) {
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().m);
  if (Display* d = DisplayLocked()) {
    ::Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask;
    // XQueryPointer fails when the pointer is on another X screen; the last known position is then
    // returned.
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
      S().cursor = POINT{rx, ry};
  }
  *p = S().cursor;
  return TRUE;
}

}  // extern "C"
