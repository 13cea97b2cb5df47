// The HID class stand-in: the device of a HID interface, as Windows' HID
// class presents it to user mode, on the root bus with a function driver
// of its own ("HidUsb"). The audio device's HID interface is one of them,
// plugged in and out with the USB device.
#pragma once

#include <wdm.h>

namespace usb {

void PlugInAudioHid();
void UnplugAudioHid();

} // namespace usb
