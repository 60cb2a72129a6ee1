// Notification icons against the test's own tray host: no tray, then a tray that announces itself
// ("TaskbarCreated"), docking, the tip, clicks back as the callback message, balloons, removal, and a tray
// that restarts. Then the whole way of a tray menu: a right click, a menu thread, the chosen command.
#include <gtest/gtest.h>
#include <platform/MenuTest.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ShellX.h"

namespace {

// Plays both sides of a notification icon: the program's side through Shell_NotifyIconA and the
// tray's side through shelltest::TrayHost. The owner window's procedure records every message in
// g_seen, and the tests pump their own thread until the expected one is there. A right click
// reported by the tray starts a second thread, which shows a popup menu and posts the chosen
// command back to the owner. Records pile up until cleared, so the list is emptied before a step
// that waits for a message seen earlier.
constexpr UINT kCallback = WM_USER + 1000;

struct Seen {
  std::vector<MSG> messages;
  bool Has(UINT msg, WPARAM w, LPARAM l) const {
    for (const MSG& m : messages)
      if (m.message == msg && m.wParam == w && m.lParam == l) return true;
    return false;
  }
  bool HasMessage(UINT msg) const {
    for (const MSG& m : messages)
      if (m.message == msg) return true;
    return false;
  }
};
// Needs no lock: the owner's procedure runs on the thread that created the window, which is also
// the one that reads the list.
Seen g_seen;
// Set before the menu thread is created, which reads it to know where to post the command.
HWND g_menuTarget = nullptr;

// The menu has a thread of its own because TrackPopupMenu does not return until the menu closes;
// the test's thread stays free to pump and click.
DWORD WINAPI MenuThread(LPVOID) {
  HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 1002, "Start");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, 1001, "Exit");
  POINT p;
  // The owner has to be in the foreground for the menu to close when the user clicks elsewhere.
  if (GetCursorPos(&p) && SetForegroundWindow(owner)) {
    // With TPM_RETURNCMD the chosen id is the return value, and TPM_NONOTIFY keeps the owner from
    // being told, so the command is posted by hand below. A dismissed menu gives 0.
    UINT id = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, p.x, p.y, 0, owner, nullptr));
    PostMessageA(owner, WM_NULL, 0, 0);
    PostMessageA(g_menuTarget, WM_COMMAND, id, 0);
  }
  DestroyMenu(menu);
  DestroyWindow(owner);
  return 0;
}

LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  g_seen.messages.push_back(MSG{hwnd, msg, wParam, lParam, 0, POINT{0, 0}});
  if (msg == kCallback && lParam == WM_RBUTTONUP) {
    g_menuTarget = hwnd;
    HANDLE thread = CreateThread(nullptr, 0, MenuThread, nullptr, 0, nullptr);
    // Closing the handle only gives up this reference; the thread runs on.
    if (thread) CloseHandle(thread);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeOwner() {
  // Both tests share the class, which is registered once per program.
  static bool registered = [] {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = "TrayTestOwner";
    return RegisterClassExA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExA(0, "TrayTestOwner", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                         nullptr);
}

NOTIFYICONDATAA IconRecord(HWND hwnd) {
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  // Comes back as wParam of the callback message, and together with the window it names the icon
  // in later modify and delete calls.
  nid.uID = 15;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kCallback;
  nid.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));
  std::strcpy(nid.szTip, "Duskmire 3D Animated Wallpaper");
  nid.uTimeout = 3;
  return nid;
}

