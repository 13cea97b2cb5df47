// The records SetupAPI's callers hand in, zeroed with their cbSize set.
#pragma once

#include <windows.h>

#include <setupapi.h>

namespace setupapitest {

inline SP_DEVICE_INTERFACE_DATA InterfaceData()
{
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    return data;
}

inline SP_DEVINFO_DATA DeviceData()
{
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof(data);
    return data;
}

} // namespace setupapitest
