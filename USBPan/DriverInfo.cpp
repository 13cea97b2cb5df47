#include "USBPan/DriverInfo.h"
#include "USBPan/UsbPortLog.h"

#include "controls/ControlKit.h"

// The panel's definition of the control interface's class.
#include <initguid.h>

#include "shared/DrvControlGuid.h"

#include <setupapi.h>

#include <cwchar>

namespace {

constexpr wchar_t DRIVER_DESCRIPTION[] = L"q57mz Controller driver";
constexpr wchar_t DRIVER_MAKER[] = L"BRISOVA";
constexpr DWORD HARDWARE_ID_BYTES = 2048;
constexpr DWORD DRIVER_SEARCH_FLAGS_EX = 0x06010800;
constexpr size_t HARDWARE_ID_DIGITS = 4;

uint32_t HexAfter(LPCWSTR text, LPCWSTR tag)
{
    LPCWSTR at = wcsstr(text, tag);
    if (!at) {
        return 0;
    }
    at += wcslen(tag);
    uint32_t value = 0;
    for (size_t i = 0; i < HARDWARE_ID_DIGITS && at[i]; ++i) {
        const wchar_t c = at[i];
        uint32_t digit;
        if (c >= L'0' && c <= L'9') {
            digit = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            digit = c - L'a' + 10;
        } else if (c >= L'A' && c <= L'F') {
            digit = c - L'A' + 10;
        } else {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

void WidenSearch(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof(params);
    if (!SetupDiGetDeviceInstallParamsW(set, device, &params)) {
        Trace(L"ERROR %X", GetLastError());
        return;
    }
    params.FlagsEx += DRIVER_SEARCH_FLAGS_EX;
    if (!SetupDiSetDeviceInstallParamsW(set, device, &params)) {
        Trace(L"ERROR %X", GetLastError());
    }
}

bool IsControllerDriver(HDEVINFO set, SP_DEVINFO_DATA* device, SP_DRVINFO_DATA_W* driver)
{
    SP_DRVINFO_DETAIL_DATA_W detail{};
    detail.cbSize = sizeof(detail);
    DWORD needed = 0;
    // The detail's hardware-ID list may not fit; the fixed fields are read.
    if (!SetupDiGetDriverInfoDetailW(set, device, driver, &detail, sizeof(detail), &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    const bool maker = wcscmp(driver->MfgName, DRIVER_MAKER) == 0 ||
                       wcscmp(driver->ProviderName, DRIVER_MAKER) == 0;
    return maker && wcscmp(driver->Description, DRIVER_DESCRIPTION) == 0;
}

// The first string of the device's hardware-ID list; empty when the read
// fails or the list is empty.
void ReadFirstHardwareId(HDEVINFO set, SP_DEVINFO_DATA* device, WCHAR* id, size_t idChars)
{
    BYTE buffer[HARDWARE_ID_BYTES + 2 * sizeof(WCHAR)] = {};
    DWORD type = 0;
    id[0] = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, &type, buffer,
                                           HARDWARE_ID_BYTES, nullptr)) {
        return;
    }
    // The two extra terminators end a list that the read filled.
    wcsncpy(id, reinterpret_cast<const WCHAR*>(buffer), idChars - 1);
    id[idChars - 1] = 0;
}

} // namespace

void ParseHardwareId(LPCWSTR hardwareId, uint32_t* vendor, uint32_t* product)
{
    *vendor = HexAfter(hardwareId, L"VID_");
    *product = HexAfter(hardwareId, L"PID_");
}

void FormatDriverTitle(DWORDLONG driverVersion, LPWSTR title, size_t titleChars)
{
    const unsigned major = static_cast<unsigned>((driverVersion >> 48) & 0xFFFF);
    const unsigned minor = static_cast<unsigned>((driverVersion >> 32) & 0xFFFF);
    swprintf(title, titleChars, L"q57mz v%u.%u ", major, minor);
}

bool FindDriverInfo(const GUID& classGuid, uint32_t* vendor, uint32_t* product, LPWSTR title,
                    size_t titleChars)
{
    LogUsbPorts();
    title[0] = 0;
    HDEVINFO set =
        SetupDiGetClassDevsW(&classGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = false;
    WCHAR hardwareId[HARDWARE_ID_BYTES / sizeof(WCHAR)] = {};
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        WidenSearch(set, &device);
        if (!SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER)) {
            Trace(L"ERROR %X", GetLastError());
        }
        SP_DRVINFO_DATA_W driver{};
        driver.cbSize = sizeof(driver);
        for (DWORD d = 0; SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, d, &driver);
             ++d) {
            if (!IsControllerDriver(set, &device, &driver)) {
                continue;
            }
            ReadFirstHardwareId(set, &device, hardwareId, sizeof(hardwareId) / sizeof(WCHAR));
            FormatDriverTitle(driver.DriverVersion, title, titleChars);
            found = true;
        }
        SetupDiDestroyDriverInfoList(set, &device, SPDIT_COMPATDRIVER);
    }
    SetupDiDestroyDeviceInfoList(set);
    ParseHardwareId(hardwareId, vendor, product);
    return found;
}
