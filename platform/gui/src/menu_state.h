// The menus of the machine. Guarded by USER's lock.
#pragma once

#include <windows.h>

#include <sim/menu_choice.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gui {

struct MenuItem
{
    UINT flags = 0;
    UINT id = 0;
    HMENU submenu = nullptr;
    std::wstring text;
};

struct Menu
{
    bool popup = false;
    HWND window = nullptr; // the window whose menu bar it is
    std::vector<MenuItem> items;
};

struct MenuState
{
    std::map<HMENU, std::unique_ptr<Menu>> menus;
    ULONG_PTR nextHandle = 0;
    UINT popupChoice = 0;
    std::vector<sim::TrackedPopupMenu> tracked;
};

// Locked.
HMENU CreateMenuObject(bool popup);
bool AppendMenuItem(HMENU menu, const MenuItem& item);
void ResetMenus();
void CollectMenuProblems(std::vector<std::string>& problems);

} // namespace gui
