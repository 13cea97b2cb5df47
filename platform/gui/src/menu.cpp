// Menus: menu bars and popup menus with string, separator and popup items,
// check marks and the grayed state; TrackPopupMenu and a person's choice
// from a menu bar come from the sim controls.
#include "menu_state.h"
#include "text_util.h"
#include "user_internal.h"

#include <sim/menu_choice.h>
#include <sim/verifier.h>

#include <algorithm>

using namespace gui;

namespace gui {
namespace {

MenuState& Menus()
{
    static MenuState* menus = new MenuState();
    return *menus;
}

Menu* FindMenu(HMENU handle)
{
    auto& all = Menus().menus;
    auto it = all.find(handle);
    return it == all.end() ? nullptr : it->second.get();
}

HMENU NewMenu(bool popup)
{
    MenuState& menus = Menus();
    menus.nextHandle += 2;
    HMENU handle = reinterpret_cast<HMENU>(0x20000 + menus.nextHandle);
    auto menu = std::make_unique<Menu>();
    menu->popup = popup;
    menus.menus[handle] = std::move(menu);
    return handle;
}

// The item `item` names, by command (searching submenus) or by position.
MenuItem* FindItem(HMENU handle, UINT item, UINT flags, HMENU* owner = nullptr)
{
    Menu* menu = FindMenu(handle);
    if (menu == nullptr) {
        return nullptr;
    }
    if ((flags & MF_BYPOSITION) != 0) {
        if (item >= menu->items.size()) {
            return nullptr;
        }
        if (owner != nullptr) {
            *owner = handle;
        }
        return &menu->items[item];
    }
    for (MenuItem& entry : menu->items) {
        if (entry.submenu == nullptr && (entry.flags & MF_SEPARATOR) == 0 && entry.id == item) {
            if (owner != nullptr) {
                *owner = handle;
            }
            return &entry;
        }
        if (entry.submenu != nullptr) {
            if (MenuItem* found = FindItem(entry.submenu, item, flags, owner)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

void DestroyMenuTree(HMENU handle)
{
    Menu* menu = FindMenu(handle);
    if (menu == nullptr) {
        return;
    }
    for (const MenuItem& item : menu->items) {
        if (item.submenu != nullptr) {
            DestroyMenuTree(item.submenu);
        }
    }
    Menus().menus.erase(handle);
}

void AttachMenu(HMENU handle, HWND window)
{
    if (Menu* menu = FindMenu(handle)) {
        menu->window = window;
    }
}

bool IsMenuHandle(HMENU handle)
{
    return FindMenu(handle) != nullptr;
}

int MenuCommandEnabled(HMENU handle, UINT id)
{
    const MenuItem* item = FindItem(handle, id, MF_BYCOMMAND);
    if (item == nullptr) {
        return -1;
    }
    return (item->flags & (MF_GRAYED | MF_DISABLED)) != 0 ? 0 : 1;
}

HMENU CreateMenuObject(bool popup)
{
    return NewMenu(popup);
}

bool AppendMenuItem(HMENU handle, const MenuItem& item)
{
    Menu* menu = FindMenu(handle);
    if (menu == nullptr) {
        return false;
    }
    menu->items.push_back(item);
    return true;
}

void ResetMenus()
{
    MenuState& menus = Menus();
    menus.menus.clear();
    menus.popupChoice = 0;
    menus.tracked.clear();
}

// Menus not destroyed and not held by a window or by another menu.
void CollectMenuProblems(std::vector<std::string>& problems)
{
    MenuState& menus = Menus();
    std::vector<HMENU> held;
    for (const auto& entry : menus.menus) {
        for (const MenuItem& item : entry.second->items) {
            if (item.submenu != nullptr) {
                held.push_back(item.submenu);
            }
        }
    }
    for (const auto& entry : menus.menus) {
        const bool submenu = std::find(held.begin(), held.end(), entry.first) != held.end();
        if (!submenu && entry.second->window == nullptr) {
            problems.push_back("a menu was left created (DestroyMenu was not called)");
        }
    }
}

} // namespace gui

HMENU WINAPI CreateMenu(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return NewMenu(false);
}

HMENU WINAPI CreatePopupMenu(VOID)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return NewMenu(true);
}

BOOL WINAPI DestroyMenu(HMENU hMenu)
{
    std::lock_guard<std::mutex> lock(State().lock);
    Menu* menu = FindMenu(hMenu);
    if (menu == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (Window* w = FindWindowObject(menu->window)) {
        if (w->menu == hMenu) {
            w->menu = nullptr;
        }
    }
    DestroyMenuTree(hMenu);
    return TRUE;
}

BOOL WINAPI IsMenu(HMENU hMenu)
{
    std::lock_guard<std::mutex> lock(State().lock);
    return FindMenu(hMenu) != nullptr ? TRUE : FALSE;
}

BOOL WINAPI AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem)
{
    std::lock_guard<std::mutex> lock(State().lock);
    MenuItem item;
    item.flags = uFlags & ~MF_BYPOSITION;
    if ((uFlags & MF_POPUP) != 0) {
        item.submenu = reinterpret_cast<HMENU>(uIDNewItem);
        if (FindMenu(item.submenu) == nullptr) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
    } else {
        item.id = static_cast<UINT>(uIDNewItem);
    }
    if ((uFlags & MF_SEPARATOR) == 0 && lpNewItem != nullptr) {
        item.text = lpNewItem;
    }
    if (!AppendMenuItem(hMenu, item)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck)
{
    std::lock_guard<std::mutex> lock(State().lock);
    MenuItem* item = FindItem(hMenu, uIDCheckItem, uCheck);
    if (item == nullptr) {
        return static_cast<DWORD>(-1);
    }
    const DWORD previous = item->flags & MF_CHECKED;
    item->flags = (item->flags & ~MF_CHECKED) | (uCheck & MF_CHECKED);
    return previous;
}

BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable)
{
    std::lock_guard<std::mutex> lock(State().lock);
    MenuItem* item = FindItem(hMenu, uIDEnableItem, uEnable);
    if (item == nullptr) {
        return -1;
    }
    const UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
    item->flags =
        (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}

UINT WINAPI GetMenuState(HMENU hMenu, UINT uId, UINT uFlags)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const MenuItem* item = FindItem(hMenu, uId, uFlags);
    if (item == nullptr) {
        return static_cast<UINT>(-1);
    }
    UINT state = item->flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR);
    if (item->submenu != nullptr) {
        const Menu* sub = FindMenu(item->submenu);
        state |= MF_POPUP | (static_cast<UINT>(sub == nullptr ? 0 : sub->items.size()) << 8);
    }
    return state;
}

int WINAPI GetMenuItemCount(HMENU hMenu)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Menu* menu = FindMenu(hMenu);
    if (menu == nullptr) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(menu->items.size());
}

UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const MenuItem* item = FindItem(hMenu, static_cast<UINT>(nPos), MF_BYPOSITION);
    if (item == nullptr || item->submenu != nullptr) {
        return static_cast<UINT>(-1);
    }
    return item->id;
}

HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const MenuItem* item = FindItem(hMenu, static_cast<UINT>(nPos), MF_BYPOSITION);
    return item == nullptr ? nullptr : item->submenu;
}

