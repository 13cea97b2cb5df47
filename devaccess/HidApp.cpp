// The HID command channel. Reads are overlapped and wait 32 ms; writes are
// overlapped too, so that a device that stops taking reports cannot freeze
// the panel's thread: a write waits at most kWriteTimeoutMs and a write
// that times out is cancelled and counts as failed. A request that is
// cancelled is waited for before its OVERLAPPED and buffer are reused.
#include "devaccess/HidApp.h"

#include <setupapi.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

constexpr DWORD kReadTimeoutMs = 32;
constexpr DWORD kWriteTimeoutMs = 100;
constexpr DWORD kTransactPauseMs = 2;
constexpr UCHAR kRequestRead = 0x81;
constexpr UCHAR kRequestStatus = 0x01;
constexpr size_t kRequestOffset = offsetof(HidReport, requestType);
constexpr size_t kAuxiliaryOffset = offsetof(HidReport, trailer);
constexpr size_t kAuxiliaryBytes = 5;
constexpr size_t kReplyDoneOffset = 2;
constexpr UCHAR kReplyDone = 0x80;
constexpr size_t kReplyDataOffset = 3;
constexpr int kTransactRepeats = 2;

bool IsValid(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void CloseValid(HANDLE& handle)
{
    if (IsValid(handle)) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

// A command's report, or false when its data length is more than a report holds.
bool BuildReport(const HidCommand& command, UCHAR requestType, HidReport& report)
{
    if (command.dataLength > HID_COMMAND_MAX_DATA) {
        return false;
    }
    report = HidReport{};
    std::memcpy(report.header, &command, sizeof report.header);
    std::memcpy(report.data, command.data, command.dataLength);
    report.requestType = requestType;
    return true;
}

const UCHAR* Bytes(const HidReport& report)
{
    return reinterpret_cast<const UCHAR*>(&report);
}

} // namespace

CHidApp::CHidApp()
    : m_connected(0), m_hEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)), m_hProbe(nullptr),
      m_hWrite(nullptr), m_hRead(nullptr), m_hidGuid(), m_overlapped(), m_attributes(),
      m_devicePath(), m_caps()
{
    m_overlapped.hEvent = m_hEvent;
    HidD_GetHidGuid(&m_hidGuid);
}

CHidApp::~CHidApp()
{
    CloseValid(m_hEvent);
    CloseValid(m_hRead);
    CloseValid(m_hWrite);
    CloseValid(m_hProbe);
}

bool CHidApp::IsPresent(USHORT vendorId, USHORT productId)
{
    return Search(vendorId, productId, false);
}

bool CHidApp::Open(USHORT vendorId, USHORT productId)
{
    return m_connected != 0 || Search(vendorId, productId, true);
}

void CHidApp::Close()
{
    CloseValid(m_hRead);
    CloseValid(m_hWrite);
    CloseValid(m_hProbe);
    m_connected = 0;
}

void CHidApp::Fail()
{
    Close();
}

