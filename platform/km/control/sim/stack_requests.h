// Requests a test sends to the top of a device stack, as the PnP and power
// managers would, waiting until the stack has completed them.
#pragma once

#include <wdm.h>

namespace sim {

// IRP_MJ_PNP with `minor` and no parameters; the status the stack answered.
NTSTATUS SendPnpRequest(PDEVICE_OBJECT top, UCHAR minor);
// IRP_MN_SET_POWER for the device power state `state`.
NTSTATUS SendDevicePowerRequest(PDEVICE_OBJECT top, DEVICE_POWER_STATE state);

} // namespace sim
