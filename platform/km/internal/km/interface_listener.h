// Device-interface arrivals and removals and changes of the device tree for
// the user-mode layers, as the PnP manager announces them. Plain types only.
#pragma once

#include <guiddef.h>

namespace km {

// Called with the PnP manager's interface lock held, on whatever context
// enabled or disabled the interface: a listener only queues the news and
// never calls back into the PnP manager. `symbolicLink` is the kernel's
// name (\??\...#{class}).
using InterfaceListener = void (*)(const GUID& interfaceClass, const wchar_t* symbolicLink,
                                   bool arrival);

// One listener for the machine, installed by a static registration.
void SetInterfaceListener(InterfaceListener listener);

// Called, under the same rules, when a device was added to the device tree
// or removed from it (what DBT_DEVNODES_CHANGED reports).
using DeviceTreeListener = void (*)();
void SetDeviceTreeListener(DeviceTreeListener listener);

} // namespace km
