// Popup menus: the item states as a table, and TrackPopupMenu on an X popup window driven by clicks and
// keys through XTest, from a thread of its own as a tray menu runs.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <platform/MenuTest.h>

#include <atomic>
#include <thread>

#include "ShellX.h"

namespace {

// Checks popup menus first as data and then on the screen, with one table of entries behind each
// menu. TrackPopupMenu does not return until the menu ends, so MenuRun calls it on a second thread
// while the test thread waits for the menu to open, sends clicks or keys, and waits for the done
// flag. Finish then joins the thread and gives the result; it must follow each Start, because
// destroying a std::thread that was not joined ends the program.
struct Entry {
  UINT flags;
  UINT id;
  // Null for the separator, whose text reads back as an empty string.
  const char* text;
};

// The order matters: one test compares the items by position, and another counts its Down presses
// on the way from "Stop" to "Exit".
const Entry kEntries[] = {
    {MF_STRING | MF_GRAYED | MF_DISABLED, 1002, "Start"},
    {MF_STRING, 1003, "Stop"},
    {MF_SEPARATOR, 0, nullptr},
    {MF_STRING | MF_CHECKED, 1008, "Enable sounds"},
    {MF_STRING, 1001, "Exit"},
};

// The caller owns the menu and must destroy it.
HMENU MakeMenu() {
  HMENU menu = CreatePopupMenu();
  for (const Entry& e : kEntries) EXPECT_TRUE(AppendMenuA(menu, e.flags, e.id, e.text));
  return menu;
}

TEST(Menu, ItemsKeepTheirStates) {
  HMENU menu = MakeMenu();
  ASSERT_EQ(GetMenuItemCount(menu), 5);
  for (int i = 0; i < 5; ++i) {
    const Entry& e = kEntries[i];
    // MF_STRING is 0, so a plain item has state 0 and the others give back just the flags they
    // were added with.
    EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION), e.flags) << i;
    EXPECT_EQ(GetMenuItemID(menu, i), e.id) << i;
    char text[32] = {};
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, e.text ? e.text : "") << i;
  }
  // CheckMenuItem and EnableMenuItem return the state from before the call, so the new state is
  // read separately afterwards.
  EXPECT_EQ(CheckMenuItem(menu, 1008, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  EXPECT_EQ(GetMenuState(menu, 1008, MF_BYCOMMAND), static_cast<UINT>(MF_STRING));
  EXPECT_EQ(EnableMenuItem(menu, 1002, MF_ENABLED), MF_GRAYED | MF_DISABLED);
  EXPECT_EQ(GetMenuState(menu, 1002, MF_BYCOMMAND), static_cast<UINT>(MF_STRING));
  EXPECT_EQ(CheckMenuItem(menu, 4242, MF_CHECKED), static_cast<DWORD>(-1)) << "no such item";
  EXPECT_FALSE(AppendMenuA(menu, MF_POPUP, 0, "sub")) << "no submenus";
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_EQ(GetMenuItemCount(menu), -1);
  EXPECT_FALSE(AppendMenuA(menu, MF_STRING, 1, "x"));
}

// The menu as the tray's thread shows it: an owner window of the thread, the command returned.
struct MenuRun {
  // Starts at -1, a value that no test expects, so a run that never stored its result cannot pass
  // for a dismissed menu's 0. Both values are atomic because the menu's thread writes them while
  // the test's thread reads.
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  std::thread thread;
  void Start(UINT flags, int x, int y, HWND notify = nullptr) {
    thread = std::thread([this, flags, x, y, notify] {
      // A window belongs to the thread that creates it, so the owner is made here and not by the
      // caller.
      HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
      HMENU menu = MakeMenu();
      result = TrackPopupMenu(menu, flags, x, y, 0, notify ? notify : owner, nullptr);
      DestroyMenu(menu);
      DestroyWindow(owner);
      // Set last, so once a test sees it the result is stored and the menu and owner are already
      // destroyed.
      done = true;
    });
  }
  // Waits for the menu to end, and can be called only once for each Start.
  int Finish() {
    thread.join();
    return result;
  }
};

// Gives an empty rectangle if no item has the id. Separators are passed over, as their id does not
// name a command.
RECT ItemRect(const std::vector<dmplat::MenuTestItem>& items, UINT id) {
  for (const auto& i : items)
    if (i.id == id && !(i.state & MF_SEPARATOR)) return i.screen;
  return RECT{};
}

TEST(Menu, ClickChoosesAnEnabledItemOnly) {
  REQUIRE_X();
  MenuRun run;
  run.Start(TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, 500, 300);
  std::vector<dmplat::MenuTestItem> items;
  ASSERT_TRUE(dmplat::MenuTestWaitOpen(&items, 3000));
  ASSERT_EQ(items.size(), 5u);
  // The items lie one pixel inside the menu: for the point 500,300 the first item's right edge is
  // 499 and its top 301.
  EXPECT_EQ(items[0].screen.right + 1, 500) << "right-aligned at the point";
  EXPECT_EQ(items[0].screen.top - 1, 300);
  shelltest::PumpFor(100);
  // The menu is drawn: its background is the menu colour, the highlight follows the pointer.
  RECT stop = ItemRect(items, 1003);
  COLORREF menu = GetSysColor(COLOR_MENU);
  shelltest::Rgb bg = shelltest::ScreenPixel(stop.right - 3, stop.top + 2);
  EXPECT_NEAR(bg.r, GetRValue(menu), 8);
  EXPECT_NEAR(bg.b, GetBValue(menu), 8);
  RECT start = ItemRect(items, 1002);
  shelltest::ClickAt((start.left + start.right) / 2, (start.top + start.bottom) / 2);
  shelltest::PumpFor(150);
  EXPECT_FALSE(run.done) << "a grayed item does not end the menu";
  // The menu is still open after the grayed click, so the rectangles read at the start still hold.
  shelltest::ClickAt((stop.left + stop.right) / 2, (stop.top + stop.bottom) / 2);
  EXPECT_TRUE(shelltest::PumpUntil([&] { return run.done.load(); }));
  EXPECT_EQ(run.Finish(), 1003);
}

TEST(Menu, DismissedMenusReturnZero) {
  REQUIRE_X();
  struct Way {
    const char* name;
    std::function<void(const std::vector<dmplat::MenuTestItem>&)> act;
  };
  const Way ways[] = {
      {"click outside", [](const std::vector<dmplat::MenuTestItem>&) { shelltest::ClickAt(20, 580); }},
      {"escape", [](const std::vector<dmplat::MenuTestItem>&) { shelltest::TapKey(XK_Escape); }},
      {"test control", [](const std::vector<dmplat::MenuTestItem>&) { dmplat::MenuTestChoose(-1); }},
  };
  for (const Way& way : ways) {
    // A new run for each way, because done stays true once it is set.
    MenuRun run;
    run.Start(TPM_RETURNCMD, 100, 100);
    std::vector<dmplat::MenuTestItem> items;
    ASSERT_TRUE(dmplat::MenuTestWaitOpen(&items, 3000)) << way.name;
    shelltest::PumpFor(50);
    way.act(items);
    EXPECT_TRUE(shelltest::PumpUntil([&] { return run.done.load(); })) << way.name;
    // With TPM_RETURNCMD the result is the chosen id, and 0 says that nothing was chosen.
    EXPECT_EQ(run.Finish(), 0) << way.name;
  }
}

TEST(Menu, KeysAndNotification) {
  REQUIRE_X();
  // Without TPM_RETURNCMD the choice comes to the owner as WM_COMMAND.
  static std::atomic<WPARAM> command{0};
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  // The lambda must capture nothing to become a plain window procedure; it can still reach command
  // because that is static.
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_COMMAND) command = w;
    return DefWindowProcA(h, m, w, l);
  };
  wc.lpszClassName = "MenuTestOwner";
  RegisterClassExA(&wc);
  HWND owner =
      CreateWindowExA(0, "MenuTestOwner", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  MenuRun run;
  run.Start(0, 200, 200, owner);
  ASSERT_TRUE(dmplat::MenuTestWaitOpen(nullptr, 3000));
  shelltest::PumpFor(50);
  // Down skips the grayed first item to "Stop", then the separator to "Enable sounds", then "Exit".
  shelltest::TapKey(XK_Down);
  shelltest::TapKey(XK_Down);
  shelltest::TapKey(XK_Down);
  shelltest::TapKey(XK_Return);
  EXPECT_TRUE(shelltest::PumpUntil([&] { return run.done.load(); }));
  // Without TPM_RETURNCMD the result says only that the call succeeded, not which item was chosen.
  EXPECT_EQ(run.Finish(), TRUE);
  // The owner belongs to this thread, so the command is waited for here, apart from the end of the
  // menu's thread.
  EXPECT_TRUE(shelltest::PumpUntil([] { return command.load() != 0; }));
  EXPECT_EQ(command.load(), 1001u);
  DestroyWindow(owner);
}

}  // namespace
