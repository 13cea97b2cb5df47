// Devices opened by interface path, and their device I/O controls.
#include "last_error.h"

#include <sim/verifier.h>

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)lpSecurityAttributes;
    if (dwCreationDisposition != OPEN_EXISTING || hTemplateFile != nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "CreateFileW",
                             "only OPEN_EXISTING of a device, without a template, is built");
    }
    void* handle = nullptr;
    const bool overlapped = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    if (!um::Succeeded(
            km::user::OpenDevice(lpFileName, dwDesiredAccess, dwShareMode, overlapped, &handle))) {
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    if (lpOverlapped != nullptr) {
        sim::ReportViolation(sim::Rule::SimulationMisuse, "DeviceIoControl",
                             "overlapped I/O is not built");
    }
    std::uint64_t information = 0;
    const km::user::Status status =
        km::user::DeviceControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                nOutBufferSize, &information);
    // Success and warnings report the byte count; an error does not.
    if (status >= 0 || (static_cast<std::uint32_t>(status) >> 30) == 2) {
        if (lpBytesReturned != nullptr) {
            *lpBytesReturned = static_cast<DWORD>(information);
        }
    }
    return um::Succeeded(status);
}
