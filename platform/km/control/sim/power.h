// Test view of the power manager: system sleep, hibernation and wake, and
// the power states devices report.
#pragma once

#include <wdm.h>

namespace sim {

// Takes the machine to `state` as the power manager does: for a sleeping
// state or hibernation QUERY_POWER to every started device, children before
// their parents, then SET_POWER the same way (a vetoed query is cancelled
// with SET_POWER of the working state and its status returned); for the
// working state SET_POWER, parents before their children.
NTSTATUS SetSystemPowerState(SYSTEM_POWER_STATE state);
SYSTEM_POWER_STATE SystemPowerStateNow();

// What the device last reported with PoSetPowerState (D0 when never).
DEVICE_POWER_STATE ReportedDevicePowerState(PDEVICE_OBJECT device);

} // namespace sim
