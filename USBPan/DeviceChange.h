// Arrival and removal of the driver's control interface while the panel
// runs.
#pragma once

#include <windows.h>

#include <dbt.h>

bool RegisterDeviceInterfaceNotification(HWND hwnd, const GUID& classGuid);
void UnregisterDeviceInterfaceNotification();
void OnDeviceChange(HWND hwnd, WPARAM event, const DEV_BROADCAST_HDR* header);

// True while the opened device answers its identification.
bool OpenedDeviceAnswers();
// After the unmap action: the status block mapped again once the device
// answers, so that a stop and start of the device does not end the meters.
void RestoreStatusMapping();
