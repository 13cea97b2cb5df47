#pragma once
// The driver side of the control interface: the IRP_MJ_DEVICE_CONTROL and
// IRP_MJ_CLEANUP entries of the FDO, and the dispatch of one DrvCommand.

#include <wdm.h>

#include "shared/DrvCommand.h"
#include "USBdrv/device/DrvDevice.h"

DRIVER_DISPATCH DispatchDeviceControl;
// The last handle of a file object on the FDO closed: every mapping,
// buffer, slot and claim that handle holds goes, in its own process. The
// request ends here; the devices below never saw the handle's create.
DRIVER_DISPATCH DispatchCleanup;

// `caller` is the handle and process the request came from; record is the
// 128-byte system buffer, answered in place.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS DrvControlDispatch(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record);

_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS DrvDriverClassDispatch(CDrvDevice* device, DrvCommand* record);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS DrvAsioClassDispatch(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record);
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS DrvPanelClassDispatch(CDrvDevice* device, const DrvOwner& caller, DrvCommand* record);

// A handle in a record: a referenced event of the caller, or the lookup's
// status. A zero handle gives no event and success.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS ReferenceCallerEvent(uint64_t handle, PKEVENT* event);
// The command of 2/1, 3/7 and 3/16 on one slot.
_IRQL_requires_(PASSIVE_LEVEL)
NTSTATUS SetEventFromHandle(CDrvDevice* device, DrvEventSlot slot, const DrvOwner& caller,
                            uint64_t handle);
