// Sending IRPs down a device stack and completing them back up: each
// completion routine runs at the completer's IRQL, lowest location first,
// and STATUS_MORE_PROCESSING_REQUIRED hands the IRP back to its routine's
// driver.
#include "irp_registry.h"

#include <sim/verifier.h>

namespace {

using km::IrpRecord;
using sim::IrpState;

PIO_STACK_LOCATION Location(PIRP irp, CHAR location)
{
    return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + (location - 1);
}

[[noreturn]] void PendingNotMarked(const char* call, PIRP irp, CHAR location)
{
    PDEVICE_OBJECT device = Location(irp, location)->DeviceObject;
    sim::ReportViolation(sim::Rule::IrpPendingNotMarked, call,
                         "the dispatch routine of %s for device %p returned STATUS_PENDING for "
                         "IRP %p without IoMarkIrpPending",
                         km::DriverNameOf(device->DriverObject).c_str(), static_cast<void*>(device),
                         static_cast<void*>(irp));
}

// After a dispatch routine returned STATUS_PENDING for `location`: once
// completion passes that location it must carry SL_PENDING_RETURNED, set by
// the routine itself or, when it forwarded the IRP, by its completion
// routine. Checked only while the IRP is the one that was sent (not freed,
// reused or sent again meanwhile).
void NotePendingReturned(PIRP irp, uint64_t serial, uint64_t resends, CHAR location)
{
    std::lock_guard<std::mutex> lock(km::g_irpLock);
    IrpRecord* record = km::FindIrpLocked(irp);
    if (record == nullptr || record->serial != serial || record->resends != resends) {
        return;
    }
    if (record->completedThrough < location) {
        record->pendingReturned.set(location);
    } else if ((Location(irp, location)->Control & SL_PENDING_RETURNED) == 0) {
        PendingNotMarked("IofCallDriver", irp, location);
    }
}

// Completion passes `location`, whose control bits are `control`.
void NoteCompletionPassed(PIRP irp, CHAR location, UCHAR control)
{
    std::lock_guard<std::mutex> lock(km::g_irpLock);
    IrpRecord& record = *km::FindIrpLocked(irp);
    record.completedThrough = location;
    if (record.pendingReturned.test(location) && (control & SL_PENDING_RETURNED) == 0) {
        PendingNotMarked("IofCompleteRequest", irp, location);
    }
}

bool ShouldInvoke(const IRP* irp, UCHAR control)
{
    const NTSTATUS status = irp->IoStatus.Status;
    return (NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS) != 0) ||
           (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR) != 0) ||
           (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && (control & SL_INVOKE_ON_CANCEL) != 0);
}

// What the I/O manager does once completion reaches the top of an IRP it
// built: copy buffered output back, fill the caller's status block, free
// the IRP and signal the caller's event, last, so a waiter finds it gone.
void FinishBuiltIrp(PIRP irp, ULONG copyBackLength)
{
    const IO_STATUS_BLOCK status = irp->IoStatus;
    if (copyBackLength != 0 && irp->UserBuffer != nullptr &&
        irp->AssociatedIrp.SystemBuffer != nullptr && NT_SUCCESS(status.Status)) {
        const ULONG_PTR length =
            status.Information < copyBackLength ? status.Information : copyBackLength;
        RtlCopyMemory(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, length);
    }
    PIO_STATUS_BLOCK userIosb = irp->UserIosb;
    PKEVENT userEvent = irp->UserEvent;
    km::DeleteIrp(irp);
    if (userIosb != nullptr) {
        *userIosb = status;
    }
    if (userEvent != nullptr) {
        KeSetEvent(userEvent, IO_NO_INCREMENT, FALSE);
    }
}

struct CompletionContextEx
{
    PIO_COMPLETION_ROUTINE routine;
    PVOID context;
    PDEVICE_OBJECT device;
    UCHAR control;
};

constexpr ULONG kCompletionExTag = sim::PoolTag("IoCx");

