// Cancelling IRPs: the system-wide cancel spin lock and IoCancelIrp, which
// calls the IRP's cancel routine with that lock held.
#include "irp_registry.h"

#include <sim/verifier.h>

namespace {

KSPIN_LOCK g_cancelSpinLock = 0;

} // namespace

namespace km {

void ResetCancelSpinLock()
{
    KeInitializeSpinLock(&g_cancelSpinLock);
}

} // namespace km

VOID NTAPI IoAcquireCancelSpinLock(PKIRQL Irql)
{
    KeAcquireSpinLock(&g_cancelSpinLock, Irql);
}

VOID NTAPI IoReleaseCancelSpinLock(KIRQL Irql)
{
    KeReleaseSpinLock(&g_cancelSpinLock, Irql);
}

BOOLEAN NTAPI IoCancelIrp(PIRP Irp)
{
    km::CheckIrqlAtMost("IoCancelIrp", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        km::CheckIrpLocked("IoCancelIrp", Irp);
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Drivers test the flag right after setting their cancel routine,
    // without the cancel spin lock.
    __atomic_store_n(&Irp->Cancel, TRUE, __ATOMIC_SEQ_CST);
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, NULL);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine releases the cancel spin lock with this IRQL.
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device = Irp->CurrentLocation <= Irp->StackCount
                                ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject
                                : NULL;
    routine(device, Irp);
    return TRUE;
}
