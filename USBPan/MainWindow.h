// The panel's one top-level window: its class, procedure, timers, menu
// check marks and the saving of its position.
#pragma once

#include <windows.h>

#include <cstdint>

#include "USBPan/PanelIds.h"

// The request to show the window that a second start of the panel and the
// ASIO driver post to the window of class "q57MZUSB Class" (string 2).
constexpr UINT WM_SHOWPANEL = WM_USER + 5;
constexpr LPARAM SHOWPANEL_LPARAM = 515;

constexpr UINT WM_TRAYICON = WM_USER;
// MM_MIXM_CONTROL_CHANGE of the multimedia headers.
constexpr UINT MIXER_CONTROL_CHANGE = 0x3D1;
// Posted by the unmap waiter: the driver released the status mapping.
constexpr UINT WM_UNMAPNOTICE = WM_APP + 1;

constexpr UINT STATUS_PERIOD_MS = 33;
constexpr UINT MENU_REFRESH_PERIOD_MS = 10;

constexpr int TITLE_CHARS = 100; // terminator included

extern HWND g_hMainWnd;
extern int g_bTopmost;
extern WCHAR g_szTitle[TITLE_CHARS];
extern WCHAR g_szWindowClass[TITLE_CHARS];

ATOM RegisterMainWindowClass(HINSTANCE instance);
bool CreateMainWindow(HINSTANCE instance);
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void OnCommand(HWND hwnd, int id, HWND control);

void UpdateWheelStepMenu(HWND hwnd);
void UpdateLatencyMenu(HWND hwnd);
void UpdateBufferNumberMenu(HWND hwnd);
void UpdateSampleRateMenu(HWND hwnd);
void UpdateMixMenu(HWND hwnd);
void UpdateAllMenus(HWND hwnd);
void ClearWheelStepMenu(HWND hwnd);
// "Always on Top" shows the window's own state (after a menu reload too).
void UpdateTopmostMenu(HWND hwnd);

// The value a menu command of a group stands for; false for another id.
bool WheelStepOfCommand(UINT id, uint32_t* step);
bool LatencyOfCommand(UINT id, uint32_t* frames);
bool BufferNumberOfCommand(UINT id, uint32_t* number);
bool SampleRateOfCommand(UINT id, uint32_t* rate);

void SaveWindowPos(HWND hwnd);
void ShowLatencyFailedMessage(HWND hwnd);
LPARAM GetCtrlPos(HWND control);
LPCWSTR GetWindowTitle();
