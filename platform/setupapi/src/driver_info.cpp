// The devices of a set one by one, their hardware IDs, install parameters
// and the lists of the installed drivers compatible with them, as an
// installer or a control panel reads which driver a device has.
#include "device_info_set.h"

#include <sim/verifier.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// The device, when the install parameters record is one.
setupapi::DeviceElement* DeviceWithParams(HDEVINFO handle, const SP_DEVINFO_DATA* data,
                                          const SP_DEVINSTALL_PARAMS_W* params)
{
    setupapi::DeviceElement* device = setupapi::DeviceOf(handle, data);
    if (device != nullptr &&
        (params == nullptr || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W))) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    return device;
}

void CheckDriverType(const char* call, DWORD type)
{
    if (type != SPDIT_COMPATDRIVER) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, call,
                             "only compatible-driver lists (SPDIT_COMPATDRIVER) are built");
    }
}

void CopyText(WCHAR* to, size_t room, const std::wstring& text)
{
    std::wcsncpy(to, text.c_str(), room - 1);
    to[room - 1] = L'\0';
}

// A list of strings, each with its terminator, and one more terminator.
std::wstring MultiString(const std::vector<std::wstring>& strings)
{
    std::wstring joined;
    for (const std::wstring& s : strings) {
        joined += s;
        joined.push_back(L'\0');
    }
    joined.push_back(L'\0');
    return joined;
}

const km::user::DriverRecord* DriverOf(const setupapi::DeviceElement& device,
                                       const SP_DRVINFO_DATA_W* data)
{
    size_t index = 0;
    if (data == nullptr || data->cbSize != sizeof(SP_DRVINFO_DATA_W) ||
        !setupapi::IndexOf(data->Reserved, device.drivers.size(), &index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &device.drivers[index];
}

} // namespace

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData)
{
    const setupapi::DeviceInfoSet* set = setupapi::FindSet(DeviceInfoSet);
    if (set == nullptr) {
        return FALSE;
    }
    if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (MemberIndex >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    DeviceInfoData->ClassGuid = GUID{};
    DeviceInfoData->DevInst = static_cast<DWORD>(setupapi::ReservedOf(MemberIndex));
    DeviceInfoData->Reserved = setupapi::ReservedOf(MemberIndex);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_W DeviceInstallParams)
{
    const setupapi::DeviceElement* device =
        DeviceWithParams(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
    if (device == nullptr) {
        return FALSE;
    }
    *DeviceInstallParams = SP_DEVINSTALL_PARAMS_W{};
    DeviceInstallParams->cbSize = sizeof(SP_DEVINSTALL_PARAMS_W);
    DeviceInstallParams->FlagsEx = device->installFlagsEx;
    return TRUE;
}

BOOL WINAPI SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_W DeviceInstallParams)
{
    setupapi::DeviceElement* device =
        DeviceWithParams(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
    if (device == nullptr) {
        return FALSE;
    }
    device->installFlagsEx = DeviceInstallParams->FlagsEx;
    return TRUE;
}

BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD DriverType)
{
    CheckDriverType("SetupDiBuildDriverInfoList", DriverType);
    setupapi::DeviceElement* device = setupapi::DeviceOf(DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) {
        return FALSE;
    }
    if (!device->driverListBuilt) {
        device->drivers = km::user::CompatibleDriversOf(device->instancePath);
        device->driverListBuilt = true;
    }
    return TRUE;
}

BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   DWORD DriverType, DWORD MemberIndex,
                                   PSP_DRVINFO_DATA_W DriverInfoData)
{
    CheckDriverType("SetupDiEnumDriverInfoW", DriverType);
    const setupapi::DeviceElement* device = setupapi::DeviceOf(DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) {
        return FALSE;
    }
    if (DriverInfoData == nullptr || DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (MemberIndex >= device->drivers.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS); // also without a list built
        return FALSE;
    }
    const km::user::DriverRecord& driver = device->drivers[MemberIndex];
    *DriverInfoData = SP_DRVINFO_DATA_W{};
    DriverInfoData->cbSize = sizeof(SP_DRVINFO_DATA_W);
    DriverInfoData->DriverType = SPDIT_COMPATDRIVER;
    DriverInfoData->Reserved = setupapi::ReservedOf(MemberIndex);
    CopyText(DriverInfoData->Description, LINE_LEN, driver.description);
    CopyText(DriverInfoData->MfgName, LINE_LEN, driver.manufacturer);
    CopyText(DriverInfoData->ProviderName, LINE_LEN, driver.provider);
    DriverInfoData->DriverVersion = driver.driverVersion;
    return TRUE;
}

