// Symbolic links of device interfaces: the user-mode paths that CreateFileW
// opens, each naming a device object. Names compare without regard to case.
#pragma once

#include <wdm.h>

#include <string>

namespace sim {

// `device` must stay until the link is removed or the machine resets.
void AddDeviceLink(const std::wstring& path, PDEVICE_OBJECT device);
void RemoveDeviceLink(const std::wstring& path);

} // namespace sim
