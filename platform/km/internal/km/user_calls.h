// The system calls of the simulated machine: what the user-mode layer's
// kernel32 calls reach the kernel through. Plain types only, so that this
// header goes with <windows.h> in user-mode sources; statuses are NTSTATUS
// values. Every call needs a thread that runs in a user process.
#pragma once

#include <cstdint>

namespace km::user {

using Status = std::int32_t;

Status CreateEvent(bool manualReset, bool initialState, std::uint32_t access, void** handle);
Status SetEvent(void* handle);
Status ResetEvent(void* handle);
// Waits and threads: km/user_threads.h.
// Closes any handle of the process; for a device's file, the last handle
// sends IRP_MJ_CLEANUP and the last reference IRP_MJ_CLOSE.
Status CloseHandle(void* handle);

// Opens the device a registered interface path names (sim/device_links.h)
// with IRP_MJ_CREATE; `access` is what the handle grants, `shareAccess` the
// FILE_SHARE_* bits the driver sees; `overlapped` for FILE_FLAG_OVERLAPPED.
Status OpenDevice(const wchar_t* path, std::uint32_t access, std::uint32_t shareAccess,
                  bool overlapped, void** handle);
// A METHOD_BUFFERED device I/O control, synchronous: one system buffer of
// the larger length carries the input down and the output back, copied back
// only when the status is no error. `information` is IoStatus.Information.
Status DeviceControl(void* handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                     void* output, std::uint32_t outputLength, std::uint64_t* information);

// Where an overlapped read or write reports: the OVERLAPPED's Internal
// (the status) and InternalHigh (the bytes), written when it completes,
// then its event set. `key` names the request for a cancellation.
struct OverlappedTarget
{
    std::uint64_t* status;
    std::uint64_t* information;
    void* event;
    const void* key;
};
// IRP_MJ_READ or IRP_MJ_WRITE of a buffered device. A synchronous file
// waits and reports the bytes in `information`; an overlapped one needs a
// target and answers STATUS_PENDING while the request runs (the bytes then
// reach the target only), else its final status and bytes.
Status ReadDevice(void* handle, void* buffer, std::uint32_t length, const OverlappedTarget* target,
                  std::uint64_t* information);
Status WriteDevice(void* handle, const void* buffer, std::uint32_t length,
                   const OverlappedTarget* target, std::uint64_t* information);
// Cancels the calling thread's requests on the handle (CancelIo), or with
// `anyThread` those of every thread whose key is `key`, all when it is null
// (CancelIoEx). STATUS_NOT_FOUND when nothing was pending.
Status CancelDeviceIo(void* handle, bool anyThread, const void* key);

// The Win32 error code of a status (RtlNtStatusToDosError).
std::uint32_t DosErrorOf(Status status);

} // namespace km::user
