// The child's power answers: it records its device state and agrees to
// every change; it cannot wake the system.

#include "USBdrv/power/DrvPower.h"

#include "USBdrv/pnp/DrvPnp.h"

NTSTATUS ChildDispatchPower(PDEVICE_OBJECT child, PIRP irp)
{
    PoStartNextPowerIrp(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_WAIT_WAKE: return CompleteRequestInfo(irp, STATUS_NOT_SUPPORTED, 0);
    case IRP_MN_SET_POWER:
        if (stack->Parameters.Power.Type == DevicePowerState) {
            PoSetPowerState(child, DevicePowerState, stack->Parameters.Power.State);
        }
        return CompleteRequest(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_POWER: return CompleteRequest(irp, STATUS_SUCCESS);
    default: return CompleteRequest(irp, irp->IoStatus.Status);
    }
}