int WINAPI GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const MenuItem* item = FindItem(hMenu, uIDItem, flags);
    if (item == nullptr) {
        return 0;
    }
    if (lpString == nullptr) {
        return static_cast<int>(item->text.size());
    }
    return CopyTextOut(item->text, lpString, cchMax);
}

HMENU WINAPI GetMenu(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(State().lock);
    const Window* w = FindWindowObject(hWnd);
    return w == nullptr || (w->style & WS_CHILD) != 0 ? nullptr : w->menu;
}

BOOL WINAPI SetMenu(HWND hWnd, HMENU hMenu)
{
    {
        std::lock_guard<std::mutex> lock(State().lock);
        Window* w = FindWindowObject(hWnd);
        if (w == nullptr || (w->style & WS_CHILD) != 0) {
            SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_CHILD_WINDOW_MENU);
            return FALSE;
        }
        if (hMenu != nullptr && FindMenu(hMenu) == nullptr) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        // The menu replaced is not destroyed, as documented.
        if (Menu* old = FindMenu(w->menu)) {
            old->window = nullptr;
        }
        w->menu = hMenu;
        AttachMenu(hMenu, hWnd);
    }
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

BOOL WINAPI DrawMenuBar(HWND hWnd)
{
    return IsWindow(hWnd);
}

BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd,
                           const RECT* prcRect)
{
    (void)nReserved;
    (void)prcRect;
    UINT chosen = 0;
    {
        std::lock_guard<std::mutex> lock(State().lock);
        MenuState& menus = Menus();
        if (FindMenu(hMenu) == nullptr || FindWindowObject(hWnd) == nullptr) {
            SetLastError(FindMenu(hMenu) == nullptr ? ERROR_INVALID_MENU_HANDLE
                                                    : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        chosen = menus.popupChoice;
        menus.popupChoice = 0;
        if (chosen != 0 && MenuCommandEnabled(hMenu, chosen) != 1) {
            sim::ReportViolation(sim::Rule::SimulationMisuse, "TrackPopupMenu",
                                 "the chosen item %u is not an enabled item of the menu", chosen);
        }
        menus.tracked.push_back(sim::TrackedPopupMenu{hMenu, uFlags, POINT{x, y}, hWnd, chosen});
    }
    if ((uFlags & TPM_RETURNCMD) != 0) {
        return static_cast<BOOL>(chosen);
    }
    if (chosen != 0) {
        PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    }
    return TRUE;
}

namespace sim {

bool ChooseMenuCommand(HWND window, UINT id)
{
    {
        std::lock_guard<std::mutex> lock(State().lock);
        const Window* w = FindWindowObject(window);
        if (w == nullptr || w->menu == nullptr || MenuCommandEnabled(w->menu, id) != 1) {
            return false;
        }
    }
    return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0) != FALSE;
}

void SetPopupMenuChoice(UINT id)
{
    std::lock_guard<std::mutex> lock(State().lock);
    Menus().popupChoice = id;
}

std::vector<TrackedPopupMenu> TrackedPopupMenus()
{
    std::lock_guard<std::mutex> lock(State().lock);
    return Menus().tracked;
}

} // namespace sim
