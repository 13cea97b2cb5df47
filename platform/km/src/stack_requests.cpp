// A test's PnP and power requests: built, sent and waited for at
// PASSIVE_LEVEL, with the status set to STATUS_NOT_SUPPORTED as the
// managers send it.

#include <sim/stack_requests.h>

namespace {

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

PIRP NewRequest(PDEVICE_OBJECT top, UCHAR major, UCHAR minor)
{
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    return irp;
}

NTSTATUS SendAndWait(PDEVICE_OBJECT top, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(top, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

} // namespace

namespace sim {

NTSTATUS SendPnpRequest(PDEVICE_OBJECT top, UCHAR minor)
{
    return SendAndWait(top, NewRequest(top, IRP_MJ_PNP, minor));
}

NTSTATUS SendDevicePowerRequest(PDEVICE_OBJECT top, DEVICE_POWER_STATE state)
{
    PIRP irp = NewRequest(top, IRP_MJ_POWER, IRP_MN_SET_POWER);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.Power.Type = DevicePowerState;
    next->Parameters.Power.State.DeviceState = state;
    return SendAndWait(top, irp);
}

} // namespace sim