TEST(Tray, IconLifeAgainstATrayHost) {
  REQUIRE_X();
  HWND owner = MakeOwner();
  NOTIFYICONDATAA nid = IconRecord(owner);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid)) << "no tray yet";
  NOTIFYICONDATAA small = nid;
  small.cbSize = 16;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &small)) << "a record too small";

  g_seen.messages.clear();
  // Held by pointer so that the tray can be ended and started again in the middle of the test.
  auto host = std::make_unique<shelltest::TrayHost>();
  ASSERT_TRUE(host->ok());
  UINT created = RegisterWindowMessageA("TaskbarCreated");
  EXPECT_TRUE(shelltest::PumpUntil([&] { return g_seen.HasMessage(created); }))
      << "the tray announced itself";

  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid)) << "the same icon twice";
  unsigned long icon = 0;
  ASSERT_TRUE(host->WaitIcon(0, &icon));
  EXPECT_EQ(host->IconName(icon), "Duskmire 3D Animated Wallpaper");

  // Clicks on the docked icon come back as the callback message: wParam the id, lParam the mouse message.
  shelltest::PumpFor(100);
  POINT c = host->IconCentre(icon);
  shelltest::ClickAt(c.x, c.y, 1);
  EXPECT_TRUE(shelltest::PumpUntil([] { return g_seen.Has(kCallback, 15, WM_LBUTTONUP); }));
  // No wait is needed: the press comes before the release that has just been seen.
  EXPECT_TRUE(g_seen.Has(kCallback, 15, WM_LBUTTONDOWN));

  // A balloon: title and text go to the tray with the time-out.
  NOTIFYICONDATAA balloon = nid;
  // Only the balloon fields are marked as valid, so this modify leaves icon, tip and callback out.
  balloon.uFlags = NIF_INFO;
  balloon.dwInfoFlags = NIIF_INFO;
  balloon.uTimeout = 3000;
  std::strcpy(balloon.szInfoTitle, "Duskmire 3D Animated Wallpaper");
  std::strcpy(balloon.szInfo, "Wallpaper has been stopped.");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &balloon));
  std::string text;
  long timeout = 0;
  ASSERT_TRUE(host->WaitBalloon(&text, &timeout));
  // Title and text are joined by a line feed: 30 + 1 + 27 = 58 bytes, put together by the host
  // from several messages.
  EXPECT_EQ(text, "Duskmire 3D Animated Wallpaper\nWallpaper has been stopped.");
  EXPECT_EQ(timeout, 3000);

  // The tray restarts: the icon is gone with the old tray, modify fails, add works again.
  host.reset();
  // The announcement of the first tray is still in the list and would end the next wait at once.
  g_seen.messages.clear();
  host = std::make_unique<shelltest::TrayHost>();
  EXPECT_TRUE(shelltest::PumpUntil([&] { return g_seen.HasMessage(created); }));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  // The new host starts with an empty list, so the icon added again has index 0.
  ASSERT_TRUE(host->WaitIcon(0, &icon));

  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  EXPECT_TRUE(host->WaitGone(icon));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &nid));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));
  DestroyWindow(owner);
}

TEST(Tray, RightClickMenuCommandReachesTheWindow) {
  REQUIRE_X();
  HWND owner = MakeOwner();
  g_seen.messages.clear();
  shelltest::TrayHost host;
  ASSERT_TRUE(host.ok());
  UINT created = RegisterWindowMessageA("TaskbarCreated");
  EXPECT_TRUE(shelltest::PumpUntil([&] { return g_seen.HasMessage(created); }));
  NOTIFYICONDATAA nid = IconRecord(owner);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  unsigned long icon = 0;
  ASSERT_TRUE(host.WaitIcon(0, &icon));
  shelltest::PumpFor(100);
  g_seen.messages.clear();
  POINT c = host.IconCentre(icon);
  shelltest::ClickAt(c.x, c.y, 3);
  std::vector<dmplat::MenuTestItem> items;
  bool open = false;
  // Polls with a zero wait inside the pump, because the callback that starts the menu thread is
  // only dispatched while this thread pumps.
  shelltest::PumpUntil([&] { return open = dmplat::MenuTestWaitOpen(&items, 0); });
  ASSERT_TRUE(open) << "the right click opened the menu";
  ASSERT_EQ(items.size(), 3u);
  // With the pointer at x = 700, the item's right edge must be 699.
  EXPECT_EQ(items[0].screen.right + 1, c.x) << "right-aligned at the pointer";
  shelltest::PumpFor(50);
  // Item 2 is "Exit", as the separator counts as item 1; its command id is 1001.
  RECT exit = items[2].screen;
  shelltest::ClickAt((exit.left + exit.right) / 2, (exit.top + exit.bottom) / 2);
  EXPECT_TRUE(shelltest::PumpUntil([] { return g_seen.Has(WM_COMMAND, 1001, 0); }));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  DestroyWindow(owner);
}

}  // namespace
