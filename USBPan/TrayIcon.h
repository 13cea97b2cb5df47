// The panel's icon in the notification area.
#pragma once

#include <windows.h>

constexpr UINT TRAY_ICON_ID = 0x507;

// The title as it was at start-up, the icon's tip.
extern WCHAR g_szTrayTip[100];

// Fills the tray record and removes an icon a previous instance left.
void InitTrayIconData(HWND hwnd);
void AddTrayIcon();
void RemoveTrayIcon();
// The registered "TaskbarCreated" message, 0 until registered.
UINT TaskbarCreatedMessage();
void RegisterTaskbarCreated();
