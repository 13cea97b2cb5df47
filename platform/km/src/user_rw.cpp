// Reads and writes of user-mode programs on buffered devices, synchronous or
// overlapped, and their cancellation. A request's system buffer goes to the
// caller's memory, its status and byte count to the caller's OVERLAPPED and
// its event is set when the driver completes it, in whatever thread and at
// whatever IRQL that happens, as the I/O manager's completion does it for
// the issuing thread.
#include "object_table.h"
#include "user_io.h"

#include <sim/machine.h>
#include <sim/pool.h>
#include <sim/verifier.h>

#include <km/user_calls.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <thread>

namespace {

constexpr ULONG kSystemBufferTag = sim::PoolTag("IrSb");

struct PendingIo
{
    PIRP irp;
    void* fileObject;  // referenced
    PKEVENT userEvent; // referenced; null for a synchronous request
    PKEVENT syncDone;
    std::uint64_t* status;
    std::uint64_t* information;
    void* userBuffer;
    ULONG length;
    bool read;
    const void* key;
    std::thread::id thread;
    LONG references; // the request's own, and one per cancellation holding it
};

std::mutex g_pendingLock;
std::list<PendingIo*> g_pending;

VOID NTAPI DereferenceFileAtPassive(PDEVICE_OBJECT, PVOID context);

struct DeferredDereference
{
    PIO_WORKITEM item;
    void* fileObject;
};

// The last reference of a file sends IRP_MJ_CLOSE, which waits: from a DPC
// it goes to a system worker.
void DereferenceFile(void* fileObject)
{
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        ObDereferenceObject(fileObject);
        return;
    }
    PIO_WORKITEM item = IoAllocateWorkItem(km::FileOfObject(fileObject)->DeviceObject);
    if (item == nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "ReadFile",
                             "no work item for the release of a file");
    }
    auto* deferred = new DeferredDereference{item, fileObject};
    IoQueueWorkItem(item, &DereferenceFileAtPassive, DelayedWorkQueue, deferred);
}

VOID NTAPI DereferenceFileAtPassive(PDEVICE_OBJECT, PVOID context)
{
    auto* deferred = static_cast<DeferredDereference*>(context);
    IoFreeWorkItem(deferred->item);
    ObDereferenceObject(deferred->fileObject);
    delete deferred;
}

void Release(PendingIo* io)
{
    if (InterlockedDecrement(&io->references) != 0) {
        return;
    }
    IoFreeIrp(io->irp);
    DereferenceFile(io->fileObject);
    delete io;
}

NTSTATUS OnUserIoDone(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* io = static_cast<PendingIo*>(context);
    const NTSTATUS status = irp->IoStatus.Status;
    const ULONG_PTR information = irp->IoStatus.Information;
    PVOID systemBuffer = irp->AssociatedIrp.SystemBuffer;
    if (io->read && !NT_ERROR(status) && systemBuffer != nullptr) {
        RtlCopyMemory(io->userBuffer, systemBuffer, std::min<ULONG_PTR>(information, io->length));
    }
    if (systemBuffer != nullptr) {
        ExFreePoolWithTag(systemBuffer, kSystemBufferTag);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    // The caller may poll the status without waiting: it goes last.
    __atomic_store_n(io->information, information, __ATOMIC_RELAXED);
    __atomic_store_n(io->status, static_cast<ULONG>(status), __ATOMIC_RELEASE);
    {
        std::lock_guard<std::mutex> lock(g_pendingLock);
        g_pending.remove(io);
    }
    PKEVENT event = io->userEvent != nullptr ? io->userEvent : io->syncDone;
    const bool userEvent = io->userEvent != nullptr;
    Release(io);
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    if (userEvent) {
        ObDereferenceObject(event);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

PKEVENT ReferenceUserEvent(void* handle, NTSTATUS* status)
{
    PVOID object = nullptr;
    *status = km::ReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                          &object, nullptr);
    return static_cast<PKEVENT>(object);
}

void ResetPending()
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    g_pending.clear(); // their IRPs and files go with the pool and the object table
}

void CollectPendingProblems(std::vector<std::string>& problems)
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    for (const PendingIo* io : g_pending) {
        problems.push_back(std::string("a user-mode ") + (io->read ? "read" : "write") +
                           " is still pending");
    }
}

const bool g_pendingPartAdded =
    (sim::AddMachinePart({"user-mode reads and writes", sim::MachineLayer::Km, &ResetPending,
                          &CollectPendingProblems}),
     true);

} // namespace

