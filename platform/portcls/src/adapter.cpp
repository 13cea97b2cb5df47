// The adapter driver's side of the port class: driver and device set-up,
// the PnP and power IRPs of the adapter's device object, subdevice and
// physical-connection registration, and adapter power management.
#include "adapter_state.h"

#include <algorithm>

namespace pc {

// Ties a device stack to its registered ports through one AdapterDevice per functional device
// object. PcAddAdapterDevice creates it, stores its pointer at the start of the device extension
// and enters it in the list returned here, where AdapterOf finds it again. PcDispatchIrp hands PnP
// and power IRPs to handlers that notify the ports and forward or complete the IRP. Registrations
// add ports, connections and a power manager to the adapter, and DropAdapter lets them go on
// removal.
std::vector<AdapterDevice*>& AdapterDevices()
{
    static std::vector<AdapterDevice*> devices;
    return devices;
}

// The extension's first pointer is only compared with the list, not followed, until it is known to
// be a live adapter. A device object whose extension starts with something else therefore yields
// null.
AdapterDevice* AdapterOf(PDEVICE_OBJECT fdo)
{
    if (fdo == nullptr || fdo->DeviceExtension == nullptr) {
        return nullptr;
    }
    AdapterDevice* adapter = *static_cast<AdapterDevice**>(fdo->DeviceExtension);
    auto& devices = AdapterDevices();
    return std::find(devices.begin(), devices.end(), adapter) != devices.end() ? adapter : nullptr;
}

PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT adapterDevice)
{
    AdapterDevice* adapter = AdapterOf(adapterDevice);
    return adapter ? adapter->pdo : nullptr;
}

void DropAdapter(AdapterDevice* adapter)
{
    // All ports are torn down before the first is released, so each still exists while the others
    // shut down.
    for (Subdevice& subdevice : adapter->subdevices) {
        subdevice.port->Teardown();
    }
    for (Subdevice& subdevice : adapter->subdevices) {
        subdevice.port->Unknown()->Release();
    }
    adapter->subdevices.clear();
    // Connections hold plain pointers without references, so there is nothing to release here.
    adapter->connections.clear();
    if (adapter->power) {
        adapter->power->Release();
        adapter->power = nullptr;
    }
    auto& devices = AdapterDevices();
    devices.erase(std::remove(devices.begin(), devices.end(), adapter), devices.end());
    delete adapter;
}

