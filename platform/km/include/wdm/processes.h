// Processes as kernel code sees them: the current process, its identity,
// the previous mode, privileges and the unload of a driver service. Each
// simulated user process has its own handle table and address range; a
// thread runs in one process at a time (see platform/README.md).
#pragma once

#include <ntdef.h>
#include <wdm/unicode_string.h>

typedef struct _EPROCESS* PEPROCESS;
typedef struct _KPROCESS* PKPROCESS;

typedef struct _LUID
{
    ULONG LowPart;
    LONG HighPart;
} LUID, *PLUID;

#define SE_LOAD_DRIVER_PRIVILEGE 10L

#ifdef __cplusplus
extern "C" {
#endif

NTKERNELAPI PEPROCESS NTAPI IoGetCurrentProcess(VOID);
#define PsGetCurrentProcess IoGetCurrentProcess

// The mode of the caller that entered the kernel: UserMode inside a call a
// user-mode program made, KernelMode otherwise.
NTKERNELAPI KPROCESSOR_MODE NTAPI ExGetPreviousMode(VOID);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSYSAPI NTSTATUS NTAPI ZwUnloadDriver(_In_ PUNICODE_STRING DriverServiceName);

#ifdef __cplusplus
}
#endif
