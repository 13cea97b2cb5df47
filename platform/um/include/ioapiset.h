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

// The result of an overlapped request; with bWait, after its event is set.
EXTERN_C BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the calling thread's requests on the handle; they complete with
// ERROR_OPERATION_ABORTED (or their result, when they finished first).
EXTERN_C BOOL WINAPI CancelIo(HANDLE hFile);
// Cancels the request of lpOverlapped, or with NULL every request on the
// handle, whichever thread issued it; ERROR_NOT_FOUND when none runs.
EXTERN_C BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);
