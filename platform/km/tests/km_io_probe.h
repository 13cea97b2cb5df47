// A small filter driver over the I/O manager and deferred-execution calls,
// written as driver code is. Built for the host (and run by
// km_io_surface_test) and compiled for Windows against the DDK, so both
// builds accept the same code.
#pragma once

#include <wdm.h>

// "QPio" in a pool dump.
#define PROBE_IO_POOLTAG ((ULONG)'Q' | ((ULONG)'P' << 8) | ((ULONG)'i' << 16) | ((ULONG)'o' << 24))

#define IOCTL_PROBE_PEND CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_PROBE_ECHO CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)

typedef struct _PROBE_EXTENSION
{
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    KSPIN_LOCK lock;
    PIRP pending;
    KDPC dpc;
    KTIMER timer;
    KEVENT tick;
    LONG ticks;
    PIO_WORKITEM workItem;
    KEVENT workDone;
    KEVENT threadGo;
    LONG threadRan;
} PROBE_EXTENSION, *PPROBE_EXTENSION;

extern "C" {

DRIVER_INITIALIZE ProbeDriverEntry;

// The I/O manager's part of AddDevice: the probe's filter over `lower`.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    ProbeAddFilter(_In_ PDRIVER_OBJECT driver, _In_ PDEVICE_OBJECT lower,
                   _Out_ PDEVICE_OBJECT* filter);

// Sends an echo I/O control down from the filter and waits for it.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    ProbeEcho(_In_ PDEVICE_OBJECT filter, _Out_writes_(length) PCHAR reply, _In_ ULONG length);

// Starts a periodic timer whose DPC signals `tick`; stops it again.
_IRQL_requires_max_(DISPATCH_LEVEL) VOID
    ProbeStartTicking(_In_ PDEVICE_OBJECT filter, _In_ LONG periodMs);
_IRQL_requires_(PASSIVE_LEVEL) VOID ProbeStopTicking(_In_ PDEVICE_OBJECT filter);

// Runs a work item and a system thread that the timer's DPC releases.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ProbeRunWorkers(_In_ PDEVICE_OBJECT filter);

// Cancels the pended I/O control the filter holds, if any.
_IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN ProbeCancelPending(_In_ PDEVICE_OBJECT filter);

// Sends an IRP of its own to `target` twice, reusing it, and frees it.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ProbeOwnIrp(_In_ PDEVICE_OBJECT target);

_IRQL_requires_(PASSIVE_LEVEL) VOID ProbeRemoveFilter(_In_ PDEVICE_OBJECT filter);

} // extern "C"
