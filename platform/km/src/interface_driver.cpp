// The test function driver behind sim::PlugInInterfaceDevice. AddDevice
// runs while the device is plugged in, so the device being plugged is read
// from the plug call.
#include <sim/interface_driver.h>
#include <sim/verifier.h>

#include <mutex>

namespace sim {
namespace {

constexpr size_t kMaxInterfaces = 4;

struct Extension
{
    PDEVICE_OBJECT lower;
    UNICODE_STRING names[kMaxInterfaces];
    bool enableAtStart[kMaxInterfaces];
    size_t interfaceCount;
    PDRIVER_DISPATCH create;
    PDRIVER_DISPATCH deviceControl;
    void* context;
};

struct Plugging
{
    const InterfaceDriver* driver;
    const InterfaceDeviceSpec* device;
};

std::mutex g_plugLock;
Plugging g_plugging;

Extension* ExtensionOf(PDEVICE_OBJECT device)
{
    return static_cast<Extension*>(device->DeviceExtension);
}

NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ExtensionOf(device)->lower, irp);
}

NTSTATUS Refuse(PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

void SetInterfaces(Extension* extension, bool on)
{
    for (size_t i = 0; i < extension->interfaceCount; ++i) {
        if (extension->enableAtStart[i]) {
            IoSetDeviceInterfaceState(&extension->names[i], on ? TRUE : FALSE);
        }
    }
}

void FreeNames(Extension* extension)
{
    for (size_t i = 0; i < extension->interfaceCount; ++i) {
        RtlFreeUnicodeString(&extension->names[i]);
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
        return PassDown(device, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        SetInterfaces(extension, false);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_REMOVE_DEVICE: {
        SetInterfaces(extension, false); // no surprise removal came first
        FreeNames(extension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        const NTSTATUS status = PassDown(device, irp);
        IoDetachDevice(extension->lower);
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

NTSTATUS DispatchFile(PDEVICE_OBJECT device, PIRP irp)
{
    const PDRIVER_DISPATCH create = ExtensionOf(device)->create;
    return create != nullptr ? create(device, irp) : Refuse(irp);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp)
{
    const PDRIVER_DISPATCH control = ExtensionOf(device)->deviceControl;
    return control != nullptr ? control(device, irp) : Refuse(irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    const InterfaceDriver& config = *g_plugging.driver;
    const InterfaceDeviceSpec& spec = *g_plugging.device;
    PDEVICE_OBJECT fdo = nullptr;
    const NTSTATUS created = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN,
                                            config.characteristics, FALSE, &fdo);
    if (!NT_SUCCESS(created)) {
        return created;
    }
    Extension* extension = ExtensionOf(fdo);
    *extension = Extension{};
    extension->create = config.create;
    extension->deviceControl = config.deviceControl;
    extension->context = spec.context;
    for (const InterfaceToRegister& entry : spec.interfaces) {
        const size_t i = extension->interfaceCount;
        const NTSTATUS status =
            IoRegisterDeviceInterface(pdo, &entry.interfaceClass, nullptr, &extension->names[i]);
        if (!NT_SUCCESS(status)) {
            FreeNames(extension);
            IoDeleteDevice(fdo);
            return status;
        }
        extension->enableAtStart[i] = entry.enableAtStart;
        extension->interfaceCount = i + 1;
    }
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
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchControl;
    return STATUS_SUCCESS;
}

} // namespace

void RegisterInterfaceDriver(const InterfaceDriver& driver)
{
    RegisterDriver({driver.service, &DriverEntry, {driver.deviceId}});
}

PDEVICE_OBJECT PlugInInterfaceDevice(const InterfaceDriver& driver,
                                     const InterfaceDeviceSpec& device)
{
    if (device.interfaces.size() > kMaxInterfaces) {
        ReportViolation(Rule::SimulationMisuse, "sim::PlugInInterfaceDevice",
                        "takes at most %zu interfaces", kMaxInterfaces);
    }
    RootDeviceSpec root;
    root.deviceId = driver.deviceId;
    root.instanceId = device.instanceId;
    root.hardwareIds = {driver.deviceId};
    root.surpriseRemovalOk = device.surpriseRemovalOk;
    root.setupClass = device.setupClass;
    std::lock_guard<std::mutex> lock(g_plugLock);
    g_plugging = {&driver, &device};
    PDEVICE_OBJECT pdo = PlugInRootDevice(root);
    g_plugging = {};
    return pdo;
}

void* InterfaceDeviceContext(PDEVICE_OBJECT fdo)
{
    return ExtensionOf(fdo)->context;
}

} // namespace sim