namespace {

// The status comes back from the parameter because the IRP may no longer exist once it is
// completed.
NTSTATUS CompleteWith(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Skipping the stack location lets the lower driver see the same parameters. No completion routine
// is set, so the IRP must not be touched afterwards.
NTSTATUS PassDown(AdapterDevice& adapter, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(adapter.lower, irp);
}

void NotifyPower(AdapterDevice& adapter, DEVICE_POWER_STATE state)
{
    POWER_STATE power;
    power.DeviceState = state;
    // Lower numbers mean more power: going from D3 (4) to D0 (1) gives 1 < 4, so the adapter is
    // told before its subdevices. Going from D0 to D3 reverses this, and the subdevices hear of it
    // while the adapter is still powered.
    const bool up = state < adapter.devicePower;
    if (up && adapter.power) {
        adapter.power->PowerChangeState(power);
    }
    for (Subdevice& subdevice : adapter.subdevices) {
        subdevice.port->NotifyPower(power);
    }
    if (!up && adapter.power) {
        adapter.power->PowerChangeState(power);
    }
    adapter.devicePower = state;
    PoSetPowerState(adapter.fdo, DevicePowerState, power);
}

NTSTATUS DispatchPower(AdapterDevice& adapter, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const bool device = stack->Parameters.Power.Type == DevicePowerState;
    // Power.State is a union, so this value means something only when device is true; system power
    // IRPs skip both branches and are just passed down.
    const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
    if (device && stack->MinorFunction == IRP_MN_QUERY_POWER && adapter.power) {
        NTSTATUS status = adapter.power->QueryPowerChangeState(stack->Parameters.Power.State);
        if (!NT_SUCCESS(status)) {
            // A refused query ends here without reaching the lower driver. The next power IRP has
            // to be requested before this one is completed or passed on, as on the other paths.
            PoStartNextPowerIrp(irp);
            return CompleteWith(irp, status);
        }
    }
    if (device && stack->MinorFunction == IRP_MN_SET_POWER && state != adapter.devicePower) {
        if (state == PowerDeviceD0) {
            // For D0 the lower drivers must power up first, so the IRP goes down and comes back
            // before anyone is notified. If that fails, devicePower keeps its old value and a
            // later D0 request is not mistaken for a repeat.
            NTSTATUS status = PcForwardIrpSynchronous(adapter.fdo, irp);
            if (NT_SUCCESS(status)) {
                NotifyPower(adapter, state);
            }
            PoStartNextPowerIrp(irp);
            return CompleteWith(irp, status);
        }
        // For other states the notice precedes the forwarding, while the lower drivers have not
        // yet acted on the request.
        NotifyPower(adapter, state);
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(adapter.lower, irp);
}

NTSTATUS StartAdapter(AdapterDevice& adapter, PIRP irp)
{
    // The bus must have started the device before its resources are used. The forwarded IRP
    // returns uncompleted, so its stack location can still be read and each outcome ends in
    // CompleteWith.
    NTSTATUS status = PcForwardIrpSynchronous(adapter.fdo, irp);
    if (NT_SUCCESS(status)) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        PRESOURCELIST resources = nullptr;
        status = PcNewResourceList(&resources, nullptr, PagedPool,
                                   stack->Parameters.StartDevice.AllocatedResourcesTranslated,
                                   stack->Parameters.StartDevice.AllocatedResources);
        if (NT_SUCCESS(status)) {
            status = adapter.startDevice(adapter.fdo, irp, resources);
            // This drops the creation reference whether or not the start succeeded; a driver that
            // keeps the list needs a reference of its own.
            resources->Release();
        }
    }
    return CompleteWith(irp, status);
}

NTSTATUS DispatchPnp(AdapterDevice& adapter, PIRP irp)
{
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: return StartAdapter(adapter, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // DropAdapter deletes the object behind the adapter reference, so both device pointers are
        // copied first.
        PDEVICE_OBJECT fdo = adapter.fdo;
        PDEVICE_OBJECT lower = adapter.lower;
        DropAdapter(&adapter);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS status = IoCallDriver(lower, irp);
        // The device is detached and deleted only after the remove IRP has gone down the stack.
        IoDetachDevice(lower);
        IoDeleteDevice(fdo);
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(adapter, irp);
    default: return PassDown(adapter, irp); // IRP_MN_QUERY_INTERFACE reaches the bus this way
    }
}

NTSTATUS SignalForwarded(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // This status stops completion at this level and gives the IRP back to
    // PcForwardIrpSynchronous's caller, which must complete it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace
} // namespace pc

using pc::AdapterDevice;

NTSTATUS NTAPI PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING,
                                         PDRIVER_ADD_DEVICE AddDevice)
{
    DriverObject->DriverExtension->AddDevice = AddDevice;
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_PNP,
                        IRP_MJ_POWER, IRP_MJ_SYSTEM_CONTROL}) {
        DriverObject->MajorFunction[major] = PcDispatchIrp;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                                  PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects,
                                  ULONG DeviceExtensionSize)
{
    PAGED_CODE();
    // Zero selects the default size. A smaller nonzero size is refused, because the extension has
    // to hold the adapter pointer at its start.
    if (DeviceExtensionSize == 0) {
        DeviceExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE;
    }
    if (DeviceExtensionSize < PORT_CLASS_DEVICE_EXTENSION_SIZE || StartDevice == nullptr ||
        MaxObjects == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(DriverObject, DeviceExtensionSize, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* adapter = new AdapterDevice;
    adapter->fdo = fdo;
    adapter->pdo = PhysicalDeviceObject;
    adapter->startDevice = StartDevice;
    adapter->maxObjects = MaxObjects;
    adapter->lower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    if (adapter->lower == nullptr) {
        delete adapter;
        IoDeleteDevice(fdo);
        return STATUS_DEVICE_REMOVED;
    }
    *static_cast<AdapterDevice**>(fdo->DeviceExtension) = adapter;
    // The adapter is listed only once it is attached, so the failure path above has no entry to
    // undo.
    pc::AdapterDevices().push_back(adapter);
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    // The I/O manager does not clear this flag for devices created in an AddDevice routine, and
    // while it is set nothing can attach or open the device.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PcDispatchIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    AdapterDevice* adapter = pc::AdapterOf(DeviceObject);
    if (adapter == nullptr) {
        return pc::CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (IoGetCurrentIrpStackLocation(Irp)->MajorFunction) {
    case IRP_MJ_PNP: return pc::DispatchPnp(*adapter, Irp);
    case IRP_MJ_POWER: return pc::DispatchPower(*adapter, Irp);
    case IRP_MJ_SYSTEM_CONTROL: return pc::PassDown(*adapter, Irp);
    default:
        // Filters and pins are opened through the simulated client, not
        // through create and device-control IRPs (see the README).
        return pc::CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS NTAPI PcCompleteIrp(PDEVICE_OBJECT, PIRP Irp, NTSTATUS Status)
{
    return pc::CompleteWith(Irp, Status);
}

// Sends the IRP down and waits until the lower drivers have finished with it, without completing
// it.
NTSTATUS NTAPI PcForwardIrpSynchronous(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    AdapterDevice* adapter = pc::AdapterOf(DeviceObject);
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, pc::SignalForwarded, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(adapter->lower, Irp);
    if (status == STATUS_PENDING) {
        // The event lives on this stack frame, so the function may not return before it is
        // signalled. Without STATUS_PENDING the completion routine has already run.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // The final result is read from the IRP, since the call itself may have returned only
    // STATUS_PENDING.
    return Irp->IoStatus.Status;
}

NTSTATUS NTAPI PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PWCHAR Name, PUNKNOWN Unknown)
{
    PAGED_CODE();
    AdapterDevice* adapter = pc::AdapterOf(DeviceObject);
    if (adapter == nullptr || Name == nullptr || Name[0] == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // PortOf's result carries a reference, which each failure path below must release.
    pc::CPortBase* port = pc::PortOf(Unknown);
    if (port == nullptr || port->Descriptor() == nullptr) {
        if (port) {
            port->Unknown()->Release();
        }
        return STATUS_INVALID_PARAMETER;
    }
    // Names need to be unique only within one adapter. This check precedes the limit, so a
    // duplicate on a full adapter reports a collision.
    for (const pc::Subdevice& subdevice : adapter->subdevices) {
        if (subdevice.name == Name) {
            port->Unknown()->Release();
            return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    // With maxObjects 2, the third registration is refused.
    if (adapter->subdevices.size() >= adapter->maxObjects) {
        port->Unknown()->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The list takes over the reference, and DropAdapter releases it.
    adapter->subdevices.push_back({Name, port});
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown,
                                            ULONG FromPin, PUNKNOWN ToUnknown, ULONG ToPin)
{
    PAGED_CODE();
    AdapterDevice* adapter = pc::AdapterOf(DeviceObject);
    pc::CPortBase* from = pc::PortOf(FromUnknown);
    pc::CPortBase* to = pc::PortOf(ToUnknown);
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    // Both pin numbers must exist on their ports before the connection is recorded.
    if (adapter && from && to && from->Pin(FromPin) && to->Pin(ToPin)) {
        adapter->connections.push_back({from, FromPin, to, ToPin});
        status = STATUS_SUCCESS;
    }
    // The connection names its ports; the registrations keep them alive.
    for (pc::CPortBase* port : {from, to}) {
        if (port) {
            port->Unknown()->Release();
        }
    }
    return status;
}

NTSTATUS NTAPI PcRegisterAdapterPowerManagement(PUNKNOWN pUnknown, PVOID pvContext1)
{
    PAGED_CODE();
    AdapterDevice* adapter = pc::AdapterOf(static_cast<PDEVICE_OBJECT>(pvContext1));
    if (adapter == nullptr || pUnknown == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID power = nullptr;
    NTSTATUS status = pUnknown->QueryInterface(IID_IAdapterPowerManagement, &power);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The old manager is released only after the new one has answered, so a failed registration
    // leaves it in place. Registering the same object twice is harmless, as QueryInterface has
    // already added a reference.
    if (adapter->power) {
        adapter->power->Release();
    }
    adapter->power = static_cast<PADAPTERPOWERMANAGEMENT>(power);
    return STATUS_SUCCESS;
}

// Time is counted in units of 100 ns: a difference of 10,000 is 1 ms. Passing 0 returns the
// current interrupt time, which can serve as a later call's Since.
ULONGLONG NTAPI PcGetTimeInterval(ULONGLONG Since)
{
    return KeQueryInterruptTime() - Since;
}
