#include "interface_driver.h"

#include <wdm.h>

#include <sim/pnp.h>

#include <atomic>

namespace setupapitest {
namespace {

struct Extension
{
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    UNICODE_STRING nameA;
    UNICODE_STRING nameB;
    bool enableA;
    bool enableB;
};

DeviceSpec g_nextSpec;
std::atomic<int> g_creates{0};

Extension* ExtensionOf(PDEVICE_OBJECT device)
{
    return static_cast<Extension*>(device->DeviceExtension);
}

NTSTATUS PassDown(Extension* extension, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower, irp);
}

void SetInterfaces(Extension* extension, bool on)
{
    if (extension->enableA) {
        IoSetDeviceInterfaceState(&extension->nameA, on ? TRUE : FALSE);
    }
    if (extension->enableB) {
        IoSetDeviceInterfaceState(&extension->nameB, on ? TRUE : FALSE);
    }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    Extension* extension = ExtensionOf(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        // Announced once the start has completed below.
        SetInterfaces(extension, true);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        SetInterfaces(extension, false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(extension, irp);
    case IRP_MN_REMOVE_DEVICE: {
        RtlFreeUnicodeString(&extension->nameA);
        RtlFreeUnicodeString(&extension->nameB);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(extension, irp);
        IoDetachDevice(extension->lower);
        IoDeleteDevice(extension->self);
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE: irp->IoStatus.Status = STATUS_SUCCESS; return PassDown(extension, irp);
    default: return PassDown(extension, irp);
    }
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ExtensionOf(device)->lower, irp);
}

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

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Extension* extension = ExtensionOf(fdo);
    *extension = Extension{};
    extension->self = fdo;
    extension->enableA = g_nextSpec.enableA;
    extension->enableB = g_nextSpec.enableB;
    IoRegisterDeviceInterface(pdo, &kClassA, nullptr, &extension->nameA);
    IoRegisterDeviceInterface(pdo, &kClassB, nullptr, &extension->nameB);
    extension->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = &AddDevice;
    driver->MajorFunction[IRP_MJ_PNP] = &DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = &DispatchPower;
    driver->MajorFunction[IRP_MJ_CREATE] = &DispatchFile;
    driver->MajorFunction[IRP_MJ_CLEANUP] = &DispatchFile;
    driver->MajorFunction[IRP_MJ_CLOSE] = &DispatchFile;
    return STATUS_SUCCESS;
}

constexpr wchar_t kDeviceId[] = L"ROOT\\Q57TIFACE";

} // namespace

void InstallInterfaceDriver()
{
    g_creates = 0;
    sim::RegisterDriver({L"q57tiface", &DriverEntry, {kDeviceId}});
}

void* PlugIn(const DeviceSpec& spec)
{
    g_nextSpec = spec;
    sim::RootDeviceSpec root;
    root.deviceId = kDeviceId;
    root.instanceId = spec.instanceId;
    root.hardwareIds = {kDeviceId};
    root.setupClass = spec.setupClass;
    return sim::PlugInRootDevice(root);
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
