// The kernel side of the device-change tests: root devices that own one
// device interface each, on the stand-in's test function driver.
#include "interface_device.h"

#include <wdm.h>

#include <sim/interface_driver.h>
#include <sim/pnp.h>
#include <sim/power.h>

namespace shelltest {
namespace {

const sim::InterfaceDriver kDriver{L"q57shelltest", L"ROOT\\Q57SHELLTEST"};

} // namespace

void InstallInterfaceDriver()
{
    sim::RegisterInterfaceDriver(kDriver);
}

void* PlugInInterfaceDevice(const GUID& interfaceClass, const wchar_t* instanceId)
{
    sim::InterfaceDeviceSpec device;
    device.instanceId = instanceId;
    device.surpriseRemovalOk = true;
    device.interfaces = {{interfaceClass}};
    return sim::PlugInInterfaceDevice(kDriver, device);
}

void UnplugInterfaceDevice(void* pdo)
{
    sim::UnplugRootDevice(static_cast<PDEVICE_OBJECT>(pdo));
}

std::wstring InstancePathOf(void* pdo)
{
    sim::DeviceNodeInfo node;
    if (!sim::DeviceNodeOf(static_cast<PDEVICE_OBJECT>(pdo), &node)) {
        return L"";
    }
    return node.instancePath;
}

int SystemPowerStateNow()
{
    return static_cast<int>(sim::SystemPowerStateNow());
}

} // namespace shelltest
