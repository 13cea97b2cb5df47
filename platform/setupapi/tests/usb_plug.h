// The USB audio device plugged in and out for user-mode tests, as plain
// calls (the kernel side is built as kernel code).
#pragma once

namespace hidtest {

void PlugInUsbAudio();
void UnplugUsbAudio();
bool UsbAudioPlugged();
// Devices in the PnP manager's tree.
int DeviceNodes();

} // namespace hidtest
