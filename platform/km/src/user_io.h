// Internal interface of the user-mode I/O path (user_io.cpp); the system
// calls of user_calls.cpp wrap it.
#pragma once

#include <wdm.h>

namespace km {

NTSTATUS OpenDeviceFile(const wchar_t* path, ACCESS_MASK access, HANDLE* handle);
NTSTATUS ControlDeviceFile(HANDLE handle, ULONG code, const void* input, ULONG inputLength,
                           void* output, ULONG outputLength, ULONG_PTR* information);
// Frees a file object that a machine reset forgets, sending nothing.
void FreeFileAtReset(void* object);

} // namespace km
