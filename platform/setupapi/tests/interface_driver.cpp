#include "interface_driver.h"

#include <wdm.h>

#include <sim/interface_driver.h>
#include <sim/pnp.h>

#include <atomic>

namespace setupapitest {
namespace {

std::atomic<int> g_creates{0};

NTSTATUS DispatchFile(PDEVICE_OBJECT, PIRP irp)
{
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE) {
        ++g_creates;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

const sim::InterfaceDriver kDriver{L"q57tiface", L"ROOT\\Q57TIFACE", FILE_DEVICE_SECURE_OPEN,
                                   &DispatchFile};

} // namespace

void InstallInterfaceDriver()
{
    g_creates = 0;
    sim::RegisterInterfaceDriver(kDriver);
}

void* PlugIn(const DeviceSpec& spec)
{
    sim::InterfaceDeviceSpec device;
    device.instanceId = spec.instanceId;
    device.setupClass = spec.setupClass;
    device.interfaces = {{kClassA, spec.enableA}, {kClassB, spec.enableB}};
    return sim::PlugInInterfaceDevice(kDriver, device);
}

void Unplug(void* pdo)
{
    sim::UnplugRootDevice(static_cast<PDEVICE_OBJECT>(pdo));
}

void HoldHandle(void* pdo)
{
    sim::OpenDeviceHandle(static_cast<PDEVICE_OBJECT>(pdo));
}

void ReleaseHandle(void* pdo)
{
    sim::CloseDeviceHandle(static_cast<PDEVICE_OBJECT>(pdo));
}

bool InTree(void* pdo)
{
    sim::DeviceNodeInfo info;
    return sim::DeviceNodeOf(static_cast<PDEVICE_OBJECT>(pdo), &info);
}

int OpenHandles(void* pdo)
{
    sim::DeviceNodeInfo info;
    return sim::DeviceNodeOf(static_cast<PDEVICE_OBJECT>(pdo), &info) ? info.openHandles : -1;
}

int Creates()
{
    return g_creates;
}

} // namespace setupapitest
