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
// with IRP_MJ_CREATE; `access` is what the handle grants.
Status OpenDevice(const wchar_t* path, std::uint32_t access, void** handle);
// A METHOD_BUFFERED device I/O control, synchronous: one system buffer of
// the larger length carries the input down and the output back, copied back
// only when the status is no error. `information` is IoStatus.Information.
Status DeviceControl(void* handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                     void* output, std::uint32_t outputLength, std::uint64_t* information);

// The Win32 error code of a status (RtlNtStatusToDosError).
std::uint32_t DosErrorOf(Status status);

} // namespace km::user
