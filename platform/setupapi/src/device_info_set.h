// A device information set: the devices and the device interfaces one
// SetupDiGetClassDevs call found. HDEVINFO is the set's address, valid from
// its creation to SetupDiDestroyDeviceInfoList.
#pragma once

#include <setupapi.h>

#include <km/user_drivers.h>

#include <sim/setupapi.h>

#include <memory>
#include <string>
#include <vector>

namespace setupapi {

struct DeviceElement
{
    std::wstring instancePath;
    std::vector<std::wstring> hardwareIds;
    // The install parameters' FlagsEx and the compatible-driver list
    // (driver_info.cpp).
    DWORD installFlagsEx = 0;
    bool driverListBuilt = false;
    std::vector<km::user::DriverRecord> drivers;
};

struct InterfaceElement
{
    GUID interfaceClass;
    std::wstring devicePath;
    DWORD flags;   // SPINT_*
    size_t device; // index into the set's devices
};

struct DeviceInfoSet
{
    std::vector<DeviceElement> devices;
    std::vector<InterfaceElement> interfaces;
};

// The set becomes the machine's until destroyed.
HDEVINFO AddSet(std::unique_ptr<DeviceInfoSet> set);
// The live set behind a handle; null with ERROR_INVALID_HANDLE.
DeviceInfoSet* FindSet(HDEVINFO handle);
bool DestroySet(HDEVINFO handle);

// The device a record names in a live set; null with ERROR_INVALID_HANDLE
// for no such set, ERROR_INVALID_PARAMETER for no such device.
DeviceElement* DeviceOf(HDEVINFO handle, const SP_DEVINFO_DATA* data);

// An injected failure of this call is due: true with the last error set.
bool InjectedFailure(sim::SetupCall call);

// Element indices travel in the records' Reserved field, off by one so
// that a record never filled in names nothing.
inline ULONG_PTR ReservedOf(size_t index)
{
    return static_cast<ULONG_PTR>(index) + 1;
}
// The element a record names, or false for one outside `count`.
inline bool IndexOf(ULONG_PTR reserved, size_t count, size_t* index)
{
    if (reserved == 0 || reserved > count) {
        return false;
    }
    *index = static_cast<size_t>(reserved - 1);
    return true;
}

} // namespace setupapi
