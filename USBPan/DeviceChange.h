// Arrival and removal of the driver's control interface while the panel
// runs.
#pragma once

#include <windows.h>

#include <dbt.h>

bool RegisterDeviceInterfaceNotification(HWND hwnd, const GUID& classGuid);
void UnregisterDeviceInterfaceNotification();
void OnDeviceChange(HWND hwnd, WPARAM event, const DEV_BROADCAST_HDR* header);
