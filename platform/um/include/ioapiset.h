// Device I/O controls, synchronous (no OVERLAPPED) and METHOD_BUFFERED.
#pragma once

#include <minwinbase.h>
#include <windef.h>

// TRUE for a success status. For a warning (ERROR_MORE_DATA) the output and
// *lpBytesReturned are written and the result is FALSE; for an error
// neither is written.
EXTERN_C BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
