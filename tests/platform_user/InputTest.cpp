// Keyboard and mouse typed and clicked through the X server (XTest) arriving as the right messages, the
// key state, the cursor, and DirectInput's mouse data with acquisition and its loss on focus change.
#include <dinput.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "XServer.h"

using namespace usertest;

namespace {

// Sends fake key, button and motion events to an X server through XTest and checks what comes out
// as window messages, key state, cursor position and DirectInput mouse data. XInput gives a test a
// foreground window with an empty message log; DirectInput builds on it with a mouse device that
// has a data format and a buffer but is not yet acquired. The helpers inject an event and sync
// with the server, and messages reach the log only when the test pumps afterwards. The last test
// needs no window and checks the arguments of the DirectInput calls alone.
class XInput : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X();
    d_ = TestDisplay();
    hwnd_ = MakeWindow(WS_POPUP | WS_VISIBLE, 100, 100, 300, 200);
    ASSERT_TRUE(hwnd_);
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == hwnd_; }));
    SyncX();
    PumpFor(30);
    RecorderOf(hwnd_).Clear();
  }
  // gtest calls this even when SetUp skipped or failed, in which case the handle can still be
  // null.
  void TearDown() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  // XTest presses physical keys, and the keycode says nothing about Shift. A capital letter
  // therefore needs its own Shift press around this call.
  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
    SyncX();
  }
  void Button(unsigned b, bool down) {
    XTestFakeButtonEvent(d_, b, down ? True : False, CurrentTime);
    SyncX();
  }
  void MoveTo(int x, int y) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
    SyncX();
  }
  // Rebuilds the list from the whole log on every poll, so no message is counted twice. When the
  // wait runs out it returns what there is, and more than count can come back too, so callers
  // check the size before indexing.
  std::vector<MSG> Take(const std::vector<UINT>& keep, std::size_t count) {
    std::vector<MSG> out;
    PumpUntil([&] {
      out.clear();
      for (const MSG& m : RecorderOf(hwnd_).log)
        for (UINT k : keep)
          if (m.message == k) out.push_back(m);
      return out.size() >= count;
    });
    return out;
  }
  Display* d_ = nullptr;
  HWND hwnd_ = nullptr;
};

// The virtual key names the key and not the character: a and Shift+a share 'A' in vk and differ
// only in ch.
struct KeyCase {
  KeySym sym;
  bool shift;
  WPARAM vk;
  int ch;  // -1: no WM_CHAR
};

TEST_F(XInput, KeysArriveAsVirtualKeysAndCharacters) {
  const KeyCase cases[] = {
      {XK_a, false, 'A', 'a'},          {XK_a, true, 'A', 'A'},
      {XK_7, false, '7', '7'},          {XK_Return, false, VK_RETURN, '\r'},
      {XK_F1, false, VK_F1, -1},        {XK_Left, false, VK_LEFT, -1},
      {XK_space, false, VK_SPACE, ' '}, {XK_Escape, false, VK_ESCAPE, 0x1B},
      {XK_slash, false, VK_OEM_2, '/'},
  };
  for (const KeyCase& c : cases) {
    RecorderOf(hwnd_).Clear();
    if (c.shift) Key(XK_Shift_L, true);
    Key(c.sym, true);
    Key(c.sym, false);
    if (c.shift) Key(XK_Shift_L, false);
    // Plain a gives down, char, up: 3. Shift+a adds Shift's own down and up: 5. F1 has no
    // character: 2.
    std::size_t want = (c.shift ? 4u : 2u) + (c.ch >= 0 ? 1u : 0u);
    std::vector<MSG> got = Take({WM_KEYDOWN, WM_KEYUP, WM_CHAR}, want);
    ASSERT_EQ(got.size(), want) << "keysym " << c.sym;
    // Index of the key's own WM_KEYDOWN, which comes second when Shift was pressed first.
    std::size_t i = c.shift ? 1 : 0;
    if (c.shift) {
      EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(VK_SHIFT));
    }
    EXPECT_EQ(got[i].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(got[i].wParam, c.vk) << "keysym " << c.sym;
    EXPECT_EQ(got[i].lParam & 0xFFFF, 1) << "repeat count";
    EXPECT_FALSE(got[i].lParam & (1 << 31));
    if (c.ch >= 0) {
      EXPECT_EQ(got[i + 1].message, static_cast<UINT>(WM_CHAR));
      EXPECT_EQ(got[i + 1].wParam, static_cast<WPARAM>(c.ch)) << "keysym " << c.sym;
      // Steps over the WM_CHAR, so that i + 1 is the WM_KEYUP with or without a character.
      ++i;
    }
    EXPECT_EQ(got[i + 1].message, static_cast<UINT>(WM_KEYUP));
    // Bit 31 marks a release and bit 30 says that the key was down before; a WM_KEYUP has both
    // set.
    EXPECT_TRUE(got[i + 1].lParam & (1u << 31));
    EXPECT_TRUE(got[i + 1].lParam & (1 << 30));
  }
}

