#pragma once
// The driver's shell: entry, AddDevice, the dispatch table, the FDO's PnP
// state machine and its teardown, and the request helpers they share.

#include <wdm.h>

#include "USBdrv/device/DrvFdoExtension.h"

extern "C" DRIVER_INITIALIZE DriverEntry;
DRIVER_UNLOAD DriverUnload;
DRIVER_ADD_DEVICE DrvAddDevice;

DRIVER_DISPATCH DispatchCreate;
DRIVER_DISPATCH DispatchClose;
DRIVER_DISPATCH DispatchDeviceCleanup;
DRIVER_DISPATCH DispatchPassDown;
DRIVER_DISPATCH DispatchPower;
DRIVER_DISPATCH DispatchPnp;

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS DispatchFdoPnp(PDEVICE_OBJECT fdo, PIRP irp);

// The device-stop step, once per device object: the settings saved, the
// panel told, the streams stopped; the object stays.
_IRQL_requires_(PASSIVE_LEVEL)
void StopStartedDevice(DrvFdoExtension* extension);
_IRQL_requires_(PASSIVE_LEVEL)
void DisableControlInterface(DrvFdoExtension* extension, bool keepName);
// Saves and releases the started device: the device object, then the
// control interface (its name freed unless `keepName`). Each step runs
// only when there is something to release.
_IRQL_requires_(PASSIVE_LEVEL)
void TeardownDevice(DrvFdoExtension* extension, bool keepName);

_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status);
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS CompleteRequestInfo(PIRP irp, NTSTATUS status, ULONG_PTR information);
// Sends the request down and waits for it; the caller completes it.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ForwardAndWait(DrvFdoExtension* extension, PIRP irp);
// Skips this location and calls the device below; the caller holds the
// remove lock until this returns.
_IRQL_requires_max_(DISPATCH_LEVEL)
NTSTATUS PassDown(DrvFdoExtension* extension, PIRP irp);