namespace km {

NTSTATUS TransferDeviceFile(HANDLE handle, bool read, void* buffer, ULONG length,
                            const user::OverlappedTarget* target, ULONG_PTR* information)
{
    const char* call = read ? "ReadFile" : "WriteFile";
    *information = 0;
    PVOID object = nullptr;
    ACCESS_MASK granted = 0;
    NTSTATUS status = ReferenceObjectByHandle(handle, 0, ObjectTypeOf(ObjectKind::File), UserMode,
                                              &object, &granted);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PFILE_OBJECT file = FileOfObject(object);
    const bool synchronous = (file->Flags & FO_SYNCHRONOUS_IO) != 0;
    if (!synchronous && (target == nullptr || target->event == nullptr)) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "an overlapped file needs an OVERLAPPED with an event");
    }
    if ((granted & (read ? FILE_READ_DATA : FILE_WRITE_DATA)) == 0) {
        ObDereferenceObject(object);
        return STATUS_ACCESS_DENIED;
    }
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file->DeviceObject);
    if ((top->Flags & DO_BUFFERED_IO) == 0) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "only devices with DO_BUFFERED_IO are built");
    }
    PKEVENT userEvent = nullptr;
    if (!synchronous) {
        userEvent = ReferenceUserEvent(target->event, &status);
        if (userEvent == nullptr) {
            ObDereferenceObject(top);
            ObDereferenceObject(object);
            return status;
        }
        KeClearEvent(userEvent);
    }
    PVOID systemBuffer = nullptr;
    if (length != 0) {
        systemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, length, kSystemBufferTag);
        status = systemBuffer == nullptr ? STATUS_INSUFFICIENT_RESOURCES
                 : read                  ? STATUS_SUCCESS
                                         : GuardedCopy(systemBuffer, buffer, length, false);
    }
    PIRP irp = NT_SUCCESS(status) ? IoAllocateIrp(top->StackSize, FALSE) : nullptr;
    if (irp == nullptr) {
        if (systemBuffer != nullptr) {
            ExFreePoolWithTag(systemBuffer, kSystemBufferTag);
        }
        if (userEvent != nullptr) {
            ObDereferenceObject(userEvent);
        }
        ObDereferenceObject(top);
        ObDereferenceObject(object);
        return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
    }
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->UserBuffer = buffer;
    irp->Flags |= IRP_BUFFERED_IO | (read ? IRP_INPUT_OPERATION : 0);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = read ? IRP_MJ_READ : IRP_MJ_WRITE;
    next->FileObject = file;
    next->Parameters.Read.Length = length; // the same place as Write.Length

    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    std::uint64_t syncStatus = 0;
    std::uint64_t syncInformation = 0;
    auto* io = new PendingIo{};
    io->irp = irp;
    io->fileObject = object; // the request holds the handle's lookup reference
    io->userEvent = userEvent;
    io->syncDone = &done;
    io->status = synchronous ? &syncStatus : target->status;
    io->information = synchronous ? &syncInformation : target->information;
    io->userBuffer = buffer;
    io->length = length;
    io->read = read;
    io->key = synchronous ? nullptr : target->key;
    io->thread = std::this_thread::get_id();
    io->references = 1;
    __atomic_store_n(io->status, static_cast<ULONG>(STATUS_PENDING), __ATOMIC_RELAXED);
    {
        std::lock_guard<std::mutex> lock(g_pendingLock);
        g_pending.push_back(io);
    }
    std::uint64_t* informationTarget = io->information;
    IoSetCompletionRoutine(irp, &OnUserIoDone, io, TRUE, TRUE, TRUE);
    status = IoCallDriver(top, irp);
    ObDereferenceObject(top);
    if (synchronous) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        *information = static_cast<ULONG_PTR>(syncInformation);
        return static_cast<NTSTATUS>(static_cast<ULONG>(syncStatus));
    }
    if (status != STATUS_PENDING) {
        *information = static_cast<ULONG_PTR>(__atomic_load_n(informationTarget, __ATOMIC_ACQUIRE));
    }
    return status;
}

NTSTATUS CancelDeviceFileIo(HANDLE handle, bool anyThread, const void* key)
{
    PVOID object = nullptr;
    NTSTATUS status = ReferenceObjectByHandle(handle, 0, ObjectTypeOf(ObjectKind::File), UserMode,
                                              &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::vector<PendingIo*> held;
    {
        std::lock_guard<std::mutex> lock(g_pendingLock);
        for (PendingIo* io : g_pending) {
            const bool mine = anyThread ? (key == nullptr || io->key == key)
                                        : io->thread == std::this_thread::get_id();
            if (io->fileObject == object && mine) {
                InterlockedIncrement(&io->references);
                held.push_back(io);
            }
        }
    }
    // Outside the lock: a cancel routine completes at once.
    for (PendingIo* io : held) {
        IoCancelIrp(io->irp);
        Release(io);
    }
    ObDereferenceObject(object);
    return held.empty() ? STATUS_NOT_FOUND : STATUS_SUCCESS;
}

} // namespace km
