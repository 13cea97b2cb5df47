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

void* PlugInRootDevice(const wchar_t* deviceId, const wchar_t* instanceId, const GUID& setupClass)
{
    sim::RootDeviceSpec spec;
    spec.deviceId = deviceId;
    spec.instanceId = instanceId;
    spec.hardwareIds = {deviceId};
    spec.setupClass = setupClass;
    return sim::PlugInRootDevice(spec);
}

void UnplugRootDevice(void* pdo)
{
    sim::UnplugRootDevice(static_cast<PDEVICE_OBJECT>(pdo));
}

int DeviceNodes()
{
    return static_cast<int>(sim::DeviceTree().size());
}

} // namespace hidtest
