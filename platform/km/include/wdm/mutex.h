// Kernel mutexes: dispatcher objects a thread acquires with
// KeWaitForSingleObject and releases with KeReleaseMutex. The owner may
// acquire again; each acquisition needs its release. A thread waits for one
// at PASSIVE_LEVEL or APC_LEVEL and keeps its IRQL while it owns it.
#pragma once

#include <ntdef.h>

typedef struct _KMUTANT
{
    DISPATCHER_HEADER Header; // SignalState 1 while free, 1 - depth while owned
    LIST_ENTRY MutantListEntry;
    struct _KTHREAD* OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, *PRKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;

#ifdef __cplusplus
extern "C" {
#endif

NTKERNELAPI VOID NTAPI KeInitializeMutex(_Out_ PRKMUTEX Mutex, _In_ ULONG Level);
// Non-zero while the mutex is free.
NTKERNELAPI LONG NTAPI KeReadStateMutex(_In_ PRKMUTEX Mutex);
NTKERNELAPI LONG NTAPI KeReleaseMutex(_Inout_ PRKMUTEX Mutex, _In_ BOOLEAN Wait);

#ifdef __cplusplus
}
#endif
