// CHidApp: the panel's channel to the device's firmware through the
// device's HID interface. It finds the present interface with given vendor
// and product numbers, opens it for writing and for overlapped reading, and
// sends each register command as one output report.
#pragma once

#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

#include "shared/HidCommand.h"

class CHidApp
{
public:
    CHidApp();
    virtual ~CHidApp();
    CHidApp(const CHidApp&) = delete;
    CHidApp& operator=(const CHidApp&) = delete;

    bool IsPresent(USHORT vendorId, USHORT productId);
    bool Open(USHORT vendorId, USHORT productId);
    void Close();
    int IsConnected() const { return m_connected; }
    void SetConnected(int connected) { m_connected = connected; }

    bool SendCommand(const HidCommand& command);
    // The report is sizeof(HidReport) bytes; the first OutputReportByteLength go out.
    DWORD WriteReport(const UCHAR* report);
    // Reads one input report (InputReportByteLength bytes, at most sizeof(HidReport)).
    DWORD ReadReport(UCHAR* buffer);

    // Carried operations that nothing in the panel calls.
    bool Transact(HidCommand& command, UCHAR auxiliary[5]);
    DWORD WriteAbortReport();
    bool PollStatus(UCHAR auxiliary[5], bool writeFirst);
    DWORD WriteZeroReport();
    void GetHidGuid(GUID* guid) const;
    void GetReportLengths(USHORT* inputLength, USHORT* outputLength) const;
    bool IsOwnBroadcast(DWORD deviceType, LPCWSTR name) const;

private:
    bool Search(USHORT vendorId, USHORT productId, bool open);
    bool OpenMatch(LPCWSTR path);
    DWORD WriteRaw(const UCHAR* report);
    void Fail();

    int m_connected;
    HANDLE m_hEvent;
    HANDLE m_hProbe;
    HANDLE m_hWrite;
    HANDLE m_hRead;
    GUID m_hidGuid;
    OVERLAPPED m_overlapped;
    HIDD_ATTRIBUTES m_attributes;
    WCHAR m_devicePath[256];
    HIDP_CAPS m_caps;
};
