// Probing caller memory and raising exceptions. A probe that fails raises
// its status; on the host the raise unwinds to the innermost caller-memory
// guard (q57kmGuardCallerAccess, used through <caller_memory.h>) and stops
// the machine where there is none, as an unhandled exception in kernel mode
// does on Windows.
#pragma once

#include <ntdef.h>

#ifdef __cplusplus
extern "C" {
#endif

// STATUS_DATATYPE_MISALIGNMENT for an address off Alignment,
// STATUS_ACCESS_VIOLATION for a range that wraps or reaches outside the
// current process's user memory; nothing for a zero Length.
_IRQL_requires_max_(APC_LEVEL)
NTKERNELAPI VOID NTAPI ProbeForRead(_In_reads_bytes_(Length) const volatile VOID* Address,
                                    _In_ SIZE_T Length, _In_ ULONG Alignment);
// As ProbeForRead, and every page must be mapped writable.
_IRQL_requires_max_(APC_LEVEL)
NTKERNELAPI VOID NTAPI ProbeForWrite(_Inout_updates_bytes_(Length) volatile VOID* Address,
                                     _In_ SIZE_T Length, _In_ ULONG Alignment);

DECLSPEC_NORETURN NTSYSAPI VOID NTAPI ExRaiseStatus(_In_ NTSTATUS Status);

// Host hooks behind <caller_memory.h>. The guard runs Routine and answers
// its status, or the status of an exception raised inside it: by a probe,
// by ExRaiseStatus, by MmMapLockedPagesSpecifyCache, or by a fault on an
// unmapped page of the current process's user range.
typedef NTSTATUS (*Q57_CALLER_ACCESS_ROUTINE)(PVOID Context);
NTSTATUS q57kmGuardCallerAccess(_In_ Q57_CALLER_ACCESS_ROUTINE Routine, _In_opt_ PVOID Context);
// Probes the range (raising on failure) and answers STATUS_SUCCESS.
NTSTATUS q57kmProbeCallerRange(_In_ const volatile VOID* Address, _In_ SIZE_T Length,
                               _In_ ULONG Alignment, _In_ BOOLEAN ForWrite);

#ifdef __cplusplus
}
#endif
