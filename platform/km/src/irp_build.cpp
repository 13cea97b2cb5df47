// IRPs the I/O manager builds for a driver's synchronous requests: device
// I/O controls and FSD requests, each with the caller's event and status
// block, freed by the I/O manager when they complete.
#include "irp_registry.h"

#include <sim/verifier.h>

namespace {

using km::IrpOrigin;

[[noreturn]] void NoMdlsYet(const char* call)
{
    sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                         "direct I/O needs MDLs, which the stand-in does not build yet");
}

// A buffer of `length` bytes from nonpaged pool, freed with the IRP.
bool GiveSystemBuffer(PIRP irp, SIZE_T length)
{
    if (length == 0) {
        return true;
    }
    PVOID buffer = ExAllocatePoolWithTag(NonPagedPoolNx, length, km::kSystemBufferTag);
    if (buffer == nullptr) {
        return false;
    }
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
    return true;
}

void SetCopyBack(PIRP irp, ULONG length)
{
    std::lock_guard<std::mutex> lock(km::g_irpLock);
    km::FindIrpLocked(irp)->copyBackLength = length;
}

PIRP BuildIrp(const char* call, PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK iosb)
{
    km::CheckIrqlAtMost(call, PASSIVE_LEVEL);
    km::CheckDeviceObject(call, device);
    PIRP irp = km::AllocateIrp(call, device->StackSize, IrpOrigin::Built);
    if (irp == nullptr) {
        return nullptr;
    }
    irp->RequestorMode = KernelMode;
    irp->UserIosb = iosb;
    irp->UserEvent = event;
    return irp;
}

} // namespace

PIRP NTAPI IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                         PVOID InputBuffer, ULONG InputBufferLength,
                                         PVOID OutputBuffer, ULONG OutputBufferLength,
                                         BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                         PIO_STATUS_BLOCK IoStatusBlock)
{
    const char* call = "IoBuildDeviceIoControlRequest";
    const ULONG method = METHOD_FROM_CTL_CODE(IoControlCode);
    if ((method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) && OutputBufferLength != 0) {
        NoMdlsYet(call);
    }
    PIRP irp = BuildIrp(call, DeviceObject, Event, IoStatusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;

    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        irp->UserBuffer = OutputBuffer;
        return irp;
    }
    // Buffered: one system buffer for both directions. Direct without an
    // output buffer: the input still travels in a system buffer.
    const ULONG length = method == METHOD_BUFFERED && OutputBufferLength > InputBufferLength
                             ? OutputBufferLength
                             : InputBufferLength;
    if (!GiveSystemBuffer(irp, length)) {
        km::DeleteIrp(irp);
        return nullptr;
    }
    if (InputBuffer != nullptr && InputBufferLength != 0) {
        RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, InputBuffer, InputBufferLength);
    }
    if (method == METHOD_BUFFERED && OutputBufferLength != 0) {
        irp->UserBuffer = OutputBuffer;
        SetCopyBack(irp, OutputBufferLength);
    }
    return irp;
}

PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject,
                                        PVOID Buffer, ULONG Length, PLARGE_INTEGER StartingOffset,
                                        PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    const char* call = "IoBuildSynchronousFsdRequest";
    const bool transfer = MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE;
    if (!transfer && MajorFunction != IRP_MJ_FLUSH_BUFFERS && MajorFunction != IRP_MJ_SHUTDOWN &&
        MajorFunction != IRP_MJ_PNP) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "major function 0x%02x is not a PnP, read, write, flush or shutdown",
                             MajorFunction);
    }
    if (transfer && (DeviceObject->Flags & DO_DIRECT_IO) != 0) {
        NoMdlsYet(call);
    }
    PIRP irp = BuildIrp(call, DeviceObject, Event, IoStatusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(MajorFunction);
    if (!transfer) {
        return irp;
    }
    next->Parameters.Read.Length = Length;
    if (StartingOffset != nullptr) {
        next->Parameters.Read.ByteOffset = *StartingOffset;
    }
    irp->UserBuffer = Buffer;
    if ((DeviceObject->Flags & DO_BUFFERED_IO) == 0) {
        return irp;
    }
    if (!GiveSystemBuffer(irp, Length)) {
        km::DeleteIrp(irp);
        return nullptr;
    }
    if (MajorFunction == IRP_MJ_WRITE) {
        RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, Buffer, Length);
    } else {
        irp->Flags |= IRP_INPUT_OPERATION;
        SetCopyBack(irp, Length);
    }
    return irp;
}
