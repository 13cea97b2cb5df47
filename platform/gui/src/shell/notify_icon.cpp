// The notification area. Icons are known by their window and id; the shell
// posts a clicked icon's callback message to its window. An icon left in the
// area when a test ends is a problem of the test, since a program that
// forgets NIM_DELETE leaves a dead icon in the real tray.
#include "system_messages.h"

#include <shellapi.h>

#include <sim/machine.h>
#include <sim/shell.h>

#include <algorithm>
#include <cwchar>
#include <mutex>

namespace gui {
namespace {

std::mutex g_lock;
std::vector<sim::TrayIcon> g_icons;

// The sizes of the record's documented versions, as this build lays it out.
bool IsKnownSize(DWORD size)
{
    return size == sizeof(NOTIFYICONDATAW) || size == NOTIFYICONDATAW_V3_SIZE ||
           size == NOTIFYICONDATAW_V2_SIZE || size == NOTIFYICONDATAW_V1_SIZE;
}

std::vector<sim::TrayIcon>::iterator FindLocked(HWND window, UINT id)
{
    return std::find_if(g_icons.begin(), g_icons.end(), [&](const sim::TrayIcon& icon) {
        return icon.window == window && icon.id == id;
    });
}

void Apply(const NOTIFYICONDATAW& data, sim::TrayIcon& icon)
{
    if ((data.uFlags & NIF_MESSAGE) != 0) {
        icon.callbackMessage = data.uCallbackMessage;
    }
    if ((data.uFlags & NIF_ICON) != 0) {
        icon.icon = data.hIcon;
    }
    if ((data.uFlags & NIF_TIP) != 0) {
        // The first version of the record has room for 64 characters.
        const size_t capacity = data.cbSize == NOTIFYICONDATAW_V1_SIZE ? 64 : 128;
        icon.tip.assign(data.szTip, wcsnlen(data.szTip, capacity - 1));
    }
}

void ResetTray()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_icons.clear();
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        narrow.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return narrow;
}

void CollectTrayProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (const sim::TrayIcon& icon : g_icons) {
        problems.push_back("the tray icon " + std::to_string(icon.id) + " (tip \"" +
                           Narrow(icon.tip) +
                           "\") was left in the notification area (NIM_DELETE was not called)");
    }
}

const bool g_partAdded =
    (sim::AddMachinePart({"tray", sim::MachineLayer::Gui, &ResetTray, &CollectTrayProblems}), true);

} // namespace
} // namespace gui

BOOL WINAPI Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    if (lpData == nullptr || !gui::IsKnownSize(lpData->cbSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((lpData->uFlags & NIF_GUID) != 0) {
        // Icons known by a GUID are not provided.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(gui::g_lock);
    auto it = gui::FindLocked(lpData->hWnd, lpData->uID);
    switch (dwMessage) {
    case NIM_ADD:
        if (it != gui::g_icons.end()) {
            return FALSE;
        }
        gui::g_icons.push_back({lpData->hWnd, lpData->uID, 0, nullptr, L"", 0});
        gui::Apply(*lpData, gui::g_icons.back());
        return TRUE;
    case NIM_MODIFY:
        if (it == gui::g_icons.end()) {
            return FALSE;
        }
        gui::Apply(*lpData, *it);
        return TRUE;
    case NIM_DELETE:
        if (it == gui::g_icons.end()) {
            return FALSE;
        }
        gui::g_icons.erase(it);
        return TRUE;
    case NIM_SETFOCUS: return it == gui::g_icons.end() ? FALSE : TRUE;
    case NIM_SETVERSION:
        if (it == gui::g_icons.end() ||
            (lpData->uVersion != 0 && lpData->uVersion != NOTIFYICON_VERSION &&
             lpData->uVersion != NOTIFYICON_VERSION_4)) {
            return FALSE;
        }
        it->version = lpData->uVersion;
        return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

namespace sim {

std::vector<TrayIcon> TrayIcons()
{
    std::lock_guard<std::mutex> lock(gui::g_lock);
    return gui::g_icons;
}

bool SendTrayMouseMessage(HWND window, UINT id, UINT mouseMessage)
{
    TrayIcon icon;
    {
        std::lock_guard<std::mutex> lock(gui::g_lock);
        auto it = gui::FindLocked(window, id);
        if (it == gui::g_icons.end() || it->callbackMessage == 0) {
            return false;
        }
        icon = *it;
    }
    if (icon.version >= NOTIFYICON_VERSION_4) {
        POINT at{};
        GetCursorPos(&at);
        return PostMessageW(window, icon.callbackMessage, MAKEWPARAM(at.x, at.y),
                            MAKELPARAM(mouseMessage, id)) != FALSE;
    }
    return PostMessageW(window, icon.callbackMessage, id, static_cast<LPARAM>(mouseMessage)) !=
           FALSE;
}

bool ClickTrayIcon(HWND window, UINT id, MouseButton button)
{
    UINT down = WM_LBUTTONDOWN;
    UINT up = WM_LBUTTONUP;
    if (button == MouseButton::Right) {
        down = WM_RBUTTONDOWN;
        up = WM_RBUTTONUP;
    } else if (button == MouseButton::Middle) {
        down = WM_MBUTTONDOWN;
        up = WM_MBUTTONUP;
    }
    return SendTrayMouseMessage(window, id, down) && SendTrayMouseMessage(window, id, up);
}

void RestartShell()
{
    gui::ResetTray();
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    for (HWND window : gui::TopLevelWindows()) {
        gui::QueueSystemMessage(window, taskbarCreated, 0, 0);
    }
}

} // namespace sim
