// Finding, opening, identifying and selecting the control interfaces, and
// the one request every wrapper makes.
#include "devaccess/DrvControl.h"

#include <setupapi.h>

// The library defines the class GUID for the programs it goes into.
#include <initguid.h>

#include "shared/DrvControlGuid.h"

#include <stdlib.h>

namespace {

// The calls that differ between the panel's build and the ASIO driver's.
#ifdef Q57_DRVCONTROL_NARROW
using DetailRecord = SP_DEVICE_INTERFACE_DETAIL_DATA_A;

HDEVINFO PresentInterfaces(const GUID& interfaceClass)
{
    return SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

BOOL InterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, DetailRecord* detail, DWORD size,
                     DWORD* required)
{
    return SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, required, nullptr);
}

HANDLE OpenInterface(const DetailRecord& detail)
{
    return CreateFileA(detail.DevicePath, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#else
using DetailRecord = SP_DEVICE_INTERFACE_DETAIL_DATA_W;

HDEVINFO PresentInterfaces(const GUID& interfaceClass)
{
    return SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

BOOL InterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, DetailRecord* detail, DWORD size,
                     DWORD* required)
{
    return SetupDiGetDeviceInterfaceDetailW(set, data, detail, size, required, nullptr);
}

HANDLE OpenInterface(const DetailRecord& detail)
{
    return CreateFileW(detail.DevicePath, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

// The detail of one interface in a heap record, asked for its size first;
// null when it cannot be had.
DetailRecord* FetchDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data)
{
    DWORD required = 0;
    if (InterfaceDetail(set, data, nullptr, 0, &required) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(DetailRecord)) {
        return nullptr;
    }
    auto* detail = static_cast<DetailRecord*>(malloc(required));
    if (detail == nullptr) {
        return nullptr;
    }
    detail->cbSize = sizeof(DetailRecord);
    if (!InterfaceDetail(set, data, detail, required, nullptr)) {
        free(detail);
        return nullptr;
    }
    return detail;
}

} // namespace

CDrvControl::CDrvControl() : m_handles{}, m_count(0), m_selected(0), m_refCount(0) {}

int32_t CDrvControl::Open()
{
    if (m_count != 0) {
        return m_count;
    }
    m_count = Enumerate(GUID_DEVINTERFACE_DRVCONTROL, DRV_INTERFACE_VERSION_MAJOR,
                        DRV_INTERFACE_VERSION_MINOR);
    return m_count;
}

int32_t CDrvControl::Enumerate(const GUID& interfaceClass, uint32_t major, uint32_t minor)
{
    // Interfaces still held would be lost from the table, open for good.
    CloseAll();
    HDEVINFO set = PresentInterfaces(interfaceClass);
    if (set == INVALID_HANDLE_VALUE) {
        return 0;
    }
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &data);
         ++index) {
        DetailRecord* detail = FetchDetail(set, &data);
        if (detail == nullptr) {
            break; // the interfaces held so far stay
        }
        HANDLE device = OpenInterface(*detail);
        free(detail);
        if (device == INVALID_HANDLE_VALUE) {
            continue;
        }
        // An interface past the table is closed like one that answers wrong.
        if (m_count < DRV_CONTROL_MAX_INTERFACES && IdentifyHandle(device, major, minor)) {
            m_handles[m_count++] = device;
        } else {
            CloseHandle(device);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    m_selected = m_count; // no valid target until a Select
    return m_count;
}

bool CDrvControl::Identify(uint32_t major, uint32_t minor)
{
    HANDLE device = SelectedHandle();
    return device != nullptr && IdentifyHandle(device, major, minor);
}

DrvCommand CDrvControl::NewCommand(uint32_t commandClass, uint32_t command)
{
    DrvCommand record = {};
    record.commandClass = commandClass;
    record.command = command;
    return record;
}

bool CDrvControl::IdentifyHandle(HANDLE device, uint32_t major, uint32_t minor)
{
    DrvCommand record = NewCommand(DRVCLASS_DRIVER, DRVCMD_DRIVER_IDENTIFY);
    record.versionMajor = DRV_VERSION_UNSET;
    record.versionMinor = DRV_VERSION_UNSET;
    return SendTo(device, &record) && record.versionMajor == major && record.versionMinor == minor;
}

void CDrvControl::Select(int32_t device)
{
    if (m_count == 0) {
        return;
    }
    if (device < 0) {
        m_selected = m_count; // names no slot
    } else if (device >= m_count) {
        m_selected = m_count - 1;
    } else {
        m_selected = m_count - 1 - device;
    }
}

void CDrvControl::CloseAll()
{
    for (int32_t device = 0; device < m_count; ++device) {
        Select(device);
        if (m_handles[m_selected] != nullptr) {
            CloseHandle(m_handles[m_selected]);
            m_handles[m_selected] = nullptr;
        }
    }
    m_count = 0;
    m_selected = 0;
}

HANDLE CDrvControl::SelectedHandle() const
{
    if (m_selected < 0 || m_selected >= m_count || m_handles[m_selected] == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return m_handles[m_selected];
}

bool CDrvControl::HasTarget() const
{
    HANDLE device = SelectedHandle();
    return device != nullptr && device != INVALID_HANDLE_VALUE;
}

BOOL CDrvControl::Send(DrvCommand* record)
{
    HANDLE device = SelectedHandle();
    return device != nullptr ? SendTo(device, record) : FALSE;
}

BOOL CDrvControl::SendTo(HANDLE device, DrvCommand* record)
{
    DWORD bytes = 0;
    return DeviceIoControl(device, IOCTL_DRV_CONTROL, record, sizeof(*record), record,
                           sizeof(*record), &bytes, nullptr);
}

int32_t CDrvControl::AddRef()
{
    return ++m_refCount;
}

int32_t CDrvControl::Release()
{
    const int32_t count = --m_refCount;
    if (count == 0) {
        CloseAll();
        delete this;
    }
    return count;
}
