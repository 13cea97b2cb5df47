// Setup classes by name, a device's instance ID and its hardware key, as a
// program reads what the PnP manager and the bus recorded of a device.
#include "device_info_set.h"

#include <base/upcase.h>
#include <km/user_pnp.h>

#include <sim/verifier.h>

#include <algorithm>
#include <string_view>

namespace {

struct SetupClass
{
    const wchar_t* name;
    GUID guid;
};

// The installed setup classes the machine's devices belong to.
constexpr SetupClass kSetupClasses[] = {
    {L"USB", {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}},
};

bool SameName(std::wstring_view a, std::wstring_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return base::UpcaseChar(x) == base::UpcaseChar(y);
    });
}

} // namespace

BOOL WINAPI SetupDiClassGuidsFromNameW(LPCWSTR ClassName, LPGUID ClassGuidList,
                                       DWORD ClassGuidListSize, PDWORD RequiredSize)
{
    if (ClassName == nullptr || RequiredSize == nullptr ||
        (ClassGuidList == nullptr && ClassGuidListSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD found = 0;
    for (const SetupClass& setupClass : kSetupClasses) {
        if (SameName(ClassName, setupClass.name)) {
            if (found < ClassGuidListSize) {
                ClassGuidList[found] = setupClass.guid;
            }
            ++found;
        }
    }
    *RequiredSize = found;
    if (found > ClassGuidListSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        LPWSTR DeviceInstanceId, DWORD DeviceInstanceIdSize,
                                        PDWORD RequiredSize)
{
    if (setupapi::InjectedFailure(sim::SetupCall::GetDeviceInstanceId)) {
        return FALSE;
    }
    const setupapi::DeviceElement* device = setupapi::DeviceOf(DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) {
        return FALSE;
    }
    if (DeviceInstanceId == nullptr && DeviceInstanceIdSize != 0) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const std::wstring& id = device->instancePath;
    const DWORD required = static_cast<DWORD>(id.size() + 1);
    if (RequiredSize != nullptr) {
        *RequiredSize = required;
    }
    if (DeviceInstanceIdSize < required) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(id.c_str(), id.c_str() + required, DeviceInstanceId);
    return TRUE;
}

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 DWORD Scope, DWORD HwProfile, DWORD KeyType, REGSAM samDesired)
{
    (void)HwProfile; // not used with DICS_FLAG_GLOBAL
    if (Scope != DICS_FLAG_GLOBAL || KeyType != DIREG_DEV) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "SetupDiOpenDevRegKey",
                             "only the global hardware key (DICS_FLAG_GLOBAL, DIREG_DEV) is built");
    }
    if (setupapi::InjectedFailure(sim::SetupCall::OpenDevRegKey)) {
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    const setupapi::DeviceElement* device = setupapi::DeviceOf(DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) {
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    HKEY key = nullptr;
    const LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, km::user::HardwareKeyPath(device->instancePath).c_str(),
                      0, samDesired, &key);
    // The PnP manager makes the key when the device is installed; one never
    // made is missing, as for a device Windows never installed.
    if (status != ERROR_SUCCESS) {
        SetLastError(status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST
                                                    : static_cast<DWORD>(status));
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    return key;
}
