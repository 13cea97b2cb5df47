// Closing a handle of the calling process.
#pragma once

#include <windef.h>

// FALSE with ERROR_INVALID_HANDLE for a handle the process does not hold.
EXTERN_C BOOL WINAPI CloseHandle(HANDLE hObject);