// Installed by IoSetCompletionRoutineEx for every outcome: frees its record
// and holds a reference on the device object until the routine returns.
NTSTATUS CompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context)
{
    const CompletionContextEx ex = *static_cast<CompletionContextEx*>(Context);
    ExFreePoolWithTag(Context, kCompletionExTag);
    NTSTATUS status = STATUS_CONTINUE_COMPLETION;
    if (ShouldInvoke(Irp, ex.control)) {
        status = ex.routine(DeviceObject, Irp, ex.context);
    } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
        IoMarkIrpPending(Irp);
    }
    ObDereferenceObject(ex.device);
    return status;
}

} // namespace

NTSTATUS FASTCALL IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    km::CheckIrqlAtMost("IofCallDriver", DISPATCH_LEVEL);
    km::CheckDeviceObject("IofCallDriver", DeviceObject);
    uint64_t serial;
    uint64_t resends;
    bool firstSend;
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        IrpRecord& record = km::CheckIrpLocked("IofCallDriver", Irp);
        firstSend = record.state == IrpState::NotSent;
        if (Irp->CurrentLocation <= 1) {
            sim::ReportViolation(sim::Rule::IrpNoMoreStackLocations, "IofCallDriver",
                                 "IRP %p has no stack location left for device %p (StackCount "
                                 "%d, device StackSize %d)",
                                 static_cast<void*>(Irp), static_cast<void*>(DeviceObject),
                                 Irp->StackCount, DeviceObject->StackSize);
        }
        if (record.state != IrpState::NotSent && record.state != IrpState::InDriver) {
            ++record.resends;
        }
        record.state = IrpState::InDriver;
        record.routineLocation = 0;
        ++record.epoch;
        serial = record.serial;
        resends = record.resends;
        const CHAR location = static_cast<CHAR>(Irp->CurrentLocation - 1);
        record.pendingReturned.reset(location);
        if (record.completedThrough >= location) {
            record.completedThrough = static_cast<CHAR>(location - 1);
        }
    }
    km::CheckPnpPowerIrpSent(DeviceObject, Irp, firstSend);
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    const CHAR location = Irp->CurrentLocation;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        sim::ReportViolation(sim::Rule::ObjectNotInitialized, "IofCallDriver",
                             "IRP %p carries major function 0x%02x", static_cast<void*>(Irp),
                             stack->MajorFunction);
    }
    const NTSTATUS status =
        DeviceObject->DriverObject->MajorFunction[stack->MajorFunction](DeviceObject, Irp);
    if (status == STATUS_PENDING) {
        NotePendingReturned(Irp, serial, resends, location);
    }
    return status;
}

