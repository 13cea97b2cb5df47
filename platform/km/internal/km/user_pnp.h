// The PnP manager's device interfaces and devices as user mode reads them
// (SetupAPI's view). Plain types, so that this header goes with <windows.h>; needs a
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

struct DeviceRecord
{
    std::wstring instancePath; // "USB\\VID_5157&PID_0005\\5&2f1c3a9&0&1"
    std::vector<std::wstring> hardwareIds;
};

// The devices of a setup class, parents before their children; with
// `presentOnly` only those their bus still reports and not removed.
std::vector<DeviceRecord> DevicesOfSetupClass(const GUID& setupClass, bool presentOnly);

// The device's hardware key below HKEY_LOCAL_MACHINE, the key
// IoOpenDeviceRegistryKey opens with PLUGPLAY_REGKEY_DEVICE.
std::wstring HardwareKeyPath(const std::wstring& instancePath);

} // namespace km::user