BOOL WINAPI SetupDiGetDriverInfoDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSP_DRVINFO_DATA_W DriverInfoData,
                                        PSP_DRVINFO_DETAIL_DATA_W DriverInfoDetailData,
                                        DWORD DriverInfoDetailDataSize, PDWORD RequiredSize)
{
    const setupapi::DeviceElement* device = setupapi::DeviceOf(DeviceInfoSet, DeviceInfoData);
    const km::user::DriverRecord* driver =
        device != nullptr ? DriverOf(*device, DriverInfoData) : nullptr;
    if (driver == nullptr) {
        return FALSE;
    }
    constexpr size_t kFixed = offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID);
    if (DriverInfoDetailData == nullptr
            ? DriverInfoDetailDataSize != 0
            : (DriverInfoDetailData->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_W) ||
               DriverInfoDetailDataSize < kFixed)) {
        SetLastError(DriverInfoDetailData == nullptr ? ERROR_INVALID_PARAMETER
                                                     : ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // The ID the driver matched, then the others it serves.
    std::vector<std::wstring> ids = {driver->matchingId};
    for (const std::wstring& id : driver->servedIds) {
        if (id != driver->matchingId) {
            ids.push_back(id);
        }
    }
    const std::wstring list = MultiString(ids);
    const size_t required = kFixed + list.size() * sizeof(WCHAR);
    if (RequiredSize != nullptr) {
        *RequiredSize = static_cast<DWORD>(required);
    }
    if (DriverInfoDetailData == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The fixed part is filled whenever it fits, as Windows does.
    const DWORD cbSize = DriverInfoDetailData->cbSize;
    std::memset(DriverInfoDetailData, 0, kFixed);
    DriverInfoDetailData->cbSize = cbSize;
    CopyText(DriverInfoDetailData->SectionName, LINE_LEN, driver->service);
    CopyText(DriverInfoDetailData->InfFileName, MAX_PATH, driver->service + L".inf");
    CopyText(DriverInfoDetailData->DrvDescription, LINE_LEN, driver->description);
    if (DriverInfoDetailDataSize < required) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(DriverInfoDetailData->HardwareID, list.data(), list.size() * sizeof(WCHAR));
    DriverInfoDetailData->CompatIDsOffset =
        ids.size() > 1 ? static_cast<DWORD>(ids[0].size() + 1) : 0;
    DriverInfoDetailData->CompatIDsLength =
        ids.size() > 1 ? static_cast<DWORD>(list.size() - ids[0].size() - 1) : 0;
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                         DWORD DriverType)
{
    CheckDriverType("SetupDiDestroyDriverInfoList", DriverType);
    setupapi::DeviceElement* device = setupapi::DeviceOf(DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) {
        return FALSE;
    }
    device->drivers.clear();
    device->driverListBuilt = false;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize)
{
    if (Property != SPDRP_HARDWAREID) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "SetupDiGetDeviceRegistryPropertyW",
                             "only SPDRP_HARDWAREID is built");
    }
    const setupapi::DeviceElement* device = setupapi::DeviceOf(DeviceInfoSet, DeviceInfoData);
    if (device == nullptr) {
        return FALSE;
    }
    if (device->hardwareIds.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const std::wstring list = MultiString(device->hardwareIds);
    const DWORD bytes = static_cast<DWORD>(list.size() * sizeof(WCHAR));
    if (RequiredSize != nullptr) {
        *RequiredSize = bytes;
    }
    if (PropertyRegDataType != nullptr) {
        *PropertyRegDataType = REG_MULTI_SZ;
    }
    if (PropertyBuffer == nullptr || PropertyBufferSize < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(PropertyBuffer, list.data(), bytes);
    return TRUE;
}
