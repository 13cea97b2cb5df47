// A minimal function driver for root devices in tests: each device
// registers the interfaces it is given when it is added, enables those
// marked at start, disables them on removal, and passes PnP and power
// requests down. Opens, closes and device controls go to the user's
// handlers, which find the device's context with InterfaceDeviceContext.
#pragma once

#include <wdm.h>

#include <sim/pnp.h>

#include <string>
#include <vector>

namespace sim {

struct InterfaceDriver
{
    std::wstring service;  // L"q57tiface"
    std::wstring deviceId; // its devices' device and hardware ID
    ULONG characteristics = 0;
    PDRIVER_DISPATCH create = nullptr; // also CLEANUP and CLOSE; none: refused
    PDRIVER_DISPATCH deviceControl = nullptr;
};
void RegisterInterfaceDriver(const InterfaceDriver& driver);

struct InterfaceToRegister
{
    GUID interfaceClass;
    bool enableAtStart = true;
};

struct InterfaceDeviceSpec
{
    std::wstring instanceId = L"0000";
    GUID setupClass = {};
    bool surpriseRemovalOk = false;
    std::vector<InterfaceToRegister> interfaces; // at most 4
    void* context = nullptr;
};
// Plugs a device of `driver` into the root bus; gives its physical device
// object, after it has started.
PDEVICE_OBJECT PlugInInterfaceDevice(const InterfaceDriver& driver,
                                     const InterfaceDeviceSpec& device);

// The context a device of an interface driver was plugged in with.
void* InterfaceDeviceContext(PDEVICE_OBJECT fdo);

} // namespace sim
