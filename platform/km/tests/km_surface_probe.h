// A kernel-mode unit that uses every call of the stand-in the way driver
// code does. It is built for the host (and run by km_surface_test) and
// compiled for Windows against the DDK, so both builds accept the same code.
#pragma once

#include <wdm.h>

// "QPrb" in a pool dump. Spelled out: g++ warns on multi-character literals.
#define PROBE_POOLTAG ((ULONG)'Q' | ((ULONG)'P' << 8) | ((ULONG)'r' << 16) | ((ULONG)'b' << 24))

typedef struct _PROBE_CONTEXT
{
    KSPIN_LOCK lock;
    KEVENT idle;
    LONG pending;
    ULONG counters[4];
    WCHAR name[8];
} PROBE_CONTEXT, *PPROBE_CONTEXT;

extern "C" {

_IRQL_requires_max_(PASSIVE_LEVEL)
_Must_inspect_result_
NTSTATUS
ProbeCreate(_Outptr_ PPROBE_CONTEXT* context);

_IRQL_requires_max_(DISPATCH_LEVEL)
ULONG
ProbeCountUnderLock(_Inout_ PPROBE_CONTEXT context, _In_ ULONG index);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS
ProbeWaitIdle(_In_ PPROBE_CONTEXT context, _In_ LONG milliseconds);

_IRQL_requires_max_(DISPATCH_LEVEL)
VOID ProbeComplete(_Inout_ PPROBE_CONTEXT context);

_IRQL_requires_max_(PASSIVE_LEVEL)
VOID ProbeDestroy(_In_ _Frees_ptr_ PPROBE_CONTEXT context);

} // extern "C"
