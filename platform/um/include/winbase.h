// The kernel32 calls of the host build so far: the tick count and Sleep on
// the machine's clock, the calling thread's identifier; the constants of the
// wait calls' results.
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

#ifdef __cplusplus
}
#endif
