#include "usb_plug.h"

#include <sim/pnp.h>
#include <sim/usb_device.h>

namespace hidtest {

void PlugInUsbAudio()
{
    sim::PlugInUsbAudioDevice();
}

void UnplugUsbAudio()
{
    sim::UnplugUsbAudioDevice();
}

bool UsbAudioPlugged()
{
    return sim::UsbAudioDevicePresent();
}

int DeviceNodes()
{
    return static_cast<int>(sim::DeviceTree().size());
}

} // namespace hidtest
