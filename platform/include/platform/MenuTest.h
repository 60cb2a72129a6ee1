// Test controls of popup menus: the menu TrackPopupMenu shows, with the screen rectangle of each item (an
// X test clicks there through XTest), and a choice as a click would make it (the only way headless).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace dmplat {

struct MenuTestItem {
  std::string text;
  UINT id = 0;
  UINT state = 0;  // MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED
  RECT screen{};
};

// Waits up to timeoutMs for a menu to be open (on any thread) and gives its items; false when none opened.
bool MenuTestWaitOpen(std::vector<MenuTestItem>* items, DWORD timeoutMs);

// Chooses the item at a position (a selectable text item), or dismisses the menu with -1.
bool MenuTestChoose(int position);

}  // namespace dmplat
