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
// STATUS_SUCCESS when signalled, STATUS_TIMEOUT after `milliseconds` of the
// machine's clock; 0xFFFFFFFF waits without end.
Status WaitForObject(void* handle, std::uint32_t milliseconds);
Status CloseHandle(void* handle);

// The Win32 error code of a status (RtlNtStatusToDosError).
std::uint32_t DosErrorOf(Status status);

} // namespace km::user
