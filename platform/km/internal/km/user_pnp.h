// The PnP manager's device interfaces as user mode reads them (SetupAPI's
// view). Plain types, so that this header goes with <windows.h>; needs a
// thread that runs in a user process.
#pragma once

#include <guiddef.h>

#include <string>
#include <vector>

namespace km::user {

struct InterfaceRecord
{
    std::wstring devicePath; // "\\?\USB#VID_5157&PID_0005#...#{guid}", what CreateFileW opens
    bool enabled;
    std::wstring instancePath; // of the device that registered it
    std::vector<std::wstring> hardwareIds;
};

// The registered interfaces of a class in the order they were registered;
// with `enabledOnly` only those enabled now.
std::vector<InterfaceRecord> DeviceInterfacesOfClass(const GUID& interfaceClass, bool enabledOnly);

} // namespace km::user
