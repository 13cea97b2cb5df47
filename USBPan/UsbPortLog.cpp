#include "UsbPortLog.h"

#include <windows.h>

#include <setupapi.h>

#include "Panel.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Instance IDs and port names are ASCII.
std::string Ascii(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text) {
        narrow.push_back(c > 0 && c < 0x80 ? static_cast<char>(c) : '?');
    }
    return narrow;
}

bool UsbClassGuid(GUID* guid)
{
    DWORD required = 0;
    return SetupDiClassGuidsFromNameW(L"USB", guid, 1, &required) && required >= 1;
}

bool InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA* device, std::wstring* id)
{
    DWORD required = 0;
    if (SetupDiGetDeviceInstanceIdW(set, device, nullptr, 0, &required) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) {
        return false;
    }
    std::vector<WCHAR> buffer(required);
    if (!SetupDiGetDeviceInstanceIdW(set, device, buffer.data(), required, nullptr)) {
        return false;
    }
    id->assign(buffer.data());
    return true;
}

bool PortNameOf(HDEVINFO set, SP_DEVINFO_DATA* device, std::wstring* port)
{
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == static_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        return false;
    }
    WCHAR name[128] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(name) - sizeof(WCHAR); // room for a terminator the data may lack
    const LSTATUS status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return false;
    }
    port->assign(name);
    return true;
}

} // namespace

void LogUsbPorts()
{
    GUID usbClass;
    if (!UsbClassGuid(&usbClass)) {
        return;
    }
    HDEVINFO set = SetupDiGetClassDevsW(&usbClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    // A USB device's instance ID is its device ID, then its serial number.
    WCHAR deviceId[48];
    swprintf(deviceId, 48, L"USB\\VID_%04X&PID_%04X\\", HID_DEFAULT_VENDOR_ID,
             HID_DEFAULT_PRODUCT_ID);
    const std::wstring prefix = deviceId;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::wstring id;
        std::wstring port;
        if (!InstanceIdOf(set, &device, &id) || id.compare(0, prefix.size(), prefix) != 0 ||
            !PortNameOf(set, &device, &port)) {
            continue;
        }
        std::printf("Port: %s   Serial number: %s\n", Ascii(port).c_str(),
                    Ascii(id.substr(prefix.size())).c_str());
    }
    std::fflush(stdout);
    SetupDiDestroyDeviceInfoList(set);
}