TEST_F(XInput, KeyStateFollowsTheMessagesRead) {
  // Static because the window procedure below must be a lambda without captures: only such a
  // lambda converts to a plain function pointer, which the unary plus forces.
  static SHORT stateInProc;
  static SHORT leftInProc;
  static SHORT rightInProc;
  SetWindowLongPtrA(hwnd_, GWLP_WNDPROC,
                    reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                      if (m == WM_KEYDOWN && w == 'B') {
                        stateInProc = GetKeyState(VK_CONTROL);
                        leftInProc = GetKeyState(VK_LCONTROL);
                        rightInProc = GetKeyState(VK_RCONTROL);
                      }
                      return DefWindowProcA(h, m, w, l);
                    }));
  stateInProc = leftInProc = rightInProc = 0;
  Key(XK_Control_R, true);
  Key(XK_b, true);
  Key(XK_b, false);
  // Nothing has been pumped yet, so the key messages are still unread, but the asynchronous state
  // must already show Control down. A negative SHORT means that the high bit, the down flag, is
  // set.
  EXPECT_LT(GetAsyncKeyState(VK_CONTROL), 0);
  EXPECT_LT(GetAsyncKeyState(VK_RCONTROL), 0);
  EXPECT_GE(GetAsyncKeyState(VK_LCONTROL), 0);
  // Lets the procedure handle B's WM_KEYDOWN and store the GetKeyState values, which follow the
  // messages read and not the keyboard itself.
  PumpFor(80);
  EXPECT_LT(stateInProc, 0);
  EXPECT_GE(leftInProc, 0);
  EXPECT_LT(rightInProc, 0);
  Key(XK_Control_R, false);
  PumpFor(40);
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);
  EXPECT_GE(GetAsyncKeyState(VK_CONTROL), 0);
}

TEST_F(XInput, MouseMessagesCarryClientPositionsAndButtons) {
  MoveTo(150, 130);
  std::vector<MSG> moves = Take({WM_MOUSEMOVE}, 1);
  ASSERT_FALSE(moves.empty());
  // The window's corner is at (100, 100), so screen (150, 130) is (50, 30) in client coordinates.
  // The last move is taken because earlier ones may carry other positions.
  EXPECT_EQ(GET_X_LPARAM(moves.back().lParam), 50);
  EXPECT_EQ(GET_Y_LPARAM(moves.back().lParam), 30);
  // WM_SETCURSOR precedes mouse messages with the hit-test code.
  std::vector<MSG> cursor = Take({WM_SETCURSOR}, 1);
  ASSERT_FALSE(cursor.empty());
  EXPECT_EQ(LOWORD(cursor[0].lParam), HTCLIENT);
  EXPECT_EQ(HIWORD(cursor[0].lParam), static_cast<WORD>(WM_MOUSEMOVE));
  POINT p;
  EXPECT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 150);
  EXPECT_EQ(p.y, 130);
  struct Click {
    unsigned button;
    UINT down, up;
    WPARAM mk;
  };
  // X numbers the buttons left 1, middle 2, right 3, which is why the right button is 3 here.
  for (Click c : {Click{1, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                  Click{3, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
                  Click{2, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON}}) {
    RecorderOf(hwnd_).Clear();
    Button(c.button, true);
    Button(c.button, false);
    std::vector<MSG> got = Take({c.down, c.up}, 2);
    ASSERT_EQ(got.size(), 2u) << c.button;
    EXPECT_EQ(got[0].message, c.down);
    EXPECT_EQ(got[0].wParam & c.mk, c.mk);
    EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 50);
    EXPECT_EQ(got[1].message, c.up);
    // The key flags describe the state after the event, so the button's own flag is gone from its
    // up message.
    EXPECT_EQ(got[1].wParam & c.mk, 0u);
  }
  RecorderOf(hwnd_).Clear();
  // X reports the wheel as buttons: a press of button 4 is one notch up, which becomes one
  // WHEEL_DELTA.
  Button(4, true);
  Button(4, false);
  std::vector<MSG> wheel = Take({WM_MOUSEWHEEL}, 1);
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), WHEEL_DELTA);
  EXPECT_EQ(GET_X_LPARAM(wheel[0].lParam), 150);  // screen position
  // SetCursorPos moves the X pointer.
  EXPECT_TRUE(SetCursorPos(321, 222));
  ::Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  SyncX();
  XQueryPointer(d_, DefaultRootWindow(d_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 321);
  EXPECT_EQ(ry, 222);
}

