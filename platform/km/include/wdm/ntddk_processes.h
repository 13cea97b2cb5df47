// What <ntddk.h> adds to <wdm.h> for processes: the current process's id,
// privilege checks and LUIDs.
#pragma once

#include <wdm.h>

#ifdef __cplusplus
extern "C" {
#endif

NTKERNELAPI HANDLE NTAPI PsGetCurrentProcessId(VOID);
NTKERNELAPI HANDLE NTAPI PsGetProcessId(_In_ PEPROCESS Process);

// KernelMode callers hold every privilege; for UserMode the current
// process's privileges decide.
_IRQL_requires_max_(PASSIVE_LEVEL)
NTKERNELAPI BOOLEAN NTAPI SeSinglePrivilegeCheck(_In_ LUID PrivilegeValue,
                                                 _In_ KPROCESSOR_MODE PreviousMode);

#ifdef __cplusplus
}
#endif

FORCEINLINE LUID RtlConvertLongToLuid(_In_ LONG Val)
{
    LUID luid;
    luid.LowPart = (ULONG)Val;
    luid.HighPart = Val < 0 ? -1 : 0;
    return luid;
}
