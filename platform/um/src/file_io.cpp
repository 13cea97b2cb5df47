// ReadFile, WriteFile and the overlapped-I/O calls over the machine's
// system calls. The kernel writes an overlapped request's status and byte
// count into the OVERLAPPED from whatever thread completes it, so both
// sides read and write those two fields atomically.
#include "last_error.h"

#include <sim/verifier.h>

namespace {

constexpr km::user::Status kStatusPending = 0x00000103;

std::uint64_t* StatusField(LPOVERLAPPED overlapped)
{
    return reinterpret_cast<std::uint64_t*>(&overlapped->Internal);
}

std::uint64_t* InformationField(LPOVERLAPPED overlapped)
{
    return reinterpret_cast<std::uint64_t*>(&overlapped->InternalHigh);
}

km::user::Status StatusOf(LPOVERLAPPED overlapped)
{
    return static_cast<km::user::Status>(
        static_cast<std::uint32_t>(__atomic_load_n(StatusField(overlapped), __ATOMIC_ACQUIRE)));
}

BOOL Transfer(bool read, HANDLE file, void* buffer, DWORD length, LPDWORD transferred,
              LPOVERLAPPED overlapped)
{
    if (transferred != nullptr) {
        *transferred = 0;
    }
    km::user::OverlappedTarget target{};
    if (overlapped != nullptr) {
        target = {StatusField(overlapped), InformationField(overlapped), overlapped->hEvent,
                  overlapped};
    }
    const km::user::OverlappedTarget* to = overlapped != nullptr ? &target : nullptr;
    std::uint64_t information = 0;
    const km::user::Status status =
        read ? km::user::ReadDevice(file, buffer, length, to, &information)
             : km::user::WriteDevice(file, buffer, length, to, &information);
    if (status == kStatusPending) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    // Success and warnings report the byte count; an error does not.
    if (transferred != nullptr &&
        (status >= 0 || (static_cast<std::uint32_t>(status) >> 30) == 2)) {
        *transferred = static_cast<DWORD>(information);
    }
    return um::Succeeded(status);
}

} // namespace

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped)
{
    return Transfer(true, hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    return Transfer(false, hFile, const_cast<LPVOID>(lpBuffer), nNumberOfBytesToWrite,
                    lpNumberOfBytesWritten, lpOverlapped);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    (void)hFile;
    if (StatusOf(lpOverlapped) == kStatusPending) {
        if (!bWait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (lpOverlapped->hEvent == nullptr) {
            sim::ReportViolation(sim::Rule::SimulationMisuse, "GetOverlappedResult",
                                 "waiting on the file itself is not built: give the "
                                 "OVERLAPPED an event");
        }
        if (WaitForSingleObject(lpOverlapped->hEvent, INFINITE) != WAIT_OBJECT_0) {
            return FALSE;
        }
    }
    const km::user::Status status = StatusOf(lpOverlapped);
    *lpNumberOfBytesTransferred =
        static_cast<DWORD>(__atomic_load_n(InformationField(lpOverlapped), __ATOMIC_ACQUIRE));
    // NT_SUCCESS: a warning fails here, as on Windows.
    return status >= 0 ? TRUE : um::Succeeded(status);
}

BOOL WINAPI CancelIo(HANDLE hFile)
{
    const km::user::Status status = km::user::CancelDeviceIo(hFile, false, nullptr);
    // Nothing to cancel is no failure of CancelIo.
    return status == static_cast<km::user::Status>(0xC0000225) ? TRUE : um::Succeeded(status);
}

BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped)
{
    return um::Succeeded(km::user::CancelDeviceIo(hFile, true, lpOverlapped));
}