TEST_F(XInput, ShowCursorCountsAndHidesTheXCursor) {
  // ShowCursor returns a counter that starts at 0, and the cursor shows while it is not negative.
  // The calls are balanced so that the counter ends at 0 again for later tests.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_TRUE(arrow);
  SetCursor(arrow);
  EXPECT_EQ(SetCursor(nullptr), arrow);
  EXPECT_EQ(GetCursor(), nullptr);
}

struct DirectInput : XInput {
  void SetUp() override {
    XInput::SetUp();
    // A failed ASSERT or a skip in the base SetUp returns only from that function, so this one has
    // to look for itself before it uses the window.
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(
        DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di_), nullptr),
        DI_OK);
    ASSERT_EQ(di_->CreateDevice(GUID_SysMouse, &mouse_, nullptr), DI_OK);
    ASSERT_EQ(mouse_->SetDataFormat(&c_dfDIMouse), DI_OK);
    DIPROPDWORD p{};
    // dwSize is the size of the header alone in other structures, but here it is set to the whole
    // DIPROPDWORD, with the header's own size in dwHeaderSize.
    p.diph.dwSize = sizeof p;
    p.diph.dwHeaderSize = sizeof p.diph;
    p.diph.dwHow = DIPH_DEVICE;
    // Room for 32 items. The size has to be set while the device is not acquired.
    p.dwData = 32;
    ASSERT_EQ(mouse_->SetProperty(DIPROP_BUFFERSIZE, &p.diph), DI_OK);
    // Inside the window: its WM_MOUSEMOVE shows that the layer has handled this movement (the X server
    // sends the raw event first), so none of it is left to reach the device after Acquire.
    RecorderOf(hwnd_).Clear();
    MoveTo(250, 200);
    ASSERT_TRUE(PumpUntil([&] {
      for (const MSG& m : RecorderOf(hwnd_).log)
        if (m.message == WM_MOUSEMOVE && GET_X_LPARAM(m.lParam) == 150 && GET_Y_LPARAM(m.lParam) == 100)
          return true;
      return false;
    }));
  }
  // The device goes before the interface that created it, and both before the base class destroys
  // the window the device is tied to.
  void TearDown() override {
    if (mouse_) mouse_->Release();
    if (di_) di_->Release();
    XInput::TearDown();
  }
  // Axis values are relative and each successful read uses them up, so a movement split over
  // several reads has to be added together; buttons are levels, so the latest read wins. Only X
  // ends the wait, and after a time-out the partial sum is returned for the caller to check.
  DIMOUSESTATE WaitState(LONG wantX, int ms = 2000) {
    DIMOUSESTATE total{};
    PumpUntil(
        [&] {
          DIMOUSESTATE s{};
          if (mouse_->GetDeviceState(sizeof s, &s) == DI_OK) {
            total.lX += s.lX;
            total.lY += s.lY;
            total.lZ += s.lZ;
            std::memcpy(total.rgbButtons, s.rgbButtons, 4);
          }
          return total.lX == wantX;
        },
        ms);
    return total;
  }
  IDirectInput8A* di_ = nullptr;
  IDirectInputDevice8A* mouse_ = nullptr;
};

