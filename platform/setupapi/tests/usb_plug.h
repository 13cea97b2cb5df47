// The USB audio device plugged in and out for user-mode tests, as plain
// calls (the kernel side is built as kernel code).
#pragma once

#include <guiddef.h>

namespace hidtest {

inline constexpr GUID kUsbSetupClass = {
    0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

void PlugInUsbAudio();
void UnplugUsbAudio();
bool UsbAudioPlugged();
// A device without a driver on the root bus, in a setup class.
void* PlugInRootDevice(const wchar_t* deviceId, const wchar_t* instanceId, const GUID& setupClass);
void UnplugRootDevice(void* pdo);
// Devices in the PnP manager's tree.
int DeviceNodes();

} // namespace hidtest
