// The shell of the simulated machine: the notification area (tray) with its
// icons, a person's mouse on them, a restart of the shell, and what programs
// asked ShellExecute to open.
#pragma once

#include <windows.h>

#include <sim/user_input.h>

#include <string>
#include <vector>

namespace sim {

struct TrayIcon
{
    HWND window;
    UINT id;
    UINT callbackMessage; // 0 without NIF_MESSAGE
    HICON icon;
    std::wstring tip;
    UINT version; // NIM_SETVERSION's; 0 for the classic behaviour
};

// The icons in the notification area, in the order they were added.
std::vector<TrayIcon> TrayIcons();

// The shell's callback for a mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP,
// WM_RBUTTONDOWN, WM_LBUTTONDBLCLK ...) on an icon, posted to its window.
// Classic icons (version below 4) get wParam = uID and lParam = the mouse
// message; NOTIFYICON_VERSION_4 icons get the pointer's screen position in
// wParam and MAKELPARAM(message, uID). False, and nothing posted, when the
// icon does not exist or has no callback message.
bool SendTrayMouseMessage(HWND window, UINT id, UINT mouseMessage);

// A click on an icon: the button's down message, then its up message.
bool ClickTrayIcon(HWND window, UINT id, MouseButton button = MouseButton::Left);

// The shell ends and starts again: every icon is gone, then the registered
// message "TaskbarCreated" is sent to every top-level window, each running
// it when its thread next reads its messages.
void RestartShell();

struct ShellExecution
{
    HWND owner;
    std::wstring operation; // empty: the default verb
    std::wstring file;
    std::wstring parameters;
    std::wstring directory;
    int showCommand;
    INT_PTR result; // above 32 on success
};

// Every ShellExecuteW/A call since the machine's reset, oldest first.
std::vector<ShellExecution> ShellExecutions();

} // namespace sim
