// Internal interface of the user-mode I/O path (user_io.cpp); the system
// calls of user_calls.cpp wrap it.
#pragma once

#include <wdm.h>

#include <km/user_calls.h>

namespace km {

// `shareAccess` FILE_SHARE_* bits; `synchronous` unless opened for overlapped I/O.
NTSTATUS OpenDeviceFile(const wchar_t* path, ACCESS_MASK access, ULONG shareAccess,
                        bool synchronous, HANDLE* handle);
NTSTATUS ControlDeviceFile(HANDLE handle, ULONG code, const void* input, ULONG inputLength,
                           void* output, ULONG outputLength, ULONG_PTR* information);
// Copies between the caller's memory and kernel memory under the guard.
NTSTATUS GuardedCopy(void* destination, const void* source, SIZE_T length, bool toCaller);
// The file object of a File-kind object of the object table.
PFILE_OBJECT FileOfObject(void* object);
// ReadFile and WriteFile of a buffered device (user_rw.cpp).
NTSTATUS TransferDeviceFile(HANDLE handle, bool read, void* buffer, ULONG length,
                            const user::OverlappedTarget* target, ULONG_PTR* information);
NTSTATUS CancelDeviceFileIo(HANDLE handle, bool anyThread, const void* key);
// Frees a file object that a machine reset forgets, sending nothing.
void FreeFileAtReset(void* object);

} // namespace km
