// A person choosing from menus. Menus show nothing here; the test says what
// the person picks.
#pragma once

#include <windows.h>

#include <vector>

namespace sim {

// Picks command `id` from the menu bar of `window` (its submenus included):
// WM_COMMAND with wParam MAKEWPARAM(id, 0) and lParam 0 is posted to the
// window, as Windows does when the menu closes. False, and nothing posted,
// when the menu has no such enabled item.
bool ChooseMenuCommand(HWND window, UINT id);

// The item the next TrackPopupMenu picks; 0 dismisses the menu. Without a
// choice set, a popup menu is dismissed.
void SetPopupMenuChoice(UINT id);

struct TrackedPopupMenu
{
    HMENU menu;
    UINT flags;
    POINT at;
    HWND owner;
    UINT chosen;
};

// Every TrackPopupMenu call since the machine's reset, oldest first.
std::vector<TrackedPopupMenu> TrackedPopupMenus();

} // namespace sim
