// The bus's physical device object for the simulated device.
#pragma once

namespace usb {

// Deletes the object, and unloads the bus driver, unless a driver is still
// attached to it.
void DeletePdo();

} // namespace usb
