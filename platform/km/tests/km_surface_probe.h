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

// A settings block kept as a binary value in the device's driver key for
// the current hardware profile, as a function driver keeps its settings.
_IRQL_requires_max_(PASSIVE_LEVEL) NTSTATUS
    ProbeSaveSettings(_In_ PDEVICE_OBJECT physicalDevice, _In_reads_bytes_(length) PUCHAR block,
                      _In_ ULONG length);
_IRQL_requires_max_(PASSIVE_LEVEL) NTSTATUS
    ProbeLoadSettings(_In_ PDEVICE_OBJECT physicalDevice,
                      _Inout_updates_bytes_(length) PUCHAR block, _In_ ULONG length);

// Creates the key below \Registry\Machine\Software, writes a string, a
// number and a string list into it, reads the number back, deletes the
// string and returns the number read (0 on any failure).
_IRQL_requires_max_(PASSIVE_LEVEL) ULONG
    ProbeRegistryRoundTrip(_In_ PCWSTR keyName, _In_ ULONG number);

} // extern "C"
