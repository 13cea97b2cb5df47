#pragma once
// A hidden window that follows the arrival and removal of the control
// interfaces and hands a freshly opened CDrvControl to its callback each
// time. Carried by the library; no part of the system starts it.

#include <windows.h>

class CDrvControl;

// `devices` holds the interfaces found now (the listener keeps a reference
// on it), or is null when no device is left; the listener then stops.
typedef void (*DeviceListenerCallback)(void* context, CDrvControl* devices);

constexpr UINT_PTR IDT_LISTENER = 1;
constexpr UINT LISTENER_TIMER_MS = 500;

// False when the window or the notification cannot be made.
bool StartDeviceListener(DeviceListenerCallback callback, void* context,
                         const GUID& interfaceClass);
void RescanDevices();
LRESULT CALLBACK DeviceListenerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void StopDeviceListener();
