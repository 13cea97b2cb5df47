// The kernel32 calls of the host build so far: the tick count and Sleep on
// the machine's clock, the calling thread's identifier and its last error,
// and the constants the wait calls return.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

DWORD WINAPI GetTickCount(VOID);
ULONGLONG WINAPI GetTickCount64(VOID);
VOID WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetCurrentThreadId(VOID);
DWORD WINAPI GetLastError(VOID);
VOID WINAPI SetLastError(DWORD dwErrCode);

#ifdef __cplusplus
}
#endif
