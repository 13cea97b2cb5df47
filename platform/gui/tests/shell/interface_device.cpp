// The kernel side of the device-change tests: a minimal function driver that
// passes every request down and owns one device interface.
#include "interface_device.h"

#include <wdm.h>

#include <sim/pnp.h>
#include <sim/power.h>

namespace shelltest {
namespace {

struct Extension
{
    PDEVICE_OBJECT lower;
    UNICODE_STRING link;
};

GUID g_classForNextDevice;

Extension* ExtensionOf(PDEVICE_OBJECT device)
{
    return static_cast<Extension*>(device->DeviceExtension);
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ExtensionOf(device)->lower, irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    Extension* extension = ExtensionOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        IoSetDeviceInterfaceState(&extension->link, TRUE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        IoSetDeviceInterfaceState(&extension->link, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
        IoSetDeviceInterfaceState(&extension->link, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(device, irp);
        IoDetachDevice(extension->lower);
        RtlFreeUnicodeString(&extension->link);
        IoDeleteDevice(device);
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; return PassDown(device, irp);
    default: return PassDown(device, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ExtensionOf(device)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Extension* extension = ExtensionOf(fdo);
    extension->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    status = IoRegisterDeviceInterface(pdo, &g_classForNextDevice, nullptr, &extension->link);
    if (!NT_SUCCESS(status)) {
        IoDetachDevice(extension->lower);
        IoDeleteDevice(fdo);
        return status;
    }
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = &AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    return STATUS_SUCCESS;
}

} // namespace

void InstallInterfaceDriver()
{
    sim::RegisterDriver({L"q57shelltest", &DriverEntry, {L"ROOT\\Q57SHELLTEST"}});
}

void* PlugInInterfaceDevice(const GUID& interfaceClass, const wchar_t* instanceId)
{
    g_classForNextDevice = interfaceClass;
    sim::RootDeviceSpec spec;
    spec.deviceId = L"ROOT\\Q57SHELLTEST";
    spec.instanceId = instanceId;
    spec.hardwareIds = {L"ROOT\\Q57SHELLTEST"};
    spec.surpriseRemovalOk = true;
    return sim::PlugInRootDevice(spec);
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
