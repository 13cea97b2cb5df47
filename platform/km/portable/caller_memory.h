// Reaching memory that a caller names: probe it, then copy inside a guard,
// and answer a status instead of faulting. Driver code includes this in both
// builds; g++ has no __try/__except, so the guard is ours.
//
// Host build: q57kmGuardCallerAccess (from <wdm.h>) catches what is raised
// inside it — a failed probe, ExRaiseStatus, a failed user-mode mapping, or
// a fault on an unmapped user page — and answers the exception's status.
//
// Windows build: g++ emits no exception handler, so the guard is a plain
// call and nothing raised inside it may escape. The probe therefore checks
// alignment and the user range itself and answers the status ProbeForRead
// or ProbeForWrite would raise, and the copy is an ordinary copy: a user page
// that the caller unmaps between the probe and the copy would still fault,
// and a failed MmMapLockedPagesSpecifyCache(UserMode) inside the guard is an
// unhandled exception there.
#pragma once

#include <ntddk.h>

#if defined(_WIN32)
typedef NTSTATUS (*Q57_CALLER_ACCESS_ROUTINE)(PVOID Context);

FORCEINLINE NTSTATUS q57kmGuardCallerAccess(Q57_CALLER_ACCESS_ROUTINE Routine, PVOID Context)
{
    return Routine(Context);
}

FORCEINLINE NTSTATUS q57kmProbeCallerRange(const volatile VOID* Address, SIZE_T Length,
                                           ULONG Alignment, BOOLEAN ForWrite)
{
    UNREFERENCED_PARAMETER(ForWrite);
    const ULONG_PTR start = (ULONG_PTR)Address;
    if (Length == 0) {
        return STATUS_SUCCESS;
    }
    if ((start & (Alignment - 1)) != 0) {
        return STATUS_DATATYPE_MISALIGNMENT;
    }
    if (start + Length < start || start + Length > (ULONG_PTR)MM_USER_PROBE_ADDRESS) {
        return STATUS_ACCESS_VIOLATION;
    }
    return STATUS_SUCCESS;
}
#endif

typedef struct _Q57_CALLER_COPY
{
    PVOID Destination;
    const VOID* Source;
    SIZE_T Length;
    ULONG Alignment;
    BOOLEAN ToCaller; // the caller's memory is the destination
} Q57_CALLER_COPY;

FORCEINLINE NTSTATUS q57kmCallerCopyRoutine(PVOID Context)
{
    Q57_CALLER_COPY* copy = (Q57_CALLER_COPY*)Context;
    const NTSTATUS status = q57kmProbeCallerRange(copy->ToCaller ? copy->Destination : copy->Source,
                                                  copy->Length, copy->Alignment, copy->ToCaller);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (copy->Length != 0) {
        RtlCopyMemory(copy->Destination, copy->Source, copy->Length);
    }
    return STATUS_SUCCESS;
}

// Copies Length bytes from the caller's CallerAddress (aligned to Alignment)
// into Destination. After a failed probe nothing is copied; after a fault
// part of Destination may have been written.
FORCEINLINE NTSTATUS CopyFromCallerMemory(PVOID Destination, const VOID* CallerAddress,
                                          SIZE_T Length, ULONG Alignment)
{
    Q57_CALLER_COPY copy = {Destination, CallerAddress, Length, Alignment, FALSE};
    return q57kmGuardCallerAccess(&q57kmCallerCopyRoutine, &copy);
}

// Copies Length bytes from Source to the caller's CallerAddress.
FORCEINLINE NTSTATUS CopyToCallerMemory(PVOID CallerAddress, const VOID* Source, SIZE_T Length,
                                        ULONG Alignment)
{
    Q57_CALLER_COPY copy = {CallerAddress, Source, Length, Alignment, TRUE};
    return q57kmGuardCallerAccess(&q57kmCallerCopyRoutine, &copy);
}

// Runs Routine(Context) under the guard: the status of an exception raised
// inside it (on the host) comes back as the status.
FORCEINLINE NTSTATUS GuardCallerAccess(Q57_CALLER_ACCESS_ROUTINE Routine, PVOID Context)
{
    return q57kmGuardCallerAccess(Routine, Context);
}
