// The file-system and filter API: everything of <ntddk.h>, and attaching
// the calling thread to another process.
#pragma once

#include <ntddk.h>

typedef struct _KAPC_STATE
{
    LIST_ENTRY ApcListHead[MaximumMode];
    PKPROCESS Process;
    BOOLEAN KernelApcInProgress;
    BOOLEAN KernelApcPending;
    BOOLEAN UserApcPending;
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;

#ifdef __cplusplus
extern "C" {
#endif

// Runs the calling thread in Process's context (its handle table and user
// range) until KeUnstackDetachProcess with the same ApcState.
_IRQL_requires_max_(APC_LEVEL)
NTKERNELAPI VOID NTAPI KeStackAttachProcess(_Inout_ PKPROCESS Process, _Out_ PRKAPC_STATE ApcState);
_IRQL_requires_max_(APC_LEVEL)
NTKERNELAPI VOID NTAPI KeUnstackDetachProcess(_In_ PRKAPC_STATE ApcState);

#ifdef __cplusplus
}
#endif
