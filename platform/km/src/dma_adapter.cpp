// IoGetDmaAdapter for a PnP device: the adapter comes from the bus driver,
// through the standard bus interface that IRP_MN_QUERY_INTERFACE asks the
// device's stack for. The stand-in has no system DMA controller, so a
// device whose stack does not answer, or none at all, gets NULL.
#include "pnp_state.h"

#include <initguid.h>
#include <wdmguid.h>

namespace {

NTSTATUS SignalAnswered(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS QueryBusInterface(PDEVICE_OBJECT pdo, BUS_INTERFACE_STANDARD* bus)
{
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
    next->Parameters.QueryInterface.Size = sizeof *bus;
    next->Parameters.QueryInterface.Version = 1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(bus);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, &SignalAnswered, &done, TRUE, TRUE, TRUE);
    IofCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    return status;
}

} // namespace

PDMA_ADAPTER NTAPI IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject,
                                   PDEVICE_DESCRIPTION DeviceDescription,
                                   PULONG NumberOfMapRegisters)
{
    km::CheckIrqlAtMost("IoGetDmaAdapter", PASSIVE_LEVEL);
    if (PhysicalDeviceObject == nullptr) {
        return nullptr;
    }
    km::CheckDeviceObject("IoGetDmaAdapter", PhysicalDeviceObject);
    BUS_INTERFACE_STANDARD bus{};
    if (!NT_SUCCESS(QueryBusInterface(PhysicalDeviceObject, &bus)) ||
        bus.GetDmaAdapter == nullptr) {
        return nullptr;
    }
    PDMA_ADAPTER adapter = bus.GetDmaAdapter(bus.Context, DeviceDescription, NumberOfMapRegisters);
    if (bus.InterfaceDereference != nullptr) {
        bus.InterfaceDereference(bus.Context);
    }
    return adapter;
}
