#include "USBPan/TrayIcon.h"

#include "USBPan/MainWindow.h"
#include "USBPan/resource.h"

#include <shellapi.h>

#include <cwchar>

namespace {

NOTIFYICONDATAW g_trayIcon;
UINT g_taskbarCreated = 0;

} // namespace

WCHAR g_szTrayTip[100] = {};

void InitTrayIconData(HWND hwnd)
{
    g_trayIcon = NOTIFYICONDATAW{};
    g_trayIcon.cbSize = sizeof(g_trayIcon);
    g_trayIcon.hWnd = hwnd;
    g_trayIcon.uID = TRAY_ICON_ID;
    g_trayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    g_trayIcon.uCallbackMessage = WM_TRAYICON;
    g_trayIcon.hIcon =
        LoadIconW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)),
                  MAKEINTRESOURCEW(IDI_PANEL));
    wcsncpy(g_trayIcon.szTip, g_szTrayTip, TITLE_CHARS - 1);
    Shell_NotifyIconW(NIM_DELETE, &g_trayIcon);
}

void AddTrayIcon()
{
    Shell_NotifyIconW(NIM_ADD, &g_trayIcon);
}

void RemoveTrayIcon()
{
    Shell_NotifyIconW(NIM_DELETE, &g_trayIcon);
}

UINT TaskbarCreatedMessage()
{
    return g_taskbarCreated;
}

void RegisterTaskbarCreated()
{
    g_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
}