TEST_F(DirectInput, ImmediateAndBufferedDataFromTheXServer) {
  ASSERT_EQ(mouse_->SetCooperativeLevel(hwnd_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  DIMOUSESTATE s{};
  EXPECT_EQ(mouse_->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
  ASSERT_EQ(mouse_->Acquire(), DI_OK);
  EXPECT_EQ(mouse_->Acquire(), S_FALSE);
  EXPECT_EQ(mouse_->SetDataFormat(&c_dfDIMouse2), DIERR_ACQUIRED);
  // The size passed must match the data format set earlier, so the larger structure is refused.
  EXPECT_EQ(mouse_->GetDeviceState(sizeof(DIMOUSESTATE2), &s), DIERR_INVALIDPARAM);

  XTestFakeRelativeMotionEvent(d_, 10, 5, CurrentTime);
  SyncX();
  DIMOUSESTATE got = WaitState(10);
  EXPECT_EQ(got.lX, 10);
  EXPECT_EQ(got.lY, 5);
  Button(1, true);
  Button(4, true);
  Button(4, false);
  // The wheel is a movement and is summed, while the button is a level and is overwritten. Button
  // 1 stays held meanwhile, so its 0x80 cannot be missed between two reads.
  PumpUntil([&] {
    DIMOUSESTATE now{};
    mouse_->GetDeviceState(sizeof now, &now);
    got.lZ += now.lZ;
    got.rgbButtons[0] = now.rgbButtons[0];
    return got.rgbButtons[0] == 0x80 && got.lZ == WHEEL_DELTA;
  });
  EXPECT_EQ(got.rgbButtons[0], 0x80);
  EXPECT_EQ(got.lZ, WHEEL_DELTA);
  Button(1, false);
  PumpFor(50);

  DIDEVICEOBJECTDATA items[32];
  // On input the number of items that fit, on output the number copied. The immediate reads above
  // did not empty the buffer, so all five events are still in it.
  DWORD n = 32;
  ASSERT_EQ(mouse_->GetDeviceData(sizeof items[0], items, &n, 0), DI_OK);
  struct Want {
    DWORD ofs;
    DWORD data;
  };
  const Want wants[] = {
      {DIMOFS_X, 10}, {DIMOFS_Y, 5}, {DIMOFS_BUTTON0, 0x80}, {DIMOFS_Z, WHEEL_DELTA}, {DIMOFS_BUTTON0, 0}};
  ASSERT_EQ(n, 5u);
  for (DWORD i = 0; i < n; ++i) {
    EXPECT_EQ(items[i].dwOfs, wants[i].ofs) << i;
    EXPECT_EQ(items[i].dwData, wants[i].data) << i;
  }
  EXPECT_EQ(items[0].dwSequence, items[1].dwSequence);  // one movement, two axes
  EXPECT_LT(items[1].dwSequence, items[2].dwSequence);
  // Set again because the call before left 5 in it. That read also removed the items, so this one
  // finds none.
  n = 32;
  EXPECT_EQ(mouse_->GetDeviceData(sizeof items[0], items, &n, 0), DI_OK);
  EXPECT_EQ(n, 0u);

  // Another program takes the focus: the foreground device is lost and cannot be had again.
  XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
  SyncX();
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() != hwnd_; }));
  // The loss is reported once as DIERR_INPUTLOST; after that the device simply counts as not
  // acquired.
  EXPECT_EQ(mouse_->GetDeviceState(sizeof s, &s), DIERR_INPUTLOST);
  EXPECT_EQ(mouse_->GetDeviceState(sizeof s, &s), DIERR_NOTACQUIRED);
  EXPECT_EQ(mouse_->Acquire(), DIERR_OTHERAPPHASPRIO);
  SetForegroundWindow(hwnd_);
  PumpFor(30);
  EXPECT_EQ(mouse_->Acquire(), DI_OK);
  // Movement while a button is held, when the window holds the pointer grab, still arrives.
  Button(1, true);
  XTestFakeRelativeMotionEvent(d_, 4, 0, CurrentTime);
  SyncX();
  EXPECT_EQ(WaitState(4).lX, 4);
  Button(1, false);
}

TEST_F(DirectInput, BackgroundDeviceKeepsReadingWithoutTheFocus) {
  // No cooperative level: DirectInput's default, non-exclusive and background.
  ASSERT_EQ(mouse_->Acquire(), DI_OK);
  XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
  SyncX();
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() != hwnd_; }));
  // A negative X movement also shows that the sign survives the way through DirectInput.
  XTestFakeRelativeMotionEvent(d_, -7, 3, CurrentTime);
  SyncX();
  DIMOUSESTATE got = WaitState(-7);
  EXPECT_EQ(got.lX, -7);
  EXPECT_EQ(got.lY, 3);
}

TEST(DirectInputApi, CreationAndLevelsAreChecked) {
  // Starts as a non-null value, so the check below proves that the failed call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr),
            DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IUnknown, &out, nullptr), DIERR_NOINTERFACE);
  IDirectInput8A* di = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr),
            DI_OK);
  IDirectInputDevice8A* dev = nullptr;
  EXPECT_EQ(di->CreateDevice(GUID_SysKeyboard, &dev, nullptr), DIERR_DEVICENOTREG);
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &dev, nullptr), DI_OK);
  EXPECT_EQ(dev->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  // The two flags contradict each other, which is reported before the null window; the next line
  // has valid flags and so fails on the window.
  EXPECT_EQ(dev->SetCooperativeLevel(nullptr, DISCL_FOREGROUND | DISCL_BACKGROUND), DIERR_INVALIDPARAM);
  EXPECT_EQ(dev->SetCooperativeLevel(nullptr, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), E_HANDLE);
  DWORD n = 1;
  DIDEVICEOBJECTDATA item;
  dev->SetDataFormat(&c_dfDIMouse);
  dev->Acquire();
  // No buffer size was set on this device, so it has immediate data only.
  EXPECT_EQ(dev->GetDeviceData(sizeof item, &item, &n, 0), DIERR_NOTBUFFERED);
  dev->Release();
  di->Release();
}

}  // namespace
