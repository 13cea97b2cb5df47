// The interfaces of a set one by one, and the path of each in the caller's
// variable-length detail record.
#include "device_info_set.h"

#include <um/code_page.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

bool ValidRecord(const void* record, DWORD cbSize, DWORD expected)
{
    if (record == nullptr || cbSize != expected) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    return true;
}

void FillDevice(size_t device, SP_DEVINFO_DATA* data)
{
    data->ClassGuid = GUID{};
    data->DevInst = static_cast<DWORD>(setupapi::ReservedOf(device));
    data->Reserved = setupapi::ReservedOf(device);
}

// The fixed part of a detail record, then the path with its terminator.
std::wstring PathAs(const std::wstring& path, wchar_t)
{
    return path;
}

std::string PathAs(const std::wstring& path, char)
{
    return um::NarrowText(path.c_str());
}

template <typename Detail, typename Char>
BOOL CopyDetail(HDEVINFO handle, const SP_DEVICE_INTERFACE_DATA* interfaceData, Detail* detail,
                DWORD detailSize, DWORD* requiredSize, SP_DEVINFO_DATA* deviceData)
{
    if (setupapi::InjectedFailure(sim::SetupCall::GetDeviceInterfaceDetail)) {
        return FALSE;
    }
    const setupapi::DeviceInfoSet* set = setupapi::FindSet(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (interfaceData == nullptr ||
        !ValidRecord(interfaceData, interfaceData->cbSize, sizeof(SP_DEVICE_INTERFACE_DATA))) {
        return FALSE;
    }
    size_t index = 0;
    if (!setupapi::IndexOf(interfaceData->Reserved, set->interfaces.size(), &index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    constexpr size_t kFixed = offsetof(Detail, DevicePath);
    if (detail == nullptr
            ? detailSize != 0
            : (detail->cbSize != sizeof(Detail) || detailSize < kFixed + sizeof(Char))) {
        SetLastError(detail == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (deviceData != nullptr &&
        !ValidRecord(deviceData, deviceData->cbSize, sizeof(SP_DEVINFO_DATA))) {
        return FALSE;
    }
    const setupapi::InterfaceElement& element = set->interfaces[index];
    const std::basic_string<Char> path = PathAs(element.devicePath, Char{});
    const size_t required = kFixed + (path.size() + 1) * sizeof(Char);
    if (requiredSize != nullptr) {
        *requiredSize = static_cast<DWORD>(required);
    }
    if (deviceData != nullptr) {
        FillDevice(element.device, deviceData);
    }
    if (detailSize < required) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(Char));
    return TRUE;
}

} // namespace

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        CONST GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    if (setupapi::InjectedFailure(sim::SetupCall::EnumDeviceInterfaces)) {
        return FALSE;
    }
    const setupapi::DeviceInfoSet* set = setupapi::FindSet(DeviceInfoSet);
    if (set == nullptr) {
        return FALSE;
    }
    if (InterfaceClassGuid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (DeviceInterfaceData == nullptr ||
        !ValidRecord(DeviceInterfaceData, DeviceInterfaceData->cbSize,
                     sizeof(SP_DEVICE_INTERFACE_DATA))) {
        return FALSE;
    }
    size_t device = 0;
    if (DeviceInfoData != nullptr &&
        (!ValidRecord(DeviceInfoData, DeviceInfoData->cbSize, sizeof(SP_DEVINFO_DATA)) ||
         !setupapi::IndexOf(DeviceInfoData->Reserved, set->devices.size(), &device))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD member = 0;
    for (size_t i = 0; i < set->interfaces.size(); ++i) {
        const setupapi::InterfaceElement& element = set->interfaces[i];
        if (element.interfaceClass != *InterfaceClassGuid ||
            (DeviceInfoData != nullptr && element.device != device)) {
            continue;
        }
        if (member++ == MemberIndex) {
            DeviceInterfaceData->InterfaceClassGuid = element.interfaceClass;
            DeviceInterfaceData->Flags = element.flags;
            DeviceInterfaceData->Reserved = setupapi::ReservedOf(i);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData)
{
    return CopyDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_A, char>(
        DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData,
        DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData)
{
    return CopyDetail<SP_DEVICE_INTERFACE_DETAIL_DATA_W, wchar_t>(
        DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData,
        DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData);
}