// An interface that cannot be opened or read (another program may hold it
// exclusively) is passed over, so that it cannot hide the device behind it.
bool CHidApp::Search(USHORT vendorId, USHORT productId, bool open)
{
    HDEVINFO set =
        SetupDiGetClassDevsW(&m_hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = false;
    bool done = false;
    for (DWORD index = 0; !done; ++index) {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &m_hidGuid, index, &item)) {
            break;
        }
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            break;
        }
        std::vector<BYTE> storage(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, required, nullptr, nullptr)) {
            break;
        }
        m_hProbe = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (!IsValid(m_hProbe)) {
            m_hProbe = nullptr;
            continue;
        }
        m_attributes.Size = sizeof m_attributes;
        const bool matches = HidD_GetAttributes(m_hProbe, &m_attributes) &&
                             m_attributes.VendorID == vendorId &&
                             m_attributes.ProductID == productId;
        if (!matches) {
            CloseValid(m_hProbe);
            continue;
        }
        if (!open) {
            CloseValid(m_hProbe);
            found = true;
            done = true;
        } else {
            found = OpenMatch(detail->DevicePath);
            done = true;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

bool CHidApp::OpenMatch(LPCWSTR path)
{
    std::wcsncpy(m_devicePath, path, std::size(m_devicePath) - 1);
    m_devicePath[std::size(m_devicePath) - 1] = L'\0';
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    bool capsRead = false;
    if (HidD_GetPreparsedData(m_hProbe, &preparsed)) {
        capsRead = HidP_GetCaps(preparsed, &m_caps) == HIDP_STATUS_SUCCESS;
        HidD_FreePreparsedData(preparsed);
    }
    CloseValid(m_hProbe);
    // Every report goes through a HidReport-sized buffer: a device whose
    // reports do not fit is refused.
    if (!capsRead || m_caps.OutputReportByteLength > sizeof(HidReport) ||
        m_caps.InputReportByteLength > sizeof(HidReport)) {
        m_caps = HIDP_CAPS{};
        return false;
    }
    m_hWrite = CreateFileW(m_devicePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    m_hRead = CreateFileW(m_devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (!IsValid(m_hWrite) || !IsValid(m_hRead)) {
        Close();
        return false;
    }
    m_connected = 1;
    USHORT inputLength = 0;
    USHORT outputLength = 0;
    GetReportLengths(&inputLength, &outputLength);
    return true;
}

bool CHidApp::SendCommand(const HidCommand& command)
{
    HidReport report;
    return BuildReport(command, HID_REPORT_REGISTER_WRITE, report) &&
           WriteReport(Bytes(report)) != 0;
}

DWORD CHidApp::WriteReport(const UCHAR* report)
{
    if (!IsValid(m_hWrite)) {
        return 0;
    }
    const DWORD written = WriteRaw(report);
    if (written == 0) {
        Fail();
    }
    return written;
}

DWORD CHidApp::WriteRaw(const UCHAR* report)
{
    // No read is outstanding between calls, so the reads' event serves.
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_hEvent;
    DWORD written = 0;
    if (WriteFile(m_hWrite, report, m_caps.OutputReportByteLength, &written, &overlapped)) {
        return written;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return 0;
    }
    if (WaitForSingleObject(m_hEvent, kWriteTimeoutMs) != WAIT_OBJECT_0) {
        CancelIo(m_hWrite);
        GetOverlappedResult(m_hWrite, &overlapped, &written, TRUE);
        return 0;
    }
    return GetOverlappedResult(m_hWrite, &overlapped, &written, FALSE) ? written : 0;
}

DWORD CHidApp::ReadReport(UCHAR* buffer)
{
    if (!IsValid(m_hRead)) {
        return 0;
    }
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = m_hEvent;
    DWORD bytes = 0;
    if (ReadFile(m_hRead, buffer, m_caps.InputReportByteLength, &bytes, &m_overlapped)) {
        return bytes;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        return 0; // nothing was started: as a read that found nothing in time
    }
    const DWORD wait = WaitForSingleObject(m_hEvent, kReadTimeoutMs);
    if (wait == WAIT_TIMEOUT) {
        // The read may still complete into the buffer: wait until it has.
        CancelIo(m_hRead);
        return GetOverlappedResult(m_hRead, &m_overlapped, &bytes, TRUE) ? bytes : 0;
    }
    if (wait == WAIT_OBJECT_0 && GetOverlappedResult(m_hRead, &m_overlapped, &bytes, FALSE)) {
        return bytes;
    }
    Fail();
    return 0;
}

bool CHidApp::Transact(HidCommand& command, UCHAR auxiliary[5])
{
    HidReport report;
    if (!BuildReport(command, kRequestRead, report)) {
        return false;
    }
    std::memcpy(reinterpret_cast<UCHAR*>(&report) + kAuxiliaryOffset, auxiliary, kAuxiliaryBytes);
    if (WriteReport(Bytes(report)) == 0) {
        return false;
    }
    HidReport reply{};
    auto* replyBytes = reinterpret_cast<UCHAR*>(&reply);
    for (int repeat = 0;; ++repeat) {
        Sleep(kTransactPauseMs);
        if (ReadReport(replyBytes) != 0 && (replyBytes[kReplyDoneOffset] & kReplyDone) != 0) {
            break;
        }
        if (repeat + 1 == kTransactRepeats) {
            WriteAbortReport();
            return false;
        }
    }
    std::memcpy(command.data, replyBytes + kReplyDataOffset, command.dataLength);
    auxiliary[0] = replyBytes[1];
    return true;
}

DWORD CHidApp::WriteAbortReport()
{
    HidReport report{};
    reinterpret_cast<UCHAR*>(&report)[kReplyDoneOffset] = kReplyDone;
    return WriteReport(Bytes(report));
}

bool CHidApp::PollStatus(UCHAR auxiliary[5], bool writeFirst)
{
    if (writeFirst) {
        HidReport request{};
        auto* bytes = reinterpret_cast<UCHAR*>(&request);
        bytes[kRequestOffset] = kRequestStatus;
        std::memcpy(bytes + kAuxiliaryOffset, auxiliary, kAuxiliaryBytes);
        WriteReport(bytes);
        Sleep(kTransactPauseMs);
    }
    HidReport reply{};
    if (ReadReport(reinterpret_cast<UCHAR*>(&reply)) == 0) {
        return false;
    }
    auxiliary[0] = reinterpret_cast<UCHAR*>(&reply)[1];
    return true;
}

DWORD CHidApp::WriteZeroReport()
{
    const HidReport report{};
    return WriteReport(Bytes(report));
}

void CHidApp::GetHidGuid(GUID* guid) const
{
    HidD_GetHidGuid(guid);
}

void CHidApp::GetReportLengths(USHORT* inputLength, USHORT* outputLength) const
{
    const bool open = IsValid(m_hWrite);
    *inputLength = open ? m_caps.InputReportByteLength : 0;
    *outputLength = open ? m_caps.OutputReportByteLength : 0;
}

bool CHidApp::IsOwnBroadcast(DWORD deviceType, LPCWSTR name) const
{
    constexpr DWORD kDeviceInterfaceType = 5; // DBT_DEVTYP_DEVICEINTERFACE
    return deviceType == kDeviceInterfaceType && name != nullptr &&
           std::wcscmp(name, m_devicePath) == 0;
}