VOID FASTCALL IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost)
{
    UNREFERENCED_PARAMETER(PriorityBoost);
    km::CheckIrqlAtMost("IofCompleteRequest", DISPATCH_LEVEL);
    uint64_t serial;
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        IrpRecord& record = km::CheckIrpLocked("IofCompleteRequest", Irp);
        const bool hasLocation = Irp->CurrentLocation <= Irp->StackCount;
        const bool owned = record.state == IrpState::InDriver ||
                           // A built IRP its caller reclaimed goes back to the I/O manager
                           // by completing it again.
                           (record.state == IrpState::Reclaimed &&
                            (hasLocation || record.origin == km::IrpOrigin::Built)) ||
                           (record.state == IrpState::Completing && hasLocation &&
                            record.routineLocation == Irp->CurrentLocation);
        if (!owned) {
            sim::ReportViolation(sim::Rule::IrpCompletedTwice, "IofCompleteRequest",
                                 "IRP %p is completed while %s", static_cast<void*>(Irp),
                                 record.state == IrpState::NotSent ? "no driver has it"
                                                                   : "already completed");
        }
        if (Irp->IoStatus.Status == STATUS_PENDING) {
            sim::ReportViolation(sim::Rule::IrpCompletedWithPending, "IofCompleteRequest",
                                 "IRP %p is completed with STATUS_PENDING",
                                 static_cast<void*>(Irp));
        }
        if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_ACQUIRE) != nullptr) {
            sim::ReportViolation(sim::Rule::IrpCompletedWithCancelRoutine, "IofCompleteRequest",
                                 "IRP %p still has cancel routine %p", static_cast<void*>(Irp),
                                 reinterpret_cast<void*>(Irp->CancelRoutine));
        }
        record.state = IrpState::Completing;
        record.routineLocation = 0;
        epoch = ++record.epoch;
        serial = record.serial;
    }

    while (Irp->CurrentLocation <= Irp->StackCount) {
        const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        const UCHAR control = stack->Control;
        NoteCompletionPassed(Irp, Irp->CurrentLocation, control);
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID const context = stack->Context;
        IoSkipCurrentIrpStackLocation(Irp);
        const bool hasLocation = Irp->CurrentLocation <= Irp->StackCount;

        if (routine == nullptr || !ShouldInvoke(Irp, control)) {
            if (Irp->PendingReturned && hasLocation) {
                IoMarkIrpPending(Irp);
            }
            continue;
        }
        // The routine belongs to the driver of the location above; an IRP
        // its originator sent without a location of its own gives NULL.
        PDEVICE_OBJECT device =
            hasLocation ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : NULL;
        {
            std::lock_guard<std::mutex> lock(km::g_irpLock);
            km::FindIrpLocked(Irp)->routineLocation = Irp->CurrentLocation;
        }
        const NTSTATUS result = routine(device, Irp, context);

        std::lock_guard<std::mutex> lock(km::g_irpLock);
        IrpRecord* record = km::FindIrpLocked(Irp);
        const bool same = record != nullptr && record->serial == serial;
        // Sent or completed again while the routine ran (by its driver).
        const bool movedOn = same && record->epoch != epoch;
        if (same && !movedOn) {
            record->routineLocation = 0;
        }
        if (result == STATUS_MORE_PROCESSING_REQUIRED) {
            if (same && !movedOn) {
                record->state = IrpState::Reclaimed;
            }
            return;
        }
        if (movedOn) {
            sim::ReportViolation(sim::Rule::IrpCompletedTwice, "IofCompleteRequest",
                                 "IRP %p was sent or completed again while completion routine %p "
                                 "ran, and the routine let completion go on",
                                 static_cast<void*>(Irp), reinterpret_cast<void*>(routine));
        }
        if (!same) {
            sim::ReportViolation(sim::Rule::IrpFreedInDriver, "IofCompleteRequest",
                                 "completion routine %p freed IRP %p and did not return "
                                 "STATUS_MORE_PROCESSING_REQUIRED",
                                 reinterpret_cast<void*>(routine), static_cast<void*>(Irp));
        }
        if (Irp->PendingReturned && hasLocation &&
            (IoGetCurrentIrpStackLocation(Irp)->Control & SL_PENDING_RETURNED) == 0) {
            sim::ReportViolation(sim::Rule::IrpPendingNotPropagated, "IofCompleteRequest",
                                 "completion routine %p saw PendingReturned on IRP %p and "
                                 "did not call IoMarkIrpPending",
                                 reinterpret_cast<void*>(routine), static_cast<void*>(Irp));
        }
    }

    km::CountIrpCompletion();
    ULONG copyBackLength = 0;
    bool built;
    {
        std::lock_guard<std::mutex> lock(km::g_irpLock);
        IrpRecord& record = *km::FindIrpLocked(Irp);
        record.state = IrpState::Completed;
        built = record.origin == km::IrpOrigin::Built;
        copyBackLength = record.copyBackLength;
    }
    if (built) {
        FinishBuiltIrp(Irp, copyBackLength);
    }
}

NTSTATUS NTAPI IoSetCompletionRoutineEx(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                        PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                                        BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                        BOOLEAN InvokeOnCancel)
{
    km::CheckIrqlAtMost("IoSetCompletionRoutineEx", DISPATCH_LEVEL);
    km::CheckDeviceObject("IoSetCompletionRoutineEx", DeviceObject);
    auto* ex = static_cast<CompletionContextEx*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CompletionContextEx), kCompletionExTag));
    if (ex == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ex->routine = CompletionRoutine;
    ex->context = Context;
    ex->device = DeviceObject;
    ex->control = static_cast<UCHAR>((InvokeOnSuccess ? SL_INVOKE_ON_SUCCESS : 0) |
                                     (InvokeOnError ? SL_INVOKE_ON_ERROR : 0) |
                                     (InvokeOnCancel ? SL_INVOKE_ON_CANCEL : 0));
    ObReferenceObject(DeviceObject);
    IoSetCompletionRoutine(Irp, &CompletionRoutineEx, ex, TRUE, TRUE, TRUE);
    return STATUS_SUCCESS;
}
